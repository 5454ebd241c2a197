/*
 * Reads a microphone's table of gain and phase against frequency and takes that microphone's
 * response out of a measurement. The table parser walks the text and hands back the lines that are
 * no points, so one pass fills both the points and the sensitivity of a single MicCalibration.
 * Subtraction then interpolates the points twice over: in decibels and degrees at the frequencies
 * of the response, and as a complex factor at the bins of the impulse's transform. Interpolation
 * and summary rely on there being points, which parseCalibration ensures by refusing fewer than
 * two.
 */
#include "measure/Calibration.h"

#include "analysis/Analysis.h"
#include "measure/Export.h"
#include "measure/TransferFunction.h"
#include "noise/RealFft.h"
#include "wave/FileIo.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <numbers>

namespace velorin {

namespace {

TakenNumber takeSensitivity(std::string_view& text)
{
    return takeTableNumber(text, {"the sensitivity", "dB", -largestCalibrationDb, largestCalibrationDb});
}

// "*1000Hz -38.6": the sensitivity and its frequency; a problem when they
// are there but no sensible numbers.
std::string readStarLine(std::string_view line, MicCalibration& calibration)
{
    // The caller has already seen the star, so there is a character to drop.
    line.remove_prefix(1);
    const TakenNumber frequency =
        takeTableNumber(line, {"the sensitivity's frequency", "Hz", lowestCalibrationHz, highestCalibrationHz});
    // "* made in May" has no number after its star and "*1000 Hz" has a blank before the unit:
    // both leave the problem empty and are passed over. A number out of range, as in "*0Hz",
    // returns its problem whatever follows it.
    if (!frequency.value || !(line.starts_with("Hz") || line.starts_with("hz") || line.starts_with("HZ")))
        return frequency.problem;
    line.remove_prefix(2);
    // With nothing left to find, the search gives npos, on which substr would throw; the smaller
    // of the two gives an empty view instead.
    line = line.substr(std::min(line.find_first_not_of(" \t,;"), line.size()));
    const TakenNumber sensitivity = takeSensitivity(line);
    // Set together, so that a frequency is not kept without the sensitivity it belongs to.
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
    // Only quotes and blanks may stand before the words; a line that mentions them further on is
    // ordinary text.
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
    // Line numbers count from 1. A star line is taken anywhere in the file, a later one replacing
    // the sensitivity of an earlier.
    return number == 1 ? readSensFactorLine(line, calibration) : std::string();
}

// The remainder is taken from the nearest whole turn, so 190 becomes -170; fmod would leave it at
// 190.
double wrappedDegrees(double degrees) { return std::remainder(degrees, 360.0); }

} // namespace

double MicCalibration::gainDbAt(double frequencyHz) const
{
    // The qualified name reaches the free function; unqualified, the lookup would stop at this
    // member.
    return velorin::gainDbAt(points, frequencyHz);
}

std::string calibrationSummary(const MicCalibration& calibration)
{
    // front() and back() need at least one point, so a default-made MicCalibration must not be
    // passed.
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
    // The order is kept, so the frequencies of the copy still rise.
    std::copy_if(points.begin(), points.end(), std::back_inserter(phased),
                 [](const CalibrationPoint& point) { return point.phaseDegrees.has_value(); });
    return phased;
}

namespace {

double phaseDegreesAt(const std::vector<CalibrationPoint>& phased, double frequencyHz)
{
    // Needs a list from phasePoints, where each point has a phase to dereference, and callers
    // check first that it is not empty.
    return interpolatedOnLogAxis(phased, frequencyHz, [](const CalibrationPoint& p) { return *p.phaseDegrees; });
}

// The microphone's own group delay, from the slope of its phase a thousandth
// either side of the point.
double groupDelaySecondsAt(const std::vector<CalibrationPoint>& phased, double frequencyHz)
{
    const double below = frequencyHz / 1.001, above = frequencyHz * 1.001;
    // Turns per hertz are seconds: a phase falling 36 degrees over 100 Hz is 0.1 turn over 100 Hz,
    // a delay of 1 ms.
    const double turn = (phaseDegreesAt(phased, above) - phaseDegreesAt(phased, below)) / 360.0;
    return -turn / (above - below);
}

// The impulse of one period with the microphone's response divided out at
// each bin of its transform. The bins at 0 Hz and at half the rate hold no
// phase, so only the gain is taken out there.
std::vector<double> impulseWithout(std::vector<double> impulse, int sampleRate, const MicCalibration& microphone)
{
    const std::size_t frames = impulse.size();
    // This is the base-2 logarithm only where the length is a power of two, as the impulse's must
    // be: 4096 frames give 12.
    const int order = std::countr_zero(frames);
    std::vector<double> sines(frames / 4 + 1);
    // The spectrum takes two values more than the impulse: 1024 frames have 513 complex bins, 1026
    // doubles.
    impulse.resize(frames + 2, 0.0);
    realFft(impulse.data(), order, sines.data(), 0);
    const std::vector<CalibrationPoint> phased = microphone.phasePoints();
    const double binHz = static_cast<double>(sampleRate) / static_cast<double>(frames);
    for (std::size_t k = 0; k <= frames / 2; ++k) {
        const double hz = static_cast<double>(k) * binHz;
        const bool holdsPhase = !phased.empty() && k != 0 && k != frames / 2;
        const double degrees = holdsPhase ? phaseDegreesAt(phased, hz) : 0.0;
        // Dividing by the response is multiplying by the inverse gain at the opposite angle: +6 dB
        // at 90 degrees becomes a factor of about 0.501 at -90 degrees.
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
        // Wrapped again after the difference: -170 less 30 is -200, which is stored as 160.
        point.phaseDegrees = wrappedDegrees(point.phaseDegrees - phaseDegreesAt(phased, point.frequencyHz));
        point.groupDelaySeconds -= groupDelaySecondsAt(phased, point.frequencyHz);
    }
}

void subtractMicrophone(TransferMeasurement& measurement, int sampleRate, const MicCalibration& microphone)
{
    subtractMicrophone(measurement.response, microphone);
    // Comes after the response is corrected, since the spread is to be that of the corrected
    // points.
    measurement.deviationDb = deviationOf(measurement.response);
    measurement.impulse = impulseWithout(std::move(measurement.impulse), sampleRate, microphone);
}

CalibrationRead parseCalibration(std::string_view text)
{
    MicCalibration calibration;
    const TableLimits limits{lowestCalibrationHz, highestCalibrationHz, largestCalibrationDb, largestCalibrationDegrees};
    FrequencyTableRead table = parseFrequencyTable(
        text, [&](std::size_t number, std::string_view line) { return readSensitivityLine(line, number, calibration); },
        limits);
    // A refused line also comes back without points, so the prefix "line " tells it apart: such a
    // problem is passed on, while the table's general message gives way to one about calibration.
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
    // Only the parser's problems lack the path; those of reading the file, returned above, already
    // begin with it.
    if (!result.calibration)
        result.problem = path + ": " + result.problem;
    return result;
}

} // namespace velorin
