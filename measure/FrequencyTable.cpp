// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/FrequencyTable.h"

#include "measure/Export.h"
#include "wave/FileIo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace velorin {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Separators between fields; a point line's commas may instead mark decimals.
constexpr std::string_view separators = " \t,;";
// Splitting by these alone shows whether something other than commas holds the fields apart.
constexpr std::string_view separatorsBesideCommas = " \t;";

std::string_view skipSeparators(std::string_view text)
{
    return text.substr(std::min(text.find_first_not_of(separators), text.size()));
}

// A finite number filling all of `text`, a plus sign or a decimal comma
// allowed.
std::optional<double> finiteNumber(std::string_view text)
{
    // from_chars accepts no plus sign, so one is dropped. In "+-3" it is left, so that the text is
    // refused rather than read as -3.
    if (text.starts_with('+') && !text.substr(1).starts_with('-'))
        text.remove_prefix(1);
    std::string pointed(text);
    // Every comma is turned, so "1,2,3" becomes "1.2.3", where reading stops at the second point
    // and the check for the end refuses it.
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    double value = 0.0;
    const char* end = pointed.data() + pointed.size();
    const auto [stop, error] = std::from_chars(pointed.data(), end, value);
    // from_chars reads "nan" and "inf" without an error, hence the test for a finite value;
    // "12abc" fails because reading stops short of the end.
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// How much of `text`'s start reads as a number, a comma between digits as
// a decimal comma: digits, a decimal mark, an exponent, or a word strtod
// reads (nan, inf), so that those are refused rather than skipped.
std::size_t numberLength(std::string_view text)
{
    // A sign counts towards the length, so a sign alone gives 1, which takeTableNumber takes for
    // no number.
    std::size_t at = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
    // The longest word comes first: were "inf" tried before it, "infinity" would be cut after
    // three letters.
    for (const std::string_view word : {"infinity", "inf", "nan"})
        if (text.size() >= at + word.size() &&
            std::equal(word.begin(), word.end(), text.begin() + at,
                       [](char w, char c) { return w == std::tolower(static_cast<unsigned char>(c)); }))
            return at + word.size();
    const auto digits = [&] {
        while (at < text.size() && isDigit(text[at]))
            ++at;
    };
    digits();
    // A comma needs a digit on both sides, so "1000,5" is read whole while "1000, 5" ends after
    // 1000. A point needs none: ".5" and "5." both count.
    if (at < text.size() && (text[at] == '.' || (text[at] == ',' && at > 0 && isDigit(text[at - 1]) &&
                                                  at + 1 < text.size() && isDigit(text[at + 1])))) {
        ++at;
        digits();
    }
    if (at + 1 < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        // Remembers where the "e" stands, to go back there when no digit follows: "5em" and "5e+"
        // both have length 1, and the "e" stays in the text.
        const std::size_t mantissa = at++;
        if (text[at] == '+' || text[at] == '-')
            ++at;
        const std::size_t exponent = at;
        digits();
        if (at == exponent)
            at = mantissa;
    }
    return at;
}

std::string quoted(std::string_view text)
{
    std::string quoted(1, '"');
    quoted.append(text);
    return quoted + '"';
}

// Looks only at how the text begins, where beginsWithNonNumber wants a whole word: this merely
// picks the wording for a field that is refused already.
bool isNonNumber(std::string_view text)
{
    std::string lower(text.substr(text.starts_with('+') || text.starts_with('-') ? 1 : 0));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.starts_with("nan") || lower.starts_with("inf");
}

// Why `text` is no value of `figure`: NaN or an infinity, which a program
// writes where it has no number, or no number within its range.
std::string refusedNumber(const TableFigure& figure, std::string_view text)
{
    if (isNonNumber(text))
        return std::string(figure.name) + " is not a number (NaN or infinite)";
    return std::string(figure.name) + " in " + figure.unit + " must be a number from " + numberText(figure.lowest) +
           " to " + numberText(figure.highest) + ", not " + quoted(text);
}

// The value of `figure` that fills `text`, or why there is none.
TakenNumber figureOf(const TableFigure& figure, std::string_view text)
{
    const std::optional<double> value = finiteNumber(text);
    // Both bounds belong to the range.
    if (!value || *value < figure.lowest || *value > figure.highest)
        return {std::nullopt, refusedNumber(figure, text)};
    return {value, {}};
}


// This decides what is a point line, from no more than a sign, a point and the first digit. A
// heading such as "3 points" therefore counts as one and is refused for its second field, not
// passed over.
bool beginsWithNumber(std::string_view line)
{
    line = skipSeparators(line);
    if (!line.empty() && (line.front() == '+' || line.front() == '-'))
        line.remove_prefix(1);
    if (!line.empty() && line.front() == '.')
        line.remove_prefix(1);
    return !line.empty() && isDigit(line.front());
}

// A run of separators counts as one, so "20,,3" gives two fields and no empty one between. The
// fields are views into `line` and last only as long as its text.
std::vector<std::string_view> split(std::string_view line, std::string_view between)
{
    std::vector<std::string_view> fields;
    for (std::size_t at = line.find_first_not_of(between); at != std::string_view::npos;
         at = line.find_first_not_of(between, at)) {
        const std::size_t end = std::min(line.find_first_of(between, at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// An empty problem is what says that the fields can be used; with a problem there are none.
struct PointFields {
    std::vector<std::string_view> fields;
    std::string problem;
};

// A point line's fields. Its commas are decimal commas when one stands
// between two digits and the fields are apart by something else; they
// separate the fields when nothing else does. Anything between is refused:
// no reading of it is sure.
PointFields pointFields(std::string_view line)
{
    bool decimalCommas = false, separatingCommas = false;
    // Each comma sets one of the two flags: in "100,5 3,2" both are decimal, in "100, 3" the one
    // separates.
    for (std::size_t at = line.find(','); at != std::string_view::npos; at = line.find(',', at + 1))
        (at > 0 && at + 1 < line.size() && isDigit(line[at - 1]) && isDigit(line[at + 1]) ? decimalCommas
                                                                                             : separatingCommas) = true;
    std::vector<std::string_view> besideCommas = split(line, separatorsBesideCommas);
    // In "20,3" the comma stands between digits, yet nothing else parts the line, so it separates
    // 20 from 3. "20,5 3,1" makes two fields without its commas and goes on as decimal.
    if (!decimalCommas || besideCommas.size() < 2) {
        return {split(line, separators), {}};
    }
    if (separatingCommas)
        return {{}, "its commas both mark decimals and separate the fields"};
    if (line.find('.') != std::string_view::npos)
        return {{}, "it mixes decimal points and decimal commas"};
    // Catches a field like "1,234,5", whose commas all stand between digits and so passed the
    // checks above.
    for (const std::string_view field : besideCommas)
        if (std::count(field.begin(), field.end(), ',') > 1)
            return {{}, quoted(field) + " holds more than one decimal comma"};
    return {std::move(besideCommas), {}};
}

struct PointOrProblem {
    std::optional<FrequencyPoint> point;
    std::string problem;
};

PointOrProblem readPoint(std::string_view line, const TableLimits& limits)
{
    const PointFields read = pointFields(line);
    if (!read.problem.empty())
        return {std::nullopt, read.problem};
    const std::vector<std::string_view>& fields = read.fields;
    const TableFigure figures[] = {
        {"the frequency", "Hz", limits.lowestHz, limits.highestHz},
        {"the gain", "dB", -limits.largestDb, limits.largestDb},
        {"the phase", "degrees", -limits.largestDegrees, limits.largestDegrees},
    };
    // Fields beyond the phase are the program's own (a CSV's agreement,
    // coherence, group delay) and are left.
    double values[std::size(figures)] = {};
    const std::size_t taken = std::min(fields.size(), std::size(figures));
    for (std::size_t i = 0; i < taken; ++i) {
        const TakenNumber value = figureOf(figures[i], fields[i]);
        if (!value.value)
            return {std::nullopt, value.problem};
        values[i] = *value.value;
    }
    // Checked after the values, so a lone frequency that is out of range is reported for that and
    // not for the missing gain.
    if (taken < 2)
        return {std::nullopt, "the frequency must be followed by a gain in dB"};
    // A missing phase stays empty rather than 0, so that users of the table can tell it from a
    // phase of 0 degrees.
    return {FrequencyPoint{values[0], values[1], taken == 3 ? std::optional(values[2]) : std::nullopt}, {}};
}

// Whether the line's first word is NaN or an infinity, which a program
// writes where it has no number: a point that cannot be used, not text.
bool beginsWithNonNumber(std::string_view line)
{
    line = skipSeparators(line);
    if (!line.empty() && (line.front() == '+' || line.front() == '-'))
        line.remove_prefix(1);
    std::string word;
    // The word runs up to the next separator, so "NaN,3" gives "nan", while "information" stays
    // whole and is left as text.
    while (!line.empty() && separators.find(line.front()) == std::string_view::npos)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(line.front()))), line.remove_prefix(1);
    return word == "nan" || word == "inf" || word == "infinity";
}

std::string lineText(std::size_t number) { return "line " + std::to_string(number); }

// A refusal drops the points read so far: a table is returned whole or not at all.
FrequencyTableRead refusedAt(std::size_t number, const std::string& why) { return {{}, lineText(number) + ": " + why, 0}; }

} // namespace

// Has three outcomes: a value; a problem, for a number that is out of range or not finite; or
// neither, when no number starts the text. `text` moves past the number in the first two and is
// untouched in the third.
TakenNumber takeTableNumber(std::string_view& text, const TableFigure& figure)
{
    const std::size_t length = numberLength(text);
    // A single character that is no digit is a sign or a point alone.
    if (length == 0 || (length == 1 && !isDigit(text.front())))
        return {};
    const std::string_view number = text.substr(0, length);
    text.remove_prefix(length);
    return figureOf(figure, number);
}

FrequencyTableRead parseFrequencyTable(std::string_view text, const OtherLine& otherLine, const TableLimits& limits)
{
    // A UTF-8 byte order mark would hide the number or words that begin the first line.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    FrequencyTableRead table;
    std::size_t number = 0;
    // A last line without a newline ends at the text's size, after which `start` lies one beyond
    // it and the loop stops. A text that ends in a newline yields one more, empty line, which goes
    // to `otherLine` like other lines without a point.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // Lines may end in CR LF; the CR would otherwise become part of the last field and have it
        // refused.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!beginsWithNumber(line) && !beginsWithNonNumber(line)) {
            if (const std::string problem = otherLine ? otherLine(number, line) : std::string(); !problem.empty())
                return refusedAt(number, problem);
            continue;
        }
        const PointOrProblem read = readPoint(line, limits);
        if (!read.point)
            return refusedAt(number, read.problem);
        // An equal frequency is refused as well, so no two points share a place on the frequency
        // axis.
        if (!table.points.empty() && read.point->frequencyHz <= table.points.back().frequencyHz)
            return refusedAt(number, "the frequencies must rise, but this point is not above the one on " +
                                         lineText(table.lastPointLine));
        table.points.push_back(*read.point);
        table.lastPointLine = number;
    }
    // Unlike a refused line's, this message has no "line " before it, and parseCalibration relies
    // on that to put its own in its place.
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
    // One byte more than allowed is asked for, so that a file of exactly the largest size can be
    // told from a larger one without reading the rest.
    std::string bytes(static_cast<std::size_t>(largestBytes) + 1, '\0');
    const long long read = readFully(file.get(), bytes.data(), bytes.size());
    if (read < 0)
        return {std::nullopt, path + ": " + std::strerror(errno), errno};
    // The shift gives whole MiB, so a limit of 4 << 20 reads as 4.
    if (read > largestBytes)
        return {std::nullopt, path + ": larger than " + std::to_string(largestBytes >> 20) + " MiB, so not " + what};
    bytes.resize(static_cast<std::size_t>(read));
    return {std::move(bytes), {}};
}

} // namespace velorin
