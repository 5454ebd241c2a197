// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SoundFileSupport.h"
#include "TestSupport.h"

#include "correction/ParametricFilter.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

// sox's own biquads (its equalizer, bass and treble effects, which take
// the cookbook's Q) as the oracle: the impulse response sox gives for a
// filter, and the response of an impulse response at any frequency.

inline bool soxAvailable() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

inline std::string formatted(const char* form, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

// The sox effect that is `filter`.
inline std::string soxEffect(const velorin::ParametricFilter& filter)
{
    const std::string gain = formatted("%.6f", filter.gainDb), hz = formatted("%.6f", filter.frequencyHz),
                      q = formatted("%.6fq", filter.q);
    switch (filter.type) {
    case velorin::FilterType::peaking:
        return "equalizer " + hz + " " + q + " " + gain;
    case velorin::FilterType::lowShelf:
        return "bass " + gain + " " + hz + " " + q;
    default:
        return "treble " + gain + " " + hz + " " + q;
    }
}

// sox's answer to an impulse of 0.25 through `effects`, `length` samples
// at `rate`, scaled back to a unit impulse's.
inline std::vector<double> soxImpulseResponse(const TempDir& dir, const std::string& effects, int rate,
                                              std::size_t length)
{
    std::vector<float> samples(length, 0.0f);
    samples[0] = 0.25f;
    const std::string raw = dir.file("impulse.raw"), answer = dir.file("answer.wav");
    std::FILE* out = std::fopen(raw.c_str(), "wb");
    std::fwrite(samples.data(), sizeof(float), samples.size(), out);
    std::fclose(out);
    const std::string command = "sox -D -t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -c 1 " + raw +
                                " -e floating-point -b 32 " + answer + " " + effects + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<double> response = readWithSndfile(answer).samples;
    for (double& sample : response)
        sample *= 4.0;
    return response;
}

// The gain in dB of an impulse response at `frequencyHz`, by its DFT there.
inline double gainDbOf(const std::vector<double>& impulse, double frequencyHz, double rate)
{
    std::complex<double> sum = 0.0;
    const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / rate);
    std::complex<double> z = 1.0;
    for (std::size_t n = 0; n < impulse.size(); ++n, z *= turn) {
        if (n % 1024 == 0)
            z = std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / rate * double(n));
        sum += impulse[n] * z;
    }
    return 20.0 * std::log10(std::abs(sum));
}
