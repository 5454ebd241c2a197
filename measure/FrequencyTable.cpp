// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/FrequencyTable.h"

#include "wave/FileIo.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace velorin {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

std::string_view skipSeparators(std::string_view text)
{
    while (!text.empty() && isSeparator(text.front()))
        text.remove_prefix(1);
    return text;
}

bool beginsWithNumber(std::string_view line)
{
    line = skipSeparators(line);
    if (!line.empty() && (line.front() == '+' || line.front() == '-'))
        line.remove_prefix(1);
    if (!line.empty() && line.front() == '.')
        line.remove_prefix(1);
    return !line.empty() && line.front() >= '0' && line.front() <= '9';
}

// Whether the line's first word is NaN or an infinity, which a program
// writes where it has no number: a point that cannot be used, not text.
bool beginsWithNonNumber(std::string_view line)
{
    line = skipSeparators(line);
    if (!line.empty() && (line.front() == '+' || line.front() == '-'))
        line.remove_prefix(1);
    std::string word;
    while (!line.empty() && !isSeparator(line.front()) && line.front() != '\r')
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(line.front()))), line.remove_prefix(1);
    return word == "nan" || word == "inf" || word == "infinity";
}

std::string lineText(std::size_t number) { return "line " + std::to_string(number); }

FrequencyTableRead refusedAt(std::size_t number, const std::string& why) { return {{}, lineText(number) + ": " + why, 0}; }

} // namespace

std::optional<double> takeTableNumber(std::string_view& text)
{
    double value = 0.0;
    const char* begin = text.data();
    // from_chars takes no plus sign.
    if (!text.empty() && text.front() == '+')
        ++begin;
    const auto [stop, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value))
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
    return value;
}

FrequencyTableRead parseFrequencyTable(std::string_view text, const OtherLine& otherLine)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    FrequencyTableRead table;
    std::size_t number = 0;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (beginsWithNonNumber(line))
            return refusedAt(number, "the frequency is not a number (NaN or infinite)");
        if (!beginsWithNumber(line)) {
            if (otherLine)
                otherLine(number, line);
            continue;
        }
        line = skipSeparators(line);
        const std::optional<double> frequency = takeTableNumber(line);
        if (!frequency || *frequency <= 0.0)
            return refusedAt(number, "the frequency must be a number of Hz above 0");
        const std::string_view afterFrequency = skipSeparators(line);
        std::optional<double> gain;
        if (afterFrequency.size() < line.size()) {
            line = afterFrequency;
            gain = takeTableNumber(line);
        }
        if (!gain)
            return refusedAt(number, beginsWithNonNumber(afterFrequency)
                                         ? "the gain is not a number (NaN or infinite)"
                                         : "the frequency must be followed by a gain in dB");
        FrequencyPoint point{*frequency, *gain, std::nullopt};
        if (std::string_view afterGain = skipSeparators(line); afterGain.size() < line.size()) {
            if (beginsWithNonNumber(afterGain))
                return refusedAt(number, "the phase is not a number (NaN or infinite)");
            point.phaseDegrees = takeTableNumber(afterGain);
        }
        if (!table.points.empty() && point.frequencyHz <= table.points.back().frequencyHz)
            return refusedAt(number, "the frequencies must rise, but this point is not above the one on " +
                                         lineText(table.lastPointLine));
        table.points.push_back(point);
        table.lastPointLine = number;
    }
    if (table.points.empty())
        table.problem = "the file holds no points (lines of a frequency in Hz and a gain in dB)";
    return table;
}

double gainDbAt(const std::vector<FrequencyPoint>& points, double frequencyHz)
{
    return interpolatedOnLogAxis(points, frequencyHz, [](const FrequencyPoint& point) { return point.gainDb; });
}

TextRead readSmallTextFile(const std::string& path, std::int64_t largestBytes, const std::string& what)
{
    const FileDescriptor file(openForReading(path.c_str()));
    if (!file.isOpen())
        return {std::nullopt, path + ": " + std::strerror(errno), errno};
    std::string bytes(static_cast<std::size_t>(largestBytes) + 1, '\0');
    const long long read = readFully(file.get(), bytes.data(), bytes.size());
    if (read < 0)
        return {std::nullopt, path + ": " + std::strerror(errno), errno};
    if (read > largestBytes)
        return {std::nullopt, path + ": larger than " + std::to_string(largestBytes >> 20) + " MiB, so not " + what};
    bytes.resize(static_cast<std::size_t>(read));
    return {std::move(bytes), {}};
}

} // namespace velorin
