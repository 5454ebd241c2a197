#include "wave/FileNames.h"

namespace velorin {

namespace {

#ifdef _WIN32
constexpr const char* dotOrSeparator = "./\\:";
#else
constexpr const char* dotOrSeparator = "./";
#endif

} // namespace

std::string changeFileExt(const std::string& name, const std::string& extension)
{
    const std::size_t last = name.find_last_of(dotOrSeparator);
    const bool hasExtension = last != std::string::npos && name[last] == '.';
    return (hasExtension ? name.substr(0, last) : name) + extension;
}

} // namespace velorin
