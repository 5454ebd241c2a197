// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin {

// A figure against frequency as measuring programs write it in text: each
// line that begins with a number is a point (frequency in Hz, a gain in
// dB, optionally a phase in degrees, apart by spaces, tabs or commas), and
// every other line is text the caller may read or leave. Microphone
// calibrations, responses (FRD, CSV) and house curves are all such tables.

struct FrequencyPoint {
    double frequencyHz = 0.0;
    double gainDb = 0.0;
    std::optional<double> phaseDegrees;
};

struct FrequencyTableRead {
    // Frequencies rising, at least one point, when the problem is empty.
    std::vector<FrequencyPoint> points;
    // Why the text was refused, naming the line at fault.
    std::string problem;
    // The line of the last point, from 1.
    std::size_t lastPointLine = 0;
};

// Each line that is no point, with its number from 1 and without its line
// end.
using OtherLine = std::function<void(std::size_t number, std::string_view line)>;

// Refuses a point whose frequency is not above 0 or not above the one
// before, one without a gain, and a NaN or infinity where a number should
// be; a text of no point at all says so.
FrequencyTableRead parseFrequencyTable(std::string_view text, const OtherLine& otherLine = {});

// A figure of the points (`figureOf` reads it) at `frequencyHz`: straight
// between points on a logarithmic frequency axis, held beyond the first
// and the last. The points' frequencies rise.
template <typename Point, typename Figure>
double interpolatedOnLogAxis(const std::vector<Point>& points, double frequencyHz, Figure figureOf);

double gainDbAt(const std::vector<FrequencyPoint>& points, double frequencyHz);

struct TextRead {
    std::optional<std::string> text;
    std::string problem;
    // errno when the file could not be opened or read, 0 when it was too
    // large.
    int error = 0;
};

// The whole of a file of at most `largestBytes`; a larger one is refused
// as no `what`.
TextRead readSmallTextFile(const std::string& path, std::int64_t largestBytes, const std::string& what);

// A number of a table at the start of `text`, a plus sign allowed, which
// then starts after it; none for NaN, infinity or no number.
std::optional<double> takeTableNumber(std::string_view& text);

template <typename Point, typename Figure>
double interpolatedOnLogAxis(const std::vector<Point>& points, double frequencyHz, Figure figureOf)
{
    if (frequencyHz <= points.front().frequencyHz)
        return figureOf(points.front());
    if (frequencyHz >= points.back().frequencyHz)
        return figureOf(points.back());
    std::size_t low = 0, high = points.size() - 1;
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        (points[middle].frequencyHz <= frequencyHz ? low : high) = middle;
    }
    // Differences of logarithms, since a ratio of a tiny frequency and a
    // large one overflows.
    const double lowLog = std::log(points[low].frequencyHz);
    const double along = (std::log(frequencyHz) - lowLog) / (std::log(points[high].frequencyHz) - lowLog);
    // Weighted, not low plus a difference, so that figures far apart (as a
    // hostile file's may be) cannot overflow; held between the two, since
    // rounding of large equal figures could otherwise step past them.
    const double lowFigure = figureOf(points[low]), highFigure = figureOf(points[high]);
    return std::clamp(lowFigure * (1.0 - along) + highFigure * along, std::min(lowFigure, highFigure),
                      std::max(lowFigure, highFigure));
}

} // namespace velorin
