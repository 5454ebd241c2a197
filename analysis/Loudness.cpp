/*
 * Turns interleaved samples into LUFS and a loudness range in two stages. loudnessStepEnergies
 * filters one piece and sums its weighted squares per 100 ms step, touching no shared state.
 * LoudnessGate joins those sums in stream order: add carries a step split between pieces in
 * pending_, and completeStep slides 400 ms and 3 s windows over recent_ and files their mean
 * squares in two histograms. finish has to follow the last add, before integrated and range read
 * the histograms.
 */
#include "analysis/Loudness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace velorin {

namespace {

constexpr double loudnessOffset = -0.691;
constexpr double absoluteGate = -70.0;
constexpr double loudest = 10.0;
constexpr double binLu = 0.001;
// 80 LU in steps of 0.001 give 80000 bins; the extra one takes 10 LUFS and, through binOf's clamp,
// anything louder.
constexpr std::size_t bins = static_cast<std::size_t>((loudest - absoluteGate) / binLu) + 1;
constexpr std::size_t blockSteps = 4;      // 400 ms
constexpr std::size_t shortTermSteps = 30; // 3 s
constexpr double integratedRelativeGate = -10.0;
constexpr double rangeRelativeGate = -20.0;

struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The two stages of the K filter at any rate, from their analogue
// prototypes: a high shelf of about +4 dB above 1.5 kHz, then a high pass
// at 38 Hz. At 48 kHz they are the coefficients BS.1770 tabulates.
std::array<Biquad, 2> kWeighting(int sampleRate)
{
    const double rate = sampleRate;
    double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    // Prewarping by the tangent keeps the corner at f0 through the bilinear transform.
    double k = std::tan(std::numbers::pi * f0 / rate);
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    const Biquad shelf{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                       2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(std::numbers::pi * f0 / rate);
    a0 = 1.0 + k / q + k * k;
    // The numerator stays undivided by a0, as in the standard's table; its coefficients sum to
    // zero, so a constant offset is removed.
    const Biquad highPass{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    return {shelf, highPass};
}

// Left, right and centre count once, the surrounds 1.41 times, the LFE and
// any channel past the sixth not at all, as the usual 5.1 order has them.
double channelWeight(int channel)
{
    static constexpr std::array<double, 6> weights{1.0, 1.0, 1.0, 0.0, 1.41, 1.41};
    return channel < static_cast<int>(weights.size()) ? weights[static_cast<std::size_t>(channel)] : 0.0;
}

double loudnessOf(double meanSquare) { return loudnessOffset + 10.0 * std::log10(meanSquare); }

std::size_t binOf(double loudness)
{
    return std::min(bins - 1, static_cast<std::size_t>((loudness - absoluteGate) / binLu));
}

double binLoudness(std::size_t bin) { return absoluteGate + (static_cast<double>(bin) + 0.5) * binLu; }

} // namespace

// Rounds to the nearest frame: 11025 Hz gives 1103.
std::int64_t loudnessStepFrames(int sampleRate) { return (sampleRate + 5) / 10; }

std::int64_t loudnessLeadFrames(int sampleRate)
{
    return static_cast<std::int64_t>(std::ceil(loudnessLeadSeconds * sampleRate));
}

StepEnergies loudnessStepEnergies(const double* frames, std::int64_t first, std::int64_t end, std::int64_t lead,
                                  int channels, int sampleRate)
{
    const std::int64_t stepFrames = loudnessStepFrames(sampleRate);
    StepEnergies steps;
    steps.firstStep = first / stepFrames;
    // end is exclusive, so the last step is that of frame end - 1: first 4000 and end 9000 at
    // 44100 Hz touch steps 0 to 2, three entries.
    steps.energies.assign(static_cast<std::size_t>((end - 1) / stepFrames - steps.firstStep + 1), 0.0);
    const std::array<Biquad, 2> stages = kWeighting(sampleRate);
    for (int c = 0; c < channels; ++c) {
        const double weight = channelWeight(c);
        if (weight == 0.0)
            continue;
        // Direct form I: the last two inputs and outputs of each stage.
        std::array<double, 4> shelfState{}, passState{};
        // s holds the last two inputs, then the last two outputs, newest first; the new array is
        // built whole before it replaces s.
        const auto filter = [](const Biquad& f, std::array<double, 4>& s, double x) {
            const double y = f.b0 * x + f.b1 * s[0] + f.b2 * s[1] - f.a1 * s[2] - f.a2 * s[3];
            s = {x, s[0], y, s[2]};
            return y;
        };
        // Lead frames, at negative offsets, settle the filters and add no energy, since they lie
        // before the piece.
        for (std::int64_t i = -lead; i < end - first; ++i) {
            const double y = filter(stages[1], passState, filter(stages[0], shelfState, frames[i * channels + c]));
            if (i >= 0)
                steps.energies[static_cast<std::size_t>((first + i) / stepFrames - steps.firstStep)] += weight * y * y;
        }
    }
    return steps;
}

void LoudnessGate::Histogram::add(double meanSquare)
{
    // Written as a negation so that NaN is turned away along with zero, whose logarithm is minus
    // infinity.
    if (!(meanSquare > 0.0))
        return;
    const double loudness = loudnessOf(meanSquare);
    if (loudness < absoluteGate)
        return;
    const std::size_t bin = binOf(loudness);
    ++counts[bin];
    // Summing the unrounded energy keeps bin width out of the means; the bin decides just what a
    // gate lets in.
    energies[bin] += meanSquare;
}

LoudnessGate::LoudnessGate(int sampleRate) : stepFrames_(loudnessStepFrames(sampleRate))
{
    for (Histogram* histogram : {&blocks_, &shortTerm_}) {
        histogram->counts.assign(bins, 0);
        histogram->energies.assign(bins, 0.0);
    }
}

// Steps have to come without gaps, since a pending step is completed when the next number arrives.
// If a piece ends at frame 9000 at 44100 Hz, step 2 stays pending and the next piece's first entry
// adds to it.
void LoudnessGate::add(const StepEnergies& steps)
{
    for (std::size_t i = 0; i < steps.energies.size(); ++i) {
        const std::int64_t step = steps.firstStep + static_cast<std::int64_t>(i);
        // A piece's first step may continue the last one of the piece before.
        if (step == nextStep_ + 1) {
            completeStep(pending_);
            pending_ = 0.0;
        }
        nextStep_ = step;
        pending_ += steps.energies[i];
    }
}

void LoudnessGate::finish(std::int64_t frames)
{
    // A partly filled last step is dropped: 10000 frames at 44100 Hz complete steps 0 and 1 and
    // leave out 1180 frames. Zero frames would pass the remainder test, hence the first condition.
    if (frames > 0 && frames % stepFrames_ == 0)
        completeStep(pending_);
    pending_ = 0.0;
}

void LoudnessGate::completeStep(double energy)
{
    recent_.push_back(energy);
    if (recent_.size() > shortTermSteps)
        recent_.pop_front();
    const auto meanOfLast = [&](std::size_t count) {
        double sum = 0.0;
        for (std::size_t i = recent_.size() - count; i < recent_.size(); ++i)
            sum += recent_[i];
        return sum / static_cast<double>(count * static_cast<std::size_t>(stepFrames_));
    };
    // Runs at each completed step, so neighbouring blocks overlap by 75 %: ten steps give seven
    // blocks, fewer than four give none.
    if (recent_.size() >= blockSteps)
        blocks_.add(meanOfLast(blockSteps));
    if (recent_.size() >= shortTermSteps)
        shortTerm_.add(meanOfLast(shortTermSteps));
}

namespace {

// The mean square of the histogram's blocks at or above `gate` LUFS, with
// their count.
std::pair<double, std::uint64_t> gatedMean(const std::vector<std::uint64_t>& counts, const std::vector<double>& energies,
                                           double gate)
{
    double energy = 0.0;
    std::uint64_t count = 0;
    // Bins are taken whole, so blocks up to 0.001 LU under a relative gate can still count.
    for (std::size_t bin = gate <= absoluteGate ? 0 : binOf(gate); bin < bins; ++bin) {
        energy += energies[bin];
        count += counts[bin];
    }
    return {count > 0 ? energy / static_cast<double>(count) : 0.0, count};
}

} // namespace

double LoudnessGate::integrated() const
{
    const auto [ungated, blocks] = gatedMean(blocks_.counts, blocks_.energies, absoluteGate);
    if (blocks == 0)
        return -std::numeric_limits<double>::infinity();
    // The second gate lies 10 LU below the energy mean of the blocks that passed the first: a mean
    // of -20 LUFS sets it at -30.
    const auto [gated, kept] = gatedMean(blocks_.counts, blocks_.energies, loudnessOf(ungated) + integratedRelativeGate);
    return kept > 0 ? loudnessOf(gated) : -std::numeric_limits<double>::infinity();
}

double LoudnessGate::range() const
{
    const auto [ungated, blocks] = gatedMean(shortTerm_.counts, shortTerm_.energies, absoluteGate);
    if (blocks == 0)
        return 0.0;
    const std::size_t first = binOf(loudnessOf(ungated) + rangeRelativeGate);
    std::uint64_t kept = 0;
    for (std::size_t bin = first; bin < bins; ++bin)
        kept += shortTerm_.counts[bin];
    if (kept == 0)
        return 0.0;
    // The loudness below which a share of the kept blocks lie.
    const auto percentile = [&](double share) {
        // Zero-based nearest rank: 101 kept blocks give ranks 95 and 10; a single one gives rank 0
        // twice and so a range of 0.
        const auto rank = static_cast<std::uint64_t>(std::llround(share * static_cast<double>(kept - 1)));
        std::uint64_t seen = 0;
        for (std::size_t bin = first; bin < bins; ++bin) {
            seen += shortTerm_.counts[bin];
            if (seen > rank)
                return binLoudness(bin);
        }
        return binLoudness(bins - 1);
    };
    return percentile(0.95) - percentile(0.10);
}

} // namespace velorin
