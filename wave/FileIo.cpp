/*
 * Gives files one set of calls over the descriptor functions of Windows and POSIX, picked at
 * compile time. Reads share one loop and writes have their own; both split a request into calls of
 * limited size and carry on after short ones. The reservation calls hand back an error number,
 * which reserveFileLength sorts into its three answers and stores in errno.
 */
#include "wave/FileIo.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velorin {

namespace {

#ifdef _WIN32
// Without this flag Windows opens files in text mode by default and writes each line feed byte as
// two bytes, which would corrupt binary data.
constexpr int binaryFlag = _O_BINARY;
constexpr int newFileMode = _S_IREAD | _S_IWRITE;
int sysOpen(const char* path, int flags, int mode) { return _open(path, flags, mode); }
// The casts to unsigned here and in the reads lose nothing, because the callers pass every size
// through chunk first.
long long sysWrite(int fd, const void* p, std::size_t n) { return _write(fd, p, static_cast<unsigned>(n)); }
long long sysRead(int fd, void* p, std::size_t n) { return _read(fd, p, static_cast<unsigned>(n)); }
// Windows has no positioned read on descriptors; one lock keeps each seek
// with its read.
long long sysReadAt(int fd, void* p, std::size_t n, std::uint64_t offset)
{
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0)
        return -1;
    return _read(fd, p, static_cast<unsigned>(n));
}
int sysClose(int fd) { return _close(fd); }
bool sysSeek(int fd, std::uint64_t offset) { return _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0; }
long long sysLength(int fd)
{
    struct _stat64 status;
    return _fstat64(fd, &status) == 0 ? status.st_size : -1;
}
bool sysTruncate(int fd, std::uint64_t length) { return _chsize_s(fd, static_cast<__int64>(length)) == 0; }
// Like the other versions, returns the error number itself. This one is no lack of space, so
// reserveFileLength answers unsupported.
int sysReserve(int, std::uint64_t) { return EOPNOTSUPP; }
// Windows takes at most this many bytes per call.
constexpr std::size_t maxTransfer = 1u << 30;
#else
constexpr int binaryFlag = 0;
// The process's umask still takes permissions away: with 022 a new file gets 0644.
constexpr int newFileMode = 0666;
int sysOpen(const char* path, int flags, int mode) { return ::open(path, flags, mode); }
long long sysWrite(int fd, const void* p, std::size_t n) { return ::write(fd, p, n); }
long long sysRead(int fd, void* p, std::size_t n) { return ::read(fd, p, n); }
long long sysReadAt(int fd, void* p, std::size_t n, std::uint64_t offset)
{
    return ::pread(fd, p, n, static_cast<off_t>(offset));
}
int sysClose(int fd) { return ::close(fd); }
bool sysSeek(int fd, std::uint64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }
long long sysLength(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}
bool sysTruncate(int fd, std::uint64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)) == 0; }
#ifdef __linux__
// fallocate, unlike glibc's posix_fallocate, says so where the file system
// cannot reserve instead of emulating it by writing every block.
int sysReserve(int fd, std::uint64_t length) { return ::fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0 ? 0 : errno; }
#else
// posix_fallocate returns its error and does not set errno, so the result is passed on as it is.
int sysReserve(int fd, std::uint64_t length) { return ::posix_fallocate(fd, 0, static_cast<off_t>(length)); }
#endif
constexpr std::size_t maxTransfer = std::size_t{1} << 30;
#endif

// A request of 2.5 GiB becomes calls for 1, 1 and 0.5 GiB when none comes back short.
constexpr std::size_t chunk(std::size_t n) { return n < maxTransfer ? n : maxTransfer; }

// EFBIG counts too: a file longer than the file system or the process's limit allows cannot be
// written in full either.
bool isLackOfSpace(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC || error == EFBIG;
}

// Reads until `size` bytes have come, the file has ended or a read failed,
// continuing after short reads; readSome(to, count, done) reads once.
template <typename ReadSome>
long long readUntilDone(void* bytes, std::size_t size, const ReadSome& readSome) noexcept
{
    auto* p = static_cast<unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        // The lambda gets `done` as well because a positioned read must work out its own offset; a
        // sequential one ignores it.
        const long long n = readSome(p + done, chunk(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        // An error drops the count so far, so after -1 the buffer may still hold bytes from
        // earlier rounds.
        if (n < 0)
            return -1;
        // Zero bytes mean the end of the file; the caller sees it as a result smaller than `size`.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

} // namespace

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() noexcept
{
    if (fd_ < 0)
        return false;
    const int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the same number again after
    // the system has given it to another file. This holds even when the close fails.
    fd_ = -1;
    return sysClose(fd) == 0;
}

int openForWriting(const char* path) noexcept
{
    return sysOpen(path, O_RDWR | O_CREAT | O_TRUNC | binaryFlag, newFileMode);
}

int openForReading(const char* path) noexcept
{
    return sysOpen(path, O_RDONLY | binaryFlag, 0);
}

long long writeFully(int fd, const void* bytes, std::size_t size, const StopAfterSignal& stop) noexcept
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t asked = chunk(size - done);
        const long long n = sysWrite(fd, p + done, asked);
        // Saved at once, since stop() may make calls that change errno.
        const int error = n < 0 ? errno : 0;
        const bool cutShort = n < 0 ? error == EINTR : static_cast<std::size_t>(n) < asked;
        // An empty `stop` is never called. When it returns true after 60 of 100 bytes went out,
        // the result is -1 although those 60 are written.
        if (cutShort && stop && stop()) {
            errno = EINTR;
            return -1;
        }
        if (n < 0 && error == EINTR)
            continue;
        // A write that takes nothing ends the loop as well, which would otherwise repeat without
        // progress.
        if (n <= 0) {
            errno = error;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

long long readFully(int fd, void* bytes, std::size_t size) noexcept
{
    return readUntilDone(bytes, size, [fd](unsigned char* p, std::size_t n, std::size_t) { return sysRead(fd, p, n); });
}

long long readFullyAt(int fd, std::uint64_t offset, void* bytes, std::size_t size) noexcept
{
    return readUntilDone(bytes, size, [fd, offset](unsigned char* p, std::size_t n, std::size_t done) {
        // After 40 bytes from offset 100, the next read starts at 140.
        return sysReadAt(fd, p, n, offset + done);
    });
}

bool seekFromStart(int fd, std::uint64_t offset) noexcept
{
    return sysSeek(fd, offset);
}

long long fileLength(int fd) noexcept
{
    return sysLength(fd);
}

Reservation reserveFileLength(int fd, std::uint64_t length) noexcept
{
    int error = 0;
    do
        error = sysReserve(fd, length);
    while (error == EINTR);
    if (error == 0)
        return Reservation::reserved;
    // Set here because not every sysReserve leaves its error in errno; the caller can then read
    // the cause for both failing answers.
    errno = error;
    return isLackOfSpace(error) ? Reservation::noSpace : Reservation::unsupported;
}

bool truncateTo(int fd, std::uint64_t length) noexcept
{
    return sysTruncate(fd, length);
}

} // namespace velorin
