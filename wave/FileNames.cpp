/*
 * Checks and changes file names purely as text, without asking the file system. Both functions
 * look for the last separator, which differs between Windows and POSIX.
 */
#include "wave/FileNames.h"

namespace velorin {

namespace {

#ifdef _WIN32
constexpr const char* dotOrSeparator = "./\\:";
constexpr const char* separators = "/\\";
#else
constexpr const char* dotOrSeparator = "./";
constexpr const char* separators = "/";
#endif

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string lastPart(const std::string& name)
{
    const std::size_t last = name.find_last_of(separators);
    return last == std::string::npos ? name : name.substr(last + 1);
}

} // namespace

std::string changeFileExt(const std::string& name, const std::string& extension)
{
    const std::size_t last = name.find_last_of(dotOrSeparator);
    // Only a dot found after every separator starts an extension, and only the last one counts:
    // take.1.mp3 with .wav becomes take.1.wav.
    const bool hasExtension = last != std::string::npos && name[last] == '.';
    return (hasExtension ? name.substr(0, last) : name) + extension;
}

std::string fileNameProblem(const std::string& name, bool isFolder)
{
    // Must come first, since name.size() - 1 below would wrap around for an empty name.
    if (name.empty())
        return "the file name is empty";
    const std::string last = lastPart(name);
    // Nothing follows the last separator, so the name's final character is that separator and is
    // quoted in the message.
    if (last.empty())
        return quoted(name) + " ends in " + quoted(name.substr(name.size() - 1)) + "; put the file's name after it";
    if (last == "." || last == "..")
        return quoted(name) + " names a folder, not a file";
    if (isFolder)
        return quoted(name) + " is a folder; give the name of a file in it";
    return {};
}

} // namespace velorin
