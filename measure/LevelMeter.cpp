#include "measure/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>

namespace velorin {

namespace {

// IEC 61672-1's poles in Hz: C is two high-passes at f1 and two low-passes
// at f4; A adds high-passes at f2 and f3.
constexpr double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217;
// The weighting's level is taken over stretches this long.
constexpr double stretchSeconds = 0.001;

constexpr std::array<Weighting, 3> weightings{Weighting::z, Weighting::a, Weighting::c};

std::complex<double> sectionResponse(double b0, double b1, double a1, double radians)
{
    const std::complex<double> z1 = std::polar(1.0, -radians);
    return (b0 + b1 * z1) / (1.0 + a1 * z1);
}

std::string decibelsText(double db)
{
    if (!std::isfinite(db))
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", db);
    return text;
}

} // namespace

WeightingFilter::WeightingFilter(Weighting weighting, int sampleRate) : sampleRate_(sampleRate)
{
    // The bilinear transform s = K(1 - z⁻¹)/(1 + z⁻¹) of s/(s + ω) and
    // ω/(s + ω).
    const double k = 2.0 * sampleRate;
    const auto highPass = [&](double hz) {
        const double w = 2.0 * std::numbers::pi * hz;
        sections_.push_back({k / (k + w), -k / (k + w), -(k - w) / (k + w)});
    };
    const auto lowPass = [&](double hz) {
        const double w = 2.0 * std::numbers::pi * hz;
        sections_.push_back({w / (k + w), w / (k + w), -(k - w) / (k + w)});
    };
    if (weighting == Weighting::z)
        return;
    highPass(f1);
    highPass(f1);
    lowPass(f4);
    lowPass(f4);
    if (weighting == Weighting::a) {
        highPass(f2);
        highPass(f3);
    }
    gain_ = std::pow(10.0, (weightingDb(weighting, 1000.0) - responseDb(1000.0)) / 20.0);
}

double WeightingFilter::process(double sample)
{
    double value = sample * gain_;
    for (Section& s : sections_) {
        const double out = s.b0 * value + s.b1 * s.x1 - s.a1 * s.y1;
        s.x1 = value;
        s.y1 = out;
        value = out;
    }
    return value;
}

double WeightingFilter::responseDb(double frequencyHz) const
{
    const double radians = 2.0 * std::numbers::pi * frequencyHz / sampleRate_;
    std::complex<double> response = gain_;
    for (const Section& s : sections_)
        response *= sectionResponse(s.b0, s.b1, s.a1, radians);
    return 20.0 * std::log10(std::abs(response));
}

LevelMeter::LevelMeter(int sampleRate, double leqSeconds, double levelOffsetDb)
    : sampleRate_(sampleRate), leqSeconds_(leqSeconds), levelOffsetDb_(levelOffsetDb),
      stretch_(std::max(1, static_cast<int>(std::lround(sampleRate * stretchSeconds)))),
      channels_{Channel{WeightingFilter(Weighting::z, sampleRate)}, Channel{WeightingFilter(Weighting::a, sampleRate)},
                Channel{WeightingFilter(Weighting::c, sampleRate)}},
      sinceClip_(std::numeric_limits<std::int64_t>::max() / 2)
{
}

void LevelMeter::process(std::span<const float> samples)
{
    for (const float sample : samples) {
        ++sinceClip_;
        if (std::abs(sample) >= clipLevel) {
            sinceClip_ = 0;
            ++clipped_;
        }
        for (Channel& channel : channels_) {
            const double weighted = channel.filter.process(sample);
            channel.squares += weighted * weighted;
        }
        if (++inStretch_ == stretch_)
            endStretch();
    }
}

void LevelMeter::endStretch()
{
    const double seconds = double(inStretch_) / sampleRate_;
    for (Channel& channel : channels_) {
        const double meanSquare = channel.squares / inStretch_;
        channel.fast.add(meanSquare, seconds);
        channel.slow.add(meanSquare, seconds);
        channel.highestFast = std::max(channel.highestFast, channel.fast.meanSquare());
        if (leqSeconds_ <= 0.0 || channel.leq.elapsedSeconds() < leqSeconds_ - seconds / 2)
            channel.leq.add(meanSquare, seconds);
        channel.squares = 0.0;
    }
    inStretch_ = 0;
}

void LevelMeter::reset()
{
    // Fast and Slow carry on, as a meter's needle does.
    for (Channel& channel : channels_) {
        channel.leq.reset();
        channel.highestFast = channel.fast.meanSquare();
    }
    clipped_ = 0;
    sinceClip_ = std::numeric_limits<std::int64_t>::max() / 2;
}

MeterReadings LevelMeter::readings() const
{
    MeterReadings readings;
    const auto level = [this](double meanSquare) { return dbfsOfMeanSquare(meanSquare) + levelOffsetDb_; };
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const Channel& channel = channels_[i];
        readings.weighted[i] = {level(channel.fast.meanSquare()), level(channel.slow.meanSquare()),
                                level(channel.leq.equivalentMeanSquare()), level(channel.highestFast)};
    }
    readings.rmsDbfs = dbfsOfMeanSquare(channels_[0].fast.meanSquare());
    readings.leqSeconds = channels_[0].leq.elapsedSeconds();
    readings.leqComplete = leqSeconds_ > 0.0 && readings.leqSeconds >= leqSeconds_ - stretchSeconds;
    readings.clipping = double(sinceClip_) < clipHoldSeconds * sampleRate_;
    readings.clippedSamples = clipped_;
    return readings;
}

std::string levelLogHeader(bool calibrated)
{
    const std::string unit = calibrated ? "_db_spl" : "_dbfs";
    std::string header = "time_s";
    for (const Weighting weighting : weightings) {
        const std::string name = std::string("L") + weightingName(weighting);
        for (const char* reading : {"F", "S", "eq", "Fmax"})
            header += "," + name + reading + unit;
    }
    return header + ",clipping\n";
}

std::string levelLogLine(double seconds, const MeterReadings& readings)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    std::string line = time;
    for (const LevelReading& reading : readings.weighted)
        for (const double db : {reading.fastDb, reading.slowDb, reading.leqDb, reading.maxDb}) {
            line += ',';
            line += decibelsText(db);
        }
    return line + (readings.clipping ? ",1\n" : ",0\n");
}

} // namespace velorin
