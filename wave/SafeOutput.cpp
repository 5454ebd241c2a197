#include "wave/SafeOutput.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>

#ifdef _WIN32
#include <cstdio>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velorin {

namespace {

#ifdef _WIN32
using FileStatus = struct _stat64;
constexpr const char* separators = "/\\";
bool statusOf(const std::string& path, FileStatus& status) { return _stat64(path.c_str(), &status) == 0; }
bool isFolder(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFDIR; }
bool isRegular(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFREG; }
int openWriteOnly(const std::string& path) { return _open(path.c_str(), _O_WRONLY | _O_BINARY); }
int createExclusive(const std::string& path)
{
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int standardOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    return _fileno(stdout);
}
int openUnnamedIn(const std::string&)
{
    errno = EOPNOTSUPP;
    return -1;
}
bool linkUnnamed(int, const std::string&)
{
    errno = EOPNOTSUPP;
    return false;
}
bool syncToDisk(int fd) { return _commit(fd) == 0; }
void startWritingOut(int) {}
void syncFolder(const std::string&) {}
bool closeFd(int fd) { return _close(fd) == 0; }
void removeName(const std::string& path) { _unlink(path.c_str()); }
void keepMode(int, const FileStatus&) {}
std::string followLink(const std::string& path) { return path; }
bool replace(const std::string& from, const std::string& to)
{
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}
#else
using FileStatus = struct stat;
constexpr const char* separators = "/";
bool statusOf(const std::string& path, FileStatus& status) { return ::stat(path.c_str(), &status) == 0; }
bool isFolder(const FileStatus& status) { return S_ISDIR(status.st_mode); }
bool isRegular(const FileStatus& status) { return S_ISREG(status.st_mode); }
// No O_TRUNC: a FIFO or a device has nothing to cut, and a regular file is
// never opened here.
int openWriteOnly(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); }
int createExclusive(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
int standardOutput() { return STDOUT_FILENO; }
#ifdef O_TMPFILE
// An unnamed file can only be given a name through /proc by an ordinary
// user, so without /proc it is not used at all.
int openUnnamedIn(const std::string& folder)
{
    if (::access("/proc/self/fd", X_OK) != 0)
        return -1;
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}
bool linkUnnamed(int fd, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}
#else
int openUnnamedIn(const std::string&)
{
    errno = EOPNOTSUPP;
    return -1;
}
bool linkUnnamed(int, const std::string&)
{
    errno = EOPNOTSUPP;
    return false;
}
#endif
bool syncToDisk(int fd)
{
    int result = 0;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}
#ifdef __linux__
void startWritingOut(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
#else
void startWritingOut(int) {}
#endif
// The rename itself is durable only once the folder is; a file system that
// cannot sync folders still has the file, so failures here are not errors.
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
bool closeFd(int fd) { return ::close(fd) == 0; }
void removeName(const std::string& path) { ::unlink(path.c_str()); }
// A replaced file keeps the permissions it had.
void keepMode(int fd, const FileStatus& previous) { ::fchmod(fd, previous.st_mode & 07777); }
// A link to a file stays a link: the file it points to is the one replaced.
std::string followLink(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}
bool replace(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }
#endif

std::string folderOf(const std::string& path)
{
    const std::size_t last = path.find_last_of(separators);
    if (last == std::string::npos)
        return ".";
    return last == 0 ? path.substr(0, 1) : path.substr(0, last);
}

// ".name.XXXXXX" beside the target, hidden from a plain listing.
std::string hiddenNameFor(const std::string& target, std::mt19937& random)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string suffix(6, 'x');
    for (char& c : suffix)
        c = letters[pick(random)];
    const std::size_t last = target.find_last_of(separators);
    const std::size_t base = last == std::string::npos ? 0 : last + 1;
    return target.substr(0, base) + "." + target.substr(base) + "." + suffix;
}

// Tries fresh hidden names until `create` takes one that did not exist.
template <typename Create>
std::string claimHiddenName(const std::string& target, const Create& create)
{
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenNameFor(target, random);
        if (create(name))
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

SafeOutput::SafeOutput(const std::string& target, Temporary temporary) : target_(target)
{
    if (target == standardOutputName) {
        fd_ = standardOutput();
        ownsFd_ = false;
        return;
    }
    FileStatus previous{};
    const bool exists = statusOf(target, previous);
    if (exists && isFolder(previous)) {
        openError_ = EISDIR;
        return;
    }
    if (exists && !isRegular(previous)) {
        openDirect(target);
        return;
    }
    if (exists)
        target_ = followLink(target);
    folder_ = folderOf(target_);
    openTemporary(temporary);
    if (exists && isOpen())
        keepMode(fd_, previous);
}

SafeOutput::~SafeOutput() { abort(); }

void SafeOutput::openDirect(const std::string& path)
{
    fd_ = openWriteOnly(path);
    if (fd_ < 0)
        openError_ = errno;
}

void SafeOutput::openTemporary(Temporary temporary)
{
    if (temporary == Temporary::unnamedWherePossible) {
        fd_ = openUnnamedIn(folder_);
        if (fd_ >= 0) {
            kind_ = Kind::unnamed;
            return;
        }
    }
    kind_ = Kind::named;
    temporaryName_ = claimHiddenName(target_, [this](const std::string& name) {
        fd_ = createExclusive(name);
        return fd_ >= 0;
    });
    if (fd_ < 0)
        openError_ = errno != 0 ? errno : EEXIST;
}

bool SafeOutput::placeUnderTemporaryName()
{
    temporaryName_ = claimHiddenName(target_, [this](const std::string& name) { return linkUnnamed(fd_, name); });
    return !temporaryName_.empty();
}

void SafeOutput::startWriteback() noexcept
{
    if (kind_ != Kind::direct)
        startWritingOut(fd_);
}

bool SafeOutput::flush() noexcept
{
    flushed_ = kind_ == Kind::direct || syncToDisk(fd_);
    return flushed_;
}

bool SafeOutput::commit()
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    bool ok = flushed_ || flush();
    if (ok && kind_ == Kind::unnamed)
        ok = placeUnderTemporaryName();
    const int fd = fd_;
    fd_ = -1;
    int error = errno;
    if (ownsFd_ && !closeFd(fd) && ok) {
        ok = false;
        error = errno;
    }
    if (ok && kind_ != Kind::direct && !replace(temporaryName_, target_)) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        abort();
        errno = error;
        return false;
    }
    temporaryName_.clear();
    if (kind_ != Kind::direct)
        syncFolder(folder_);
    return true;
}

void SafeOutput::abort() noexcept
{
    if (fd_ >= 0 && ownsFd_)
        closeFd(fd_);
    fd_ = -1;
    if (!temporaryName_.empty())
        removeName(temporaryName_);
    temporaryName_.clear();
}

} // namespace velorin
