/*
 * Clips each channel at the level the target allows, then transforms it, puts its bin magnitudes
 * back and transforms it again, round after round until the crest is low enough or the rounds run
 * out. Both public forms of lowerCrestFactor share this loop and differ only in whose magnitudes
 * are restored. A caller that mixes channels in between takes binMagnitudesOf before the mix and
 * passes the result to the second form.
 */
#include "noise/CrestFactor.h"

#include "noise/SpectralShaping.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>

namespace velorin {

namespace {

constexpr int mostRounds = 60;
// Close enough to the target to stop: below what a level meter shows.
constexpr double crestToleranceDb = 0.02;

struct Levels {
    double rms;
    double peak;
    double crestDb() const { return 20.0 * std::log10(peak / rms); }
};

Levels levelsOf(const double* x, long long length)
{
    double sum = 0.0;
    double peak = 0.0;
    for (long long i = 0; i < length; ++i) {
        sum += x[i] * x[i];
        peak = std::max(peak, std::abs(x[i]));
    }
    return {std::sqrt(sum / static_cast<double>(length)), peak};
}

std::vector<double> binMagnitudes(const BlockBuffer<double>& signal, int order, const double* table, WorkerPool& pool)
{
    // The transform works in place, so it runs on a copy and the signal stays as it was.
    BlockBuffer<double> spectrum(signal);
    forwardRealTransform(spectrum.data(), order, table, pool);
    std::vector<double> magnitudes(spectrum.size() / 2);
    // Each bin on its own, so sharing them out changes no result; for a long
    // period this is seconds of work that can now stop between the ranges.
    pool.forRanges(static_cast<int>(magnitudes.size()), [&](int first, int end) {
        for (int k = first; k < end; ++k)
            magnitudes[static_cast<std::size_t>(k)] = std::hypot(spectrum[2 * static_cast<std::size_t>(k)],
                                                                 spectrum[2 * static_cast<std::size_t>(k) + 1]);
    });
    return magnitudes;
}

void limitPeaks(double* x, long long length, double limit, WorkerPool& pool)
{
    pool.forRanges(static_cast<int>(length), [&](int first, int end) {
        for (int i = first; i < end; ++i)
            x[i] = std::clamp(x[i], -limit, limit);
    });
}

// Returns the channel's own crest factor. Given magnitudes are restored
// at least once, since the channel may have left them; null keeps those
// the channel has.
double lowerChannel(BlockBuffer<double>& x, int order, double targetDb, const std::vector<double>* given,
                    const double* table, WorkerPool& pool)
{
    const long long length = 1LL << order;
    const double ownCrestDb = levelsOf(x.data(), length).crestDb();
    // Without given magnitudes the channel defines its own and may return untouched. With them it
    // must pass through the transforms once, even when its crest is already low, and that round
    // clips nothing.
    bool onMagnitudes = given == nullptr;
    if (onMagnitudes && ownCrestDb <= targetDb + crestToleranceDb)
        return ownCrestDb;
    // Taken before any clipping; measuring again in later rounds would let the spectrum drift with
    // each clip.
    const std::vector<double> measured = given ? std::vector<double>() : binMagnitudes(x, order, table, pool);
    const std::vector<double>& magnitudes = given ? *given : measured;
    for (int round = 0; round < mostRounds; ++round) {
        const Levels levels = levelsOf(x.data(), length);
        const bool low = levels.crestDb() <= targetDb + crestToleranceDb;
        if (low && onMagnitudes)
            return ownCrestDb;
        // The limit follows the RMS of this round, since clipping and restoring both change the
        // signal: an RMS of 0.1 and a target of 12 dB clip at about 0.398.
        if (!low)
            limitPeaks(x.data(), length, levels.rms * std::pow(10.0, targetDb / 20.0), pool);
        forwardRealTransform(x.data(), order, table, pool);
        restoreMagnitudes(x.data(), order, magnitudes, pool);
        inverseRealTransform(x.data(), order, table, pool);
        // Every round ends on the restored magnitudes, so running out of rounds costs crest factor
        // and leaves the spectrum right.
        onMagnitudes = true;
    }
    return ownCrestDb;
}

CrestLowering lowerEach(std::vector<BlockBuffer<double>>& channels, int order, double targetDb,
                        const ChannelMagnitudes* magnitudes, const double* table, WorkerPool& pool)
{
    CrestLowering outcome;
    for (std::size_t ch = 0; ch < channels.size(); ++ch) {
        const double own =
            lowerChannel(channels[ch], order, targetDb, magnitudes ? &(*magnitudes)[ch] : nullptr, table, pool);
        outcome.ownCrestDb = std::max(outcome.ownCrestDb, own);
        // Judged by the crest before any change, with the loop's own tolerance: for a target of 12
        // dB, 12.01 does not count and 12.03 does. A channel that was only put back on its given
        // magnitudes is not reported as lowered.
        outcome.lowered = outcome.lowered || own > targetDb + crestToleranceDb;
    }
    return outcome;
}

} // namespace

CrestLowering lowerCrestFactor(std::vector<BlockBuffer<double>>& channels, int order, double targetDb,
                               const double* table, WorkerPool& pool)
{
    return lowerEach(channels, order, targetDb, nullptr, table, pool);
}

// The magnitudes are matched to channels by index, so they need an entry for each channel, in the
// same order.
CrestLowering lowerCrestFactor(std::vector<BlockBuffer<double>>& channels, int order, double targetDb,
                               const ChannelMagnitudes& magnitudes, const double* table, WorkerPool& pool)
{
    return lowerEach(channels, order, targetDb, &magnitudes, table, pool);
}

ChannelMagnitudes binMagnitudesOf(const std::vector<BlockBuffer<double>>& channels, int order, const double* table,
                                  WorkerPool& pool)
{
    ChannelMagnitudes magnitudes;
    for (const auto& channel : channels)
        magnitudes.push_back(binMagnitudes(channel, order, table, pool));
    return magnitudes;
}

} // namespace velorin
