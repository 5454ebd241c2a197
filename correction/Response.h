// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/FrequencyTable.h"

#include <optional>
#include <string>
#include <vector>

namespace velorin {

// A measured response as `measure` writes it (JSON, FRD or CSV) or as
// other measuring programs do (frequency, dB, optionally degrees): the
// points and, where the file says it, the rate it was measured at.
struct Response {
    std::string name;
    std::vector<FrequencyPoint> points;
    std::optional<int> sampleRate;
};

struct ResponsesRead {
    // One for a table, one for each channel of a measurement's JSON.
    std::vector<Response> responses;
    // Why the file was refused, empty when it was read.
    std::string problem;
    // Whether it could not be opened or read at all.
    bool unreadable = false;
};

// Files beyond this are no responses.
inline constexpr std::int64_t largestResponseBytes = 64 << 20;

ResponsesRead parseResponses(const std::string& text, const std::string& name);
ResponsesRead readResponseFile(const std::string& path);

// Responses on one logarithmic frequency axis: points per octave centred
// on 1 kHz, over the frequencies every response has.
struct AveragedResponse {
    std::vector<double> frequencyHz;
    std::vector<double> magnitudeDb;
    // The rate of the first response that says its rate.
    std::optional<int> sampleRate;
};

struct AveragedOrProblem {
    std::optional<AveragedResponse> response;
    std::string problem;
};

// The responses averaged in power, as several microphone positions are,
// so that the correction serves a listening area rather than a point. A
// response denser than the axis is averaged in power over each point's
// share of the axis, a sparser one interpolated in dB.
AveragedOrProblem averageOnLogAxis(const std::vector<Response>& responses, int pointsPerOctave);

} // namespace velorin
