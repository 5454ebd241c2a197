/*
 * Noise is coloured here in the frequency domain. binWeights turns the settings into one amplitude
 * weight for each FFT bin, and two routes use those weights. shapedWhiteNoise transforms white
 * noise, multiplies the bins by their weights and transforms back, while exactMagnitudeSpectrum
 * writes the weights straight into a spectrum with random phases, which inverseRealTransform can
 * turn into samples. restoreMagnitudes sets the magnitudes of an existing spectrum back to the
 * weights. The transforms read a quarter-wave sine table of the same order, which must be filled
 * before they start.
 */
#include "noise/SpectralShaping.h"

#include "noise/PinkNoise.h"
#include "noise/RealFftParts.h"
#include "noise/WhiteNoise.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velorin {

namespace {

// k starts at 1: bin 0 would divide by zero for a positive exponent.
double colourWeight(double exponent, int k)
{
    // The classic pink weight exactly as it has always been computed, so
    // that its files stay the same to the bit.
    if (exponent == 1.0)
        return 1.0 / std::sqrt(static_cast<double>(k));
    if (exponent == 0.0)
        return 1.0;
    // Halved because the exponent describes power and the weight is an amplitude: exponent 2 at k
    // = 4 gives 1/4.
    return std::pow(static_cast<double>(k), -exponent / 2.0);
}

// Butterworth magnitudes, applied to the bins as they are: zero phase and
// periodic, so there is no start-up transient.
double highPass(double f, double edge, int order) { return 1.0 / std::sqrt(1.0 + std::pow(edge / f, 2.0 * order)); }
double lowPass(double f, double edge, int order) { return 1.0 / std::sqrt(1.0 + std::pow(f / edge, 2.0 * order)); }

double bandWeight(const NoiseSettings& s, double f)
{
    // The notch wins over everything else. Order 0 means hard edges, so a bin outside them is
    // dropped instead of rolled off.
    if (withinNotch(s, f) || (s.filterOrder == 0 && !withinBandEdges(s, f)))
        return 0.0;
    double w = 1.0;
    if (s.filterOrder != 0 && s.lowCutHz > 0.0)
        w *= highPass(f, s.lowCutHz, s.filterOrder);
    // An edge of 0 means no edge, and the test also keeps lowPass from dividing by it.
    if (s.filterOrder != 0 && s.highCutHz > 0.0)
        w *= lowPass(f, s.highCutHz, s.filterOrder);
    return w;
}

// The shape's gain at `f` as an amplitude weight.
double shapeWeight(const std::vector<ShapePoint>& shape, double f)
{
    double db;
    // Beyond the outermost points the end gains hold; this also guarantees that the search below
    // finds a point on either side of f.
    if (f <= shape.front().frequencyHz) {
        db = shape.front().gainDb;
    } else if (f >= shape.back().frequencyHz) {
        db = shape.back().gainDb;
    } else {
        // The points must be in ascending order of frequency.
        const auto above = std::upper_bound(shape.begin(), shape.end(), f,
                                            [](double hz, const ShapePoint& p) { return hz < p.frequencyHz; });
        const ShapePoint& low = *(above - 1);
        // Gain in dB runs straight over the logarithm of frequency: between 100 Hz at 0 dB and
        // 10000 Hz at -20 dB, 1000 Hz lies at along = 0.5, so -10 dB and a weight of about 0.316.
        const double along = std::log(f / low.frequencyHz) / std::log(above->frequencyHz / low.frequencyHz);
        db = low.gainDb + along * (above->gainDb - low.gainDb);
    }
    return std::pow(10.0, db / 20.0);
}

bool hasBand(const NoiseSettings& s) { return s.lowCutHz > 0.0 || s.highCutHz > 0.0 || s.notchHz > 0.0; }

Complex weighted(Complex bin, double weight) { return {bin.re * weight, bin.im * weight}; }

// Between the two transforms each pair of elements k and N/2 − k goes
// through the forward split step, the weighting and the inverse split step
// without waiting for the other pairs, since none of the three steps mixes
// pairs.
void shapeSpectrum(double* data, const double* table, int order, const double* weights, int first, int end)
{
    const int halfSize = 1 << (order - 1);
    const double scale = std::ldexp(1.0, 1 - order);
    // Each k may be visited only once, as its pair is overwritten in place. k = 0 pairs bin 0 with
    // the Nyquist bin; at k = halfSize / 2 both values are the same element and get the same
    // weight.
    for (int k = first; k < end; ++k) {
        SplitPair pair = forwardSplitOfUnscaled(data, table, halfSize, k, scale);
        pair.low = weighted(pair.low, weights[k]);
        pair.high = weighted(pair.high, weights[halfSize - k]);
        storeSplitPair(data, halfSize, k, splitElements(pair.low, pair.high, table, halfSize, k, true));
    }
}

// The white noise and the sine table, which need nothing from each other,
// side by side.
void prepareWhiteNoise(double* data, double* table, int order, RandomState start, WorkerPool& pool)
{
    const int length = 1 << order;
    const int pieces = 4 * pool.threadCount();
    const int sineCount = length / 4 + 1;
    // The product is widened because it can pass the int range: 2^26 samples times piece 63 is
    // about 4.2e9. Each piece ends where the next begins, so nothing is skipped or done twice.
    const auto bound = [&](int total, int piece) { return static_cast<int>(static_cast<long long>(total) * piece / pieces); };
    pool.forEach(2 * pieces, [&](int task) {
        if (task < pieces)
            whiteNoiseRange(data, start, bound(length, task), bound(length, task + 1));
        else
            fillSineTableRange(table, order, bound(sineCount, task - pieces), bound(sineCount, task - pieces + 1));
    });
}

// A uniform value in (0, 1) from two 15-bit fields.
double uniformFromDraws(RandomState& state)
{
    const int high = randomField(nextRandom(state));
    const int low = randomField(nextRandom(state));
    // The added half keeps the result off both ends: the smallest value is 0.5 / 2^30, the largest
    // 1 - 0.5 / 2^30.
    return (high * 32768.0 + low + 0.5) * 0x1p-30;
}

void fillExactBins(double* spectrum, int order, RandomState start, const std::vector<double>& weights, int first,
                   int end)
{
    const int nyquistBin = 1 << (order - 1);
    // Each bin takes two draws and bin 1 takes the first two, so a range starting at bin 5 skips
    // 8. The phases therefore don't depend on how the bins are divided among threads.
    RandomState state = randomStateAfter(start, 2 * static_cast<std::uint64_t>(first - 1));
    for (int k = first; k < end; ++k) {
        const double phase = 2.0 * std::numbers::pi * uniformFromDraws(state);
        // The Nyquist bin of a real signal is real: its phase is 0 or π.
        if (k == nyquistBin) {
            spectrum[2 * k] = phase < std::numbers::pi ? weights[k] : -weights[k];
            spectrum[2 * k + 1] = 0.0;
        } else {
            spectrum[2 * k] = weights[k] * std::cos(phase);
            spectrum[2 * k + 1] = weights[k] * std::sin(phase);
        }
    }
}

} // namespace

BlockBuffer<double> sineTable(int order, WorkerPool& pool)
{
    BlockBuffer<double> table((1 << order) / 4 + 1);
    pool.forRanges(static_cast<int>(table.size()),
                   [&](int first, int end) { fillSineTableRange(table.data(), order, first, end); });
    return table;
}

std::uint64_t drawsPerChannel(Magnitudes magnitudes, int order)
{
    const std::uint64_t length = std::uint64_t{1} << order;
    // The exact route draws two numbers for each of the N/2 bins above 0, which makes N.
    return magnitudes == Magnitudes::exact ? length : length * drawsPerWhiteSample;
}

std::vector<double> binWeights(const NoiseSettings& s, int order, const CancelCheck& cancel)
{
    const int length = 1 << order;
    const int bins = length / 2 + 1;
    // Bin 0 keeps the weight 0, so shaped noise has no constant offset.
    std::vector<double> w(static_cast<std::size_t>(bins), 0.0);
    // Each bin's weight is its own, so they are shared out among the
    // threads; the pool asks `cancel` before each range, a few tens of
    // milliseconds of the slowest weights at most.
    WorkerPool pool(WorkerPool::suitableThreadCount(bins), cancel);
    // The pool counts from 0, so its range [first, end) stands for bins first + 1 to end.
    pool.forRanges(bins - 1, [&](int first, int end) {
        for (int k = first + 1; k <= end; ++k) {
            w[k] = colourWeight(s.exponent, k);
            if (hasBand(s))
                w[k] *= bandWeight(s, static_cast<double>(k) * s.sampleRate / length);
            if (!s.shape.empty())
                w[k] *= shapeWeight(s.shape, static_cast<double>(k) * s.sampleRate / length);
        }
    });
    // Summed on one thread in bin order, so the rounding is the same for any number of threads.
    double sum = 0.0;
    for (int k = 1; k < bins; ++k)
        sum += w[k];
    // Scales the weights to an average of 1 over bins 1 to N/2: flat weights stay 1, and if half
    // of them are 0 the others become 2. When every bin is filtered out, the weights stay 0
    // instead of dividing by zero.
    const double normaliser = sum > 0.0 ? length / (2.0 * sum) : 0.0;
    for (int k = 1; k < bins; ++k)
        w[k] *= normaliser;
    return w;
}

BlockBuffer<double> shapedWhiteNoise(int order, RandomState start, const std::vector<double>& weights,
                                     WorkerPool& pool, const double* sharedTable)
{
    const int length = 1 << order;
    // The two extra doubles hold the Nyquist bin between the transforms; only the first N are
    // samples at the end.
    BlockBuffer<double> data(static_cast<std::size_t>(length) + 2);
    BlockBuffer<double> ownTable;
    if (sharedTable) {
        pool.forRanges(length, [&](int first, int end) { whiteNoiseRange(data.data(), start, first, end); });
    } else {
        ownTable.resize(static_cast<std::size_t>(length) / 4 + 1);
        prepareWhiteNoise(data.data(), ownTable.data(), order, start, pool);
    }
    // A shared table must have been filled for this same order.
    const double* table = sharedTable ? sharedTable : ownTable.data();
    complexTransform(data.data(), order, table, false, pool);
    pool.forRanges(length / 4 + 1, [&](int first, int end) {
        shapeSpectrum(data.data(), table, order, weights.data(), first, end);
    });
    // No scaling is needed here, since shapeSpectrum already applied the 2/N.
    complexTransform(data.data(), order, table, true, pool);
    return data;
}

BlockBuffer<double> exactMagnitudeSpectrum(int order, RandomState start, const std::vector<double>& weights,
                                           WorkerPool& pool)
{
    const int length = 1 << order;
    BlockBuffer<double> spectrum(static_cast<std::size_t>(length) + 2);
    spectrum[0] = 0.0;
    spectrum[1] = 0.0;
    pool.forRanges(length / 2, [&](int first, int end) {
        fillExactBins(spectrum.data(), order, start, weights, first + 1, end + 1);
    });
    return spectrum;
}

// Keeps each bin's phase and replaces its magnitude: a bin of (3, 4) with weight 10 becomes (6,
// 8).
void restoreMagnitudes(double* spectrum, int order, const std::vector<double>& weights, WorkerPool& pool)
{
    const int nyquistBin = 1 << (order - 1);
    pool.forRanges(nyquistBin + 1, [&](int first, int end) {
        for (int k = first; k < end; ++k) {
            double& re = spectrum[2 * k];
            double& im = spectrum[2 * k + 1];
            // These two bins are real, so only the sign is kept, and zero counts as positive.
            if (k == 0 || k == nyquistBin) {
                re = re < 0.0 ? -weights[k] : weights[k];
                im = 0.0;
                continue;
            }
            const double magnitude = std::hypot(re, im);
            if (magnitude > 0.0) {
                re *= weights[k] / magnitude;
                im *= weights[k] / magnitude;
            } else {
                // A bin of magnitude zero has no phase to keep, so it gets phase 0; its imaginary
                // part is already zero.
                re = weights[k];
            }
        }
    });
}

// Undoes forwardRealTransform by taking its steps in reverse: the split has to finish on all pairs
// before the complex transform mixes them. The spectrum is overwritten.
void inverseRealTransform(double* spectrum, int order, const double* table, WorkerPool& pool)
{
    const int halfSize = 1 << (order - 1);
    pool.forRanges(halfSize / 2 + 1,
                   [&](int first, int end) { splitRange(spectrum, table, halfSize, true, 1.0, first, end); });
    complexTransform(spectrum, order, table, true, pool);
}

void forwardRealTransform(double* data, int order, const double* table, WorkerPool& pool)
{
    const int halfSize = 1 << (order - 1);
    complexTransform(data, order, table, false, pool);
    const double scale = std::ldexp(1.0, 1 - order);
    // The 2/N scaling is done as the split reads each value, which saves a separate pass.
    pool.forRanges(halfSize / 2 + 1,
                   [&](int first, int end) { splitRange(data, table, halfSize, false, scale, first, end); });
}

} // namespace velorin
