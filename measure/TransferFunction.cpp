#include "measure/TransferFunction.h"

#include "analysis/Period.h"
#include "measure/Levels.h"
#include "measure/OctaveBands.h"
#include "noise/RealFft.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace velorin {

namespace {

using Complex = std::complex<double>;

// Bins are stored as neighbouring real and imaginary parts, so bin k takes the values at 2k and 2k
// + 1.
Complex binOf(const std::vector<double>& packed, std::int64_t k) { return {packed[2 * k], packed[2 * k + 1]}; }

void setBin(std::vector<double>& packed, std::int64_t k, Complex value)
{
    packed[2 * k] = value.real();
    packed[2 * k + 1] = value.imag();
}

// Bins whose excitation is this far below the strongest carry no
// measurement: a band-limited period leaves them empty.
constexpr double quietestExcitation = 1e-10;

double meanSquare(const double* samples, std::int64_t count)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// The sums of one band's bins that its point is made of.
struct BandSums {
    double response = 0.0;
    double excitation = 0.0;
    double spread = 0.0;
    Complex cross;
    // The cross spectra's turn over two bins, summed over the band: its
    // angle is the phase's slope, found without unwrapping it. At either
    // end of the spectrum a bin has one neighbour: the turn over one bin.
    Complex turn;
    Complex edgeTurn;
    bool empty() const { return excitation == 0.0; }
};

// Indexed by bin number. Entry 0 and bins without enough excitation stay at zero, and sumBins
// passes over them by that.
struct BinFigures {
    std::vector<double> responsePower;
    std::vector<double> excitationPower;
    std::vector<double> spread;
    std::vector<Complex> cross;
};

// The periods' mean is the part that repeats, each period's difference
// from it the part that does not.
double coherenceOf(const BandSums& sums)
{
    const double total = sums.response + sums.spread;
    return total > 0.0 ? sums.response / total : 0.0;
}

double groupDelayOf(const BandSums& sums, double binHz)
{
    const bool centred = sums.turn != Complex();
    const Complex turn = centred ? sums.turn : sums.edgeTurn;
    if (turn == Complex())
        return std::numeric_limits<double>::quiet_NaN();
    return -std::arg(turn) / (2.0 * std::numbers::pi * (centred ? 2.0 : 1.0) * binHz);
}

ResponsePoint pointOf(double frequencyHz, const BandSums& sums, double binHz)
{
    ResponsePoint point;
    point.frequencyHz = frequencyHz;
    point.coherence = coherenceOf(sums);
    point.groupDelaySeconds = groupDelayOf(sums, binHz);
    point.magnitudeDb = decibelsOfPower(sums.response / sums.excitation);
    point.phaseDegrees = std::arg(sums.cross) * 180.0 / std::numbers::pi;
    point.consistencyDb = sums.spread <= sums.response * std::pow(10.0, -mostAgreementDb / 10.0)
                              ? mostAgreementDb
                              : decibelsOfPower(sums.response / sums.spread);
    return point;
}

BandSums sumBins(const BinFigures& bins, std::int64_t first, std::int64_t end)
{
    BandSums sums;
    for (std::int64_t k = first; k < end; ++k) {
        if (bins.excitationPower[k] == 0.0)
            continue;
        sums.response += bins.responsePower[k];
        sums.excitation += bins.excitationPower[k];
        sums.spread += bins.spread[k];
        sums.cross += bins.cross[k];
    }
    // Each bin's slope from its two neighbours, centred on it: a step to
    // one side only, weighted by a random excitation, would lean to that
    // side where the delay changes fast. Bins not excited have no cross
    // spectrum and add nothing.
    const std::int64_t last = static_cast<std::int64_t>(bins.cross.size()) - 1;
    for (std::int64_t k = std::max<std::int64_t>(first, 2); k < std::min(end, last); ++k)
        sums.turn += bins.cross[k + 1] * std::conj(bins.cross[k - 1]);
    if (first <= 1 && end > 1 && last >= 2)
        sums.edgeTurn += bins.cross[2] * std::conj(bins.cross[1]);
    if (end > last && first <= last && last >= 2)
        sums.edgeTurn += bins.cross[last] * std::conj(bins.cross[last - 1]);
    return sums;
}

std::vector<ResponsePoint> smoothedResponse(const BinFigures& bins, double binHz, int bandsPerOctave)
{
    const std::int64_t lastBin = static_cast<std::int64_t>(bins.excitationPower.size()) - 1;
    std::vector<ResponsePoint> points;
    if (bandsPerOctave == 0) {
        for (std::int64_t k = 1; k <= lastBin; ++k)
            if (const BandSums sums = sumBins(bins, k, k + 1); !sums.empty())
                points.push_back(pointOf(static_cast<double>(k) * binHz, sums, binHz));
        return points;
    }
    for (const Band& band : fractionalOctaveBands(lastBin, binHz, bandsPerOctave))
        if (const BandSums sums = sumBins(bins, band.firstBin, band.endBin); !sums.empty())
            points.push_back(pointOf(band.centreHz, sums, binHz));
    return points;
}

// A speaker, a room or a filter puts nearly all of its impulse response's
// energy into the quarter period centred on the response's strongest
// sample (the band's ringing before it, a room's decay after it); the
// "response" to a recording of some other sound is noise, a quarter of it
// there. Only the bins the period excites well take part, since dividing by
// the quantisation noise outside its band spreads noise over any response;
// a band too narrow to tell the two apart gives less than the second figure
// for a system that changes nothing.
constexpr double leastEnergyNearImpulse = 0.5;
// Compared in the constructor with the figure for a perfect impulse limited to the period's band.
constexpr double leastTellingEnergyNearImpulse = 0.9;
// A ratio of powers: 60 dB below the strongest bin, much stricter than the 100 dB of
// quietestExcitation.
constexpr double quietestTellingExcitation = 1e-6;

double energyNearImpulse(const std::vector<double>& impulse)
{
    const std::size_t n = impulse.size();
    // The index wraps because the response is circular: what comes before sample 0 stands at the
    // end.
    const auto square = [&](std::size_t i) { return impulse[i % n] * impulse[i % n]; };
    const auto strongest = static_cast<std::size_t>(
        std::max_element(impulse.begin(), impulse.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }) -
        impulse.begin());
    double near = 0.0, total = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        total += square(i);
    // The quarter starts an eighth of the period before the strongest sample. Adding n first keeps
    // the unsigned index from going below zero when that sample lies near the start.
    for (std::size_t i = 0; i < n / 4; ++i)
        near += square(strongest + n - n / 8 + i);
    // A response that is all zeros gives 1, so it is not refused as a wrong sound.
    return total > 0.0 ? near / total : 1.0;
}

std::string notTheNoisePlayed(double energyNear)
{
    char problem[300];
    std::snprintf(problem, sizeof problem,
                  "the recording does not hold the noise that played: %.0f %% of the response's energy lies near its "
                  "impulse, where a speaker, a room or a filter puts nearly all of it; check what was recorded, or "
                  "play the noise louder against the room's sound",
                  100.0 * energyNear);
    return problem;
}

// Samples read at a time where a pass over the recording needs no more.
constexpr std::int64_t readFrames = std::int64_t{1} << 16;

// The stretch of a period compared with the same stretch of the next: long
// enough that the room's own sound varies little from one to the next,
// short enough that a start or a cough stands out of the stretch it is in.
constexpr std::int64_t comparedFrames = 4096;
// A stretch and the one a period later both hold the noise where they
// differ by no more than this many times the recording's typical
// difference of stretches that hold it,
constexpr double typicalDifferences = 10.0;
// nor, however still the room, by more than rounding and a filter's
// settling do.
constexpr double negligibleDifference = 1e-6;
// Stretches that differ by more than this do not both hold the noise:
// unrelated sounds, and silence beside sound, differ by about 1, and the
// noise beside as loud a sound of the room's own by 0.5.
constexpr double differenceBesideNoise = 0.75;

// The energy of the difference of two stretches over the sum of their
// energies: 0 where they are the same, about 1 for unrelated sounds and
// for silence beside sound, and 1 for silence beside silence, which holds
// nothing to compare.
double differenceOf(std::span<const double> a, std::span<const double> b)
{
    double difference = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference += (a[i] - b[i]) * (a[i] - b[i]);
        energy += a[i] * a[i] + b[i] * b[i];
    }
    return energy > 0.0 ? difference / energy : 1.0;
}

// Of each stretch of the recording from its start, how it differs from
// the one a period later.
struct StretchComparison {
    std::int64_t stretch = 0;
    std::vector<double> differences;
};

StretchComparison compareWithNextPeriod(const RecordingChannel& recording, std::int64_t period)
{
    StretchComparison comparison;
    comparison.stretch = std::min(period, comparedFrames);
    const std::int64_t compared = recording.frames() - period;
    std::vector<double> one(static_cast<std::size_t>(comparison.stretch)), next(one.size());
    for (std::int64_t first = 0; first < compared; first += comparison.stretch) {
        const auto count = static_cast<std::size_t>(std::min(comparison.stretch, compared - first));
        recording.read(first, std::span(one.data(), count));
        recording.read(first + period, std::span(next.data(), count));
        comparison.differences.push_back(differenceOf(std::span(one.data(), count), std::span(next.data(), count)));
    }
    return comparison;
}

// How many of the `count` frames from `first` on agree, together, with
// those a period later: counted from the first on or, `backwards`, from
// the last back. Where a stretch that disagrees meets one that agrees, it
// tells to the sample where the noise starts or ends.
std::int64_t agreeingFrames(const RecordingChannel& recording, std::int64_t first, std::int64_t count,
                            std::int64_t period, double limit, bool backwards)
{
    std::vector<double> one(static_cast<std::size_t>(count)), next(one.size());
    recording.read(first, one);
    recording.read(first + period, next);
    double difference = 0.0, energy = 0.0;
    std::int64_t agreeing = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        const auto i = static_cast<std::size_t>(backwards ? count - 1 - k : k);
        difference += (one[i] - next[i]) * (one[i] - next[i]);
        energy += one[i] * one[i] + next[i] * next[i];
        if (energy > 0.0 && difference <= limit * energy)
            agreeing = k + 1;
    }
    return agreeing;
}

// The whole period from `offset` on that holds the most energy.
std::int64_t loudestPeriodStart(const RecordingChannel& recording, std::int64_t offset, std::int64_t period,
                                std::int64_t whole)
{
    std::vector<double> samples(static_cast<std::size_t>(period));
    double loudest = -1.0;
    std::int64_t start = offset;
    for (std::int64_t j = 0; j < whole; ++j) {
        recording.read(offset + j * period, samples);
        if (const double energy = meanSquare(samples.data(), period); energy > loudest) {
            loudest = energy;
            start = offset + j * period;
        }
    }
    return start;
}

// The most a stretch may differ from the one a period later for both to
// hold the noise.
double agreementLimit(std::vector<double> differences)
{
    const auto beside = std::partition(differences.begin(), differences.end(),
                                       [](double d) { return d < differenceBesideNoise; });
    if (beside == differences.begin())
        return negligibleDifference;
    const auto middle = differences.begin() + (beside - differences.begin()) / 2;
    std::nth_element(differences.begin(), middle, beside);
    return std::min(differenceBesideNoise, std::max(negligibleDifference, typicalDifferences * *middle));
}

} // namespace

double decibelsOfPower(double power) { return 10.0 * std::log10(power); }

// The span between the highest and lowest magnitudes from 50 Hz to 15 kHz, or 0 when no point lies
// there. The first point sets both limits, so a response running from 2 to 5 dB gives 3 and not 5.
double deviationOf(const std::vector<ResponsePoint>& response)
{
    double lowest = 0.0, highest = 0.0;
    bool any = false;
    for (const ResponsePoint& point : response) {
        if (point.frequencyHz < 50.0 || point.frequencyHz > 15000.0)
            continue;
        lowest = any ? std::min(lowest, point.magnitudeDb) : point.magnitudeDb;
        highest = any ? std::max(highest, point.magnitudeDb) : point.magnitudeDb;
        any = true;
    }
    return highest - lowest;
}

RecordingChannel::RecordingChannel(const std::vector<double>& samples)
    : frames_(static_cast<std::int64_t>(samples.size())), reader_([&samples](std::int64_t first, std::span<double> out) {
          std::copy_n(samples.begin() + first, out.size(), out.begin());
      })
{
}

RecordingChannel::RecordingChannel(std::int64_t frames, Reader reader) : frames_(frames), reader_(std::move(reader)) {}

SteadyStretch steadyStretch(const RecordingChannel& recording, std::int64_t period)
{
    const StretchComparison comparison = compareWithNextPeriod(recording, period);
    const double limit = agreementLimit(comparison.differences);
    const auto stretches = static_cast<std::int64_t>(comparison.differences.size());
    std::int64_t runStart = 0, longestStart = 0, longestEnd = 0;
    for (std::int64_t i = 0; i < stretches; ++i) {
        if (comparison.differences[static_cast<std::size_t>(i)] > limit)
            runStart = i + 1;
        else if (i + 1 - runStart >= longestEnd - longestStart)
            longestStart = runStart, longestEnd = i + 1;
    }
    if (longestEnd == longestStart)
        return {};
    const std::int64_t stretch = comparison.stretch, compared = recording.frames() - period;
    std::int64_t first = longestStart * stretch, end = std::min(longestEnd * stretch, compared);
    if (longestStart > 0)
        first -= agreeingFrames(recording, first - stretch, stretch, period, limit, true);
    if (longestEnd < stretches)
        end += agreeingFrames(recording, end, std::min(stretch, compared - end), period, limit, false);
    return {first, end + period};
}

// The period's length must be a power of two, since the count of trailing zero bits serves as the
// transform's order: 65536 samples give 16.
TransferPlan::TransferPlan(const std::vector<double>& period, int sampleRate)
    : frames_(static_cast<std::int64_t>(period.size())),
      order_(std::countr_zero(static_cast<std::uint64_t>(period.size()))), sampleRate_(sampleRate)
{
    period_ = transform(period.data());
    std::vector<double> impulse(period.size(), 0.0);
    impulse[0] = 1.0;
    // The spectrum of a single 1 at sample 0. Dividing two spectra cancels the transform's
    // scaling, and multiplying by this one puts it back before the inverse.
    unit_ = transform(impulse.data());
    for (std::int64_t k = 0; k <= frames_ / 2; ++k)
        strongestExcitation_ = std::max(strongestExcitation_, std::norm(binOf(period_, k)));
    // Has to come last, as impulseInBand reads period_ and strongestExcitation_.
    tellsAnImpulse_ = energyNearImpulse(impulseInBand(unit_)) >= leastTellingEnergyNearImpulse;
}

bool TransferPlan::excites(std::int64_t k) const
{
    // The strict comparison means that a period of pure silence excites no bin, so nothing is
    // divided by zero.
    return std::norm(binOf(period_, k)) > strongestExcitation_ * quietestExcitation;
}

// Bins the period excites too weakly stay at zero and add nothing to the impulse.
std::vector<double> TransferPlan::impulseInBand(const Packed& response) const
{
    Packed band(response.size(), 0.0);
    for (std::int64_t k = 0; k <= frames_ / 2; ++k)
        if (std::norm(binOf(period_, k)) >= strongestExcitation_ * quietestTellingExcitation)
            setBin(band, k, binOf(response, k));
    return inverse(std::move(band));
}

TransferPlan::Packed TransferPlan::transform(const double* samples) const
{
    Packed data(samples, samples + frames_);
    data.resize(data.size() + 2, 0.0);
    return forward(std::move(data));
}

TransferPlan::Packed TransferPlan::forward(Packed data) const
{
    std::vector<double> sines(static_cast<std::size_t>(frames_ / 4 + 1));
    realFft(data.data(), order_, sines.data(), 0);
    return data;
}

// Takes its argument by value because the transform works in place; callers that are done with a
// spectrum move it in.
std::vector<double> TransferPlan::inverse(Packed packed) const
{
    std::vector<double> sines(static_cast<std::size_t>(frames_ / 4 + 1));
    realFft(packed.data(), order_, sines.data(), 1);
    packed.resize(static_cast<std::size_t>(frames_));
    return packed;
}

std::int64_t TransferPlan::periodOffset(const RecordingChannel& recording) const
{
    return recording.frames() < frames_ ? 0 : offsetOfFold(recording, 0, recording.frames());
}

std::int64_t TransferPlan::offsetOfFold(const RecordingChannel& recording, std::int64_t first, std::int64_t end) const
{
    Packed folded(static_cast<std::size_t>(frames_) + 2, 0.0);
    std::vector<double> stretch(static_cast<std::size_t>(frames_));
    for (std::int64_t start = first; start < end;) {
        const std::int64_t place = start % frames_;
        const std::span<double> part(stretch.data(), static_cast<std::size_t>(std::min(frames_ - place, end - start)));
        recording.read(start, part);
        for (std::size_t i = 0; i < part.size(); ++i)
            folded[static_cast<std::size_t>(place) + i] += part[i];
        start += static_cast<std::int64_t>(part.size());
    }
    Packed correlation = transform(folded.data());
    for (std::int64_t k = 0; k <= frames_ / 2; ++k)
        setBin(correlation, k, binOf(correlation, k) * std::conj(binOf(period_, k)));
    const std::vector<double> lags = inverse(std::move(correlation));
    const auto peak = std::max_element(lags.begin(), lags.end(),
                                       [](double a, double b) { return std::abs(a) < std::abs(b); });
    return peak - lags.begin();
}

std::int64_t TransferPlan::delayAfter(const RecordingChannel& measured, const RecordingChannel& loopback) const
{
    const std::int64_t difference = periodOffset(measured) - periodOffset(loopback);
    return (difference % frames_ + frames_) % frames_;
}

TransferOrProblem TransferPlan::measure(const RecordingChannel& recording, const TransferOptions& options) const
{
    const SteadyStretch steady = steadyStretch(recording, frames_);
    const std::int64_t offset =
        steady.end - steady.first >= frames_ ? offsetOfFold(recording, steady.first, steady.end) : periodOffset(recording);
    return measureIn(recording, offset, steady, options);
}

TransferOrProblem TransferPlan::measureAt(const RecordingChannel& recording, std::int64_t offset,
                                          const TransferOptions& options) const
{
    return measureIn(recording, offset, steadyStretch(recording, frames_), options);
}

TransferPlan::Packed TransferPlan::transformOfPeriod(const RecordingChannel& recording, std::int64_t first,
                                                     double& sumOfSquares) const
{
    Packed data(static_cast<std::size_t>(frames_) + 2, 0.0);
    recording.read(first, std::span(data.data(), static_cast<std::size_t>(frames_)));
    sumOfSquares += meanSquare(data.data(), frames_) * static_cast<double>(frames_);
    return forward(std::move(data));
}

TransferOrProblem TransferPlan::measureIn(const RecordingChannel& recording, std::int64_t offset,
                                          const SteadyStretch& steady, const TransferOptions& options) const
{
    const std::int64_t length = recording.frames();
    const std::int64_t whole = length > offset ? (length - offset) / frames_ : 0;
    if (whole == 0)
        return {std::nullopt, "the recording holds no whole period of " + std::to_string(frames_) + " samples"};
    TransferMeasurement result;
    result.periodOffset = offset;
    result.wholePeriods = whole;
    const std::int64_t firstHeld = steady.first + ((offset - steady.first) % frames_ + frames_) % frames_;
    result.periodsHoldingNoise = steady.end > firstHeld ? (steady.end - firstHeld) / frames_ : 0;
    result.periods = static_cast<int>(std::min<std::int64_t>(std::max(options.periods, 1), result.periodsHoldingNoise));
    result.firstAveragedFrame = firstHeld + (result.periodsHoldingNoise - result.periods) * frames_;
    if (result.periodsHoldingNoise == 0) {
        result.periods = 1;
        result.firstAveragedFrame = loudestPeriodStart(recording, offset, frames_, whole);
    }

    const std::int64_t bins = frames_ / 2 + 1;
    std::vector<Complex> sum(static_cast<std::size_t>(bins));
    std::vector<double> sumOfSquares(static_cast<std::size_t>(bins), 0.0);
    double energy = 0.0;
    for (int j = 0; j < result.periods; ++j) {
        const Packed spectrum = transformOfPeriod(recording, result.firstAveragedFrame + j * frames_, energy);
        for (std::int64_t k = 0; k < bins; ++k) {
            const Complex value = binOf(spectrum, k);
            sum[k] += value;
            sumOfSquares[k] += std::norm(value);
        }
    }
    result.levelDbfs = dbfsOfMeanSquare(energy / static_cast<double>(result.periods * frames_));

    BinFigures figures{std::vector<double>(bins - 1), std::vector<double>(bins - 1), std::vector<double>(bins - 1),
                       std::vector<Complex>(bins - 1)};
    Packed response(static_cast<std::size_t>(frames_) + 2, 0.0);
    const double count = result.periods;
    for (std::int64_t k = 0; k < bins; ++k) {
        const Complex excitation = binOf(period_, k);
        if (!excites(k))
            continue;
        const Complex mean = sum[k] / count;
        setBin(response, k, mean / excitation * binOf(unit_, k));
        // The last bin, at half the rate, holds no phase; it and the first
        // (0 Hz) are left out of the points.
        if (k == 0 || k == bins - 1)
            continue;
        figures.responsePower[k] = std::norm(mean);
        figures.excitationPower[k] = std::norm(excitation);
        figures.spread[k] = std::max(0.0, sumOfSquares[k] / count - std::norm(mean));
        figures.cross[k] = mean * std::conj(excitation);
    }
    // Before anything else is made of a response that is none.
    if (tellsAnImpulse_ && result.levelDbfs >= silentRecordingDbfs)
        if (const double near = energyNearImpulse(impulseInBand(response)); near < leastEnergyNearImpulse)
            return {std::nullopt, notTheNoisePlayed(near)};
    const double binHz = static_cast<double>(sampleRate_) / static_cast<double>(frames_);
    // With the transform's 2/N scaling, half the squared bins is a period's
    // mean square; each bin weighted by the weighting's power gain.
    double weighted[2] = {0.0, 0.0};
    for (std::int64_t k = 1; k < bins - 1; ++k)
        for (int w = 0; w < 2; ++w)
            weighted[w] += sumOfSquares[k] / count * std::pow(10.0, weightingDb(w == 0 ? Weighting::a : Weighting::c,
                                                                               double(k) * binHz) / 10.0);
    result.levelDbfsA = dbfsOfMeanSquare(0.5 * weighted[0]);
    result.levelDbfsC = dbfsOfMeanSquare(0.5 * weighted[1]);
    result.response = smoothedResponse(figures, binHz, options.bandsPerOctave);
    result.deviationDb = deviationOf(result.response);
    result.impulse = inverse(std::move(response));
    return {std::move(result), {}};
}

std::vector<Band> fractionalOctaveBands(std::int64_t lastBin, double binHz, int bandsPerOctave)
{
    std::vector<Band> bands;
    for (const OctaveBand& band :
         octaveBands(bandsPerOctave, OctaveBase::two, binHz, static_cast<double>(lastBin) * binHz)) {
        // Both edges are rounded up and the end is excluded, so a bin goes to one of two
        // neighbouring bands and not to both. With 1 Hz bins, a band from 2.3 to 4.6 Hz takes bins
        // 3 and 4, and the next starts at 5.
        const std::int64_t firstBin = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(band.lowHz / binHz)));
        const std::int64_t endBin =
            std::min<std::int64_t>(lastBin + 1, static_cast<std::int64_t>(std::ceil(band.highHz / binHz)));
        // At low frequencies a narrow band can fall between two bins; it is left out.
        if (endBin > firstBin)
            bands.push_back({band.centreHz, firstBin, endBin});
    }
    return bands;
}

bool heardNothing(const RecordingChannel& channel)
{
    std::vector<double> stretch(readFrames);
    for (std::int64_t first = 0; first < channel.frames(); first += readFrames) {
        const std::span<double> part(stretch.data(), static_cast<std::size_t>(std::min(readFrames, channel.frames() - first)));
        channel.read(first, part);
        if (std::any_of(part.begin(), part.end(), [](double value) { return std::abs(value) >= 1e-6; }))
            return false;
    }
    return true;
}

std::vector<double> repeatedPeriod(const std::vector<double>& samples)
{
    const std::int64_t frames = static_cast<std::int64_t>(samples.size());
    PeriodFinder finder(frames);
    const ChannelFrames all{samples.data(), 0, 1};
    finder.look(all, 0, frames);
    finder.add(all, {finder.measure(all, 0, frames)}, frames);
    const std::optional<std::int64_t> period = finder.period();
    // Without a period found, the samples come back whole.
    return period ? std::vector<double>(samples.begin(), samples.begin() + *period) : samples;
}

// "none" gives 0 and "1/3" gives 3.
std::optional<int> parseSmoothing(const std::string& text)
{
    if (text == "none")
        return 0;
    if (!text.starts_with("1/"))
        return std::nullopt;
    int n = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + 2, end, n);
    // Text after the number, as in "1/3x", is refused, as are numbers too large for an int and
    // those outside 1 to 48.
    if (error != std::errc() || stop != end || n < 1 || n > 48)
        return std::nullopt;
    return n;
}

} // namespace velorin
