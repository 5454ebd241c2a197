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

// "*1000Hz -38.6": the sensitivity and its frequency.
void readStarLine(std::string_view line, MicCalibration& calibration)
{
    line.remove_prefix(1);
    const std::optional<double> frequency = takeTableNumber(line);
    if (!frequency || !(line.starts_with("Hz") || line.starts_with("hz") || line.starts_with("HZ")))
        return;
    line.remove_prefix(2);
    line = line.substr(std::min(line.find_first_not_of(" \t,"), line.size()));
    if (const std::optional<double> sensitivity = takeTableNumber(line)) {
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
    if (const std::optional<double> sensitivity = takeTableNumber(line))
        calibration.sensitivityDb = sensitivity;
}

double wrappedDegrees(double degrees) { return std::remainder(degrees, 360.0); }

} // namespace

double MicCalibration::gainDbAt(double frequencyHz) const
{
    return velorin::gainDbAt(points, frequencyHz);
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
    return interpolatedOnLogAxis(phased, frequencyHz, [](const CalibrationPoint& p) { return *p.phaseDegrees; });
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
    MicCalibration calibration;
    FrequencyTableRead table = parseFrequencyTable(text, [&](std::size_t number, std::string_view line) {
        if (number == 1)
            readSensFactorLine(line, calibration);
        if (line.starts_with("*"))
            readStarLine(line, calibration);
    });
    if (!table.problem.empty())
        return {std::nullopt, table.points.empty() && !table.problem.starts_with("line ")
                                  ? "the file holds no calibration points (lines of a frequency in Hz and a gain in dB)"
                                  : table.problem};
    if (table.points.size() < 2)
        return {std::nullopt, "line " + std::to_string(table.lastPointLine) + ": the only calibration point; at least two are needed"};
    calibration.points = std::move(table.points);
    return {std::move(calibration), {}};
}

CalibrationRead readCalibrationFile(const std::string& path)
{
    const TextRead read = readSmallTextFile(path, largestCalibrationBytes, "a calibration file");
    if (!read.text)
        return {std::nullopt, read.problem};
    CalibrationRead result = parseCalibration(*read.text);
    if (!result.calibration)
        result.problem = path + ": " + result.problem;
    return result;
}

} // namespace velorin
