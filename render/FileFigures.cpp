/*
 * Measures a noise file without reading one: the frames are made again from the period, with the
 * fade gains and the period wrapping that the writer uses. forEachRun cuts a range of file frames
 * into runs inside one period, and the two readers turn those runs into interleaved or per-channel
 * samples. measureNoiseFile sums squares and peaks in fixed pieces on a worker pool, joins them in
 * order, then hands a per-channel reader to the loudness measurement.
 */
#include "render/FileFigures.h"

#include "noise/Loudness.h"
#include "noise/SampleCoding.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>

namespace velorin {

namespace {

// The unit of work for one pool task. It is fixed rather than derived from the thread count,
// because the split decides the order of the floating-point sums.
constexpr std::int64_t pieceFrames = 1 << 16;
// Frames of a piece read at a time: every thread holds one such stretch,
// which must stay small beside the period.
constexpr std::int64_t readFrames = 1 << 12;

struct Sums {
    std::vector<double> squares;
    std::vector<double> peaks;
};

// `values` starts at channel 0 of a frame, so the index modulo the channel count is the channel.
// `count` is in samples, not frames, and keeps out what an earlier, longer read left in the
// buffer.
void addTo(Sums& sums, const std::vector<double>& values, std::size_t count)
{
    const std::size_t channels = sums.squares.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t ch = i % channels;
        sums.squares[ch] += values[i] * values[i];
        sums.peaks[ch] = std::max(sums.peaks[ch], std::abs(values[i]));
    }
}

// The RMS is referred to a sine: a full-scale sine has RMS 0.7071, which times √2 is 1 and gives 0
// dB, with a crest factor of 3.01 dB. A silent channel gives minus infinity for both levels and
// NaN for the crest factor.
ChannelFigures figuresOf(double sumOfSquares, double peak, std::int64_t frames)
{
    const double rms = std::sqrt(sumOfSquares / static_cast<double>(frames));
    const auto db = [](double ratio) { return 20.0 * std::log10(ratio); };
    return {db(rms * std::sqrt(2.0)), db(peak), db(peak / rms), {}, {}};
}

// Frames [first, first + count) of the file in runs that each stay inside
// one period, with the fades' gains of their frames (none without fades).
template <typename Run>
void forEachRun(const NoisePeriod& period, const FileLayout& layout, std::int64_t first, std::int64_t count, Run run)
{
    // With a period of 524288 frames, first 524000 and count 1000 give a run of 288 frames up to
    // the period's end and one of 712 from its start.
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t at = first + done;
        const std::int64_t inPeriod = at % period.frames;
        const std::int64_t length = std::min(count - done, period.frames - inPeriod);
        // Fades belong to the file, so the gains go by the file frame `at`, not by the place in
        // the period.
        const std::vector<double> gains = fadeGains(layout, period.sampleRate, at, length);
        run(done, inPeriod, length, gains.empty() ? nullptr : gains.data());
        done += length;
    }
}

// readNoiseFileFrames, each channel apart.
void readNoiseFileChannels(const NoisePeriod& period, const FileLayout& layout, std::int64_t first, std::int64_t count,
                           const std::vector<double*>& out)
{
    forEachRun(period, layout, first, count, [&](std::int64_t done, std::int64_t inPeriod, std::int64_t length, const double* gains) {
        std::vector<double*> from;
        for (double* channel : out)
            from.push_back(channel + done);
        quantiseChannels(period, inPeriod, length, from, gains);
    });
}

} // namespace

void readNoiseFileFrames(const NoisePeriod& period, const FileLayout& layout, std::int64_t first, std::int64_t count,
                         double* out)
{
    // One thread, since measureNoiseFile calls this from inside pool tasks that already share out
    // the work.
    WorkerPool calling(1);
    forEachRun(period, layout, first, count, [&](std::int64_t done, std::int64_t inPeriod, std::int64_t length, const double* gains) {
        quantiseFrames(period, inPeriod, length, out + done * period.channels, calling, gains);
    });
}

FileFigures measureNoiseFile(const NoisePeriod& period, const FileLayout& layout, const CancelCheck& cancel)
{
    const auto channels = static_cast<std::size_t>(period.channels);
    const auto pieces = static_cast<int>((layout.frames + pieceFrames - 1) / pieceFrames);
    // Summed piece by piece in order, so the figures do not depend on the
    // number of threads.
    std::vector<Sums> parts(static_cast<std::size_t>(pieces));
    WorkerPool pool(WorkerPool::suitableThreadCount(layout.frames * period.channels), cancel);
    pool.forEach(pieces, [&](int piece) {
        const std::int64_t first = piece * pieceFrames;
        const std::int64_t end = std::min(first + pieceFrames, layout.frames);
        // A task touches its own element alone, so the parts need no lock.
        Sums& sums = parts[static_cast<std::size_t>(piece)];
        sums = {std::vector<double>(channels), std::vector<double>(channels)};
        std::vector<double> values(static_cast<std::size_t>(readFrames) * channels);
        for (std::int64_t at = first; at < end; at += readFrames) {
            const std::int64_t count = std::min(readFrames, end - at);
            readNoiseFileFrames(period, layout, at, count, values.data());
            addTo(sums, values, static_cast<std::size_t>(count) * channels);
        }
    });
    FileFigures figures;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        double squares = 0.0, peak = 0.0;
        for (const Sums& part : parts) {
            squares += part.squares[ch];
            peak = std::max(peak, part.peaks[ch]);
        }
        figures.channels.push_back(figuresOf(squares, peak, layout.frames));
    }
    const ChannelReader read = [&](std::int64_t first, std::int64_t count, const std::vector<double*>& out) {
        readNoiseFileChannels(period, layout, first, count, out);
    };
    figures.loudnessLufs = integratedLoudnessOf(period.channels, period.sampleRate, layout.frames, read,
                                                loudnessSegmentsFor(period.channels, period.sampleRate, layout.frames),
                                                cancel);
    return figures;
}

} // namespace velorin
