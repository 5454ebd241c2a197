#pragma once

#include <string>

namespace velorin {

// The name that means standard output.
inline constexpr const char* standardOutputName = "-";

// The standard stream an output's name writes to: "-" and the system's
// names of descriptor 1 (/dev/stdout, /dev/fd/1, /proc/self/fd/1) are
// standard output, those of descriptor 2 standard error, also at the end of
// a chain of links. Such an output is the stream itself, written where the
// stream stands: opened anew by its name, a file the stream was redirected
// to would be written again from its start, or replaced by a new one.
enum class StandardStream { none, output, error };
StandardStream standardStreamOf(const std::string& target);

// Whether writing `target` would put bytes where standard output already
// goes: a name of the stream, or another name of the regular file, FIFO or
// socket it is. A device is left out, since writing it by its own name
// disturbs nothing (/dev/null stays a place to throw output away).
bool reachesStandardOutput(const std::string& target);

// What stands in the way of replacing or creating a file, found before
// anything is made, so that no sample is computed for a file that cannot
// be written.
enum class OutputRefusal {
    none,
    // errno tells why: a missing folder, a read-only file system, a loop
    // of links.
    failed,
    isFolder,
    // The folder lacks write or search permission: the file is made anew
    // in it, also when it replaces one.
    folderNotWritable,
    // Opening the file for writing would be refused (EACCES): it is
    // write-protected or another user's.
    fileNotWritable,
    // Another user's file in a folder with the sticky bit (such as /tmp):
    // only its owner may replace it.
    stickyFolder,
    // The replacement could not be given the file's owner and group.
    ownerNotKept,
};

struct OutputCheck {
    OutputRefusal refusal = OutputRefusal::none;
    // errno of the refusal, 0 with none.
    int error = 0;
    // The folder the file is made in, and whether a file is there to be
    // replaced.
    std::string folder;
    bool replaces = false;
};

// What opening `target` as a SafeOutput would meet, asked without making
// anything; SafeOutput asks the same again when it opens.
OutputCheck checkOutput(const std::string& target);

// Where a file of ours is written so that no failure destroys the file it
// replaces and no reader ever mistakes a broken one for a whole one.
//
// A regular file (or a name that does not exist yet) is written under a
// temporary name in the target's folder: an unnamed file (Linux O_TMPFILE)
// where the file system has them, else a hidden ".name.XXXXXX" (the name
// cut so that it stays a valid name). Only commit() makes it the target,
// by rename after its bytes are on the disk; until then the previous file
// under the name is untouched, and when the output ends uncommitted, by
// failure, cancel or exception, nothing of it is left. The replacement
// takes the owner, group and permissions of the file it replaces. A link
// stays a link: the file at its end is replaced, or created where the link
// dangles. A hard link does not follow: the file's other names keep the
// previous contents. A FIFO, a character device or a standard stream
// cannot be replaced that way and is written directly and in order: the
// writer puts its header first with the true sizes and never positions or
// reserves. Outputs are opened write-only, so that a pipe whose reader has
// gone fails at once with EPIPE instead of waiting for a reader of its own.
class SafeOutput {
public:
    // unnamedWherePossible falls back to a named temporary where the file
    // system has no unnamed ones; named is always the fallback.
    enum class Temporary { unnamedWherePossible, named };

    // Opens the output; isOpen(), refusal() and openError() tell how it went.
    explicit SafeOutput(const std::string& target, Temporary temporary = Temporary::unnamedWherePossible);
    // Removes what an uncommitted output wrote.
    ~SafeOutput();
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    bool isOpen() const noexcept { return fd_ >= 0; }
    // errno of the failed open, 0 when the output is open.
    int openError() const noexcept { return openError_; }
    OutputRefusal refusal() const noexcept { return refusal_; }
    int fd() const noexcept { return fd_; }
    // False for the direct outputs: write in order, with no positioning and
    // no space reservation.
    bool isSeekable() const noexcept { return kind_ != Kind::direct; }

    // Lets the system start writing the bytes out to the disk now, without
    // waiting, so that the flush at the end finds little left to do.
    void startWriteback() noexcept;
    // Puts the bytes written so far on the disk; bytes written after it need
    // another flush(). False with errno set on failure.
    bool flush() noexcept;
    // Flushes unless a flush() succeeded already, and makes the file the
    // target. False with errno set when that failed; the output then ends
    // as if aborted.
    bool commit();

private:
    enum class Kind { direct, unnamed, named };

    void refuse(OutputRefusal refusal, int error) noexcept;
    void openDirect(const std::string& path);
    bool openFolder();
    void openTemporary(Temporary temporary);
    bool placeUnderTemporaryName();
    void abort() noexcept;
    void closeFolder() noexcept;

    // The target's last name, used relative to its folder, so that a path
    // near the system's length limit leaves room for the temporary's name.
    std::string name_;
    std::string folder_;
    int folderFd_ = -1;
    // The temporary's name in the folder while one exists there.
    std::string temporaryName_;
    int fd_ = -1;
    int openError_ = 0;
    OutputRefusal refusal_ = OutputRefusal::none;
    bool ownsFd_ = true;
    bool flushed_ = false;
    Kind kind_ = Kind::direct;
};

} // namespace velorin
