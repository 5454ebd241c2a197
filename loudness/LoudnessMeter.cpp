#include "loudness/LoudnessMeter.h"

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
// A gating block is four steps; libebur128 keeps 3 s of K-weighted
// frames in a ring, rounded up to whole steps.
constexpr std::int64_t blockSteps = 4;
constexpr std::int64_t ringMilliseconds = 3000;
// Denormal states would slow the filters down a hundredfold in silence.
constexpr double negligibleState = 1e-30;

double energyOf(double lufs) { return std::pow(10.0, (lufs - loudnessOffset) / 10.0); }
// As libebur128 takes the logarithm, so that its figures come out to the bit.
double lufsOf(double energy)
{
    return energy > 0.0 ? 10.0 * (std::log(energy) / std::log(10.0)) + loudnessOffset
                        : -std::numeric_limits<double>::infinity();
}

// libebur128's direct form II of the fourth-order filter, its sums in its
// order: v0 = x - a1 v1 - … - a4 v4; y = b0 v0 + … + b4 v4.
double kWeighted(const KWeighting& k, KWeightingState& s, double x)
{
    double (&v)[4] = s.v;
    const double v0 = x - k.a[1] * v[0] - k.a[2] * v[1] - k.a[3] * v[2] - k.a[4] * v[3];
    const double y = k.b[0] * v0 + k.b[1] * v[0] + k.b[2] * v[1] + k.b[3] * v[2] + k.b[4] * v[3];
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = v0;
    return y;
}

// The coefficients of the product of two quadratics, each term added as
// libebur128 adds it.
void multiplied(const double (&p)[3], const double (&r)[3], double (&out)[5])
{
    for (int k = 0; k < 5; ++k) {
        double sum = 0.0;
        for (int i = std::max(0, k - 2); i <= std::min(k, 2); ++i)
            sum += p[i] * r[k - i];
        out[k] = sum;
    }
}

void flushNegligible(KWeightingState& s)
{
    for (double& v : s.v)
        if (std::abs(v) < negligibleState)
            v = 0.0;
}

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
    multiplied({k.shelf[0], k.shelf[1], k.shelf[2]}, {k.highPass[0], k.highPass[1], k.highPass[2]}, k.b);
    multiplied({1.0, k.shelf[3], k.shelf[4]}, {1.0, k.highPass[3], k.highPass[4]}, k.a);
    return k;
}

std::int64_t stepFrames(int sampleRate) { return (sampleRate + 5) / 10; }

namespace {

std::int64_t ringFramesOf(int sampleRate)
{
    const std::int64_t step = stepFrames(sampleRate);
    const std::int64_t frames = std::int64_t{sampleRate} * ringMilliseconds / 1000;
    return (frames + step - 1) / step * step;
}

} // namespace

namespace {

// One step's squares, each also handed to `keep`.
template <typename Keep>
double stepSum(const KWeighting& weighting, KWeightingState& state, const double* samples, int stride,
               std::int64_t count, Keep keep)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        const double y = kWeighted(weighting, state, samples[i * stride]);
        keep(y * y);
        sum += y * y;
    }
    flushNegligible(state);
    return sum;
}

std::vector<double> keptStepSums(const KWeighting& weighting, KWeightingState& state, const double* samples,
                                 int stride, std::int64_t first, std::int64_t end, std::int64_t stepLength,
                                 std::vector<double>* squares)
{
    std::vector<double> sums;
    if (squares)
        squares->reserve(static_cast<std::size_t>(end - first));
    for (std::int64_t i = first; i < end;) {
        const std::int64_t stepEnd = std::min(end, (i / stepLength + 1) * stepLength);
        const double* from = samples + (i - first) * stride;
        sums.push_back(squares ? stepSum(weighting, state, from, stride, stepEnd - i,
                                         [&](double square) { squares->push_back(square); })
                               : stepSum(weighting, state, from, stride, stepEnd - i, [](double) {}));
        i = stepEnd;
    }
    return sums;
}

} // namespace

std::vector<double> weightedStepSums(const KWeighting& weighting, KWeightingState& state, const double* samples,
                                     int stride, std::int64_t first, std::int64_t end, std::int64_t stepLength)
{
    return keptStepSums(weighting, state, samples, stride, first, end, stepLength, nullptr);
}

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


// libebur128's direct form II of the fourth-order filter in every lane, as
// kWeighted() does it, x replaced by y: v0 = x - a1 v1 - … - a4 v4;
// y = b0 v0 + … + b4 v4.
struct RowFilter {
    Lanes v[4][vectors] = {};
};

[[gnu::always_inline]] inline void kWeightedRow(const KWeighting& k, RowFilter& f, Row& x)
{
    for (int u = 0; u < vectors; ++u) {
        const Lanes v0 = x.v[u] - k.a[1] * f.v[0][u] - k.a[2] * f.v[1][u] - k.a[3] * f.v[2][u] - k.a[4] * f.v[3][u];
        x.v[u] = k.b[0] * v0 + k.b[1] * f.v[0][u] + k.b[2] * f.v[1][u] + k.b[3] * f.v[2][u] + k.b[4] * f.v[3][u];
        f.v[3][u] = f.v[2][u];
        f.v[2][u] = f.v[1][u];
        f.v[1][u] = f.v[0][u];
        f.v[0][u] = v0;
    }
}

[[gnu::always_inline]] inline void flushNegligible(RowFilter& f, const LaneMask (&which)[vectors])
{
    for (auto& values : f.v)
        for (int u = 0; u < vectors; ++u) {
            const Lanes magnitude = values[u] < 0.0 ? -values[u] : values[u];
            values[u] = ((which[u] != 0) & (magnitude < negligibleState)) ? Lanes{} : values[u];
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
    RowFilter filter;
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
            kWeightedRow(weighting, filter, x);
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
            flushNegligible(filter, ended);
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

BlockSums::BlockSums(int sampleRate)
    : step_(stepFrames(sampleRate)), ring_(ringFramesOf(sampleRate)),
      squares_(static_cast<std::size_t>(blockSteps * step_))
{
}

void BlockSums::add(const KWeighting& weighting, const double* samples, std::int64_t count)
{
    const std::int64_t span = blockSteps * step_;
    while (count > 0) {
        const std::int64_t inStep = frames_ % step_;
        if (inStep == 0)
            open_[frames_ / step_ % blockSteps] = 0.0;
        const std::int64_t run = std::min(count, step_ - inStep);
        double* kept = squares_.data() + frames_ % span;
        // Four running sums side by side, each its own chain of additions,
        // so that they cost little more than one; the filter, its state and
        // the sums in locals, which the stores of the squares cannot touch.
        double running[blockSteps] = {open_[0], open_[1], open_[2], open_[3]};
        const KWeighting k = weighting;
        KWeightingState state = state_;
        for (std::int64_t i = 0; i < run; ++i) {
            const double y = kWeighted(k, state, samples[i]);
            const double square = y * y;
            kept[i] = square;
            for (double& sum : running)
                sum += square;
        }
        state_ = state;
        std::copy(std::begin(running), std::end(running), std::begin(open_));
        frames_ += run;
        samples += run;
        count -= run;
        if (frames_ % step_ == 0)
            endStep();
    }
}

void BlockSums::endStep()
{
    flushNegligible(state_);
    const std::int64_t steps = frames_ / step_;
    if (steps < blockSteps)
        return;
    const std::int64_t span = blockSteps * step_;
    // Where the block's end lies in libebur128's ring; before 400 ms into
    // it, the block began in the ring's last lap.
    const std::int64_t inRing = (frames_ - 1) % ring_ + 1;
    if (inRing >= span) {
        sums_.push_back(open_[(steps - blockSteps) % blockSteps]);
        return;
    }
    double sum = 0.0;
    const auto add = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t f = from; f < to; ++f)
            sum += squares_[static_cast<std::size_t>(f % span)];
    };
    add(frames_ - inRing, frames_);
    add(frames_ - span, frames_ - inRing);
    sums_.push_back(sum);
}

std::vector<double> blockEnergiesOf(const std::vector<std::vector<double>>& channelSums,
                                    const std::vector<double>& weights, std::int64_t stepLength)
{
    std::size_t blocks = std::numeric_limits<std::size_t>::max();
    for (std::size_t ch = 0; ch < channelSums.size(); ++ch)
        if (weights[ch] != 0.0)
            blocks = std::min(blocks, channelSums[ch].size());
    if (blocks == std::numeric_limits<std::size_t>::max())
        return {};
    std::vector<double> energies(blocks);
    const auto frames = static_cast<double>(blockSteps * stepLength);
    for (std::size_t b = 0; b < blocks; ++b) {
        double sum = 0.0;
        for (std::size_t ch = 0; ch < channelSums.size(); ++ch) {
            if (weights[ch] == 0.0)
                continue;
            double channel = channelSums[ch][b];
            if (weights[ch] != 1.0)
                channel *= weights[ch];
            sum += channel;
        }
        energies[b] = sum / frames;
    }
    return energies;
}

double integratedLoudness(const std::vector<double>& blockEnergies)
{
    const std::vector<double> absolute = aboveGate(blockEnergies, energyOf(absoluteGateLufs));
    const std::vector<double> relative = aboveGate(absolute, relativeGate(absolute, integratedRelativeGateLu));
    return relative.empty() ? -std::numeric_limits<double>::infinity() : lufsOf(mean(relative));
}

LoudnessResult gatedLoudness(const std::vector<double>& stepEnergies, std::int64_t stepLength)
{
    return {integratedLoudness(blockEnergies(stepEnergies, blockSteps, 1, stepLength)),
            loudnessRange(blockEnergies(stepEnergies, 30, 10, stepLength))};
}

} // namespace velorin
