#include "noise/SampleCoding.h"

#include "noise/WorkerPool.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velorin {

namespace {

constexpr int sumPieces = 64;

// The period's format worked out once, so that the loops over every sample
// do no more than the arithmetic of one sample. It holds the period's
// buffers as pointers and the loops work on a copy of it: stores of bytes
// and sums may alias what a reference points to, and would make every
// sample load the format again.
class Coder {
public:
    explicit Coder(const NoisePeriod& p)
        : samples_(p.samples.data()), dither_(p.dither.empty() ? nullptr : p.dither.data()),
          isFloat_(p.format == SampleFormat::float32), fullScale_(formatFullScale(p.format)),
          top_(largestCode(p.format)), width_(bytesPerSample(p.format))
    {
    }

    struct Value {
        // Before quantisation, in steps of the format (the float itself
        // for float).
        double steps;
        // Before saturation: the PCM step it rounds to, or the float.
        double unsaturated;
        // What the file holds.
        double code;
    };

    Value quantise(std::size_t i, double gain = 1.0) const
    {
        const double steps = isFloat_ ? samples_[i] * gain : samples_[i] * gain * fullScale_;
        const double unsaturated = isFloat_ ? steps
                                   : dither_ ? std::floor(steps + dither_[i] + 0.5)
                                             : std::trunc(steps);
        return {steps, unsaturated, std::clamp(unsaturated, -fullScale_, top_)};
    }

    double code(std::size_t i, double gain = 1.0) const { return quantise(i, gain).code; }

    bool belowOneStep(const Value& v) const { return !isFloat_ && std::abs(v.steps) < 1.0; }

    // How far past the format's range, as a ratio above 1; 1 or less inside.
    double overshoot(const Value& v) const { return v.unsaturated > 0.0 ? v.unsaturated / top_ : -v.unsaturated / fullScale_; }

    void encode(std::size_t i, double gain, unsigned char* out) const
    {
        const double c = code(i, gain);
        const std::uint32_t bits = isFloat_ ? std::bit_cast<std::uint32_t>(static_cast<float>(c))
                                            : static_cast<std::uint32_t>(static_cast<std::int32_t>(c));
        for (int b = 0; b < width_; ++b)
            out[b] = static_cast<unsigned char>((bits >> (8 * b)) & 0xFFu);
    }

private:
    const double* samples_;
    const float* dither_;
    bool isFloat_;
    double fullScale_;
    double top_;
    int width_;
};

long long bound(long long total, int piece) { return total * piece / sumPieces; }

// The sums of frames [first, end), in frame order. Its arguments are
// values, so the sums it stores cannot alias the format it reads.
CodeStatistics framesStatistics(const Coder coder, std::size_t channels, long long first, long long end)
{
    CodeStatistics part;
    part.channels.resize(channels);
    for (long long f = first; f < end; ++f) {
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const Coder::Value v = coder.quantise(static_cast<std::size_t>(f) * channels + ch);
            CodeStatistics::Channel& sums = part.channels[ch];
            sums.sumOfSquares += v.code * v.code;
            sums.peak = std::max(sums.peak, std::abs(v.code));
            sums.unsaturatedSumOfSquares += v.unsaturated * v.unsaturated;
            sums.noiseSumOfSquares += v.steps * v.steps;
            sums.errorSumOfSquares += (v.code - v.steps) * (v.code - v.steps);
            sums.belowOneStep += coder.belowOneStep(v) ? 1 : 0;
            // Saturation changed it, so it lies past the range (a division
            // a sample is not free).
            if (v.code != v.unsaturated) {
                const double ratio = coder.overshoot(v);
                if (ratio > 1.0) {
                    ++part.clipping.samples;
                    part.clipping.excessDb = std::max(part.clipping.excessDb, 20.0 * std::log10(ratio));
                }
            }
        }
    }
    return part;
}

// Frames [from, to) of the period as bytes, frame `first` at the start of
// `out`; values again, since each byte stored may alias anything read
// through a reference.
void encodeFrames(const Coder coder, const double* gains, std::int64_t first, int channels, int width, int from,
                  int to, unsigned char* out)
{
    for (int f = from; f < to; ++f) {
        const double gain = gains ? gains[f] : 1.0;
        for (int ch = 0; ch < channels; ++ch) {
            const auto i = static_cast<std::size_t>((first + f) * channels + ch);
            coder.encode(i, gain, out + (static_cast<std::size_t>(f) * channels + ch) * width);
        }
    }
}

// Frames [first, first + count), channel c at out[c], at full scale 1.0;
// values again, since each value stored may alias anything read through a
// reference.
void channelValues(const Coder coder, double step, std::int64_t first, const double* gains, std::int64_t count,
                   double* const* out, std::size_t channels)
{
    for (std::int64_t f = 0; f < count; ++f) {
        const double gain = gains ? gains[f] : 1.0;
        for (std::size_t ch = 0; ch < channels; ++ch)
            out[ch][f] = coder.code(static_cast<std::size_t>(first + f) * channels + ch, gain) * step;
    }
}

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
    pool.forRanges(static_cast<int>(count * channels), [coder, step, start, channels, gains, out](int from, int end) {
        for (int i = from; i < end; ++i)
            out[i] = coder.code(start + static_cast<std::size_t>(i), gains ? gains[i / channels] : 1.0) * step;
    });
}

void quantiseChannels(const NoisePeriod& p, std::int64_t first, std::int64_t count, const std::vector<double*>& out,
                      const double* gains)
{
    channelValues(Coder(p), 1.0 / formatFullScale(p.format), first, gains, count, out.data(), out.size());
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
        pieces[static_cast<std::size_t>(piece)] =
            framesStatistics(coder, channels, bound(p.frames, piece), bound(p.frames, piece + 1));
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
        encodeFrames(coder, gains, first, channels, width, from, to, bytes.data());
    });
    return bytes;
}

} // namespace velorin
