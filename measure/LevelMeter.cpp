#include "measure/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <numeric>

namespace velorin {

namespace {

// The weighting's level is taken over stretches this long.
constexpr double stretchSeconds = 0.001;

constexpr std::array<Weighting, 3> weightings{Weighting::z, Weighting::a, Weighting::c};

std::complex<double> sectionResponse(double b0, double b1, double a1, double radians)
{
    const std::complex<double> z1 = std::polar(1.0, -radians);
    return (b0 + b1 * z1) / (1.0 + a1 * z1);
}

// The FIR's taps reach this far either side of its centre, and its response
// is sampled this finely to design it.
constexpr double firReachSeconds = 0.001;
constexpr int designPoints = 4096;

// A symmetric FIR following `target`, a gain of the frequency in Hz up to
// half the rate: the target sampled on a fine grid, taken back to taps and
// windowed (Blackman) to keep the ripple of the short filter low.
std::vector<double> linearPhaseTaps(const std::function<double(double)>& target, int sampleRate)
{
    std::vector<double> gains(designPoints / 2 + 1);
    for (std::size_t k = 0; k < gains.size(); ++k)
        gains[k] = target(double(k) * sampleRate / designPoints);
    const int reach = static_cast<int>(std::lround(firReachSeconds * sampleRate));
    std::vector<double> taps(2 * std::size_t(reach) + 1);
    for (int m = -reach; m <= reach; ++m) {
        double sum = gains.front() + gains.back() * std::cos(std::numbers::pi * m);
        for (std::size_t k = 1; k + 1 < gains.size(); ++k)
            sum += 2.0 * gains[k] * std::cos(2.0 * std::numbers::pi * double(k) * m / designPoints);
        const double phase = std::numbers::pi * (m + reach) / reach;
        const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
        taps[std::size_t(m + reach)] = sum / designPoints * window;
    }
    return taps;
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
    if (weighting == Weighting::z)
        return;
    // The high-passes, all far below half the rate, are first-order
    // sections by the bilinear transform s = K(1 - z⁻¹)/(1 + z⁻¹) of
    // s/(s + ω). Low-passes made that way would fall to nothing at half the
    // rate (-6 dB at 16 kHz at 48 kHz), so the FIR after them supplies the
    // rest of the analytic curve: the ratio of it to the sections.
    const double k = 2.0 * sampleRate;
    const auto highPass = [&](double hz) {
        const double w = 2.0 * std::numbers::pi * hz;
        sections_.push_back({k / (k + w), -k / (k + w), -(k - w) / (k + w)});
    };
    highPass(weightingPoles::f1);
    highPass(weightingPoles::f1);
    if (weighting == Weighting::a) {
        highPass(weightingPoles::f2);
        highPass(weightingPoles::f3);
    }
    taps_ = linearPhaseTaps(
        [&](double hz) {
            // Both fall to nothing at 0 Hz; their ratio there is its limit.
            const double above = std::max(hz, 1.0);
            return std::pow(10.0, weightingDb(weighting, above) / 20.0) / std::abs(sectionsResponse(above));
        },
        sampleRate);
    history_.assign(2 * taps_.size(), 0.0);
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
    if (taps_.empty())
        return value;
    // The history is kept twice over, so that the last taps_.size() values
    // always lie side by side, ending at newest_ + size.
    const std::size_t size = taps_.size();
    history_[newest_] = history_[newest_ + size] = value;
    const double* recent = history_.data() + newest_ + 1;
    // Free to add in any order, so that the sums need not wait on each other.
    const double out = std::transform_reduce(taps_.begin(), taps_.end(), recent, 0.0);
    newest_ = newest_ + 1 == size ? 0 : newest_ + 1;
    return out;
}

std::complex<double> WeightingFilter::sectionsResponse(double frequencyHz) const
{
    const double radians = 2.0 * std::numbers::pi * frequencyHz / sampleRate_;
    std::complex<double> response = 1.0;
    for (const Section& s : sections_)
        response *= sectionResponse(s.b0, s.b1, s.a1, radians);
    return response;
}

double WeightingFilter::responseDb(double frequencyHz) const
{
    const double radians = 2.0 * std::numbers::pi * frequencyHz / sampleRate_;
    std::complex<double> response = gain_ * sectionsResponse(frequencyHz);
    if (!taps_.empty()) {
        std::complex<double> fir = 0.0;
        for (std::size_t i = 0; i < taps_.size(); ++i)
            fir += taps_[i] * std::polar(1.0, -radians * double(i));
        response *= fir;
    }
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
