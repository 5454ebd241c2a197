#include "measure/Calibration.h"

#include "analysis/Analysis.h"
#include "measure/Export.h"
#include "measure/TransferFunction.h"
#include "noise/RealFft.h"
#include "wave/FileIo.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <numbers>

namespace velorin {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Separators between fields; a point line's commas may instead mark decimals.
constexpr std::string_view separators = " \t,;";
constexpr std::string_view separatorsBesideCommas = " \t;";

std::string_view skipSeparators(std::string_view text)
{
    return text.substr(std::min(text.find_first_not_of(separators), text.size()));
}

// A finite number filling all of `text`, a plus sign or a decimal comma
// allowed.
std::optional<double> finiteNumber(std::string_view text)
{
    if (text.starts_with('+') && !text.substr(1).starts_with('-'))
        text.remove_prefix(1);
    std::string pointed(text);
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    double value = 0.0;
    const char* end = pointed.data() + pointed.size();
    const auto [stop, error] = std::from_chars(pointed.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// How much of `text`'s start reads as a number, a comma between digits as
// a decimal comma: digits, a decimal mark, an exponent, or a word strtod
// reads (nan, inf), so that those are refused rather than skipped.
std::size_t numberLength(std::string_view text)
{
    std::size_t at = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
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
    if (at < text.size() && (text[at] == '.' || (text[at] == ',' && at > 0 && isDigit(text[at - 1]) &&
                                                  at + 1 < text.size() && isDigit(text[at + 1])))) {
        ++at;
        digits();
    }
    if (at + 1 < text.size() && (text[at] == 'e' || text[at] == 'E')) {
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

std::string refusedNumber(const char* what, double lowest, double highest, std::string_view text)
{
    return std::string(what) + " must be a number from " + numberText(lowest) + " to " + numberText(highest) +
           ", not " + quoted(text);
}

// Takes the number that `text` starts with: none when it starts with none,
// a problem when what it starts with is no finite number of the sensible
// ones.
struct TakenNumber {
    std::optional<double> value;
    std::string problem;
};

TakenNumber takeNumber(std::string_view& text, const char* what, double lowest, double highest)
{
    const std::size_t length = numberLength(text);
    if (length == 0 || (length == 1 && !isDigit(text.front())))
        return {};
    const std::string_view number = text.substr(0, length);
    text.remove_prefix(length);
    const std::optional<double> value = finiteNumber(number);
    if (!value || *value < lowest || *value > highest)
        return {std::nullopt, refusedNumber(what, lowest, highest, number)};
    return {value, {}};
}

std::string lineText(std::size_t number) { return "line " + std::to_string(number); }

CalibrationRead refusedAt(std::size_t number, const std::string& why) { return {std::nullopt, lineText(number) + ": " + why}; }

const char* const sensitivityText = "the sensitivity in dB";

TakenNumber takeSensitivity(std::string_view& text)
{
    return takeNumber(text, sensitivityText, -largestCalibrationDb, largestCalibrationDb);
}

// "*1000Hz -38.6": the sensitivity and its frequency; a problem when they
// are there but no sensible numbers.
std::string readStarLine(std::string_view line, MicCalibration& calibration)
{
    line.remove_prefix(1);
    const TakenNumber frequency = takeNumber(line, "the sensitivity's frequency in Hz", lowestCalibrationHz,
                                             highestCalibrationHz);
    if (!frequency.value || !(line.starts_with("Hz") || line.starts_with("hz") || line.starts_with("HZ")))
        return frequency.problem;
    line.remove_prefix(2);
    line = skipSeparators(line);
    const TakenNumber sensitivity = takeSensitivity(line);
    if (sensitivity.value) {
        calibration.sensitivityDb = sensitivity.value;
        calibration.sensitivityHz = frequency.value;
    }
    return sensitivity.problem;
}

// "\"Sens Factor =-1.007dB, SERNO: 7023456\"".
std::string readSensFactorLine(std::string_view line, MicCalibration& calibration)
{
    const std::size_t at = line.find("Sens Factor");
    if (at == std::string_view::npos || line.find_first_not_of("\" \t") != at)
        return {};
    line.remove_prefix(at + std::strlen("Sens Factor"));
    line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with("="))
        return {};
    line.remove_prefix(1);
    line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    const TakenNumber sensitivity = takeSensitivity(line);
    calibration.sensitivityDb = sensitivity.value;
    return sensitivity.problem;
}

// Reads the sensitivity of line `number` if it states one.
std::string readSensitivityLine(std::string_view line, std::size_t number, MicCalibration& calibration)
{
    if (line.starts_with("*"))
        return readStarLine(line, calibration);
    return number == 1 ? readSensFactorLine(line, calibration) : std::string();
}

bool beginsWithNumber(std::string_view line)
{
    line = skipSeparators(line);
    if (!line.empty() && (line.front() == '+' || line.front() == '-'))
        line.remove_prefix(1);
    if (!line.empty() && line.front() == '.')
        line.remove_prefix(1);
    return !line.empty() && isDigit(line.front());
}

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

struct PointFields {
    std::vector<std::string_view> fields;
    std::string problem;
};

// A point line's fields. Its commas are decimal commas when each stands
// between two digits and the fields are apart by something else; they
// separate the fields when nothing else does. Anything between is refused:
// no reading of it is sure.
PointFields pointFields(std::string_view line)
{
    bool decimalCommas = false, separatingCommas = false;
    for (std::size_t at = line.find(','); at != std::string_view::npos; at = line.find(',', at + 1))
        (at > 0 && at + 1 < line.size() && isDigit(line[at - 1]) && isDigit(line[at + 1]) ? decimalCommas
                                                                                             : separatingCommas) = true;
    std::vector<std::string_view> besideCommas = split(line, separatorsBesideCommas);
    if (!decimalCommas || besideCommas.size() < 2) {
        std::vector<std::string_view> fields = split(line, separators);
        if (decimalCommas && fields.size() > 3)
            return {{}, "its " + std::to_string(fields.size()) +
                            " numbers apart by commas are too many for a point, unless the commas mark decimals: "
                            "then put tabs or semicolons between the fields"};
        return {std::move(fields), {}};
    }
    if (separatingCommas)
        return {{}, "its commas both mark decimals and separate the fields"};
    if (line.find('.') != std::string_view::npos)
        return {{}, "it mixes decimal points and decimal commas"};
    for (const std::string_view field : besideCommas)
        if (std::count(field.begin(), field.end(), ',') > 1)
            return {{}, quoted(field) + " holds more than one decimal comma"};
    return {std::move(besideCommas), {}};
}

struct PointOrProblem {
    std::optional<CalibrationPoint> point;
    std::string problem;
};

PointOrProblem readPoint(std::string_view line)
{
    const PointFields read = pointFields(line);
    if (!read.problem.empty())
        return {std::nullopt, read.problem};
    const std::vector<std::string_view>& fields = read.fields;
    const struct {
        const char* what;
        double lowest, highest;
    } ranges[] = {
        {"the frequency in Hz", lowestCalibrationHz, highestCalibrationHz},
        {"the gain in dB", -largestCalibrationDb, largestCalibrationDb},
        {"the phase in degrees", -largestCalibrationDegrees, largestCalibrationDegrees},
    };
    if (fields.size() > std::size(ranges))
        return {std::nullopt, "a point is a frequency, a gain and a phase at most, but this line has " +
                                  std::to_string(fields.size()) + " fields"};
    double figures[std::size(ranges)] = {};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::optional<double> value = finiteNumber(fields[i]);
        if (!value || *value < ranges[i].lowest || *value > ranges[i].highest)
            return {std::nullopt, refusedNumber(ranges[i].what, ranges[i].lowest, ranges[i].highest, fields[i])};
        figures[i] = *value;
    }
    if (fields.size() < 2)
        return {std::nullopt, "the frequency must be followed by a gain in dB"};
    return {CalibrationPoint{figures[0], figures[1], fields.size() == 3 ? std::optional(figures[2]) : std::nullopt},
            {}};
}

// A figure of the points (`figureOf` reads it) at `frequencyHz`: straight
// between points on a logarithmic frequency axis, held beyond the first
// and the last.
template <typename Figure>
double interpolated(const std::vector<CalibrationPoint>& points, double frequencyHz, Figure figureOf)
{
    if (frequencyHz <= points.front().frequencyHz)
        return figureOf(points.front());
    if (frequencyHz >= points.back().frequencyHz)
        return figureOf(points.back());
    const auto above = std::upper_bound(points.begin(), points.end(), frequencyHz,
                                        [](double f, const CalibrationPoint& point) { return f < point.frequencyHz; });
    const CalibrationPoint& low = *(above - 1);
    const CalibrationPoint& high = *above;
    // Differences of logarithms, since a ratio of a tiny frequency and a
    // large one overflows.
    const double lowLog = std::log(low.frequencyHz);
    const double along = (std::log(frequencyHz) - lowLog) / (std::log(high.frequencyHz) - lowLog);
    // Weighted, not low plus a difference, so that figures far apart (as a
    // hostile file's may be) cannot overflow; held between the two, since
    // rounding of large equal figures could otherwise step past them.
    const double lowFigure = figureOf(low), highFigure = figureOf(high);
    return std::clamp(lowFigure * (1.0 - along) + highFigure * along, std::min(lowFigure, highFigure),
                      std::max(lowFigure, highFigure));
}

double wrappedDegrees(double degrees) { return std::remainder(degrees, 360.0); }

} // namespace

double MicCalibration::gainDbAt(double frequencyHz) const
{
    return interpolated(points, frequencyHz, [](const CalibrationPoint& point) { return point.gainDb; });
}

std::string calibrationSummary(const MicCalibration& calibration)
{
    std::string text = std::to_string(calibration.points.size()) + " points from " +
                       frequencyText(calibration.points.front().frequencyHz) + " to " +
                       frequencyText(calibration.points.back().frequencyHz);
    if (calibration.sensitivityDb)
        text += ", sensitivity " + numberText(*calibration.sensitivityDb) + " dB";
    if (calibration.sensitivityHz)
        text += " at " + frequencyText(*calibration.sensitivityHz);
    return text;
}

std::vector<CalibrationPoint> MicCalibration::phasePoints() const
{
    std::vector<CalibrationPoint> phased;
    std::copy_if(points.begin(), points.end(), std::back_inserter(phased),
                 [](const CalibrationPoint& point) { return point.phaseDegrees.has_value(); });
    return phased;
}

namespace {

double phaseDegreesAt(const std::vector<CalibrationPoint>& phased, double frequencyHz)
{
    return interpolated(phased, frequencyHz, [](const CalibrationPoint& p) { return *p.phaseDegrees; });
}

// The microphone's own group delay, from the slope of its phase a thousandth
// either side of the point.
double groupDelaySecondsAt(const std::vector<CalibrationPoint>& phased, double frequencyHz)
{
    const double below = frequencyHz / 1.001, above = frequencyHz * 1.001;
    const double turn = (phaseDegreesAt(phased, above) - phaseDegreesAt(phased, below)) / 360.0;
    return -turn / (above - below);
}

// The impulse of one period with the microphone's response divided out at
// each bin of its transform. The bins at 0 Hz and at half the rate hold no
// phase, so only the gain is taken out there.
std::vector<double> impulseWithout(std::vector<double> impulse, int sampleRate, const MicCalibration& microphone)
{
    const std::size_t frames = impulse.size();
    const int order = std::countr_zero(frames);
    std::vector<double> sines(frames / 4 + 1);
    impulse.resize(frames + 2, 0.0);
    realFft(impulse.data(), order, sines.data(), 0);
    const std::vector<CalibrationPoint> phased = microphone.phasePoints();
    const double binHz = static_cast<double>(sampleRate) / static_cast<double>(frames);
    for (std::size_t k = 0; k <= frames / 2; ++k) {
        const double hz = static_cast<double>(k) * binHz;
        const bool holdsPhase = !phased.empty() && k != 0 && k != frames / 2;
        const double degrees = holdsPhase ? phaseDegreesAt(phased, hz) : 0.0;
        const std::complex<double> divided = std::complex<double>(impulse[2 * k], impulse[2 * k + 1]) *
                                             std::polar(std::pow(10.0, -microphone.gainDbAt(hz) / 20.0),
                                                        -degrees * std::numbers::pi / 180.0);
        impulse[2 * k] = divided.real();
        impulse[2 * k + 1] = divided.imag();
    }
    realFft(impulse.data(), order, sines.data(), 1);
    impulse.resize(frames);
    return impulse;
}

} // namespace

void subtractMicrophone(std::vector<ResponsePoint>& response, const MicCalibration& microphone)
{
    const std::vector<CalibrationPoint> phased = microphone.phasePoints();
    for (ResponsePoint& point : response) {
        point.magnitudeDb -= microphone.gainDbAt(point.frequencyHz);
        if (phased.empty())
            continue;
        point.phaseDegrees = wrappedDegrees(point.phaseDegrees - phaseDegreesAt(phased, point.frequencyHz));
        point.groupDelaySeconds -= groupDelaySecondsAt(phased, point.frequencyHz);
    }
}

void subtractMicrophone(TransferMeasurement& measurement, int sampleRate, const MicCalibration& microphone)
{
    subtractMicrophone(measurement.response, microphone);
    measurement.deviationDb = deviationOf(measurement.response);
    measurement.impulse = impulseWithout(std::move(measurement.impulse), sampleRate, microphone);
}

CalibrationRead parseCalibration(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    MicCalibration calibration;
    std::size_t number = 0, lastPointLine = 0;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (const std::string problem = readSensitivityLine(line, number, calibration); !problem.empty())
            return refusedAt(number, problem);
        if (!beginsWithNumber(line))
            continue;
        const PointOrProblem read = readPoint(line);
        if (!read.point)
            return refusedAt(number, read.problem);
        const CalibrationPoint& point = *read.point;
        if (!calibration.points.empty() && point.frequencyHz <= calibration.points.back().frequencyHz)
            return refusedAt(number, "the frequencies must rise, but this point is not above the one on " +
                                         lineText(lastPointLine));
        calibration.points.push_back(point);
        lastPointLine = number;
    }
    if (calibration.points.empty())
        return {std::nullopt, "the file holds no calibration points (lines of a frequency in Hz and a gain in dB)"};
    if (calibration.points.size() < 2)
        return refusedAt(lastPointLine, "the only calibration point; at least two are needed");
    return {std::move(calibration), {}};
}

CalibrationRead readCalibrationFile(const std::string& path)
{
    const FileDescriptor file(openForReading(path.c_str()));
    if (!file.isOpen())
        return {std::nullopt, path + ": " + std::strerror(errno)};
    std::string bytes(static_cast<std::size_t>(largestCalibrationBytes) + 1, '\0');
    const long long read = readFully(file.get(), bytes.data(), bytes.size());
    if (read < 0)
        return {std::nullopt, path + ": " + std::strerror(errno)};
    if (read > largestCalibrationBytes)
        return {std::nullopt, path + ": larger than " + std::to_string(largestCalibrationBytes >> 20) +
                                  " MiB, so not a calibration file"};
    bytes.resize(static_cast<std::size_t>(read));
    CalibrationRead result = parseCalibration(bytes);
    if (!result.calibration)
        result.problem = path + ": " + result.problem;
    return result;
}

} // namespace velorin
