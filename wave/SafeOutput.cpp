#include "wave/SafeOutput.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <cstdio>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velorin {

namespace {

// A name in the output's folder: relative to its descriptor on POSIX, so
// that no path grows past the system's limit; joined to its path on Windows.
struct InFolder {
    const std::string& folder;
    int folderFd;
    const std::string& name;
};

#ifdef _WIN32
using FileStatus = struct _stat64;
constexpr const char* separators = "/\\";
std::string pathOf(const InFolder& at) { return at.folder + "/" + at.name; }
bool statusOf(const std::string& path, FileStatus& status) { return _stat64(path.c_str(), &status) == 0; }
bool isFolder(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFDIR; }
bool isRegular(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFREG; }
int openWriteOnly(const std::string& path) { return _open(path.c_str(), _O_WRONLY | _O_BINARY); }
int createExclusive(const InFolder& at)
{
    return _open(pathOf(at).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int standardOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    return _fileno(stdout);
}
int standardError()
{
    _setmode(_fileno(stderr), _O_BINARY);
    return _fileno(stderr);
}
// Windows names are used by path; no folder descriptor is needed.
int openFolderFd(const std::string&) { return INT_MAX; }
void closeFolderFd(int) {}
int openUnnamedIn(int)
{
    errno = EOPNOTSUPP;
    return -1;
}
bool linkUnnamed(int, const InFolder&)
{
    errno = EOPNOTSUPP;
    return false;
}
bool syncToDisk(int fd) { return _commit(fd) == 0; }
void startWritingOut(int) {}
void syncFolder(int) {}
bool closeFd(int fd) { return _close(fd) == 0; }
void removeName(const InFolder& at) { _unlink(pathOf(at).c_str()); }
bool keepOwnerAndMode(int, const FileStatus&) { return true; }
std::size_t longestName(int) { return 255; }
bool replace(const InFolder& from, const std::string& to)
{
    const std::string target = pathOf({from.folder, from.folderFd, to});
    if (MoveFileExA(pathOf(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}
// Windows has no owners to keep, no sticky folders and no links of ours to
// follow; what opening refuses is told by the open itself.
struct Followed {
    std::string path;
    int error = 0;
};
Followed followLinks(const std::string& path) { return {path, 0}; }
// Windows has no names of its own for the standard streams.
StandardStream streamAlongLinks(const std::string&) { return StandardStream::none; }
bool isStandardOutputsFile(const std::string&) { return false; }
OutputCheck refusalsOfFolderAndFile(OutputCheck check, const std::string&, const FileStatus*) { return check; }
#else
using FileStatus = struct stat;
constexpr const char* separators = "/";
bool statusOf(const std::string& path, FileStatus& status) { return ::stat(path.c_str(), &status) == 0; }
bool isFolder(const FileStatus& status) { return S_ISDIR(status.st_mode); }
bool isRegular(const FileStatus& status) { return S_ISREG(status.st_mode); }
// No O_TRUNC: a FIFO or a device has nothing to cut, and a regular file is
// never opened here.
int openWriteOnly(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); }
int createExclusive(const InFolder& at)
{
    return ::openat(at.folderFd, at.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
int standardOutput() { return STDOUT_FILENO; }
int standardError() { return STDERR_FILENO; }
// A folder one may write in but not list still takes names by a path-only
// descriptor; only its flush is then given up.
int openFolderFd(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES)
        return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}
void closeFolderFd(int fd) { ::close(fd); }
#ifdef O_TMPFILE
// An unnamed file can only be given a name through /proc by an ordinary
// user, so without /proc it is not used at all.
int openUnnamedIn(int folderFd)
{
    if (::access("/proc/self/fd", X_OK) != 0)
        return -1;
    return ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}
bool linkUnnamed(int fd, const InFolder& at)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), at.folderFd, at.name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}
#else
int openUnnamedIn(int)
{
    errno = EOPNOTSUPP;
    return -1;
}
bool linkUnnamed(int, const InFolder&)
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
void syncFolder(int folderFd) { ::fsync(folderFd); }
bool closeFd(int fd) { return ::close(fd) == 0; }
void removeName(const InFolder& at) { ::unlinkat(at.folderFd, at.name.c_str(), 0); }
// The replacement takes the replaced file's owner and group (root would
// otherwise take over a user's file) and then its permissions, which a
// change of owner may have cut. Failing to set the permissions is no
// reason to give up the file; failing to keep the owner is.
bool keepOwnerAndMode(int fd, const FileStatus& previous)
{
    FileStatus now{};
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != previous.st_uid || now.st_gid != previous.st_gid) &&
        ::fchown(fd, previous.st_uid, previous.st_gid) != 0)
        return false;
    ::fchmod(fd, previous.st_mode & 07777);
    return true;
}
std::size_t longestName(int folderFd)
{
    const long longest = ::fpathconf(folderFd, _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}
bool replace(const InFolder& from, const std::string& to)
{
    return ::renameat(from.folderFd, from.name.c_str(), from.folderFd, to.c_str()) == 0;
}

struct Followed {
    std::string path;
    int error = 0;
};

constexpr int mostLinks = 40;

// Where the link `at` points, as a path; empty when `at` is no link, with
// `error` set when the link could not be read.
std::string linkTarget(const std::string& at, int& error)
{
    error = 0;
    FileStatus status{};
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return {};
    std::vector<char> link(PATH_MAX);
    const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
    if (length < 0) {
        error = errno;
        return {};
    }
    const std::string target(link.data(), static_cast<std::size_t>(length));
    const std::size_t last = at.find_last_of('/');
    return target.starts_with("/") || last == std::string::npos ? target : at.substr(0, last + 1) + target;
}

// Where a chain of symbolic links ends, whether or not a file is there: an
// open for writing writes, or creates, that one.
Followed followLinks(const std::string& path)
{
    std::string at = path;
    for (int hop = 0; hop < mostLinks; ++hop) {
        int error = 0;
        std::string next = linkTarget(at, error);
        if (error != 0)
            return {{}, error};
        if (next.empty())
            return {at, 0};
        at = std::move(next);
    }
    return {{}, ELOOP};
}

// The stream a path names as the system's own name of descriptor 1 or 2.
// The process's own entries are links to what the descriptor holds, which
// for a pipe is no path at all.
StandardStream streamNamed(const std::string& path)
{
    std::error_code failed;
    const std::string normal = std::filesystem::absolute(path, failed).lexically_normal().string();
    const std::string self = "/proc/" + std::to_string(::getpid());
    const struct {
        const char* device;
        const char* fd;
        StandardStream stream;
    } streams[] = {{"/dev/stdout", "/fd/1", StandardStream::output}, {"/dev/stderr", "/fd/2", StandardStream::error}};
    for (const auto& s : streams)
        for (const std::string& name : {std::string(s.device), "/dev" + std::string(s.fd), "/proc/self" + std::string(s.fd),
                                        "/proc/thread-self" + std::string(s.fd), self + s.fd})
            if (normal == name)
                return s.stream;
    return StandardStream::none;
}

StandardStream streamAlongLinks(const std::string& target)
{
    std::string at = target;
    for (int hop = 0; hop < mostLinks && !at.empty(); ++hop) {
        if (const StandardStream stream = streamNamed(at); stream != StandardStream::none)
            return stream;
        int error = 0;
        at = linkTarget(at, error);
    }
    return StandardStream::none;
}

// Whether `target` is the very file standard output is, by another name;
// a device shares its node with every other opener harmlessly.
bool isStandardOutputsFile(const std::string& target)
{
    FileStatus named{}, output{};
    if (!statusOf(target, named) || ::fstat(STDOUT_FILENO, &output) != 0)
        return false;
    return named.st_dev == output.st_dev && named.st_ino == output.st_ino && !S_ISCHR(named.st_mode) &&
           !S_ISBLK(named.st_mode);
}

bool mayAccess(const std::string& path, int mode) { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0; }

bool isInGroup(gid_t group)
{
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count <= 0 || ::getgroups(count, groups.data()) < 0)
        return false;
    for (const gid_t g : groups)
        if (g == group)
            return true;
    return false;
}

OutputCheck refused(OutputCheck check, OutputRefusal refusal, int error)
{
    check.refusal = refusal;
    check.error = error;
    return check;
}

// What the temporary's creation in the folder, the open of the file it
// replaces, the rename onto it and the change of owner would each refuse,
// in that order; `file` is the file to replace, if any.
OutputCheck refusalsOfFolderAndFile(OutputCheck check, const std::string& path, const FileStatus* file)
{
    FileStatus folder{};
    if (!statusOf(check.folder, folder))
        return refused(check, OutputRefusal::failed, errno);
    if (!isFolder(folder))
        return refused(check, OutputRefusal::failed, ENOTDIR);
    if (!mayAccess(check.folder, W_OK | X_OK))
        return refused(check, errno == EACCES ? OutputRefusal::folderNotWritable : OutputRefusal::failed, errno);
    if (!file)
        return check;
    if (!mayAccess(path, W_OK))
        return refused(check, errno == EACCES ? OutputRefusal::fileNotWritable : OutputRefusal::failed, errno);
    const uid_t me = ::geteuid();
    const bool privileged = me == 0;
    if ((folder.st_mode & S_ISVTX) && !privileged && me != file->st_uid && me != folder.st_uid)
        return refused(check, OutputRefusal::stickyFolder, EPERM);
    if (!privileged && (me != file->st_uid || !isInGroup(file->st_gid)))
        return refused(check, OutputRefusal::ownerNotKept, EPERM);
    return check;
}
#endif

std::string folderOf(const std::string& path)
{
    const std::size_t last = path.find_last_of(separators);
    if (last == std::string::npos)
        return ".";
    return last == 0 ? path.substr(0, 1) : path.substr(0, last);
}

std::string lastNameOf(const std::string& path)
{
    const std::size_t last = path.find_last_of(separators);
    return last == std::string::npos ? path : path.substr(last + 1);
}

// ".name.XXXXXX" beside the target, hidden from a plain listing; a name
// too long for that is cut, at a whole UTF-8 character, to fit `longest`.
std::string hiddenNameFor(const std::string& name, std::size_t longest, std::mt19937& random)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t added = 8;
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string suffix(6, 'x');
    for (char& c : suffix)
        c = letters[pick(random)];
    std::size_t kept = name.size();
    if (kept + added > longest) {
        kept = longest - added;
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
            --kept;
    }
    std::string hidden(1, '.');
    hidden.append(name, 0, kept);
    hidden += '.';
    return hidden + suffix;
}

// Tries fresh hidden names until `create` takes one that did not exist.
template <typename Create>
std::string claimHiddenName(const std::string& name, std::size_t longest, const Create& create)
{
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string hidden = hiddenNameFor(name, longest, random);
        if (create(hidden))
            return hidden;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Where the output goes once links are followed, and what is there.
struct OutputPlan {
    OutputCheck check;
    std::string path;
    bool direct = false;
    FileStatus previous{};
};

OutputPlan planOutput(const std::string& target)
{
    OutputPlan plan;
    const Followed followed = followLinks(target);
    if (followed.error != 0) {
        plan.check.refusal = OutputRefusal::failed;
        plan.check.error = followed.error;
        return plan;
    }
    plan.path = followed.path;
    const bool exists = statusOf(plan.path, plan.previous);
    if (exists && isFolder(plan.previous)) {
        plan.check.refusal = OutputRefusal::isFolder;
        plan.check.error = EISDIR;
        return plan;
    }
    plan.direct = exists && !isRegular(plan.previous);
    if (plan.direct)
        return plan;
    plan.check.folder = folderOf(plan.path);
    plan.check.replaces = exists;
    plan.check = refusalsOfFolderAndFile(plan.check, plan.path, exists ? &plan.previous : nullptr);
    return plan;
}

} // namespace

StandardStream standardStreamOf(const std::string& target)
{
    return target == standardOutputName ? StandardStream::output : streamAlongLinks(target);
}

bool reachesStandardOutput(const std::string& target)
{
    return standardStreamOf(target) == StandardStream::output || isStandardOutputsFile(target);
}

OutputCheck checkOutput(const std::string& target)
{
    if (standardStreamOf(target) != StandardStream::none)
        return {};
    return planOutput(target).check;
}

SafeOutput::SafeOutput(const std::string& target, Temporary temporary)
{
    if (const StandardStream stream = standardStreamOf(target); stream != StandardStream::none) {
        fd_ = stream == StandardStream::output ? standardOutput() : standardError();
        ownsFd_ = false;
        return;
    }
    const OutputPlan plan = planOutput(target);
    if (plan.check.refusal != OutputRefusal::none) {
        refuse(plan.check.refusal, plan.check.error);
        return;
    }
    if (plan.direct) {
        openDirect(target);
        return;
    }
    folder_ = plan.check.folder;
    name_ = lastNameOf(plan.path);
    if (!openFolder())
        return;
    openTemporary(temporary);
    if (isOpen() && plan.check.replaces && !keepOwnerAndMode(fd_, plan.previous)) {
        const int error = errno;
        abort();
        refuse(OutputRefusal::ownerNotKept, error);
    }
}

SafeOutput::~SafeOutput() { abort(); }

void SafeOutput::refuse(OutputRefusal refusal, int error) noexcept
{
    refusal_ = refusal;
    openError_ = error != 0 ? error : EIO;
}

void SafeOutput::openDirect(const std::string& path)
{
    fd_ = openWriteOnly(path);
    if (fd_ < 0)
        refuse(OutputRefusal::failed, errno);
}

bool SafeOutput::openFolder()
{
    folderFd_ = openFolderFd(folder_);
    if (folderFd_ < 0)
        refuse(OutputRefusal::failed, errno);
    return folderFd_ >= 0;
}

void SafeOutput::openTemporary(Temporary temporary)
{
    if (temporary == Temporary::unnamedWherePossible) {
        fd_ = openUnnamedIn(folderFd_);
        if (fd_ >= 0) {
            kind_ = Kind::unnamed;
            return;
        }
    }
    kind_ = Kind::named;
    temporaryName_ = claimHiddenName(name_, longestName(folderFd_), [this](const std::string& name) {
        fd_ = createExclusive({folder_, folderFd_, name});
        return fd_ >= 0;
    });
    if (fd_ < 0) {
        refuse(OutputRefusal::failed, errno != 0 ? errno : EEXIST);
        closeFolder();
    }
}

bool SafeOutput::placeUnderTemporaryName()
{
    temporaryName_ = claimHiddenName(name_, longestName(folderFd_), [this](const std::string& name) {
        return linkUnnamed(fd_, {folder_, folderFd_, name});
    });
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
    if (ok && kind_ != Kind::direct && !replace({folder_, folderFd_, temporaryName_}, name_)) {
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
        syncFolder(folderFd_);
    closeFolder();
    return true;
}

void SafeOutput::abort() noexcept
{
    if (fd_ >= 0 && ownsFd_)
        closeFd(fd_);
    fd_ = -1;
    if (!temporaryName_.empty())
        removeName({folder_, folderFd_, temporaryName_});
    temporaryName_.clear();
    closeFolder();
}

void SafeOutput::closeFolder() noexcept
{
    if (folderFd_ >= 0)
        closeFolderFd(folderFd_);
    folderFd_ = -1;
}

} // namespace velorin
