#include "analysis/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>

namespace velorin {

namespace {

// BS.1770-4's analogue prototypes, as every sample rate's filters are made.
constexpr double shelfHz = 1681.974450955533;
constexpr double shelfGainDb = 3.999843853973347;
constexpr double shelfQ = 0.7071752369554196;
constexpr double highPassHz = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;
constexpr double loudnessOffset = -0.691;
constexpr double absoluteGateLufs = -70.0;
constexpr double integratedRelativeGateLu = -10.0;
constexpr double rangeRelativeGateLu = -20.0;
// Denormal states would slow the filters down a hundredfold in silence.
constexpr double negligibleState = 1e-30;

double energyOf(double lufs) { return std::pow(10.0, (lufs - loudnessOffset) / 10.0); }
double lufsOf(double energy) { return energy > 0.0 ? 10.0 * std::log10(energy) + loudnessOffset : -std::numeric_limits<double>::infinity(); }

// Sums of `span` consecutive steps every `hop` steps, as mean squares.
std::vector<double> blockEnergies(const std::vector<double>& steps, std::size_t span, std::size_t hop,
                                  std::int64_t stepLength)
{
    std::vector<double> blocks;
    const double frames = static_cast<double>(span) * static_cast<double>(stepLength);
    for (std::size_t first = 0; first + span <= steps.size(); first += hop) {
        double block = 0.0;
        for (std::size_t i = first; i < first + span; ++i)
            block += steps[i];
        blocks.push_back(block / frames);
    }
    return blocks;
}

std::vector<double> aboveGate(const std::vector<double>& energies, double gate)
{
    std::vector<double> kept;
    std::copy_if(energies.begin(), energies.end(), std::back_inserter(kept), [&](double e) { return e >= gate; });
    return kept;
}

double mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

double relativeGate(const std::vector<double>& absoluteGated, double lu)
{
    return mean(absoluteGated) * std::pow(10.0, lu / 10.0);
}

// EBU Tech 3342's range: the 10th to the 95th percentile of the short-term
// loudness gated 20 LU below its mean, the percentiles taken as libebur128
// takes them.
double loudnessRange(const std::vector<double>& shortTerm)
{
    const std::vector<double> absolute = aboveGate(shortTerm, energyOf(absoluteGateLufs));
    std::vector<double> kept = aboveGate(absolute, relativeGate(absolute, rangeRelativeGateLu));
    if (kept.empty())
        return 0.0;
    std::sort(kept.begin(), kept.end());
    const auto last = static_cast<double>(kept.size() - 1);
    const double high = kept[static_cast<std::size_t>(last * 0.95 + 0.5)];
    const double low = kept[static_cast<std::size_t>(last * 0.1 + 0.5)];
    return 10.0 * std::log10(high / low);
}

} // namespace

KWeighting kWeightingFor(int sampleRate)
{
    KWeighting k{};
    const double rate = static_cast<double>(sampleRate);
    {
        const double K = std::tan(std::numbers::pi * shelfHz / rate);
        const double vh = std::pow(10.0, shelfGainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + K / shelfQ + K * K;
        k.shelf[0] = (vh + vb * K / shelfQ + K * K) / a0;
        k.shelf[1] = 2.0 * (K * K - vh) / a0;
        k.shelf[2] = (vh - vb * K / shelfQ + K * K) / a0;
        k.shelf[3] = 2.0 * (K * K - 1.0) / a0;
        k.shelf[4] = (1.0 - K / shelfQ + K * K) / a0;
    }
    {
        const double K = std::tan(std::numbers::pi * highPassHz / rate);
        const double a0 = 1.0 + K / highPassQ + K * K;
        k.highPass[0] = 1.0;
        k.highPass[1] = -2.0;
        k.highPass[2] = 1.0;
        k.highPass[3] = 2.0 * (K * K - 1.0) / a0;
        k.highPass[4] = (1.0 - K / highPassQ + K * K) / a0;
    }
    return k;
}

std::int64_t stepFrames(int sampleRate) { return (sampleRate + 5) / 10; }

// 100 ms: 24 time constants of the high-pass's double pole, after which
// where it started weighs less than 1e-9 of what it holds.
std::int64_t settlingFrames(int sampleRate) { return sampleRate / 10; }

namespace {

// Stretches weighted side by side, one in each lane: the filters' running
// sums depend each on the one before, so one stretch alone waits for every
// addition, while several keep the CPU's units busy. Each lane does what
// one stretch alone does, operation for operation. The lanes are held in
// vectors of four, which a CPU with AVX2 takes in one instruction.
constexpr int lanes = stretchesWeightedTogether;
constexpr int width = 4;
constexpr int vectors = lanes / width;
using Lanes = double __attribute__((vector_size(width * sizeof(double))));
// All bits set in the lanes that are to change.
using LaneMask = std::int64_t __attribute__((vector_size(width * sizeof(double))));

// Every lane's value of one frame.
struct Row {
    Lanes v[vectors];
    double at(int lane) const { return v[lane / width][lane % width]; }
    void set(int lane, double value) { v[lane / width][lane % width] = value; }
};

// Where the loader can choose (ELF's ifunc), a CPU with AVX2 takes a build
// that fills whole vectors.
#if defined(__linux__) && defined(__x86_64__) && !defined(__clang__)
#define VELORIN_WIDE_WHERE_POSSIBLE __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELORIN_WIDE_WHERE_POSSIBLE
#endif

struct RowFilter {
    Lanes s0[vectors] = {};
    Lanes s1[vectors] = {};
};

// Transposed direct form II in every lane, x replaced by y: y = b0 x + s0;
// s0 = b1 x - a1 y + s1; s1 = b2 x - a2 y.
[[gnu::always_inline]] inline void biquadRow(const double (&c)[5], RowFilter& f, Row& x)
{
    for (int v = 0; v < vectors; ++v) {
        const Lanes y = c[0] * x.v[v] + f.s0[v];
        f.s0[v] = c[1] * x.v[v] - c[3] * y + f.s1[v];
        f.s1[v] = c[2] * x.v[v] - c[4] * y;
        x.v[v] = y;
    }
}

[[gnu::always_inline]] inline void flushNegligible(RowFilter& f, const LaneMask (&which)[vectors])
{
    for (int v = 0; v < vectors; ++v)
        for (Lanes* s : {&f.s0[v], &f.s1[v]}) {
            const Lanes magnitude = *s < 0.0 ? -*s : *s;
            *s = ((which[v] != 0) & (magnitude < negligibleState)) ? Lanes{} : *s;
        }
}

// Where the stretches' common run of offsets [0, count) is cut: at `to`,
// the step ends of the stretches whose bits `ended` holds, or their frames
// do. A step ends where the stream's frame is a multiple of stepLength.
struct StepCut {
    std::int64_t to;
    unsigned ended;
};

std::vector<StepCut> stepCuts(const std::int64_t (&firsts)[lanes], int n, std::int64_t count, std::int64_t stepLength)
{
    std::int64_t next[lanes];
    for (int k = 0; k < n; ++k)
        next[k] = stepLength - firsts[k] % stepLength;
    std::vector<StepCut> cuts;
    for (std::int64_t at = 0; at < count;) {
        std::int64_t to = count;
        for (int k = 0; k < n; ++k)
            to = std::min(to, next[k]);
        StepCut cut{to, 0};
        for (int k = 0; k < n; ++k)
            if (next[k] == to || to == count) {
                cut.ended |= 1u << k;
                next[k] += stepLength;
            }
        cuts.push_back(cut);
        at = to;
    }
    return cuts;
}

// Stretches [from, from + n), weighted side by side.
struct LaneGroup {
    std::size_t from = 0;
    int n = 0;
};

// Runs of up to `lanes` stretches that are alike.
template <typename Stretch, typename Alike>
std::vector<LaneGroup> laneGroups(const std::vector<Stretch>& stretches, Alike alike)
{
    std::vector<LaneGroup> groups;
    for (std::size_t k = 0; k < stretches.size(); ++k)
        if (groups.empty() || groups.back().n == lanes || !alike(stretches[groups.back().from], stretches[k]))
            groups.push_back({k, 1});
        else
            ++groups.back().n;
    return groups;
}

template <typename Stretch>
bool sameLength(const Stretch& a, const Stretch& b)
{
    return a.end - a.first == b.end - b.first;
}

// Frames taken from the stretches into one block at a time, lane by lane,
// so that the filters read whole rows of lanes.
constexpr std::int64_t blockFrames = 256;

// The lanes past a group's stretches repeat its last one, and are dropped.
// The loops are written out here rather than in helpers, so that the wide
// build holds them.
VELORIN_WIDE_WHERE_POSSIBLE void weightGroup(const KWeighting& weighting, const ChannelStretch* stretches, int n,
                                             std::int64_t stepLength, std::int64_t settling,
                                             std::vector<double>* sums, std::vector<double>* squares)
{
    std::int64_t firsts[lanes];
    for (int k = 0; k < lanes; ++k)
        firsts[k] = stretches[std::min(k, n - 1)].first;
    const std::int64_t count = stretches[0].end - stretches[0].first;
    if (squares)
        for (int k = 0; k < n; ++k)
            squares[k].reserve(static_cast<std::size_t>(count));
    const std::vector<StepCut> cuts = stepCuts(firsts, n, count, stepLength);
    auto cut = cuts.begin();
    RowFilter shelf, highPass;
    Row sum = {};
    Row block[blockFrames];
    for (std::int64_t i = -std::min(firsts[0], settling); i < count;) {
        const std::int64_t blockStart = i;
        const std::int64_t blockEnd = std::min(count, i + blockFrames);
        for (int k = 0; k < lanes; ++k) {
            const ChannelStretch& s = stretches[std::min(k, n - 1)];
            for (std::int64_t j = i; j < blockEnd; ++j)
                block[j - i].set(k, s.samples[j * s.stride]);
        }
        // Frame i's lanes, K-weighted, in place.
        const auto weighted = [&]() -> Row& {
            Row& x = block[i - blockStart];
            biquadRow(weighting.shelf, shelf, x);
            biquadRow(weighting.highPass, highPass, x);
            return x;
        };
        // The settling frames before the stretch count for nothing.
        for (; i < std::min<std::int64_t>(blockEnd, 0); ++i)
            weighted();
        while (i < blockEnd) {
            for (const std::int64_t to = std::min(blockEnd, cut->to); i < to; ++i) {
                Row& y = weighted();
                for (int v = 0; v < vectors; ++v) {
                    y.v[v] *= y.v[v];
                    sum.v[v] += y.v[v];
                }
                if (squares)
                    for (int k = 0; k < n; ++k)
                        squares[k].push_back(y.at(k));
            }
            if (i < cut->to)
                continue;
            LaneMask ended[vectors] = {};
            for (int k = 0; k < n; ++k)
                if (cut->ended >> k & 1u) {
                    sums[k].push_back(sum.at(k));
                    ended[k / width][k % width] = -1;
                }
            for (int v = 0; v < vectors; ++v)
                sum.v[v] = ended[v] != 0 ? Lanes{} : sum.v[v];
            flushNegligible(shelf, ended);
            flushNegligible(highPass, ended);
            ++cut;
        }
    }
}

// Eight sums apart, so that each waits only for its own additions.
VELORIN_WIDE_WHERE_POSSIBLE void sumGroup(const SquaredStretch* stretches, int n, std::int64_t stepLength,
                                          std::vector<double>* sums)
{
    const double* squares[lanes];
    std::int64_t firsts[lanes];
    for (int k = 0; k < lanes; ++k) {
        const SquaredStretch& s = stretches[std::min(k, n - 1)];
        squares[k] = s.squares->data();
        firsts[k] = s.first;
    }
    double sum[lanes] = {};
    std::int64_t i = 0;
    for (const StepCut& cut : stepCuts(firsts, n, stretches[0].end - stretches[0].first, stepLength)) {
        for (; i < cut.to; ++i)
            for (int k = 0; k < lanes; ++k)
                sum[k] += squares[k][i];
        for (int k = 0; k < n; ++k)
            if (cut.ended >> k & 1u) {
                sums[k].push_back(sum[k]);
                sum[k] = 0.0;
            }
    }
}

} // namespace

std::vector<std::vector<double>> settledStepSums(const KWeighting& weighting, const std::vector<ChannelStretch>& stretches,
                                                 std::int64_t stepLength, std::int64_t settling,
                                                 std::vector<std::vector<double>>* squares)
{
    std::vector<std::vector<double>> sums(stretches.size());
    if (squares)
        squares->assign(stretches.size(), {});
    const auto alike = [&](const ChannelStretch& a, const ChannelStretch& b) {
        return sameLength(a, b) && std::min(a.first, settling) == std::min(b.first, settling);
    };
    for (const LaneGroup& group : laneGroups(stretches, alike))
        weightGroup(weighting, &stretches[group.from], group.n, stepLength, settling, &sums[group.from],
                    squares ? &(*squares)[group.from] : nullptr);
    return sums;
}

std::vector<std::vector<double>> stepSumsOf(const std::vector<SquaredStretch>& stretches, std::int64_t stepLength)
{
    std::vector<std::vector<double>> sums(stretches.size());
    for (const LaneGroup& group : laneGroups(stretches, sameLength<SquaredStretch>))
        sumGroup(&stretches[group.from], group.n, stepLength, &sums[group.from]);
    return sums;
}

LoudnessResult gatedLoudness(const std::vector<double>& stepEnergies, std::int64_t stepLength)
{
    const std::vector<double> blocks = blockEnergies(stepEnergies, 4, 1, stepLength);
    const std::vector<double> absolute = aboveGate(blocks, energyOf(absoluteGateLufs));
    const std::vector<double> relative = aboveGate(absolute, relativeGate(absolute, integratedRelativeGateLu));
    return {relative.empty() ? -std::numeric_limits<double>::infinity() : lufsOf(mean(relative)),
            loudnessRange(blockEnergies(stepEnergies, 30, 10, stepLength))};
}

} // namespace velorin
