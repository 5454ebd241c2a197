// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/RecordingClock.h"

#include "noise/RealFft.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace velorin {

namespace {

using Complex = std::complex<double>;
using Packed = std::vector<double>;

Complex binOf(const Packed& packed, std::int64_t k) { return {packed[2 * k], packed[2 * k + 1]}; }

void setBin(Packed& packed, std::int64_t k, Complex value)
{
    packed[2 * k] = value.real();
    packed[2 * k + 1] = value.imag();
}

// The stretches compared with each other are at least this long, so that
// a short period's shift is found over as many samples as a long one's,
// and at most this long, which finds a shift to some 1e-4 samples: a longer
// period's stretches take only its first samples.
constexpr std::int64_t leastStretchFrames = 1 << 13;
constexpr std::int64_t mostStretchFrames = 1 << 16;

std::int64_t stretchFramesFor(std::int64_t periodFrames)
{
    return std::clamp(periodFrames, leastStretchFrames, mostStretchFrames);
}

// Stretches are compared a whole number of periods apart: one period, or
// as many as one stretch holds.
std::int64_t stepFramesFor(std::int64_t periodFrames) { return std::max(periodFrames, leastStretchFrames); }

// A stretch holds the noise where its cross-spectrum with the middle one
// is this coherent; the same sound shifted reads nearly 1, a stretch half
// silence about a half, another sound a few hundredths.
constexpr double leastCoherence = 0.5;
// Arrivals farther than this from the line belong to no steady clock.
constexpr double farthestOnALine = 0.5;
// Two neighbouring arrivals are on one clock where the step between them
// is the usual one within this many samples; a clock that wanders by a
// part per million moves a period of 2^16 samples 0.07 samples.
constexpr double stepAgreementSamples = 0.05;
// A drift smaller than this over the whole recording is left as it is:
// periods that drift apart by D samples lose at most 0.36 (pi D)^2 dB at
// half the rate when averaged, under 0.01 dB, while an added noise moves
// the line's slope by some hundredths of a ppm.
constexpr double noDriftSamples = 0.05;
// The last outputs of the resampler lean on the silence it takes to follow
// the recording: at its high quality they differ from those of a longer
// recording up to some 700 samples before the end at ratios from 1/2 to 2.
constexpr std::size_t resamplerReachFrames = 1024;

// Forward and inverse transforms of one power-of-two length.
class Transform {
public:
    explicit Transform(std::int64_t frames)
        : frames_(frames), order_(std::countr_zero(static_cast<std::uint64_t>(frames))),
          sines_(static_cast<std::size_t>(frames / 4 + 1))
    {
    }
    std::int64_t frames() const { return frames_; }
    Packed forward(Packed samples) const
    {
        samples.resize(static_cast<std::size_t>(frames_) + 2, 0.0);
        realFft(samples.data(), order_, sines_.data(), 0);
        return samples;
    }
    std::vector<double> inverse(Packed packed) const
    {
        realFft(packed.data(), order_, sines_.data(), 1);
        packed.resize(static_cast<std::size_t>(frames_));
        return packed;
    }

private:
    std::int64_t frames_;
    int order_;
    mutable std::vector<double> sines_;
};

struct Line {
    double intercept = 0.0;
    double slope = 0.0;
    double farthest = 0.0;
    double at(double x) const { return intercept + slope * x; }
};

struct Point {
    double x;
    double y;
};

// The least-squares line through the points (two at least, at two x).
Line fittedLine(const std::vector<Point>& points)
{
    double meanX = 0.0, meanY = 0.0;
    for (const Point& p : points) {
        meanX += p.x;
        meanY += p.y;
    }
    meanX /= double(points.size());
    meanY /= double(points.size());
    double xx = 0.0, xy = 0.0;
    for (const Point& p : points) {
        xx += (p.x - meanX) * (p.x - meanX);
        xy += (p.x - meanX) * (p.y - meanY);
    }
    Line line;
    line.slope = xy / xx;
    line.intercept = meanY - line.slope * meanX;
    for (const Point& p : points)
        line.farthest = std::max(line.farthest, std::abs(p.y - line.at(p.x)));
    return line;
}

// Where the peak of three neighbouring values lies, from -0.5 to 0.5
// around the middle one.
double parabolicPeak(double before, double at, double after)
{
    const double curvature = before - 2.0 * at + after;
    return curvature < 0.0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
}

std::vector<double> hannWindow(std::int64_t frames)
{
    std::vector<double> window(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i)
        window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(frames));
    return window;
}

// How far a stretch's content lies after the middle one's, in samples, and
// how coherent the two are: from the phase of their cross-spectrum, which
// a shift turns in a straight line across the bins.
struct Shift {
    double samples = 0.0;
    double coherence = 0.0;
};

Shift shiftOf(const Transform& transform, const Packed& middle, const Packed& stretch)
{
    const std::int64_t frames = transform.frames();
    Packed cross(static_cast<std::size_t>(frames) + 2, 0.0);
    double middlePower = 0.0, stretchPower = 0.0;
    for (std::int64_t k = 1; k < frames / 2; ++k) {
        setBin(cross, k, binOf(stretch, k) * std::conj(binOf(middle, k)));
        middlePower += std::norm(binOf(middle, k));
        stretchPower += std::norm(binOf(stretch, k));
    }
    // The whole samples from the cross-correlation's peak, so that the
    // phase left turns by less than half a turn up to half the rate.
    const std::vector<double> lags = transform.inverse(cross);
    const std::int64_t at = std::max_element(lags.begin(), lags.end()) - lags.begin();
    const auto around = [&](std::int64_t step) { return lags[static_cast<std::size_t>((at + step + frames) % frames)]; };
    Shift shift;
    shift.samples = double(at > frames / 2 ? at - frames : at) + parabolicPeak(around(-1), lags[at], around(1));
    Complex sum;
    for (int refinement = 0; refinement < 2; ++refinement) {
        double weightedTurn = 0.0, weightedSquares = 0.0;
        sum = {};
        for (std::int64_t k = 1; k < frames / 2; ++k) {
            const double omega = 2.0 * std::numbers::pi * double(k) / double(frames);
            const Complex aligned = binOf(cross, k) * std::polar(1.0, omega * shift.samples);
            const double weight = std::abs(aligned);
            weightedTurn += weight * omega * std::arg(aligned);
            weightedSquares += weight * omega * omega;
            sum += aligned;
        }
        if (weightedSquares > 0.0)
            shift.samples -= weightedTurn / weightedSquares;
    }
    const double powers = std::sqrt(middlePower * stretchPower);
    shift.coherence = powers > 0.0 ? std::abs(sum) / powers : 0.0;
    return shift;
}

// Where stretches a whole number of periods from the middle one arrive,
// found by walking out from it both ways. Each is looked for where the line
// through those found so far puts it, so that however far the clock is off
// the two stretches compared overlap nearly whole. Both are stretched alike
// by the recorder's clock, so they differ by a shift alone.
struct Arrivals {
    // x: whole steps from the middle stretch; y: the recording's frame.
    std::vector<Point> found;
    int compared = 0;
};

double predictedFrame(const std::vector<Point>& found, std::int64_t step, std::int64_t stepFrames)
{
    return found.size() >= 2 ? fittedLine(found).at(double(step)) : found.front().y + double(step * stepFrames);
}

Arrivals arrivalsAround(const Transform& transform, const RecordingChannel& x, std::int64_t middleStart,
                        std::int64_t stepFrames)
{
    const std::int64_t frames = transform.frames();
    const std::vector<double> window = hannWindow(frames);
    const auto stretchAt = [&](std::int64_t start) {
        Packed samples(static_cast<std::size_t>(frames));
        x.read(start, samples);
        for (std::int64_t i = 0; i < frames; ++i)
            samples[static_cast<std::size_t>(i)] *= window[static_cast<std::size_t>(i)];
        return transform.forward(std::move(samples));
    };
    const auto fits = [&](std::int64_t start) {
        return start >= 0 && start + frames <= x.frames();
    };
    Arrivals arrivals{{{0.0, double(middleStart)}}, 1};
    const Packed middle = stretchAt(middleStart);
    for (const std::int64_t direction : {1, -1})
        for (std::int64_t step = direction;; step += direction) {
            const std::int64_t start = std::llround(predictedFrame(arrivals.found, step, stepFrames));
            if (!fits(start))
                break;
            ++arrivals.compared;
            const Shift shift = shiftOf(transform, middle, stretchAt(start));
            if (shift.coherence >= leastCoherence)
                arrivals.found.push_back({double(step), double(start) + shift.samples});
        }
    return arrivals;
}

// The arrivals around the middle of the recording, or around a quarter or
// three quarters of it where the middle holds no noise (a pause, a cough)
// and one of those holds more.
Arrivals arrivalsWhereTheNoiseIs(const RecordingChannel& x, std::int64_t periodFrames)
{
    const Transform transform(stretchFramesFor(periodFrames));
    const std::int64_t room = x.frames() - transform.frames();
    Arrivals best;
    if (room < 0)
        return best;
    for (const std::int64_t quarters : {2, 1, 3}) {
        Arrivals arrivals = arrivalsAround(transform, x, room * quarters / 4, stepFramesFor(periodFrames));
        if (arrivals.found.size() > best.found.size())
            best = std::move(arrivals);
        if (2 * best.found.size() > std::size_t(best.compared))
            break;
    }
    return best;
}

// The longest run of neighbouring arrivals whose steps from one to the
// next agree with the median step: a recording that skips or repeats
// samples moves the arrivals after the fault, not the clock.
std::vector<Point> steadyRun(std::vector<Point> arrivals)
{
    std::sort(arrivals.begin(), arrivals.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    std::vector<double> steps;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        steps.push_back((arrivals[i].y - arrivals[i - 1].y) / (arrivals[i].x - arrivals[i - 1].x));
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
    const double usual = steps[steps.size() / 2];
    std::size_t bestFirst = 0, bestEnd = 1;
    for (std::size_t first = 0, i = 1; i <= arrivals.size(); ++i) {
        const bool steady =
            i < arrivals.size() &&
            std::abs(arrivals[i].y - arrivals[i - 1].y - usual * (arrivals[i].x - arrivals[i - 1].x)) <=
                stepAgreementSamples * (arrivals[i].x - arrivals[i - 1].x);
        if (steady)
            continue;
        if (i - first > bestEnd - bestFirst) {
            bestFirst = first;
            bestEnd = i;
        }
        first = i;
    }
    return {arrivals.begin() + std::ptrdiff_t(bestFirst), arrivals.begin() + std::ptrdiff_t(bestEnd)};
}

std::vector<double> wholeOf(const RecordingChannel& channel)
{
    std::vector<double> samples(static_cast<std::size_t>(channel.frames()));
    channel.read(0, samples);
    return samples;
}

std::string offALine(int periods, double farthest)
{
    char text[300];
    std::snprintf(text, sizeof text,
                  "the recording's clock cannot be found: the %d stretches of whole periods that hold the noise arrive up to %.2f "
                  "samples off a straight line, as a clock that wanders or a recording that often skips makes them",
                  periods, farthest);
    return text;
}

} // namespace

ClockOrProblem findRecordingClock(std::int64_t periodFrames, int periodRate, const RecordingChannel& channel,
                                  int recordingRate)
{
    const double nominal = double(recordingRate) / double(periodRate);
    // At the period's rate the channel is read a stretch at a time as it
    // is; at another, it is resampled whole first.
    const std::vector<double> atPeriodRate =
        recordingRate == periodRate ? std::vector<double>{} : resampled(wholeOf(channel), nominal);
    const RecordingChannel onPeriodRate(atPeriodRate);
    const RecordingChannel& x = recordingRate == periodRate ? channel : onPeriodRate;
    RecordingClock clock;
    clock.ratio = nominal;
    const Arrivals arrivals = arrivalsWhereTheNoiseIs(x, periodFrames);
    if (arrivals.found.size() < 2) {
        clock.unknown = arrivals.compared == 0
                            ? "the recording is shorter than a stretch of " +
                                  std::to_string(stretchFramesFor(periodFrames)) + " samples"
                            : "none of the " + std::to_string(arrivals.compared - 1) +
                                  " stretches compared with one in its middle holds the same sound";
        return {clock, {}};
    }
    const std::vector<Point> steady = steadyRun(arrivals.found);
    if (2 * steady.size() <= arrivals.found.size()) {
        const Line line = fittedLine(arrivals.found);
        return {std::nullopt, offALine(static_cast<int>(arrivals.found.size()), line.farthest)};
    }
    const Line line = fittedLine(steady);
    clock.periods = static_cast<int>(steady.size());
    clock.periodsHeard = static_cast<int>(arrivals.found.size());
    clock.farthestSamples = line.farthest;
    if (line.farthest > farthestOnALine)
        return {std::nullopt, offALine(clock.periods, line.farthest)};
    const double stretch = line.slope / double(stepFramesFor(periodFrames));
    if (recordingRate == periodRate && std::abs(stretch - 1.0) * double(x.frames()) < noDriftSamples)
        return {clock, {}};
    clock.ratio = nominal * stretch;
    clock.ppm = (stretch - 1.0) * 1e6;
    return {clock, {}};
}

std::vector<double> onPeriodClock(const std::vector<double>& channel, const RecordingClock& clock)
{
    return clock.ratio == 1.0 ? channel : resampled(channel, clock.ratio);
}

std::vector<double> resampled(const std::vector<double>& samples, double ratio)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    // The high-precision clock keeps the output's times exact over a long
    // recording at a ratio of no small fraction.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_HI_PREC_CLOCK);
    std::vector<double> output(static_cast<std::size_t>(double(samples.size()) / ratio));
    std::size_t done = 0;
    if (const soxr_error_t error = soxr_oneshot(ratio, 1.0, 1, samples.data(), samples.size(), nullptr, output.data(),
                                                output.size(), &done, &io, &quality, nullptr))
        throw std::runtime_error(std::string("resampling the recording: ") + error);
    output.resize(done > resamplerReachFrames ? done - resamplerReachFrames : 0);
    return output;
}

} // namespace velorin
