#include "noise/SampleCoding.h"

#include "noise/WorkerPool.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velorin {

namespace {

constexpr int sumPieces = 64;

// The period's format worked out once, so that the loops over every sample
// do no more than the arithmetic of one sample.
class Coder {
public:
    explicit Coder(const NoisePeriod& p)
        : p_(p), isFloat_(p.format == SampleFormat::float32), tpdf_(!p.dither.empty()),
          fullScale_(formatFullScale(p.format)), top_(largestCode(p.format)), width_(bytesPerSample(p.format))
    {
    }

    // The value before quantisation, in steps of the format (the float
    // itself for float).
    double steps(std::size_t i, double gain = 1.0) const
    {
        return isFloat_ ? p_.samples[i] * gain : p_.samples[i] * gain * fullScale_;
    }

    // The value before saturation: the PCM step it rounds to, or the float.
    double unsaturated(std::size_t i, double gain = 1.0) const
    {
        if (isFloat_)
            return steps(i, gain);
        return tpdf_ ? std::floor(steps(i, gain) + p_.dither[i] + 0.5) : std::trunc(steps(i, gain));
    }

    bool belowOneStep(std::size_t i) const { return !isFloat_ && std::abs(steps(i)) < 1.0; }

    double code(std::size_t i, double gain = 1.0) const { return std::clamp(unsaturated(i, gain), -fullScale_, top_); }

    // How far past the format's range, as a ratio above 1; 1 or less inside.
    double overshoot(std::size_t i) const
    {
        const double v = unsaturated(i);
        return v > 0.0 ? v / top_ : -v / fullScale_;
    }

    void encode(std::size_t i, double gain, unsigned char* out) const
    {
        const double c = code(i, gain);
        const std::uint32_t bits = isFloat_ ? std::bit_cast<std::uint32_t>(static_cast<float>(c))
                                            : static_cast<std::uint32_t>(static_cast<std::int32_t>(c));
        for (int b = 0; b < width_; ++b)
            out[b] = static_cast<unsigned char>((bits >> (8 * b)) & 0xFFu);
    }

private:
    const NoisePeriod& p_;
    bool isFloat_;
    bool tpdf_;
    double fullScale_;
    double top_;
    int width_;
};

long long bound(long long total, int piece) { return total * piece / sumPieces; }

} // namespace

std::vector<float> tpdfDither(RandomState start, std::size_t count, WorkerPool& pool)
{
    std::vector<float> d(count);
    pool.forRanges(static_cast<int>(count), [&](int first, int end) {
        RandomState state = randomStateAfter(start, 2 * static_cast<std::uint64_t>(first));
        for (int i = first; i < end; ++i) {
            const int a = randomField(nextRandom(state));
            const int b = randomField(nextRandom(state));
            d[static_cast<std::size_t>(i)] = static_cast<float>((a - b) * 0x1p-15);
        }
    });
    return d;
}

std::vector<double> quantisedValues(const NoisePeriod& p, WorkerPool& pool)
{
    std::vector<double> values(p.samples.size());
    quantiseFrames(p, 0, p.frames, values.data(), pool);
    return values;
}

void quantiseFrames(const NoisePeriod& p, std::int64_t first, std::int64_t count, double* out, WorkerPool& pool,
                    const double* gains)
{
    const Coder coder(p);
    const double step = 1.0 / formatFullScale(p.format);
    const auto start = static_cast<std::size_t>(first * p.channels);
    const int channels = p.channels;
    pool.forRanges(static_cast<int>(count * channels), [&](int from, int end) {
        for (int i = from; i < end; ++i)
            out[i] = coder.code(start + static_cast<std::size_t>(i), gains ? gains[i / channels] : 1.0) * step;
    });
}

void quantiseChannels(const NoisePeriod& p, std::int64_t first, std::int64_t count, const std::vector<double*>& out,
                      WorkerPool& pool, const double* gains)
{
    const Coder coder(p);
    const double step = 1.0 / formatFullScale(p.format);
    const auto channels = static_cast<std::size_t>(p.channels);
    pool.forRanges(static_cast<int>(count), [&](int from, int end) {
        for (int f = from; f < end; ++f)
            for (std::size_t ch = 0; ch < channels; ++ch)
                out[ch][f] = coder.code(static_cast<std::size_t>(first + f) * channels + ch, gains ? gains[f] : 1.0) * step;
    });
}

double CodeStatistics::sumOfSquares() const
{
    double sum = 0.0;
    for (const Channel& c : channels)
        sum += c.sumOfSquares;
    return sum;
}

double CodeStatistics::unsaturatedSumOfSquares() const
{
    double sum = 0.0;
    for (const Channel& c : channels)
        sum += c.unsaturatedSumOfSquares;
    return sum;
}

std::int64_t CodeStatistics::belowOneStep() const
{
    std::int64_t count = 0;
    for (const Channel& c : channels)
        count += c.belowOneStep;
    return count;
}

CodeStatistics codeStatistics(const NoisePeriod& p, WorkerPool& pool)
{
    const Coder coder(p);
    const auto channels = static_cast<std::size_t>(p.channels);
    // Fixed pieces of frames, added up in order, so that the sums come out
    // the same for any number of threads.
    std::vector<CodeStatistics> pieces(sumPieces);
    pool.forEach(sumPieces, [&](int piece) {
        CodeStatistics& part = pieces[static_cast<std::size_t>(piece)];
        part.channels.resize(channels);
        for (long long f = bound(p.frames, piece); f < bound(p.frames, piece + 1); ++f) {
            for (std::size_t ch = 0; ch < channels; ++ch) {
                const std::size_t i = static_cast<std::size_t>(f) * channels + ch;
                const double c = coder.code(i);
                const double unsaturated = coder.unsaturated(i);
                const double steps = coder.steps(i);
                CodeStatistics::Channel& sums = part.channels[ch];
                sums.sumOfSquares += c * c;
                sums.peak = std::max(sums.peak, std::abs(c));
                sums.unsaturatedSumOfSquares += unsaturated * unsaturated;
                sums.noiseSumOfSquares += steps * steps;
                sums.errorSumOfSquares += (c - steps) * (c - steps);
                sums.belowOneStep += coder.belowOneStep(i) ? 1 : 0;
                const double ratio = coder.overshoot(i);
                if (ratio > 1.0) {
                    ++part.clipping.samples;
                    part.clipping.excessDb = std::max(part.clipping.excessDb, 20.0 * std::log10(ratio));
                }
            }
        }
    });
    CodeStatistics all;
    all.channels.resize(channels);
    for (const CodeStatistics& part : pieces) {
        for (std::size_t ch = 0; ch < channels; ++ch) {
            CodeStatistics::Channel& sums = all.channels[ch];
            const CodeStatistics::Channel& piece = part.channels[ch];
            sums.sumOfSquares += piece.sumOfSquares;
            sums.peak = std::max(sums.peak, piece.peak);
            sums.unsaturatedSumOfSquares += piece.unsaturatedSumOfSquares;
            sums.noiseSumOfSquares += piece.noiseSumOfSquares;
            sums.errorSumOfSquares += piece.errorSumOfSquares;
            sums.belowOneStep += piece.belowOneStep;
        }
        all.clipping.samples += part.clipping.samples;
        all.clipping.excessDb = std::max(all.clipping.excessDb, part.clipping.excessDb);
    }
    return all;
}

std::vector<unsigned char> encodeSamples(const NoisePeriod& p, std::int64_t first, std::int64_t count,
                                         WorkerPool& pool, const double* gains)
{
    const Coder coder(p);
    const int width = bytesPerSample(p.format);
    const int channels = p.channels;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count * channels * width));
    pool.forRanges(static_cast<int>(count), [&](int from, int to) {
        for (int f = from; f < to; ++f) {
            const double gain = gains ? gains[f] : 1.0;
            for (int ch = 0; ch < channels; ++ch) {
                const auto i = static_cast<std::size_t>((first + f) * channels + ch);
                coder.encode(i, gain, bytes.data() + (static_cast<std::size_t>(f) * channels + ch) * width);
            }
        }
    });
    return bytes;
}

} // namespace velorin
