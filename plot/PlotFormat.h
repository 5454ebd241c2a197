#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

namespace velorin {

// The picture formats a spectrum plot is written in, told by the name's
// extension in any case. Without Qt, so that a front end can check a name
// before it loads what draws.
enum class PlotFormat { png, svg };

inline std::optional<PlotFormat> plotFormatOf(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png")
        return PlotFormat::png;
    if (extension == ".svg")
        return PlotFormat::svg;
    return std::nullopt;
}

// Why `path` names no picture, as an option's check says it; empty when it
// does.
inline std::string plotNameProblem(const std::string& path)
{
    return plotFormatOf(path) ? std::string() : "expected a name ending in .png or .svg, not " + path;
}

} // namespace velorin
