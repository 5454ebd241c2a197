#include "measure/LiveAnalyser.h"

#include "analysis/Spectrum.h"
#include "measure/TransferFunction.h"
#include "noise/RealFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velorin {

namespace {

// The input's largest 16-bit code: a sample this loud is at full scale.
constexpr double fullScale = 32767.0 / 32768.0;

double powerRatioOfDb(double db) { return std::pow(10.0, db / 10.0); }

double microphonePower(const std::optional<MicCalibration>& microphone, double hz)
{
    return microphone ? powerRatioOfDb(-microphone->gainDbAt(hz)) : 1.0;
}

// Blocks of the level meter: the largest power of two within 200 ms,
// taken every half block, so that Fast (125 ms) still follows.
std::int64_t levelBlockFrames(int sampleRate)
{
    std::int64_t frames = 256;
    while (frames * 2 <= sampleRate / 5)
        frames *= 2;
    return frames;
}

// The sine window: its squares at half-block steps add up to a constant,
// so that the blocks' energies add up to the signal's, and its leakage is
// low enough that each weighting's gain is taken where the sound is.
std::vector<double> sineWindow(std::int64_t frames)
{
    std::vector<double> window(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = std::sin(std::numbers::pi * (double(i) + 0.5) / double(frames));
    return window;
}

int orderOf(std::int64_t frames) { return static_cast<int>(std::lround(std::log2(double(frames)))); }

double squaredBin(const std::vector<double>& packed, std::int64_t k)
{
    return packed[2 * k] * packed[2 * k] + packed[2 * k + 1] * packed[2 * k + 1];
}

double decibelsOf(double meanSquare) { return meanSquare > 0.0 ? dbfsOfMeanSquare(meanSquare) : -400.0; }

} // namespace

LiveAnalyser::LiveAnalyser(const AnalyserSettings& settings, std::optional<MicCalibration> microphone)
    : settings_(settings), frames_(std::int64_t{1} << std::clamp(settings.order, 10, 18)),
      hop_(std::max(1, settings.sampleRate / 10)), levelFrames_(levelBlockFrames(settings.sampleRate))
{
    window_ = hannWindow(static_cast<int>(frames_));
    sines_.resize(static_cast<std::size_t>(frames_ / 4 + 1));
    work_.resize(static_cast<std::size_t>(frames_ + 2));
    ring_.assign(static_cast<std::size_t>(frames_), 0.0);
    levelBlock_.reserve(static_cast<std::size_t>(levelFrames_));
    levelWindow_ = sineWindow(levelFrames_);
    const double binHz = double(settings.sampleRate) / double(frames_);
    const std::int64_t lastBin = frames_ / 2 - 1;
    auto addPoint = [&](double hz, std::int64_t first, std::int64_t end, bool compensated) {
        view_.frequenciesHz.push_back(hz);
        pointFirstBin_.push_back(first);
        pointEndBin_.push_back(end);
        pointGain_.push_back(microphonePower(microphone, hz) * (compensated ? hz / 1000.0 : 1.0));
    };
    if (settings.bandsPerOctave == 0) {
        for (std::int64_t k = 1; k <= lastBin; ++k)
            addPoint(double(k) * binHz, k, k + 1, settings.pinkCompensation);
    } else {
        for (const Band& band : fractionalOctaveBands(lastBin, binHz, std::clamp(settings.bandsPerOctave, 1, 48)))
            addPoint(band.centreHz, band.firstBin, band.endBin, false);
    }
    levelSines_.resize(static_cast<std::size_t>(levelFrames_ / 4 + 1));
    levelWork_.resize(static_cast<std::size_t>(levelFrames_ + 2));
    const double levelBinHz = double(settings.sampleRate) / double(levelFrames_);
    for (int w = 0; w < 3; ++w) {
        levelWeights_[w].assign(static_cast<std::size_t>(levelFrames_ / 2), 0.0);
        for (std::int64_t k = 1; k < levelFrames_ / 2; ++k) {
            const double hz = double(k) * levelBinHz;
            levelWeights_[w][k] = powerRatioOfDb(weightingDb(meterWeightings[w], hz)) * microphonePower(microphone, hz);
        }
    }
    reset();
}

void LiveAnalyser::reset()
{
    const std::size_t points = view_.frequenciesHz.size();
    std::fill(ring_.begin(), ring_.end(), 0.0);
    ringStart_ = ringFilled_ = sinceFrame_ = 0;
    levelBlock_.clear();
    for (int w = 0; w < 3; ++w) {
        fast_[w].reset();
        slow_[w].reset();
        view_.levels[w] = {};
    }
    framePower_.assign(points, 0.0);
    averagePower_.assign(points, 0.0);
    lastFramesSum_.assign(points, 0.0);
    peakPower_.assign(points, 0.0);
    lastFrames_.clear();
    view_.averageDb.assign(points, -400.0);
    view_.latestDb.assign(points, -400.0);
    view_.peakDb.assign(points, -400.0);
    view_.clippedSamples = view_.frames = 0;
    view_.elapsedSeconds = 0.0;
}

void LiveAnalyser::add(const double* samples, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i) {
        const double value = samples[i];
        if (std::abs(value) >= fullScale)
            ++view_.clippedSamples;
        ring_[static_cast<std::size_t>((ringStart_ + ringFilled_) % frames_)] = value;
        if (ringFilled_ < frames_)
            ++ringFilled_;
        else
            ringStart_ = (ringStart_ + 1) % frames_;
        levelBlock_.push_back(value);
        if (static_cast<std::int64_t>(levelBlock_.size()) == levelFrames_) {
            computeLevelBlock(levelBlock_.data());
            levelBlock_.erase(levelBlock_.begin(), levelBlock_.begin() + levelFrames_ / 2);
        }
        if (++sinceFrame_ >= hop_) {
            sinceFrame_ = 0;
            computeFrame();
        }
    }
    view_.elapsedSeconds += double(count) / settings_.sampleRate;
}

void LiveAnalyser::computeLevelBlock(const double* block)
{
    for (std::int64_t i = 0; i < levelFrames_; ++i)
        levelWork_[i] = block[i] * levelWindow_[i];
    levelWork_[levelFrames_] = levelWork_[levelFrames_ + 1] = 0.0;
    realFft(levelWork_.data(), orderOf(levelFrames_), levelSines_.data(), 0);
    const double seconds = double(levelFrames_ / 2) / settings_.sampleRate;
    for (int w = 0; w < 3; ++w) {
        // With the transform's 2/N scaling, half the squared bins summed is
        // the windowed block's mean square (Parseval); the sine window's
        // squares average 1/2.
        double meanSquare = 0.0;
        for (std::int64_t k = 1; k < levelFrames_ / 2; ++k)
            meanSquare += squaredBin(levelWork_, k) * levelWeights_[w][k];
        fast_[w].add(meanSquare, seconds);
        slow_[w].add(meanSquare, seconds);
        view_.levels[w] = {fast_[w].meanSquare(), slow_[w].meanSquare(), fast_[w].equivalentMeanSquare(),
                           fast_[w].highestMeanSquare()};
    }
}

void LiveAnalyser::computeFrame()
{
    // Before the transform's length has come in, what has is windowed by a
    // Hann window of its own length, so that its start is no edge that
    // would spread a tone over the spectrum, and the levels are scaled to it.
    const std::int64_t missing = frames_ - ringFilled_;
    double filledPower = 0.0;
    for (std::int64_t i = 0; i < frames_; ++i) {
        const std::int64_t at = i - missing;
        const double weight = missing == 0 ? window_[i]
                              : at < 0     ? 0.0
                                           : 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(at) / double(ringFilled_));
        work_[i] = at < 0 ? 0.0 : ring_[static_cast<std::size_t>((ringStart_ + at) % frames_)] * weight;
        filledPower += weight * weight;
    }
    work_[frames_] = work_[frames_ + 1] = 0.0;
    realFft(work_.data(), orderOf(frames_), sines_.data(), 0);
    // |X|² · N / (2 Σw²) is a bin's share of the mean square.
    const double scale = double(frames_) / (2.0 * filledPower);
    for (std::size_t p = 0; p < framePower_.size(); ++p) {
        double sum = 0.0;
        for (std::int64_t k = pointFirstBin_[p]; k < pointEndBin_[p]; ++k)
            sum += squaredBin(work_, k);
        framePower_[p] = sum * scale * pointGain_[p];
    }
    ++view_.frames;
    average(framePower_);
    for (std::size_t p = 0; p < framePower_.size(); ++p) {
        peakPower_[p] = std::max(peakPower_[p], averagePower_[p]);
        view_.latestDb[p] = decibelsOf(framePower_[p]);
        view_.averageDb[p] = decibelsOf(averagePower_[p]);
        view_.peakDb[p] = decibelsOf(peakPower_[p]);
    }
}

void LiveAnalyser::average(const std::vector<double>& power)
{
    const double n = double(view_.frames);
    switch (settings_.averaging) {
    case Averaging::off:
        averagePower_ = power;
        return;
    case Averaging::lastFrames:
        lastFrames_.push_back(power);
        for (std::size_t p = 0; p < power.size(); ++p)
            lastFramesSum_[p] += power[p];
        if (static_cast<int>(lastFrames_.size()) > std::max(1, settings_.averagedFrames)) {
            for (std::size_t p = 0; p < power.size(); ++p)
                lastFramesSum_[p] -= lastFrames_.front()[p];
            lastFrames_.pop_front();
        }
        for (std::size_t p = 0; p < power.size(); ++p)
            averagePower_[p] = lastFramesSum_[p] / double(lastFrames_.size());
        return;
    case Averaging::exponential: {
        const double kept = n <= 1.0 ? 0.0 : std::exp(-double(hop_) / (settings_.timeConstantSeconds * settings_.sampleRate));
        for (std::size_t p = 0; p < power.size(); ++p)
            averagePower_[p] = kept * averagePower_[p] + (1.0 - kept) * power[p];
        return;
    }
    case Averaging::untilReset:
        for (std::size_t p = 0; p < power.size(); ++p)
            averagePower_[p] += (power[p] - averagePower_[p]) / n;
        return;
    }
}

} // namespace velorin
