#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "platform/filelock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/sharedfolder.h"

namespace veldra::platform {

namespace {
struct flock makeLock(short type, std::int64_t offset, std::int64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;   // required for OFD locks
    return fl;
}

struct Fault {
    std::atomic<long> calls{0};
    std::atomic<long> failAt{0};
};
Fault g_faults[4];

// True when this call is the armed one: it then fails with EIO.
bool injected(IoKind kind) {
    Fault &f = g_faults[int(kind)];
    long n = ++f.calls;
    long at = f.failAt.load();
    if (at == 0 || (at > 0 && at != n))
        return false;
    errno = kind == IoKind::Lock ? ENOLCK : EIO;
    return true;
}

int retryEintr(int fd, int cmd, struct flock *fl) {
    int rc;
    do {
        rc = ::fcntl(fd, cmd, fl);
    } while (rc < 0 && errno == EINTR);
    return rc;
}
}   // namespace

LockResult lockRange(int fd, std::int64_t offset, std::int64_t length, LockKind kind, bool wait) {
    if (fd < 0)
        return LockResult::Error;
    if (injected(IoKind::Lock))
        return LockResult::Error;
    struct flock fl = makeLock(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, offset, length);
    if (retryEintr(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
        return LockResult::Ok;
    return (errno == EAGAIN || errno == EACCES) ? LockResult::Busy : LockResult::Error;
}

namespace {
void onWake(int) {}

// The signal that ends a bounded lock wait: a real-time signal nothing else here uses, whose
// handler does nothing and is installed without SA_RESTART, so a blocked F_OFD_SETLKW returns
// EINTR when it arrives.
int wakeSignal() {
    static const int sig = [] {
        const int s = SIGRTMIN + 7;
        struct sigaction sa {};
        sa.sa_handler = onWake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(s, &sa, nullptr);
        return s;
    }();
    return sig;
}

// Without a timer: short polls. Used only when the timer cannot be made.
LockResult pollLock(int fd, const struct flock &want, const std::function<bool()> &keepWaiting) {
    auto asked = std::chrono::steady_clock::now();
    for (;;) {
        struct flock fl = want;
        if (retryEintr(fd, F_OFD_SETLK, &fl) == 0)
            return LockResult::Ok;
        if (errno != EAGAIN && errno != EACCES)
            return LockResult::Error;
        const auto now = std::chrono::steady_clock::now();
        if (now - asked >= std::chrono::milliseconds(20)) {
            if (!keepWaiting())
                return LockResult::Busy;
            asked = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}
}   // namespace

LockResult lockRangeWithin(int fd, std::int64_t offset, std::int64_t length, LockKind kind,
                           int timeoutMs) {
    if (timeoutMs <= 0) {
        if (fd < 0)
            return LockResult::Error;
        if (injected(IoKind::Lock))
            return LockResult::Error;
        struct flock fl = makeLock(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, offset, length);
        if (retryEintr(fd, F_OFD_SETLK, &fl) == 0)
            return LockResult::Ok;
        return (errno == EAGAIN || errno == EACCES) ? LockResult::Busy : LockResult::Error;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return lockRangeWhile(fd, offset, length, kind,
                          [end] { return std::chrono::steady_clock::now() < end; });
}

LockResult lockRangeWhile(int fd, std::int64_t offset, std::int64_t length, LockKind kind,
                          const std::function<bool()> &keepWaiting) {
    if (fd < 0)
        return LockResult::Error;
    if (injected(IoKind::Lock))
        return LockResult::Error;
    const struct flock want =
        makeLock(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, offset, length);
    struct flock fl = want;
    if (retryEintr(fd, F_OFD_SETLK, &fl) == 0)
        return LockResult::Ok;
    if (errno != EAGAIN && errno != EACCES)
        return LockResult::Error;
    if (!keepWaiting())
        return LockResult::Busy;
    // The kernel's own wait, so the lock is granted as soon as its holder lets it go (a poll
    // could miss the moment a writer lets go between two changes). A timer of this thread
    // interrupts the wait every 20 ms to ask whether to go on; repeating, it also ends a wait
    // that began just after a signal.
    const int sig = wakeSignal();
    struct sigevent sev {};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = sig;
    sev._sigev_un._tid = ::gettid();
    timer_t timer;
    if (::timer_create(CLOCK_MONOTONIC, &sev, &timer) != 0)
        return pollLock(fd, want, keepWaiting);
    sigset_t wake, before;
    sigemptyset(&wake);
    sigaddset(&wake, sig);
    pthread_sigmask(SIG_UNBLOCK, &wake, &before);
    struct itimerspec its {};
    its.it_value.tv_nsec = 20'000'000;
    its.it_interval.tv_nsec = 20'000'000;
    const struct itimerspec off {};
    ::timer_settime(timer, 0, &its, nullptr);
    LockResult r;
    for (;;) {
        fl = want;
        if (::fcntl(fd, F_OFD_SETLKW, &fl) == 0) {
            r = LockResult::Ok;
            break;
        }
        if (errno != EINTR) {
            r = (errno == EAGAIN || errno == EACCES || errno == EDEADLK) ? LockResult::Busy
                                                                         : LockResult::Error;
            break;
        }
        // The question may run an event loop: no wake-up signal meanwhile.
        ::timer_settime(timer, 0, &off, nullptr);
        const bool more = keepWaiting();
        if (!more) {
            r = LockResult::Busy;
            break;
        }
        ::timer_settime(timer, 0, &its, nullptr);
    }
    ::timer_delete(timer);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return r;
}

bool unlockRange(int fd, std::int64_t offset, std::int64_t length) {
    if (fd < 0)
        return false;
    struct flock fl = makeLock(F_UNLCK, offset, length);
    return retryEintr(fd, F_OFD_SETLK, &fl) == 0;
}

bool rangeLockedByOther(int fd, std::int64_t offset, std::int64_t length, LockKind kind) {
    if (fd < 0)
        return false;
    struct flock fl = makeLock(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, offset, length);
    if (retryEintr(fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}

LockResult holdFile(int fd, LockKind kind, bool wait) {
    return lockRange(fd, kHoldOffset, 1, kind, wait);
}

bool releaseHold(int fd) { return unlockRange(fd, kHoldOffset, 1); }

bool isHeldByOther(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = rangeLockedByOther(fd, kHoldOffset, 1, LockKind::Exclusive);
    ::close(fd);
    return held;
}

HeldFile::~HeldFile() { close(); }

HeldFile::HeldFile(HeldFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

HeldFile &HeldFile::operator=(HeldFile &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

void keepFileSizeSignalAway() {
    static const bool done = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)done;
}

bool HeldFile::open(const std::string &path, unsigned flags, LockKind kind) {
    close();
    if (flags & Write)
        keepFileSizeSignalAway();
    int oflags = O_CLOEXEC;
    bool rd = flags & Read, wr = flags & Write;
    // A read lock needs a readable descriptor: a shared hold of a file opened for writing
    // reads it too.
    if (kind == LockKind::Shared && wr)
        rd = true;
    oflags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    if (flags & Append)
        oflags |= O_APPEND;
    // A file this open creates takes the rights of a folder its group shares.
    int fd = -1;
    bool created = false;
    if (flags & Create) {
        fd = ::open(path.c_str(), oflags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), oflags | O_CREAT, 0666);
    } else {
        fd = ::open(path.c_str(), oflags, 0666);
    }
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error_ = EISDIR;
        return false;
    }
    if (created)
        shareWithFolderGroup(fd, path);
    // A write lock needs a writable descriptor. A read-only "no sharing" open is refused
    // while anyone holds the file and then keeps a shared hold: later shared holders are
    // not kept out, which is as far as an advisory lock on a read-only descriptor goes.
    LockResult r;
    if (kind == LockKind::Exclusive && !wr) {
        r = rangeLockedByOther(fd, kHoldOffset, 1, LockKind::Exclusive)
                ? LockResult::Busy
                : holdFile(fd, LockKind::Shared);
    } else {
        r = holdFile(fd, kind);
    }
    if (r != LockResult::Ok) {
        error_ = r == LockResult::Busy ? EAGAIN : errno;
        ::close(fd);
        return false;
    }
    if ((flags & Truncate) && ::ftruncate(fd, 0) != 0) {
        error_ = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    error_ = 0;
    return true;
}

void HeldFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);   // the last close of the description releases its locks
        fd_ = -1;
    }
}

long long HeldFile::read(void *buf, long long n) {
    ssize_t r;
    do {
        r = ::read(fd_, buf, size_t(n));
    } while (r < 0 && errno == EINTR);
    return r;
}

void failNthIo(IoKind kind, long n) {
    g_faults[int(kind)].calls = 0;
    g_faults[int(kind)].failAt = n;
}

long ioCalls(IoKind kind) { return g_faults[int(kind)].calls; }

long long HeldFile::write(const void *buf, long long n) {
    if (injected(IoKind::Write))
        return -1;
    const char *p = static_cast<const char *>(buf);
    long long done = 0;
    while (done < n) {
        ssize_t w = ::write(fd_, p + done, size_t(n - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        done += w;
    }
    return done;
}

long long HeldFile::pread(void *buf, long long n, long long offset) {
    ssize_t r;
    do {
        r = ::pread(fd_, buf, size_t(n), off_t(offset));
    } while (r < 0 && errno == EINTR);
    return r;
}

long long HeldFile::pwrite(const void *buf, long long n, long long offset) {
    if (injected(IoKind::Write))
        return -1;
    const char *p = static_cast<const char *>(buf);
    long long done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd_, p + done, size_t(n - done), off_t(offset + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        done += w;
    }
    return done;
}

long long HeldFile::seek(long long offset, int whence) {
    return ::lseek(fd_, off_t(offset), whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET);
}

long long HeldFile::size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? (long long)st.st_size : -1;
}

bool HeldFile::truncate(long long size) {
    return !injected(IoKind::Resize) && ::ftruncate(fd_, off_t(size)) == 0;
}

bool HeldFile::sync() { return !injected(IoKind::Sync) && ::fsync(fd_) == 0; }

}   // namespace veldra::platform
