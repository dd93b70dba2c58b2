#pragma once
// Share modes on Linux: open-file-description (OFD) byte-range locks.
//
// Every process of this system takes these locks on the files it holds, so "opened with no
// sharing" and "held open by another program" mean "another open file description of ours
// holds a conflicting lock". OFD locks belong to the descriptor's open file description, not
// to the process: a second open() of the same file in the same process conflicts with the
// first, closing an unrelated descriptor does not drop them, and the last close of the
// description releases them all.
//
// Whole-file holds use one sentinel byte (kHoldOffset) beyond any data and beyond the table
// store's record/append lock bytes, so holding a file never blocks record locks:
//   shared hold    = read lock on the sentinel (many holders at once),
//   exclusive hold = write lock on the sentinel (fails while anyone else holds the file).
// Byte-range locks at other offsets (record, append, index and memo locks) are independent.
#include <cstdint>
#include <functional>
#include <string>

namespace veldra::platform {

constexpr std::int64_t kHoldOffset = 0x7FFFFFFF;

enum class LockKind { Shared, Exclusive };

enum class LockResult {
    Ok,
    Busy,   // another open file description holds a conflicting lock
    Error   // bad descriptor, or a write lock on a descriptor not opened for writing
};

// Byte range [offset, offset + length); length 0 means "to the end of any possible file".
// wait = false never blocks; wait = true blocks until the lock is granted.
LockResult lockRange(int fd, std::int64_t offset, std::int64_t length, LockKind kind,
                     bool wait = false);
// The same, waiting at most `timeoutMs` milliseconds for another holder to let go (the wait
// ends as soon as it does); Busy when it did not. timeoutMs <= 0 never waits.
LockResult lockRangeWithin(int fd, std::int64_t offset, std::int64_t length, LockKind kind,
                           int timeoutMs);
// The same, waiting as long as `keepWaiting` answers true. It is asked about every 20 ms
// while the lock is refused (not between the tries of a granted lock), on the waiting
// thread, with the wait's own wake-up timer stopped, so it may run an event loop. Busy once
// it answered false.
LockResult lockRangeWhile(int fd, std::int64_t offset, std::int64_t length, LockKind kind,
                          const std::function<bool()> &keepWaiting);
bool unlockRange(int fd, std::int64_t offset, std::int64_t length);
// Whether a lock of this kind on the range would conflict with one held by another open file
// description (our own other descriptors included). Works on a read-only descriptor.
bool rangeLockedByOther(int fd, std::int64_t offset, std::int64_t length, LockKind kind);

// Whole-file hold on the sentinel byte. An exclusive hold needs a descriptor opened for writing.
LockResult holdFile(int fd, LockKind kind, bool wait = false);
bool releaseHold(int fd);

// True when a file exists and another open file description holds it (shared or exclusive),
// i.e. it could not be opened with no sharing. A missing file is not held.
bool isHeldByOther(const std::string &path);

// Open flags for HeldFile.
enum OpenFlag : unsigned {
    Read = 1,
    Write = 2,
    ReadWrite = Read | Write,
    Create = 4,     // create when missing (mode 0666 minus umask)
    Truncate = 8,   // empty the file, but only after the hold was granted
    Append = 16,
};

// A file descriptor with a whole-file hold, released when the object is closed or destroyed.
// Movable, not copyable.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(HeldFile &&other) noexcept;
    HeldFile &operator=(HeldFile &&other) noexcept;
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // Opens the path and takes the hold without waiting. A shared hold of a file opened for
    // writing opens it for reading as well (a read lock needs a readable descriptor). On failure the object stays closed
    // and error() tells why: an errno value, EAGAIN when another holder refused the hold.
    bool open(const std::string &path, unsigned flags, LockKind kind);
    void close();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int error() const { return error_; }

    // Plain I/O on the descriptor; -1 on failure.
    long long read(void *buf, long long n);
    long long write(const void *buf, long long n);   // writes all of it or fails
    long long pread(void *buf, long long n, long long offset);
    long long pwrite(const void *buf, long long n, long long offset);
    long long seek(long long offset, int whence = 0);   // whence as lseek: 0 set, 1 cur, 2 end
    long long size() const;
    bool truncate(long long size);
    bool sync();

private:
    int fd_ = -1;
    int error_ = 0;
};

// A write past the process's file-size limit (ulimit -f) fails with EFBIG like any failed
// write, instead of the signal ending the process without a word. Process-wide; called by
// the programs at start and by every file opened for writing here.
void keepFileSizeSignalAway();

// Fault injection for tests of the callers' error paths. After failNthIo(kind, n), the n-th
// following call of that kind on any HeldFile (pwrite and write, sync, truncate) fails with
// EIO without touching the file, and a lock (lockRange, holds included) with ENOLCK as on a
// file system that refuses locks; n = 0 disarms, n < 0 fails every call. ioCalls answers the
// calls of that kind made since the last failNthIo of that kind. Process-wide; no effect
// unless armed.
enum class IoKind { Write, Sync, Resize, Lock };
void failNthIo(IoKind kind, long n);
long ioCalls(IoKind kind);

}   // namespace veldra::platform
