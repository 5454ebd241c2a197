#pragma once

// Playing and drawing need Qt, whose six libraries take longer to load than
// a short command takes to run, so the tool leaves them to a second program,
// velorin-cli-qt, built from the same commands with Qt. The tool hands a
// command over with its arguments as they came; the other program answers
// on the same standard streams and gives the exit status.

// Replaces this process with velorin-cli-qt run on `argv`; returns only when
// that program cannot be started, after saying why.
int runQtPart(char** argv);
