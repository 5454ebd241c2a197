#pragma once

#include <string>

namespace velorin {

// Gives `name` the extension `extension` (with its dot): the part after the
// last "." is replaced, unless a folder separator comes after that dot, so
// that a dot in a folder's name does not count. noise and noise.mp3 both
// become noise.wav, noise. becomes noise.wav, sounds.old/noise becomes
// sounds.old/noise.wav. On Windows "\" and the ":" of a drive also end a
// folder.
std::string changeFileExt(const std::string& name, const std::string& extension);

// Why `name` cannot be the name of a file to write, or "" when it can: it
// is empty, "." or "..", ends in a folder separator or in "/." or "/..", or
// names an existing folder, which `isFolder` tells, since this is a rule
// about the text and the caller asks the file system.
std::string fileNameProblem(const std::string& name, bool isFolder);

} // namespace velorin
