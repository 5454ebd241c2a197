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
// dB, optionally a phase in degrees, apart by spaces, tabs, commas or
// semicolons), and every other line is text the caller may read or leave.
// Microphone calibrations, responses (FRD, CSV) and house curves are all
// such tables. A comma between two digits is a decimal comma when
// something else (a tab, a space, a semicolon) separates the line's
// fields, as a file written where the comma marks decimals has
// "20,0;-0,857" or "20,0<TAB>-0,857"; a line whose commas could be read
// either way is refused, naming it, and so is every figure that is no
// finite number within the table's limits.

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
// end; it gives why the line refuses the text, empty when it does not.
using OtherLine = std::function<std::string(std::size_t number, std::string_view line)>;

// The figures a table may hold: beyond them it describes no real system.
struct TableLimits {
    double lowestHz = 0.001;
    double highestHz = 1e6;
    double largestDb = 1000.0;
    double largestDegrees = 3600.0;
};

// Refuses a point whose frequency is not above the one before, one
// without a gain, and a NaN, an infinity or a figure beyond `limits` where
// a number should be; fields after the phase are left. A text of no point
// at all says so.
FrequencyTableRead parseFrequencyTable(std::string_view text, const OtherLine& otherLine = {},
                                       const TableLimits& limits = {});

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

// A figure of a table, its name and unit as a refusal says them, and the
// values it may take.
struct TableFigure {
    const char* name;
    const char* unit;
    double lowest;
    double highest;
};

// The number `text` starts with, a plus sign or a decimal comma allowed,
// which `text` then starts after: none when it starts with none, a
// problem naming the figure when what it starts with (NaN, an infinity
// too) is no finite number in its range.
struct TakenNumber {
    std::optional<double> value;
    std::string problem;
};
TakenNumber takeTableNumber(std::string_view& text, const TableFigure& figure);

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
