#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

// The peaking equaliser of Robert Bristow-Johnson's Audio EQ Cookbook with
// its bandwidth in octaves, as swh-plugins' single_para computes it: the
// filter the measuring tests run a period through and whose response they
// know exactly.
struct Biquad {
    double b0, b1, b2, a1, a2;

    static Biquad peaking(double centreHz, double gainDb, double octaves, double sampleRate)
    {
        const double w = 2.0 * std::numbers::pi * centreHz / sampleRate;
        const double gain = std::pow(10.0, gainDb / 40.0);
        const double alpha = std::sin(w) * std::sinh(std::log(2.0) / 2.0 * octaves * w / std::sin(w));
        const double a0 = 1.0 + alpha / gain;
        return {(1.0 + alpha * gain) / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha * gain) / a0, -2.0 * std::cos(w) / a0,
                (1.0 - alpha / gain) / a0};
    }

    std::complex<double> response(double frequencyHz, double sampleRate) const
    {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / sampleRate);
        const std::complex<double> z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }

    std::vector<double> run(const std::vector<double>& input) const
    {
        std::vector<double> output(input.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const double y = b0 * input[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = input[i];
            y2 = y1;
            y1 = y;
            output[i] = y;
        }
        return output;
    }

    double magnitudeDb(double frequencyHz, double sampleRate) const
    {
        return 20.0 * std::log10(std::abs(response(frequencyHz, sampleRate)));
    }
};
