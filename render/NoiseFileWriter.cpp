/*
 * Writes a period over and over into a file behind a WAV header, and tells the length that file
 * will have. writeNoiseFileWith opens the output, writes the header, asks for the period, reserves
 * the length, lets SampleWriter put out one piece at a time, flushes after the last and commits.
 * FirstError is shared by those steps, so the outcome names the first call that failed. Leaving
 * before the commit is how a failed or cancelled write keeps the previous file. writeNoiseFile
 * supplies a ready header and period to the same path.
 */
#include "render/NoiseFileWriter.h"

#include "noise/SampleCoding.h"
#include "noise/WorkerPool.h"
#include "wave/FileIo.h"
#include "wave/SafeOutput.h"
#include "wave/WaveFormat.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <utility>

namespace velorin {

namespace {

// The disk takes large writes at its pace, while pieces of 32 KiB left the
// 10-minute file's writes at a third of it (31 ms against 12 ms).
constexpr std::int64_t writePieceBytes = 1 << 20;
// Progress is told at every period's end and at least once a MiB.
constexpr std::uint64_t progressStepBytes = 1u << 20;

// Keeps errno of the first file call that failed.
class FirstError {
public:
    // Hands `ok` back so that it can wrap a call inside a condition. It must follow the call at
    // once, while errno is still that call's; a failure that finds errno at 0 is kept as EIO, so
    // that error() does not read as success.
    bool noted(bool ok)
    {
        if (!ok && error_ == 0)
            error_ = errno != 0 ? errno : EIO;
        return ok;
    }
    int error() const { return error_; }

private:
    int error_ = 0;
};

// Keeps references to the period, the layout and the errors, which must outlive it.
class SampleWriter {
public:
    SampleWriter(int fd, const NoisePeriod& period, const FileLayout& layout, FirstError& errors,
                 StopAfterSignal stop)
        : fd_(fd), period_(period), layout_(layout), errors_(errors), stop_(std::move(stop)), pool_(1),
          frameBytes_(period.channels * bytesPerSample(period.format)),
          pieceFrames_(std::max<std::int64_t>(1, writePieceBytes / frameBytes_))
    {
    }

    // Writes the next piece; false once a write has failed.
    bool writePiece()
    {
        const std::int64_t inPeriod = written_ % period_.frames;
        const std::int64_t count =
            std::min({pieceFrames_, layout_.frames - written_, period_.frames - inPeriod});
        const std::vector<double> gains = fadeGains(layout_, period_.sampleRate, written_, count);
        bool ok;
        // Outside the fades the period's stored bytes go out as they are; frames a fade reaches
        // are encoded again with their gains.
        if (gains.empty()) {
            ok = put(period_.bytes.data() + inPeriod * frameBytes_, static_cast<std::size_t>(count * frameBytes_));
        } else {
            const std::vector<unsigned char> faded = encodeSamples(period_, inPeriod, count, pool_, gains.data());
            ok = put(faded.data(), faded.size());
        }
        // Counted even when the put failed, so done() means success only together with the
        // returned value.
        written_ += count;
        // RIFF chunks are padded to an even length: 1001 frames of 24-bit mono are 3003 bytes and
        // take one more.
        if (ok && done() && (layout_.frames * frameBytes_) % 2 != 0) {
            const unsigned char pad = 0;
            ok = put(&pad, 1);
        }
        return ok;
    }

    bool done() const { return written_ >= layout_.frames; }
    bool atPeriodEnd() const { return written_ % period_.frames == 0; }
    std::uint64_t bytesOut() const { return bytesOut_; }

private:
    bool put(const void* bytes, std::size_t size)
    {
        const bool ok = errors_.noted(writeFully(fd_, bytes, size, stop_) == static_cast<long long>(size));
        if (ok)
            bytesOut_ += size;
        return ok;
    }

    int fd_;
    const NoisePeriod& period_;
    const FileLayout& layout_;
    FirstError& errors_;
    StopAfterSignal stop_;
    WorkerPool pool_;
    // Declared before pieceFrames_, whose initialiser divides by it.
    std::int64_t frameBytes_;
    std::int64_t pieceFrames_;
    std::int64_t written_ = 0;
    std::uint64_t bytesOut_ = 0;
};

std::uint64_t dataBytesWithPad(const NoisePeriod& period, std::int64_t frames)
{
    const std::uint64_t data = waveDataBytes({period.sampleRate, period.channels, period.format},
                                             static_cast<std::uint64_t>(frames));
    return data + data % 2;
}

} // namespace

std::vector<double> fadeGains(const FileLayout& layout, int sampleRate, std::int64_t first, std::int64_t count)
{
    const auto fadeIn = static_cast<std::int64_t>(std::llround(layout.fadeInSeconds * sampleRate));
    const auto fadeOut = static_cast<std::int64_t>(std::llround(layout.fadeOutSeconds * sampleRate));
    const std::int64_t fadeOutStart = layout.frames - fadeOut;
    if (first >= fadeIn && first + count <= fadeOutStart)
        return {};
    // Over 4 frames this gives 0, 0.146, 0.5 and 0.854. The fade-out runs it backwards from the
    // last frame, so a faded file ends on 0 as it begins on 0; frames in both fades take the
    // product.
    const auto rise = [](std::int64_t t, std::int64_t length) {
        return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(t) / static_cast<double>(length));
    };
    std::vector<double> gains(static_cast<std::size_t>(count), 1.0);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t f = first + i;
        double& g = gains[static_cast<std::size_t>(i)];
        if (f < fadeIn)
            g *= rise(f, fadeIn);
        if (f >= fadeOutStart)
            g *= rise(layout.frames - 1 - f, fadeOut);
    }
    return gains;
}

WriteOutcome writeNoiseFileWith(const std::string& path, const HeaderWriter& writeHeader, std::uint64_t headerBytes,
                                const PeriodSource& makePeriod, const FileLayout& layout,
                                const WriteProgress& progress)
{
    FirstError errors;
    WriteOutcome outcome;
    const auto failed = [&] {
        outcome.result = writeFailed;
        outcome.error = errors.error();
        return outcome;
    };
    SafeOutput output(path);
    if (!output.isOpen()) {
        // The open failed earlier, so its error is put back into errno for noted() to find.
        errno = output.openError();
        errors.noted(false);
        return failed();
    }
    const int fd = output.fd();
    if (!errors.noted(writeHeader(fd)))
        return failed();
    outcome.bytesWritten = headerBytes;

    const NoisePeriod& period = makePeriod();
    const std::uint64_t total = headerBytes + dataBytesWithPad(period, layout.frames);
    // Outcomes other than noSpace let the writing go on without a reservation.
    if (output.isSeekable() && !errors.noted(reserveFileLength(fd, total) != Reservation::noSpace))
        return failed();
    const auto goOn = [&](std::uint64_t written) { return !progress || progress(written, total); };
    // A write that a signal cut short asks progress at once whether to go on.
    SampleWriter samples(fd, period, layout, errors, [&] { return !goOn(outcome.bytesWritten); });
    bool cancelled = !goOn(headerBytes);
    bool ok = true;
    std::uint64_t told = 0;
    while (ok && !cancelled && !samples.done()) {
        ok = samples.writePiece();
        // A write that ended with EINTR is reported as cancelled, not as failed.
        cancelled = !ok && errors.error() == EINTR;
        // The last share is told once the bytes are on the disk, so that a
        // stop asked for during the flush still keeps the previous file.
        if (ok && samples.done())
            ok = errors.noted(output.flush());
        outcome.bytesWritten = headerBytes + samples.bytesOut();
        if (ok && (samples.done() || samples.atPeriodEnd() || samples.bytesOut() - told >= progressStepBytes)) {
            told = samples.bytesOut();
            output.startWriteback();
            cancelled = !goOn(outcome.bytesWritten);
        }
    }
    if (cancelled) {
        outcome.result = writeCancelled;
        return outcome;
    }
    // The new file takes the name in commit(), so this comes after the flush and the last answer
    // from progress.
    return ok && errors.noted(output.commit()) ? outcome : failed();
}

WriteOutcome writeNoiseFile(const std::string& path, const NoisePeriod& period, const FileLayout& layout,
                            const WriteProgress& progress)
{
    const std::vector<unsigned char> header =
        waveHeaderBytes({period.sampleRate, period.channels, period.format}, static_cast<std::uint64_t>(layout.frames));
    const auto writeHeader = [&](int fd) { return writeFully(fd, header.data(), header.size()) == static_cast<long long>(header.size()); };
    // The return type is spelled out: deduced, it would be a copy, and the reference PeriodSource
    // returns would outlive it.
    return writeNoiseFileWith(path, writeHeader, header.size(), [&]() -> const NoisePeriod& { return period; }, layout,
                              progress);
}

FileLayout fileLayoutOf(const NoiseSettings& settings)
{
    return {fileFrames(settings), settings.fadeInSeconds, settings.fadeOutSeconds};
}

// The header is built in full just for its size. The sum must match the total that
// writeNoiseFileWith reserves, pad byte included.
std::uint64_t noiseFileLength(const NoiseSettings& settings)
{
    const WaveFormat format{settings.sampleRate, settings.channels, settings.format};
    const auto frames = static_cast<std::uint64_t>(fileFrames(settings));
    const std::uint64_t data = waveDataBytes(format, frames);
    return waveHeaderBytes(format, frames).size() + data + data % 2;
}

} // namespace velorin
