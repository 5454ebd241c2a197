// SPDX-License-Identifier: GPL-3.0-or-later
#include "correction/Exports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velorin {

namespace {

// Renders a fitted correction as equaliser text, biquad coefficients, an impulse response and a
// JSON report. The text and JSON writers build their strings piece by piece from small helpers
// that fix the number of decimals, drop the sign of a rounded zero and keep JSON valid. Each
// formatted piece passes through one 256-byte buffer, so whatever goes beyond 255 characters is
// cut. The impulse response instead runs the filters themselves, with coefficients from biquadOf.
// Nothing is kept between calls, and the correction is only read.
template <typename... Values>
std::string formatted(const char* form, Values... values)
{
    char text[256];
    std::snprintf(text, sizeof text, form, values...);
    return text;
}

// No "-0.0": a figure that rounds to nothing has no sign.
double unsignedZero(double value, double unit) { return std::abs(value) < unit / 2.0 ? 0.0 : value; }

// JSON has no way to write infinity or NaN, so such a value becomes null and the report still
// parses.
std::string jsonNumber(double value, const char* form)
{
    return std::isfinite(value) ? formatted(form, value) : std::string("null");
}

std::string jsonText(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\', quoted += c;
        else if (static_cast<unsigned char>(c) < 0x20)
            quoted += formatted("\\u%04x", c);
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string deviationJson(const Deviation& deviation)
{
    return "{\"rms_db\": " + jsonNumber(deviation.rmsDb, "%.3f") + ", \"largest_db\": " +
           jsonNumber(deviation.largestDb, "%.3f") + "}";
}

// Sends one impulse through the filters in turn, each working in place on the output of the one
// before. The length must be at least 1, since the first sample is written unconditionally.
std::vector<double> impulseOf(const Correction& correction, std::size_t length)
{
    std::vector<double> samples(length, 0.0);
    // The filters are linear, so scaling the impulse applies the preamp to the whole response: -6
    // dB starts it at about 0.501.
    samples[0] = std::pow(10.0, correction.preampDb / 20.0);
    for (const ParametricFilter& filter : correction.filters) {
        const BiquadCoefficients q = biquadOf(filter, correction.sampleRate);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& sample : samples) {
            const double y = q.b0 * sample + q.b1 * x1 + q.b2 * x2 - q.a1 * y1 - q.a2 * y2;
            // The older values must move before the newer ones overwrite them, and x1 must take
            // the sample while it still holds the input, before y replaces it.
            x2 = x1, x1 = sample, y2 = y1, y1 = y;
            sample = y;
        }
    }
    return samples;
}

} // namespace

std::string apoText(const Correction& correction)
{
    // With a unit of 0.1, -0.04 is under half a step and prints as 0.0, while -0.06 prints as
    // -0.1.
    std::string text = formatted("Preamp: %.1f dB\n", unsignedZero(correction.preampDb, 0.1));
    for (std::size_t i = 0; i < correction.filters.size(); ++i) {
        const ParametricFilter& f = correction.filters[i];
        text += formatted("Filter %zu: ON %s Fc %.1f Hz Gain %.1f dB Q %.2f\n", i + 1, equaliserCode(f.type),
                          f.frequencyHz, unsignedZero(f.gainDb, 0.1), f.q);
    }
    return text;
}

// An own rate of 48000 gives 48000, 44100, 96000. The own rate is rounded to a whole number first,
// so that the search can match it.
std::vector<int> biquadRates(double ownRate)
{
    std::vector<int> rates{static_cast<int>(std::lround(ownRate))};
    for (int rate : {44100, 48000, 96000})
        if (std::find(rates.begin(), rates.end(), rate) == rates.end())
            rates.push_back(rate);
    return rates;
}

std::string biquadText(const Correction& correction, const std::vector<int>& rates)
{
    std::string text =
        "# Biquads of the correction, a0 divided out. a1 and a2 are negated from the textbook form, as DSP\n"
        "# boards (miniDSP's among them) take them:\n"
        "#   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]\n" +
        formatted("# The preamp, %.1f dB, is not in them: set it as the board's input gain.\n",
                  unsignedZero(correction.preampDb, 0.1));
    for (int rate : rates) {
        text += formatted("\n# %d Hz\n", rate);
        for (std::size_t i = 0; i < correction.filters.size(); ++i) {
            // Coefficients depend on the ratio of frequency to rate, so the filters are designed
            // anew for each rate; one set run at another rate would shift every filter's
            // frequency.
            const BiquadCoefficients q = biquadOf(correction.filters[i], rate);
            // Seventeen significant digits bring back exactly the same double when read. The signs
            // of a1 and a2 are turned here alone, as biquadOf returns them for subtraction.
            text += formatted("biquad%zu, b0=%.17g, b1=%.17g, b2=%.17g, a1=%.17g, a2=%.17g\n", i + 1, q.b0, q.b1, q.b2,
                              -q.a1, -q.a2);
        }
    }
    return text;
}

std::vector<double> minimumPhaseFir(const Correction& correction)
{
    constexpr std::size_t shortest = 1 << 12, longest = 1 << 20;
    const std::vector<double> impulse = impulseOf(correction, longest);
    double energy = 0.0;
    for (double sample : impulse)
        energy += sample * sample;
    double tail = 0.0;
    std::size_t length = impulse.size();
    // Samples are dropped from the end while the energy dropped, the next one included, stays
    // below 1e-15 of the total, which is -150 dB. It stops at 4096 samples even if the rest is
    // silent.
    while (length > shortest && tail + impulse[length - 1] * impulse[length - 1] < 1e-15 * energy)
        tail += impulse[length - 1] * impulse[length - 1], --length;
    // The length goes up to a power of two, 5000 becoming 8192, which takes back some trimmed
    // samples. It cannot pass the end of the impulse, whose own length is a power of two.
    std::size_t rounded = shortest;
    while (rounded < length)
        rounded *= 2;
    return {impulse.begin(), impulse.begin() + long(rounded)};
}

std::string correctionJson(const Correction& c, const std::vector<std::string>& responses)
{
    std::string json = "{\"responses\": [";
    for (std::size_t i = 0; i < responses.size(); ++i)
        json += (i == 0 ? "" : ", ") + jsonText(responses[i]);
    json += "], \"sample_rate\": " + jsonNumber(c.sampleRate, "%.0f") + ", \"band_hz\": [" +
            jsonNumber(c.lowHz, "%.6g") + ", " + jsonNumber(c.highHz, "%.6g") + "], \"filters\": [";
    for (std::size_t i = 0; i < c.filters.size(); ++i) {
        const ParametricFilter& f = c.filters[i];
        // Filters carry the same decimals as in apoText, so the report and the equaliser's file
        // show the same figures.
        json += std::string(i == 0 ? "" : ", ") + "{\"type\": \"" + typeName(f.type) + "\", \"frequency_hz\": " +
                jsonNumber(f.frequencyHz, "%.1f") + ", \"gain_db\": " + jsonNumber(unsignedZero(f.gainDb, 0.1), "%.1f") +
                ", \"q\": " + jsonNumber(f.q, "%.2f") + "}";
    }
    json += "], \"preamp_db\": " + jsonNumber(unsignedZero(c.preampDb, 0.1), "%.1f") +
            ", \"before\": " + deviationJson(c.before) + ", \"after\": " + deviationJson(c.after) + ", \"predicted\": [";
    // One index reads all four curves, so the predicted, measured and target vectors must be at
    // least as long as the frequencies.
    for (std::size_t i = 0; i < c.frequencyHz.size(); ++i)
        json += std::string(i == 0 ? "" : ", ") + "{\"frequency_hz\": " + jsonNumber(c.frequencyHz[i], "%.6g") +
                ", \"magnitude_db\": " + jsonNumber(unsignedZero(c.predictedDb[i], 1e-4), "%.4f") + ", \"measured_db\": " +
                jsonNumber(unsignedZero(c.measuredDb[i], 1e-4), "%.4f") + ", \"target_db\": " + jsonNumber(unsignedZero(c.targetDb[i], 1e-4), "%.4f") + "}";
    return json + "]}";
}

} // namespace velorin
