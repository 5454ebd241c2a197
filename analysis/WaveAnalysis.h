#pragma once

#include "analysis/Analysis.h"
#include "wave/WaveFile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velorin {

// The stretch of a file to measure, in seconds from its start.
struct AnalysisRange {
    double fromSeconds = 0.0;
    std::optional<double> toSeconds;
};

// Files the analyser takes: PCM of 8 to 32 bits and float of 32 or 64, one
// sample per channel in each block, within these limits so that its memory
// stays below 64 MiB (the loudness meter keeps 3 s of every channel).
inline constexpr int mostAnalysedChannels = 8;
inline constexpr unsigned fewestAnalysedSampleRate = 1000;
inline constexpr unsigned mostAnalysedSampleRate = 384000;
inline constexpr unsigned mostAnalysedSamplesPerSecond = 8 * 96000;

struct FileAnalysis {
    std::optional<Analysis> analysis;
    // Why the file was not measured.
    std::string problem;
    // The system's error number when a read failed, else 0.
    int errorNumber = 0;
    // The data chunk's bytes beyond the end of the file, when it is cut short.
    std::uint64_t missingBytes = 0;
};

// Reads the WAV file on fd in pieces and measures the frames from
// range.fromSeconds to range.toSeconds (or the end); a data chunk cut short
// is measured as far as it goes. Throws Cancelled when `cancel` asks to
// stop, which it asks between pieces of a few milliseconds' work. The
// pieces kept from a repeating file take at most repeatMemory bytes.
FileAnalysis analyseWaveFile(int fd, const AnalysisRange& range, int threads = 0, const CancelCheck& cancel = {},
                             std::size_t repeatMemory = defaultRepeatMemory);

// The whole file's loudness and loudness range as analyseWaveFile measures
// them (it measures everything), or why there are none: a file it does not
// take, or one where BS.1770 gives none.
struct FileLoudness {
    std::optional<LoudnessFigures> figures;
    std::string whyNone;
};
FileLoudness waveFileLoudness(int fd, const CancelCheck& cancel = {});

// Every sample of a file, interleaved, in memory.
struct WaveSamples {
    // Interleaved, at full scale 1.0.
    std::vector<double> interleaved;
    int sampleRate = 0;
    int channels = 0;

    std::int64_t frames() const { return static_cast<std::int64_t>(interleaved.size()) / channels; }
    std::vector<double> channel(int index) const;
};

// A file the analyser takes, open to read its samples a stretch at a time,
// so that a file longer than memory holds is read in pieces.
struct WaveSampleFile {
    int fd = -1;
    int sampleRate = 0;
    int channels = 0;
    // The frames the file holds, up to where a data chunk cut short ends.
    std::int64_t frames = 0;
    // The data chunk's bytes beyond the end of the file, when it is cut short.
    std::uint64_t missingBytes = 0;
    std::uint64_t dataOffset = 0;
    SampleLayout layout{};
};

struct WaveSampleFileOpen {
    std::optional<WaveSampleFile> file;
    std::string problem;
    int errorNumber = 0;
};

// Reads the header of the file on fd, which must stay open while its
// samples are read.
WaveSampleFileOpen openWaveSampleFile(int fd);

// Frames [first, first + out.size()) of one channel (from 0), at full
// scale 1.0; why not, when they cannot be read, else an empty text.
std::string readChannelFrames(const WaveSampleFile& file, int channel, std::int64_t first, std::span<double> out);

struct WaveSamplesRead {
    std::optional<WaveSamples> samples;
    std::string problem;
    int errorNumber = 0;
};

// Every sample of a file the analyser takes, read into memory; files of
// more samples than this are refused: they would take more than 512 MiB.
inline constexpr std::int64_t mostSamplesRead = std::int64_t{1} << 26;
WaveSamplesRead readWaveSamples(int fd);

} // namespace velorin
