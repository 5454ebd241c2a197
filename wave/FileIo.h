#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velorin {

// Descriptor calls shared by the header module and the generator, with the
// same meaning on POSIX and on Windows.

// Owns one open descriptor and closes it on every way out of a scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded: a full disk can
    // show first here.
    bool close() noexcept;

private:
    int fd_;
};

// Creates or truncates `path` for reading and writing in binary mode. Files
// of noise are written through SafeOutput instead, write-only and never
// truncating a file that is there.
int openForWriting(const char* path) noexcept;
int openForReading(const char* path) noexcept;

// Asked after a write that a signal cut short or interrupted; true ends the
// writing there, since a pipe whose reader stalls would otherwise hold the
// writer for ever.
using StopAfterSignal = std::function<bool()>;

// Writes all `size` bytes, continuing after short writes, and after
// interrupted ones unless `stop` says otherwise. Returns the number of bytes
// written, or -1 when a write fails before all of them are out (errno EINTR
// when `stop` ended it).
long long writeFully(int fd, const void* bytes, std::size_t size, const StopAfterSignal& stop = {}) noexcept;
// Reads up to `size` bytes, continuing after short reads; fewer than `size`
// only at the end of the file. Returns -1 on a read error.
long long readFully(int fd, void* bytes, std::size_t size) noexcept;
// The same from `offset`, leaving the descriptor's position alone, so that
// several threads can read one file at once.
long long readFullyAt(int fd, std::uint64_t offset, void* bytes, std::size_t size) noexcept;

bool seekFromStart(int fd, std::uint64_t offset) noexcept;
// The file's length in bytes, or -1 (errno set) when it has none to give.
long long fileLength(int fd) noexcept;

enum class Reservation { reserved, unsupported, noSpace };
// Reserves disk space for a file of `length` bytes, so that a disk too small
// shows at once instead of after gigabytes of writes.
Reservation reserveFileLength(int fd, std::uint64_t length) noexcept;
bool truncateTo(int fd, std::uint64_t length) noexcept;

} // namespace velorin
