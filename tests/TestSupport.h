#pragma once

#include "wave/WaveHeader.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#endif

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir()
    {
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("velorin-test-" + std::to_string(seed()));
        } while (!std::filesystem::create_directory(path_));
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Room a test that writes or reserves a big file leaves for the tests
// running beside it; the big ones run one at a time (CTest's lock
// "big_files"), so this and one big file are all that is needed at once.
inline constexpr std::uint64_t roomBesideABigFile = std::uint64_t{1} << 30;

// Why a test that writes or reserves `bytes` in `folder` cannot run here,
// with what it needs and what there is; empty where there is room.
inline std::string lackOfRoomFor(std::uint64_t bytes, const std::filesystem::path& folder)
{
    const std::uint64_t needed = bytes + roomBesideABigFile;
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (!error && space.available >= needed)
        return {};
    const auto gib = [](std::uint64_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(n) / static_cast<double>(std::uint64_t{1} << 30));
        return std::string(text);
    };
    const std::string has = error ? "its free space is unknown: " + error.message() : "has " + gib(space.available);
    return "skipped: needs " + gib(needed) + " free in " + folder.string() + ", " + has;
}

inline std::vector<unsigned char> readBytes(const std::string& path, std::uint64_t offset = 0,
                                            std::size_t count = SIZE_MAX)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<unsigned char> bytes;
    if (count == SIZE_MAX) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        bytes.resize(count);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    return bytes;
}

inline std::vector<unsigned char> hexBytes(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// A 32-bit field as it stands in a WAV header, in hexBytes' notation.
inline std::string littleEndianHex(std::uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, " %02X%02X%02X%02X ", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                  value >> 24);
    return text;
}

// The header report of one of our 16-bit mono 44.1 kHz files.
inline std::string pinkNoiseReport(unsigned long long chunkSize, unsigned long long dataSize)
{
    return "Chunk size = " + std::to_string(chunkSize) +
           "\n"
           "Format chunk size = 16\n"
           "Format tag is 1 = WAVE_FORMAT_PCM Microsoft\n"
           "Number of channels = 1\n"
           "Sample rate = 44100\n"
           "Average bytes per second = 88200\n"
           "BlockAlign = 2\n"
           "Sample size = 16\n"
           "Data size = " +
           std::to_string(dataSize) + "\n";
}

// Every name in the folder, hidden ones included, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// While it lives, the process may not grow a file past `bytes`, as on a
// disk that is too small; writes past it fail with EFBIG instead of a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int);
};
#endif

// What printWaveHeader prints for the record as it stands.
inline std::string printedReport()
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
    velorin::printWaveHeader(out.get());
    std::rewind(out.get());
    std::string report;
    for (int c; (c = std::fgetc(out.get())) != EOF;)
        report += static_cast<char>(c);
    return report;
}

inline std::string quoted(const std::string& arg) { return "'" + arg + "'"; }

// What a shell command prints on standard output.
inline std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}
