// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

// Running a built tool through the shell, as a user would, and what it
// gave.

struct ToolRun {
    // The exit status, -1 when a signal ended it.
    int status;
    std::string out;
    std::string err;
};

inline std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `command` with its standard output and error caught in files of `dir`.
inline ToolRun shellRun(const TempDir& dir, const std::string& command)
{
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const int raw = std::system((command + " >" + quoted(out) + " 2>" + quoted(err)).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contentsOf(out), contentsOf(err)};
}
