// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/TransferFunction.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velorin {

// The recording's clock against the period's. A recorder whose clock runs
// apart from the player's, or at another rate, stretches every period of
// the noise alike, so periods taken P samples apart drift out of step and
// their average loses the highs. This room finds the stretch and puts the
// recording back on the period's clock; TransferFunction then measures it
// as it measures an ideal recording. It owns the finding of the clock and
// the resampling (libsoxr); it knows no device, no file and no Qt. Most
// callers do:
//
//     const ClockOrProblem found = findRecordingClock(period.size(), fileRate, channel, recordingRate);
//     if (!found.clock) refuse(found.problem);
//     plan.measure(onPeriodClock(channel, *found.clock), options);
//
// Where each period arrives is found to a small fraction of a sample by
// comparing stretches of the recording with one in the middle of the noise:
// stretches a whole number of periods apart hold the same content, stretched
// alike by the recorder's clock, so they differ by a shift alone, and the
// phase of their cross-spectrum gives that shift with neither the system's
// own phase nor an interpolated peak in it. The arrivals lie on a straight
// line whose slope is the clock.
//
// The resampling is libsoxr's, at its high quality: a flat, linear-phase
// passband to 91 % of half the rate and noise some 120 dB down, which keeps
// a response within a few thousandths of a dB and degree; and a minute of
// sound in 80 ms on one CPU, where libsamplerate's best converter took
// 1.3 s and even its fastest sinc 0.18 s (libsamplerate works in floats
// alone, too).

struct RecordingClock {
    // Recording samples per sample of the period: the nominal rates' ratio
    // times the clocks' own difference; exactly 1 where the recording is
    // on the period's clock, which onPeriodClock then leaves as it is.
    double ratio = 1.0;
    // The recorder's clock against the player's beyond the nominal rates,
    // in parts per million: positive where it runs fast, so a period
    // takes more of its samples.
    double ppm = 0.0;
    // The stretches (a period, or whole periods of a short one) whose
    // arrivals the line was fitted to, and how far the farthest lay from
    // it, in samples of the period.
    int periods = 0;
    double farthestSamples = 0.0;
    // The stretches that hold the noise; more than `periods` where the
    // recording skips, which moves the arrivals after it off the line.
    int periodsHeard = 0;
    // What was found where the clock could not be, as fewer than two
    // stretches hold the same sound; the nominal rates are then taken.
    // Empty when found.
    std::string unknown;
};

struct ClockOrProblem {
    std::optional<RecordingClock> clock;
    std::string problem;
};

// periodFrames: the period's length at periodRate (a power of two);
// channel: one channel of the recording at recordingRate, read a stretch at
// a time where the rates are one (samples in memory pass as they are).
// Refused where the periods that hold the noise do not arrive on a straight
// line: a recording that skips, or a clock that wanders.
ClockOrProblem findRecordingClock(std::int64_t periodFrames, int periodRate, const RecordingChannel& channel,
                                  int recordingRate);

// The channel resampled onto the period's clock and rate, its first sample
// where it was; the channel itself where the clock's ratio is 1.
std::vector<double> onPeriodClock(const std::vector<double>& channel, const RecordingClock& clock);

// The samples resampled by `ratio` (input samples per output sample) with
// libsoxr at its high quality, the first output sample at the first input
// sample; the last outputs, which the silence past the end would colour,
// are left out.
std::vector<double> resampled(const std::vector<double>& samples, double ratio);

} // namespace velorin
