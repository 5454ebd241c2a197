/*
 * Turns a WAV file on an open descriptor into measurements or into plain samples as doubles. Both
 * ways begin alike: the header is read, layoutProblem refuses what cannot be taken, and
 * presentFramesOf counts the whole frames that are there. To measure, analyseWaveFile asks the
 * Analyser for room, lets a pool of threads read and decode straight into it, reports the frames
 * added, and repeats until no room is offered. To hand out samples, openWaveSampleFile keeps the
 * descriptor and layout, and readInterleaved fetches frames for readChannelFrames and
 * readWaveSamples. Failures travel back as a text, with the system's error number where the result
 * has a place for it.
 */
#include "analysis/WaveAnalysis.h"

#include "analysis/PcmDecoding.h"

#include "noise/UsableCpus.h"
#include "noise/WorkerPool.h"
#include "wave/FileIo.h"
#include "wave/WaveFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace velorin {

namespace {

// Samples one thread reads and decodes at a time: few enough to stay in its cache.
constexpr std::size_t chunkSamples = std::size_t{1} << 13;

// Float samples beyond this are taken for a broken file: their powers would
// leave the range of doubles.
constexpr double largestFloatSample = 65536.0;

// The loop runs to the end even after a bad sample, so out is always filled and the verdict covers
// the whole stretch.
template <typename Float>
bool decodeFloat(const unsigned char* bytes, std::size_t samples, double* out)
{
    bool usable = true;
    for (std::size_t i = 0; i < samples; ++i) {
        Float value;
        // The bytes need not be aligned for Float, so the value is copied out rather than read
        // through a cast pointer.
        std::memcpy(&value, bytes + i * sizeof(Float), sizeof(Float));
        out[i] = static_cast<double>(value);
        // Written as "within the limit" because every comparison with a NaN is false: NaN and
        // infinity both make the stretch unusable, which a test for "beyond the limit" would miss
        // for NaN.
        usable = usable && std::abs(out[i]) <= largestFloatSample;
    }
    return usable;
}

// Samples of `layout` as doubles with full scale 1.0; false when a float
// sample is not a number or far beyond full scale. Files are little-endian,
// as are the machines the program runs on.
bool decode(const unsigned char* bytes, std::size_t samples, const SampleLayout& layout, double* out)
{
    static_assert(std::endian::native == std::endian::little, "samples are copied as they lie");
    // A float width other than 4 bytes is read as 8, which holds because layoutProblem lets
    // through no other float widths.
    if (layout.encoding == SampleEncoding::ieeeFloat)
        return layout.bytesPerSample == 4 ? decodeFloat<float>(bytes, samples, out)
                                          : decodeFloat<double>(bytes, samples, out);
    decodePcm(bytes, samples, layout.bytesPerSample, out);
    return true;
}

// Where a file's samples lie.
struct SampleSource {
    int fd = -1;
    // Of the first sample read.
    std::uint64_t offset = 0;
    SampleLayout layout;
};

enum class ReadProblem { none, readFailed, fileEnded, unusableFloat };

// errorNumber is filled in for readFailed alone; the other problems leave it 0.
struct StretchRead {
    ReadProblem problem = ReadProblem::none;
    int errorNumber = 0;
};

// Samples [first, first + count) of the source, decoded into `out`.
StretchRead readStretch(const SampleSource& source, std::size_t first, std::size_t count, double* out)
{
    const auto width = static_cast<std::size_t>(source.layout.bytesPerSample);
    // One buffer serves all rounds of the loop: at 3 bytes a sample and a full chunk of 8192
    // samples it takes 24576 bytes.
    std::vector<unsigned char> bytes(std::min(count, chunkSamples) * width);
    for (std::size_t done = 0; done < count;) {
        const std::size_t samples = std::min(chunkSamples, count - done);
        // The position is worked out afresh from first and done for each call, so stretches read
        // by different threads share no running position here.
        const long long got = readFullyAt(source.fd, source.offset + (first + done) * width, bytes.data(), samples * width);
        if (got < 0)
            return {ReadProblem::readFailed, errno};
        // Must come after the test for a negative result, which as an unsigned size would look
        // like a very long read.
        if (static_cast<std::size_t>(got) < samples * width)
            return {ReadProblem::fileEnded};
        if (!decode(bytes.data(), samples, source.layout, out + done))
            return {ReadProblem::unusableFloat};
        done += samples;
    }
    return {};
}

// Every thread reads and decodes a stretch of its own, so that neither
// waits for one thread; the problem found first in the file is the one told.
StretchRead readOnEveryThread(WorkerPool& pool, const SampleSource& source, std::size_t first, std::size_t count,
                              double* out)
{
    // One stretch per started chunk, but at most four per thread. With 4 threads, 100000 samples
    // make 13 stretches; a million would make 123 and are held to 16, each then read in several
    // chunks.
    const auto stretches = static_cast<int>(
        std::min((count + chunkSamples - 1) / chunkSamples, static_cast<std::size_t>(4 * pool.threadCount())));
    std::vector<StretchRead> reads(static_cast<std::size_t>(stretches));
    // Multiplying before dividing leaves no gap or overlap: 20000 samples in 3 stretches are cut
    // at 0, 6666, 13333 and 20000.
    const auto bound = [&](int k) { return count * static_cast<std::size_t>(k) / static_cast<std::size_t>(stretches); };
    // Each task writes its own element of reads and its own part of out, so they need no lock.
    pool.forEach(stretches, [&](int k) {
        reads[static_cast<std::size_t>(k)] = readStretch(source, first + bound(k), bound(k + 1) - bound(k), out + bound(k));
    });
    // reads is in file order, not in order of completion, so the first failure found here is the
    // earliest stretch's whichever thread ended first.
    const auto failed = std::find_if(reads.begin(), reads.end(), [](const StretchRead& r) { return r.problem != ReadProblem::none; });
    return failed == reads.end() ? StretchRead{} : *failed;
}

FileAnalysis refused(std::string problem, int errorNumber = 0) { return {std::nullopt, std::move(problem), errorNumber}; }

// To be called with a real problem: none would fall into the default case and be told as an
// unusable float.
FileAnalysis refusedFor(const StretchRead& read)
{
    switch (read.problem) {
    case ReadProblem::readFailed:
        return refused("cannot read the samples", read.errorNumber);
    case ReadProblem::fileEnded:
        return refused("the file ended before its samples did");
    default:
        return refused("a float sample is not a number or lies far beyond full scale");
    }
}

// The bits are those of the bytes a sample occupies, so 3 bytes give "24-bit PCM" whatever the
// header's bitsPerSample says.
std::string formatText(const WaveFileInfo& info, const SampleLayout& layout)
{
    return std::string(formIdentifier(info.form)) + " WAVE, " + std::to_string(8 * layout.bytesPerSample) + "-bit " +
           (layout.encoding == SampleEncoding::ieeeFloat ? "float" : "PCM");
}

// For PCM the largest positive value, one step short of 1.0: 16 bits have 32768 steps, which gives
// 32767/32768, about 0.99997.
double fullScaleOf(const SampleLayout& layout)
{
    if (layout.encoding == SampleEncoding::ieeeFloat)
        return 1.0;
    const double steps = std::ldexp(1.0, 8 * layout.bytesPerSample - 1);
    return (steps - 1.0) / steps;
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Returns nothing when the file can be taken. The order matters: layout may be empty until the
// check of supported has passed, and the lines after it use layout freely.
std::optional<std::string> layoutProblem(const WaveFileInfo& info, const std::optional<SampleLayout>& layout)
{
    if (info.channels == 0)
        return std::string("the format chunk gives 0 channels");
    // Rounded up to whole bytes: 12 bits need 2, 20 bits need 3.
    const unsigned sampleBytes = (info.bitsPerSample + 7u) / 8u;
    // Asked only when no layout was found, to give a more exact reason than the general refusal
    // below: 24-bit stereo needs 6 bytes a block, so a block align of 8 is told here.
    if (!layout && sampleBytes > 0 && info.blockAlign != sampleBytes * info.channels)
        return "the block align of " + std::to_string(info.blockAlign) + " bytes does not hold " +
               std::to_string(info.channels) + " channel" + (info.channels == 1 ? "" : "s") + " of " +
               std::to_string(info.bitsPerSample) + "-bit samples (" + std::to_string(sampleBytes * info.channels) +
               " bytes)";
    const bool supported = layout && (layout->encoding == SampleEncoding::pcm ||
                                      (layout->encoding == SampleEncoding::ieeeFloat &&
                                       (layout->bytesPerSample == 4 || layout->bytesPerSample == 8)));
    if (!supported)
        return "only PCM of 8 to 32 bits and float of 32 or 64 bits can be measured, not " + formatName(info) + " of " +
               std::to_string(info.bitsPerSample) + " bits";
    if (layout->channels > mostAnalysedChannels)
        return std::to_string(layout->channels) + " channels: at most " + std::to_string(mostAnalysedChannels) +
               " can be measured";
    if (info.sampleRate < fewestAnalysedSampleRate || info.sampleRate > mostAnalysedSampleRate)
        return "a sample rate of " + std::to_string(info.sampleRate) + " Hz: it must be from " +
               std::to_string(fewestAnalysedSampleRate) + " to " + std::to_string(mostAnalysedSampleRate) + " Hz";
    // The limits above keep this product at 3072000 or less, so it cannot overflow. Eight channels
    // at 96000 Hz just pass with 768000; eight at 192000 Hz do not.
    if (info.sampleRate * static_cast<unsigned>(layout->channels) > mostAnalysedSamplesPerSecond)
        return std::to_string(layout->channels) + " channels at " + std::to_string(info.sampleRate) +
               " Hz: at most " + std::to_string(mostAnalysedSamplesPerSecond) + " samples a second can be measured";
    return std::nullopt;
}

// The nearest frame, held to 0 … frames: 0.5 s at 44100 Hz is frame 22050. The limits are compared
// as doubles before the cast, since a time far past the end might not fit an integer.
std::int64_t frameAt(double seconds, unsigned sampleRate, std::int64_t frames)
{
    const double frame = std::round(seconds * sampleRate);
    return frame <= 0.0 ? 0 : frame >= static_cast<double>(frames) ? frames : static_cast<std::int64_t>(frame);
}

std::uint32_t speakerMaskOf(const WaveFileInfo& info) { return info.extensible ? info.extensible->channelMask : 0; }

// Whole frames only: 1000 bytes announced with 398 missing leave 602, which at 4 bytes a frame are
// 150 frames, the last 2 bytes dropped. Divides by blockAlign, so both callers come here after
// layoutProblem has passed.
std::int64_t presentFramesOf(const WaveFileInfo& info)
{
    return static_cast<std::int64_t>((info.dataSize - info.missingDataBytes) / info.blockAlign);
}

} // namespace

// The empty range means the whole file, and 0 threads as many as there are usable CPUs. A loudness
// that is not a number is the sign that there is none, and the analysis's own note then tells why.
FileLoudness waveFileLoudness(int fd, const CancelCheck& cancel)
{
    const FileAnalysis result = analyseWaveFile(fd, {}, 0, cancel);
    if (!result.analysis)
        return {std::nullopt, result.problem};
    const Analysis& analysis = *result.analysis;
    if (std::isnan(analysis.loudnessLufs))
        return {std::nullopt, analysis.loudnessNote};
    return {LoudnessFigures{analysis.loudnessLufs, analysis.loudnessRangeLu}, {}};
}

FileAnalysis analyseWaveFile(int fd, const AnalysisRange& range, int threads, const CancelCheck& cancel,
                             std::size_t repeatMemory)
{
    const WaveFileRead read = readWaveFile(fd);
    if (!read.info)
        return refused(read.problem, read.errorNumber);
    const WaveFileInfo& info = *read.info;
    const std::optional<SampleLayout> layout = sampleLayout(info);
    if (const auto problem = layoutProblem(info, layout))
        return refused(*problem);

    const std::uint64_t blockAlign = info.blockAlign;
    const std::int64_t presentFrames = presentFramesOf(info);
    const std::int64_t first = frameAt(range.fromSeconds, info.sampleRate, presentFrames);
    const std::int64_t end = range.toSeconds ? frameAt(*range.toSeconds, info.sampleRate, presentFrames) : presentFrames;
    // Checked before the range, because with no frames first and end are both 0 and the message
    // about times would hide the real reason.
    if (presentFrames == 0)
        return refused(info.dataSize == 0 ? "the data chunk holds no samples"
                                          : "the file ends before the first sample of its data chunk");
    // Also catches times that round to the same frame: 0.1 s and 0.10001 s at 8000 Hz are both
    // frame 800.
    if (end <= first)
        return refused("no samples between the times asked for: the file holds " +
                       secondsText(static_cast<double>(presentFrames) / info.sampleRate));

    AnalysisInput input;
    input.sampleRate = static_cast<int>(info.sampleRate);
    input.channels = layout->channels;
    input.frames = end - first;
    input.format = formatText(info, *layout);
    input.fullScale = fullScaleOf(*layout);
    input.threads = threads;
    input.speakerMask = speakerMaskOf(info);
    input.cancel = cancel;
    input.repeatMemory = repeatMemory;
    auto analyser = std::make_unique<Analyser>(input);

    WorkerPool pool(threads > 0 ? threads : usableCpuCount(), cancel);
    // The offset already includes the start of the range, so sample below counts from there: with
    // data at byte 44 and 4-byte frames, a range from frame 1000 starts at byte 4044.
    const SampleSource source{fd, info.dataOffset + static_cast<std::uint64_t>(first) * blockAlign, *layout};
    const auto channels = static_cast<std::size_t>(layout->channels);
    // sample counts interleaved samples, not frames, as readOnEveryThread expects; the analyser is
    // told frames, so its room has to hold a whole number of them.
    for (std::size_t sample = 0;;) {
        throwIfCancelled(cancel);
        const std::span<double> room = analyser->room(end - first);
        if (room.empty())
            break;
        // The samples are decoded into the analyser's own room and announced by added only once
        // all are there. A problem ends the whole analysis, with no figures for the part already
        // read.
        if (const StretchRead read = readOnEveryThread(pool, source, sample, room.size(), room.data());
            read.problem != ReadProblem::none)
            return refusedFor(read);
        analyser->added(static_cast<std::int64_t>(room.size() / channels));
        sample += room.size();
    }
    // The missing bytes are the whole file's, even when the measured range ends before the cut.
    return {analyser->finish(), {}, 0, info.missingDataBytes};
}

// Takes every channels-th value from index on: index 1 of a stereo file picks 1, 3, 5 and so on.
// index must lie in 0 … channels - 1, and channels must not be 0, since frames() divides by it.
std::vector<double> WaveSamples::channel(int index) const
{
    std::vector<double> values(static_cast<std::size_t>(frames()));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(index)];
    return values;
}

// Applies the same layoutProblem as analyseWaveFile, so both take the same formats. It decodes no
// samples, so an unusable float shows up only when its frames are read. The descriptor is stored,
// not closed.
WaveSampleFileOpen openWaveSampleFile(int fd)
{
    const WaveFileRead read = readWaveFile(fd);
    if (!read.info)
        return {std::nullopt, read.problem, read.errorNumber};
    const WaveFileInfo& info = *read.info;
    const std::optional<SampleLayout> layout = sampleLayout(info);
    if (const std::optional<std::string> problem = layoutProblem(info, layout))
        return {std::nullopt, *problem};
    const std::int64_t frames = presentFramesOf(info);
    if (frames == 0)
        return {std::nullopt, "the file holds no samples"};
    return {WaveSampleFile{fd, static_cast<int>(info.sampleRate), layout->channels, frames, info.missingDataBytes,
                           info.dataOffset, *layout},
            {}};
}

namespace {

// An empty problem means the frames were read.
struct FramesRead {
    std::string problem;
    int errorNumber = 0;
};

// `count` frames from `first` on, every channel, interleaved into `out`.
FramesRead readInterleaved(const WaveSampleFile& file, std::int64_t first, std::size_t count, double* out)
{
    const auto channels = static_cast<std::size_t>(file.channels);
    const std::size_t frameBytes = channels * static_cast<std::size_t>(file.layout.bytesPerSample);
    // Holds the whole request at once, so callers limit count: readChannelFrames by its pieces,
    // readWaveSamples by mostSamplesRead.
    std::vector<unsigned char> bytes(count * frameBytes);
    const long long got =
        readFullyAt(file.fd, file.dataOffset + static_cast<std::uint64_t>(first) * frameBytes, bytes.data(), bytes.size());
    if (got < 0)
        return {std::strerror(errno), errno};
    if (static_cast<std::size_t>(got) < bytes.size())
        return {"the file ended while its samples were read"};
    if (!decode(bytes.data(), count * channels, file.layout, out))
        return {"a float sample is not a number or far beyond full scale"};
    return {};
}

} // namespace

// The caller keeps channel and the frames asked for within the file's. When a later piece fails,
// out already holds the pieces before it.
std::string readChannelFrames(const WaveSampleFile& file, int channel, std::int64_t first, std::span<double> out)
{
    const auto channels = static_cast<std::size_t>(file.channels);
    // Frames whose samples of all channels fit one chunk: 1365 for 6 channels, 1024 for 8. The
    // least of 1 keeps the loop moving.
    const std::size_t piece = std::max<std::size_t>(1, chunkSamples / channels);
    std::vector<double> samples(std::min(out.size(), piece) * channels);
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t frames = std::min(piece, out.size() - done);
        // Every channel is decoded before one is picked, so an unusable float in another channel
        // fails the read too.
        if (const FramesRead read = readInterleaved(file, first + static_cast<std::int64_t>(done), frames, samples.data());
            !read.problem.empty())
            return read.problem;
        for (std::size_t i = 0; i < frames; ++i)
            out[done + i] = samples[i * channels + static_cast<std::size_t>(channel)];
        done += frames;
    }
    return {};
}

WaveSamplesRead readWaveSamples(int fd)
{
    const WaveSampleFileOpen opened = openWaveSampleFile(fd);
    if (!opened.file)
        return {std::nullopt, opened.problem, opened.errorNumber};
    const WaveSampleFile& file = *opened.file;
    // Tested before the memory is taken. Exactly 67108864 samples still pass, which in stereo is
    // 33554432 frames.
    if (file.frames * file.channels > mostSamplesRead)
        return {std::nullopt, "the file holds more than " + std::to_string(mostSamplesRead) + " samples"};
    WaveSamples samples{std::vector<double>(static_cast<std::size_t>(file.frames * file.channels)), file.sampleRate,
                        file.channels};
    if (const FramesRead read = readInterleaved(file, 0, static_cast<std::size_t>(file.frames), samples.interleaved.data());
        !read.problem.empty())
        return {std::nullopt, read.problem, read.errorNumber};
    // Moved, so that up to 512 MiB of samples are not copied into the result.
    return {std::move(samples), {}};
}

} // namespace velorin
