// SPDX-License-Identifier: GPL-3.0-or-later
#include "acoustics/BandFilter.h"

#include <cmath>
#include <numbers>

namespace velorin {

namespace {

constexpr int order = 3;

// The frequency the bilinear transform maps to `hz`, in radians a second.
double prewarped(double hz, int rate) { return 2.0 * rate * std::tan(std::numbers::pi * hz / rate); }

std::complex<double> sectionResponse(const BiquadSection& s, std::complex<double> z1)
{
    const std::complex<double> z2 = z1 * z1;
    return s.gain * (1.0 - z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
}

} // namespace

BandPassFilter::BandPassFilter(double lowHz, double highHz, int sampleRate) : sampleRate_(sampleRate)
{
    const double w1 = prewarped(lowHz, sampleRate), w2 = prewarped(highHz, sampleRate);
    const double width = w2 - w1, centreSquared = w1 * w2;
    const double twiceRate = 2.0 * sampleRate;
    // Each low-pass pole p of the upper half plane gives the band-pass
    // poles s with s² - p·width·s + w0² = 0; the one above the axis, with
    // its conjugate, is a section.
    for (int k = 0; k < order; ++k) {
        const std::complex<double> p = std::polar(1.0, std::numbers::pi * (2.0 * k + order + 1) / (2.0 * order));
        const std::complex<double> half = p * width / 2.0;
        const std::complex<double> root = std::sqrt(half * half - centreSquared);
        std::complex<double> s = half + root;
        if (s.imag() < 0.0)
            s = half - root;
        const std::complex<double> z = (twiceRate + s) / (twiceRate - s);
        sections_[static_cast<std::size_t>(k)] = {1.0, -2.0 * z.real(), std::norm(z)};
    }
    // 0 dB where the analogue filter has it, w0, spread over the sections.
    const double centreHz = std::atan(std::sqrt(centreSquared) / twiceRate) * sampleRate / std::numbers::pi;
    const double gain = 1.0 / std::abs(response(centreHz));
    for (BiquadSection& section : sections_)
        section.gain = std::cbrt(gain);
}

std::vector<double> BandPassFilter::filtered(const std::vector<double>& samples) const
{
    std::vector<double> out = samples;
    for (const BiquadSection& s : sections_) {
        // Transposed direct form II, one section over the whole signal at
        // a time: its two states stay in registers.
        double z1 = 0.0, z2 = 0.0;
        for (double& value : out) {
            const double in = s.gain * value;
            const double y = in + z1;
            z1 = z2 - s.a1 * y;
            z2 = -in - s.a2 * y;
            value = y;
        }
    }
    return out;
}

std::complex<double> BandPassFilter::response(double hz) const
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / sampleRate_);
    std::complex<double> h = 1.0;
    for (const BiquadSection& s : sections_)
        h *= sectionResponse(s, z1);
    return h;
}

} // namespace velorin
