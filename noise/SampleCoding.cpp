#include "noise/SampleCoding.h"

#include "noise/WorkerPool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace velorin {

namespace {

constexpr int sumPieces = 64;

double ditherAt(const NoisePeriod& p, std::size_t i) { return p.dither.empty() ? 0.0 : p.dither[i]; }
Dither ditherOf(const NoisePeriod& p) { return p.dither.empty() ? Dither::none : Dither::tpdf; }

double inSteps(const NoisePeriod& p, std::size_t i, double gain = 1.0)
{
    return p.samples[i] * gain * formatFullScale(p.format);
}

// The value before saturation, for the clipping count.
double unsaturated(double steps, double dither, Dither how)
{
    return how == Dither::tpdf ? std::floor(steps + dither + 0.5) : std::trunc(steps);
}

void storeLittleEndian(unsigned char* out, std::uint32_t v, int bytes)
{
    for (int b = 0; b < bytes; ++b)
        out[b] = static_cast<unsigned char>((v >> (8 * b)) & 0xFFu);
}

void encodeOne(const NoisePeriod& p, std::size_t i, double gain, unsigned char* out)
{
    if (p.format == SampleFormat::float32) {
        const auto value = static_cast<float>(std::clamp(p.samples[i] * gain, -1.0, 1.0));
        storeLittleEndian(out, std::bit_cast<std::uint32_t>(value), 4);
        return;
    }
    const std::int64_t code = quantiseSteps(inSteps(p, i, gain), ditherAt(p, i), p.format, ditherOf(p));
    storeLittleEndian(out, static_cast<std::uint32_t>(code), bytesPerSample(p.format));
}

long long bound(long long total, int piece) { return total * piece / sumPieces; }

} // namespace

double formatFullScale(SampleFormat format)
{
    return format == SampleFormat::float32 ? 1.0 : std::ldexp(1.0, bitsPerSample(format) - 1);
}

double largestCode(SampleFormat format)
{
    return format == SampleFormat::float32 ? 1.0 : formatFullScale(format) - 1.0;
}

std::int64_t quantiseSteps(double steps, double dither, SampleFormat format, Dither how)
{
    const double v = unsaturated(steps, dither, how);
    const double top = largestCode(format);
    const double bottom = -formatFullScale(format);
    if (v >= top)
        return static_cast<std::int64_t>(top);
    if (v <= bottom)
        return static_cast<std::int64_t>(bottom);
    return static_cast<std::int64_t>(v);
}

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

double quantisedCode(const NoisePeriod& p, std::size_t i)
{
    if (p.format == SampleFormat::float32)
        return std::clamp(p.samples[i], -1.0, 1.0);
    return static_cast<double>(quantiseSteps(inSteps(p, i), ditherAt(p, i), p.format, ditherOf(p)));
}

std::vector<double> quantisedValues(const NoisePeriod& p, WorkerPool& pool)
{
    std::vector<double> values(p.samples.size());
    const double step = 1.0 / formatFullScale(p.format);
    pool.forRanges(static_cast<int>(values.size()), [&](int first, int end) {
        for (int i = first; i < end; ++i)
            values[static_cast<std::size_t>(i)] = quantisedCode(p, static_cast<std::size_t>(i)) * step;
    });
    return values;
}

double sumOfSquaredCodes(const NoisePeriod& p, WorkerPool& pool)
{
    const auto total = static_cast<long long>(p.samples.size());
    std::vector<double> partial(sumPieces, 0.0);
    pool.forEach(sumPieces, [&](int piece) {
        double sum = 0.0;
        for (long long i = bound(total, piece); i < bound(total, piece + 1); ++i) {
            const double code = quantisedCode(p, static_cast<std::size_t>(i));
            sum += code * code;
        }
        partial[static_cast<std::size_t>(piece)] = sum;
    });
    double sum = 0.0;
    for (const double s : partial)
        sum += s;
    return sum;
}

Clipping findClipping(const NoisePeriod& p, WorkerPool& pool)
{
    const auto total = static_cast<long long>(p.samples.size());
    std::vector<Clipping> partial(sumPieces);
    const double top = largestCode(p.format);
    const double bottom = formatFullScale(p.format);
    pool.forEach(sumPieces, [&](int piece) {
        Clipping& c = partial[static_cast<std::size_t>(piece)];
        for (long long i = bound(total, piece); i < bound(total, piece + 1); ++i) {
            const auto u = static_cast<std::size_t>(i);
            const double v = p.format == SampleFormat::float32 ? p.samples[u]
                                                               : unsaturated(inSteps(p, u), ditherAt(p, u), ditherOf(p));
            const double ratio = v > 0.0 ? v / top : -v / bottom;
            if (ratio > 1.0) {
                ++c.samples;
                c.excessDb = std::max(c.excessDb, 20.0 * std::log10(ratio));
            }
        }
    });
    Clipping all;
    for (const Clipping& c : partial) {
        all.samples += c.samples;
        all.excessDb = std::max(all.excessDb, c.excessDb);
    }
    return all;
}

std::vector<unsigned char> encodeSamples(const NoisePeriod& p, std::int64_t first, std::int64_t count,
                                         WorkerPool& pool, const double* gains)
{
    const int width = bytesPerSample(p.format);
    const int channels = p.channels;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count * channels * width));
    pool.forRanges(static_cast<int>(count), [&](int from, int to) {
        for (int f = from; to > f; ++f) {
            const double gain = gains ? gains[f] : 1.0;
            for (int ch = 0; ch < channels; ++ch) {
                const auto i = static_cast<std::size_t>((first + f) * channels + ch);
                encodeOne(p, i, gain, bytes.data() + (static_cast<std::size_t>(f) * channels + ch) * width);
            }
        }
    });
    return bytes;
}

} // namespace velorin
