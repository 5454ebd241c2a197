#include "measure/Calibration.h"

#include "measure/TransferFunction.h"
#include "wave/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace velorin {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

std::string_view skipSeparators(std::string_view text)
{
    while (!text.empty() && isSeparator(text.front()))
        text.remove_prefix(1);
    return text;
}

// A finite number at the start of `text`, which then starts after it.
std::optional<double> takeNumber(std::string_view& text)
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

bool beginsWithNumber(std::string_view line)
{
    line = skipSeparators(line);
    if (!line.empty() && (line.front() == '+' || line.front() == '-'))
        line.remove_prefix(1);
    if (!line.empty() && line.front() == '.')
        line.remove_prefix(1);
    return !line.empty() && line.front() >= '0' && line.front() <= '9';
}

std::string lineText(std::size_t number) { return "line " + std::to_string(number); }

CalibrationRead refusedAt(std::size_t number, const std::string& why) { return {std::nullopt, lineText(number) + ": " + why}; }

// "*1000Hz -38.6": the sensitivity and its frequency.
void readStarLine(std::string_view line, MicCalibration& calibration)
{
    line.remove_prefix(1);
    const std::optional<double> frequency = takeNumber(line);
    if (!frequency || !(line.starts_with("Hz") || line.starts_with("hz") || line.starts_with("HZ")))
        return;
    line.remove_prefix(2);
    line = skipSeparators(line);
    if (const std::optional<double> sensitivity = takeNumber(line)) {
        calibration.sensitivityDb = sensitivity;
        calibration.sensitivityHz = frequency;
    }
}

// "\"Sens Factor =-1.007dB, SERNO: 7023456\"".
void readSensFactorLine(std::string_view line, MicCalibration& calibration)
{
    const std::size_t at = line.find("Sens Factor");
    if (at == std::string_view::npos || line.find_first_not_of("\" \t") != at)
        return;
    line.remove_prefix(at + std::strlen("Sens Factor"));
    line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with("="))
        return;
    line.remove_prefix(1);
    line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (const std::optional<double> sensitivity = takeNumber(line))
        calibration.sensitivityDb = sensitivity;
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
        if (number == 1)
            readSensFactorLine(line, calibration);
        if (line.starts_with("*"))
            readStarLine(line, calibration);
        if (!beginsWithNumber(line))
            continue;
        line = skipSeparators(line);
        const std::optional<double> frequency = takeNumber(line);
        if (!frequency || *frequency <= 0.0)
            return refusedAt(number, "the frequency must be a number of Hz above 0");
        const std::string_view afterFrequency = skipSeparators(line);
        std::optional<double> gain;
        if (afterFrequency.size() < line.size()) {
            line = afterFrequency;
            gain = takeNumber(line);
        }
        if (!gain)
            return refusedAt(number, "the frequency must be followed by a gain in dB");
        CalibrationPoint point{*frequency, *gain, std::nullopt};
        if (std::string_view afterGain = skipSeparators(line); afterGain.size() < line.size())
            point.phaseDegrees = takeNumber(afterGain);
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
