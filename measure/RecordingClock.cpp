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

// The pieces whose correlation with the period tells roughly where it
// lies: short enough that a clock 1000 ppm off moves the period by no
// more than a few samples across one.
constexpr std::int64_t pieceFrames = 4096;
// A piece holds the period where its whitened correlation's peak stands
// this far above the correlation's RMS: a piece of another sound or of
// silence reaches about 5, one of the period through a room some tens.
constexpr double clearPeakOverRms = 12.0;
// The stretches compared with each other are at least this long, so that
// a short period's shift is found over as many samples as a long one's.
constexpr std::int64_t leastStretchFrames = 1 << 13;
// A stretch holds the noise where its cross-spectrum with the middle one
// is this coherent; the same sound shifted reads nearly 1, a stretch half
// silence about a half, another sound a few hundredths.
constexpr double leastCoherence = 0.5;
// Arrivals farther than this from the line belong to no steady clock.
constexpr double farthestOnALine = 0.5;
// A drift smaller than this over the whole recording is no drift.
constexpr double noDriftSamples = 1e-3;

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

// Roughly where periods begin in the recording: the recording's frame of
// one period's start and which period it is, counted from the first found.
struct RoughArrival {
    std::int64_t period;
    double frame;
};

// The period's spectrum over its own power, so that a correlation with it
// is as sharp as the system's impulse whatever the noise's colour; bins the
// period leaves empty are left out.
Packed whitening(const Transform& transform, const std::vector<double>& period)
{
    Packed spectrum = transform.forward(period);
    const std::int64_t bins = transform.frames() / 2 + 1;
    double strongest = 0.0;
    for (std::int64_t k = 0; k < bins; ++k)
        strongest = std::max(strongest, std::norm(binOf(spectrum, k)));
    for (std::int64_t k = 0; k < bins; ++k) {
        const Complex bin = binOf(spectrum, k);
        setBin(spectrum, k, std::norm(bin) > strongest * 1e-10 ? std::conj(bin) / std::norm(bin) : Complex{});
    }
    return spectrum;
}

// Where the period begins, modulo the period, going by the piece of the
// recording from `from`; none where the piece does not clearly hold it.
std::optional<double> roughArrival(const Transform& transform, const Packed& whitened, const std::vector<double>& x,
                                   std::int64_t from)
{
    const std::int64_t frames = transform.frames();
    Packed folded(static_cast<std::size_t>(frames), 0.0);
    const std::int64_t end = std::min<std::int64_t>(from + pieceFrames, static_cast<std::int64_t>(x.size()));
    for (std::int64_t i = from; i < end; ++i)
        folded[static_cast<std::size_t>((i - from) % frames)] += x[static_cast<std::size_t>(i)];
    Packed spectrum = transform.forward(std::move(folded));
    for (std::int64_t k = 0; k <= frames / 2; ++k)
        setBin(spectrum, k, binOf(spectrum, k) * binOf(whitened, k));
    const std::vector<double> lags = transform.inverse(std::move(spectrum));
    double power = 0.0;
    for (const double lag : lags)
        power += lag * lag;
    const auto peak = std::max_element(lags.begin(), lags.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
    if (!(std::abs(*peak) > clearPeakOverRms * std::sqrt(power / double(frames))))
        return std::nullopt;
    const std::int64_t at = peak - lags.begin();
    const auto around = [&](std::int64_t step) { return std::abs(lags[static_cast<std::size_t>((at + step + frames) % frames)]); };
    return double(from + at) + parabolicPeak(around(-1), std::abs(*peak), around(1));
}

std::vector<RoughArrival> roughArrivals(const std::vector<double>& period, const std::vector<double>& x)
{
    const Transform transform(static_cast<std::int64_t>(period.size()));
    const Packed whitened = whitening(transform, period);
    const std::int64_t frames = transform.frames();
    const std::int64_t stride = std::max(frames, pieceFrames);
    std::vector<RoughArrival> arrivals;
    for (std::int64_t from = 0; from + std::min(frames, pieceFrames) <= static_cast<std::int64_t>(x.size()); from += stride) {
        const std::optional<double> frame = roughArrival(transform, whitened, x, from);
        if (!frame)
            continue;
        const std::int64_t index =
            arrivals.empty() ? 0 : arrivals.back().period + std::llround((*frame - arrivals.back().frame) / double(frames));
        arrivals.push_back({index, *frame});
    }
    return arrivals;
}

// The line through the rough arrivals, refitted without those a stray
// peak put far from it.
Line roughLine(const std::vector<RoughArrival>& arrivals)
{
    std::vector<Point> points;
    for (const RoughArrival& a : arrivals)
        points.push_back({double(a.period), a.frame});
    const Line first = fittedLine(points);
    std::erase_if(points, [&](const Point& p) { return std::abs(p.y - first.at(p.x)) > 4.0; });
    return points.size() >= 2 ? fittedLine(points) : first;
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

struct FineArrivals {
    std::vector<Point> arrivals;
    int compared = 0;
};

// Each stretch from a rough arrival against the one in the middle of the
// noise: where it arrives, to a small fraction of a sample, for each that
// holds the noise.
FineArrivals fineArrivals(std::int64_t periodFrames, const std::vector<double>& x, const Line& rough,
                          std::int64_t middlePeriod)
{
    const Transform transform(std::max(periodFrames, leastStretchFrames));
    const std::int64_t frames = transform.frames();
    const std::int64_t step = frames / periodFrames;
    const std::vector<double> window = hannWindow(frames);
    const auto stretchAt = [&](std::int64_t start) {
        Packed samples(x.begin() + start, x.begin() + start + frames);
        for (std::int64_t i = 0; i < frames; ++i)
            samples[static_cast<std::size_t>(i)] *= window[static_cast<std::size_t>(i)];
        return transform.forward(std::move(samples));
    };
    const auto startOf = [&](std::int64_t period) { return std::llround(rough.at(double(period))); };
    const auto fits = [&](std::int64_t period) {
        const std::int64_t start = startOf(period);
        return start >= 0 && start + frames <= static_cast<std::int64_t>(x.size());
    };
    FineArrivals found;
    if (!fits(middlePeriod))
        return found;
    const Packed middle = stretchAt(startOf(middlePeriod));
    std::int64_t first = middlePeriod;
    while (fits(first - step))
        first -= step;
    for (std::int64_t period = first; fits(period); period += step) {
        ++found.compared;
        const std::int64_t start = startOf(period);
        const Shift shift = period == middlePeriod ? Shift{0.0, 1.0} : shiftOf(transform, middle, stretchAt(start));
        if (shift.coherence >= leastCoherence)
            found.arrivals.push_back({double(period), double(start) + shift.samples});
    }
    return found;
}

std::string unknownClock(const std::string& what) { return what + "; its clock is taken as the file's"; }

std::string offALine(int periods, double farthest)
{
    char text[300];
    std::snprintf(text, sizeof text,
                  "the recording's clock cannot be found: the %d periods that hold the noise arrive up to %.2f "
                  "samples off a straight line, as a recording that skips or a clock that wanders makes them",
                  periods, farthest);
    return text;
}

} // namespace

ClockOrProblem findRecordingClock(const std::vector<double>& period, int periodRate, const std::vector<double>& channel,
                                  int recordingRate)
{
    const double nominal = double(recordingRate) / double(periodRate);
    const std::vector<double> x = recordingRate == periodRate ? channel : resampled(channel, nominal);
    const auto periodFrames = static_cast<std::int64_t>(period.size());
    RecordingClock clock;
    clock.ratio = nominal;
    const std::vector<RoughArrival> rough = roughArrivals(period, x);
    if (rough.size() < 2) {
        clock.unknown = unknownClock(rough.empty() ? "no period holds the noise clearly"
                                                   : "only one period holds the noise clearly");
        return {clock, {}};
    }
    const FineArrivals fine = fineArrivals(periodFrames, x, roughLine(rough), rough[rough.size() / 2].period);
    if (fine.arrivals.size() < 2) {
        clock.unknown = unknownClock(std::to_string(fine.arrivals.size()) + " of the " + std::to_string(fine.compared) +
                                     " stretches compared holds the noise clearly");
        return {clock, {}};
    }
    const Line line = fittedLine(fine.arrivals);
    clock.periods = static_cast<int>(fine.arrivals.size());
    clock.farthestSamples = line.farthest;
    if (line.farthest > farthestOnALine)
        return {std::nullopt, offALine(clock.periods, line.farthest)};
    const double stretch = line.slope / double(periodFrames);
    if (recordingRate == periodRate && std::abs(stretch - 1.0) * double(x.size()) < noDriftSamples)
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
    output.resize(done);
    return output;
}

} // namespace velorin
