#pragma once

#include "measure/FrequencyTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin {

// A microphone's calibration file, read as measurement programs read it: a
// table of frequency, gain and optionally phase (FrequencyTable.h, decimal
// commas too), every other line ignored except a sensitivity line, either
// a quoted "Sens Factor =-1.007dB, ..." first line or "*1000Hz -38.6". A
// figure beyond the ranges below, or no finite number, is refused naming
// its line.

// The frequencies, gains (and sensitivities) and phases a calibration may
// hold: beyond them a file describes no microphone.
inline constexpr double lowestCalibrationHz = 0.001;
inline constexpr double highestCalibrationHz = 1e6;
inline constexpr double largestCalibrationDb = 100.0;
inline constexpr double largestCalibrationDegrees = 3600.0;

using CalibrationPoint = FrequencyPoint;

struct MicCalibration {
    // Frequencies rising, at least two.
    std::vector<CalibrationPoint> points;
    // The sensitivity the file states, in dB, and where (the frequency of
    // the "*1000Hz" form).
    std::optional<double> sensitivityDb;
    std::optional<double> sensitivityHz;

    // The microphone's gain at `frequencyHz`: straight between points on a
    // logarithmic frequency axis, held beyond the first and the last.
    double gainDbAt(double frequencyHz) const;
    // The points that give a phase. A point without one is not taken for
    // 0 degrees: the phase is interpolated among those that give one, as
    // the gain among all, and a file with none leaves the phase alone.
    std::vector<CalibrationPoint> phasePoints() const;
};

// "3 points from 20 Hz to 20 kHz, sensitivity -1.007 dB": what was read.
std::string calibrationSummary(const MicCalibration& calibration);

struct ResponsePoint;
// The response as the system gives it, the microphone's own taken out: its
// gain from the magnitude, its phase (where the file gives one) from the
// phase, which stays within -180 to 180 degrees, and that phase's slope
// from the group delay.
void subtractMicrophone(std::vector<ResponsePoint>& response, const MicCalibration& microphone);
struct TransferMeasurement;
// The same for every figure of a measurement at `sampleRate` that is taken
// of its response: its points, their spread, and the impulse, divided by
// the microphone's response at each frequency of its transform.
void subtractMicrophone(TransferMeasurement& measurement, int sampleRate, const MicCalibration& microphone);

struct CalibrationRead {
    std::optional<MicCalibration> calibration;
    // Why the file was refused, naming the line at fault.
    std::string problem;
};

// Files beyond this are not calibration files.
inline constexpr std::int64_t largestCalibrationBytes = 4 << 20;

CalibrationRead parseCalibration(std::string_view text);
CalibrationRead readCalibrationFile(const std::string& path);

// The level calibration: what is added to a dBFS reading (0 dBFS a
// full-scale sine) to give dB SPL.
struct LevelCalibration {
    double splOffsetDb = 0.0;
};

// The offsets a microphone and its input can have: full scale below 0 dB
// SPL hears nothing, and above 200 dB SPL air no longer carries a sound.
inline constexpr double lowestSplOffsetDb = 0.0;
inline constexpr double highestSplOffsetDb = 200.0;

// From a reading of `measuredDbfs` while the microphone hears a known
// level: a calibrator (94 or 114 dB SPL at 1 kHz), or an SPL meter beside
// the microphone while the noise plays, read with the meter's weighting.
inline LevelCalibration levelCalibrationFrom(double knownDbSpl, double measuredDbfs)
{
    return {knownDbSpl - measuredDbfs};
}

} // namespace velorin
