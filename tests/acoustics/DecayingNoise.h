// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fftw3.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

// Impulse responses whose decay is known: Gaussian white noise whose
// energy falls 60 dB in T60(f), over a white floor of its own, after a
// stretch of the floor alone. A T60 that depends on frequency is made
// through FFTW: the noise's spectrum is cut into twelfth octaves, each
// taken back to time and given its own decay.
struct DecayingNoise {
    double t60Seconds = 1.0;
    // Empty for t60Seconds at every frequency.
    std::function<double(double hz)> t60ByFrequency;
    // The floor's RMS re the decay's at its start.
    double floorDb = -60.0;
    double seconds = 4.0;
    double delaySeconds = 0.02;
    int rate = 48000;

    std::vector<double> samples(unsigned seed) const
    {
        std::mt19937 random(seed);
        std::normal_distribution<double> normal(0.0, 0.5);
        const auto length = static_cast<std::size_t>(seconds * rate);
        const auto delay = static_cast<std::size_t>(delaySeconds * rate);
        std::vector<double> decay(length - delay);
        for (double& s : decay)
            s = normal(random);
        if (t60ByFrequency)
            decay = shaped(decay);
        else
            for (std::size_t i = 0; i < decay.size(); ++i)
                decay[i] *= envelope(t60Seconds, i);
        std::vector<double> out(length);
        const double floorRms = 0.5 * std::pow(10.0, floorDb / 20.0);
        std::normal_distribution<double> floor(0.0, floorRms);
        for (std::size_t i = 0; i < length; ++i)
            out[i] = floor(random) + (i >= delay ? decay[i - delay] : 0.0);
        return out;
    }

private:
    double envelope(double t60, std::size_t i) const { return std::exp(-3.0 * std::log(10.0) * double(i) / rate / t60); }

    std::vector<double> shaped(std::vector<double> noise) const
    {
        const std::size_t n = noise.size(), bins = n / 2 + 1;
        const double binHz = double(rate) / double(n);
        std::vector<fftw_complex> spectrum(bins);
        std::vector<double> part(n), out(n, 0.0);
        const fftw_plan forward = fftw_plan_dft_r2c_1d(int(n), noise.data(), spectrum.data(), FFTW_ESTIMATE);
        fftw_execute(forward);
        fftw_destroy_plan(forward);
        std::vector<fftw_complex> slice(bins);
        const fftw_plan inverse = fftw_plan_dft_c2r_1d(int(n), slice.data(), part.data(), FFTW_ESTIMATE);
        const double step = std::pow(2.0, 1.0 / 12.0);
        for (double low = 0.0, high = 20.0; low < rate / 2.0; low = high, high *= step) {
            const double centre = low == 0.0 ? 15.0 : std::sqrt(low * high);
            for (std::size_t k = 0; k < bins; ++k) {
                const double hz = double(k) * binHz;
                const bool inside = hz >= low && hz < high;
                slice[k][0] = inside ? spectrum[k][0] / double(n) : 0.0;
                slice[k][1] = inside ? spectrum[k][1] / double(n) : 0.0;
            }
            fftw_execute(inverse);
            for (std::size_t i = 0; i < n; ++i)
                out[i] += part[i] * envelope(t60ByFrequency(centre), i);
        }
        fftw_destroy_plan(inverse);
        return out;
    }
};
