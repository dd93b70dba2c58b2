/*
 * Lets a process wait for a file lock byte held by another process for as long as the holder
 * visibly makes progress. The progress mark combines a few watched file bytes with which of two
 * beat bytes other processes hold. A working holder keeps the mark moving through Beat::tick and
 * lets go with stop. waitForLock either takes the lock or only waits for it to be free, calling
 * waitTick so an optional application hook runs meanwhile. yieldTo lets a releasing holder step
 * back for a waiter.
 */
#include "store/lockwait.h"

#include <thread>
#include <vector>

#include "store/table.h"

namespace veldra::store {

namespace {
WaitHook &hookSlot() {
    static WaitHook hook;
    return hook;
}
}   // namespace

// Returns the previous hook so a caller can put it back.
WaitHook setWaitHook(WaitHook fn) {
    WaitHook old = std::move(hookSlot());
    hookSlot() = std::move(fn);
    return old;
}

using Clock = std::chrono::steady_clock;

void waitTick() {
    static Clock::time_point last{};
    static bool inside = false;
    const auto now = Clock::now();
    // The hook runs at most every 20 ms, and not at all when none is set or when it is already
    // running.
    if (inside || !hookSlot() || now - last < std::chrono::milliseconds(20))
        return;
    last = now;
    inside = true;   // a hook that runs an event loop may reach a wait again
    hookSlot()();
    inside = false;
}

namespace detail {

void Beat::tick(platform::HeldFile &f, std::int64_t beatOff) {
    const auto now = Clock::now();
    if (phase_ >= 0 && now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    // Alternates beat bytes 0 and 1, with the first tick taking byte 0. The new byte is taken
    // before the old one is let go, so a waiter sees the held byte change.
    const int next = phase_ == 0 ? 1 : 0;
    platform::lockRange(f.fd(), beatOff + next, 1, platform::LockKind::Shared);
    if (phase_ >= 0)
        platform::unlockRange(f.fd(), beatOff + phase_, 1);
    phase_ = next;
}

void Beat::stop(platform::HeldFile &f, std::int64_t beatOff) {
    if (phase_ < 0)
        return;
    // Releases both beat bytes at once, whichever one is held.
    platform::unlockRange(f.fd(), beatOff, 2);
    phase_ = -1;
}

namespace {
std::uint64_t progressMark(const Watch &watch) {
    unsigned char b[8] = {};
    const int n = watch.len < 8 ? watch.len : 8;
    // Up to 8 watched bytes are packed most significant first, so any change in them changes the
    // mark.
    watch.file->pread(b, n, watch.off);
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | b[i];
    // The beat bytes: which of the two others hold, in the two top bits.
    for (int i = 0; i < 2; ++i)
        if (platform::rangeLockedByOther(watch.file->fd(), watch.beatOff + i, 1,
                                         platform::LockKind::Exclusive))
            v |= std::uint64_t(1) << (62 + i);
    return v;
}
}   // namespace

platform::LockResult waitForLock(platform::HeldFile &f, std::int64_t lockOff,
                                 platform::LockKind kind, bool take, std::int64_t wantOff,
                                 std::int64_t wantOff2, const Watch &watch, Waiting &w) {
    auto freeNow = [&] {
        if (take)
            return platform::lockRange(f.fd(), lockOff, 1, kind);
        return platform::rangeLockedByOther(f.fd(), lockOff, 1, kind) ? platform::LockResult::Busy
                                                                      : platform::LockResult::Ok;
    };
    auto r = freeNow();
    if (r != platform::LockResult::Busy)
        return r;
    std::uint64_t seen = progressMark(watch);
    if (w.stuck && seen == w.stuckAt)
        return platform::LockResult::Busy;   // still where it stopped: not waited for again
    w.stuck = false;
    std::vector<std::int64_t> wants;
    // Only the want bytes actually taken are recorded, so only those are released at the end.
    for (std::int64_t off : {wantOff, wantOff2})
        if (off >= 0 && platform::lockRange(f.fd(), off, 1, platform::LockKind::Shared) ==
                            platform::LockResult::Ok)
            wants.push_back(off);
    // moved is when progress was last seen and asked is when it was last checked; a 1000 ms pause
    // between checks pushes moved 980 ms later.
    auto moved = Clock::now();
    auto asked = moved;
    const auto patience = std::chrono::milliseconds(w.patienceMs);
    auto keepWaiting = [&] {
        waitTick();
        const auto now = Clock::now();
        // Asked every 20 ms: a longer pause means this program itself got no processor (a
        // machine that busy starves the holder too), and is not counted against the holder.
        if (now - asked > std::chrono::milliseconds(200))
            moved += now - asked - std::chrono::milliseconds(20);
        asked = now;
        const std::uint64_t mark = progressMark(watch);
        if (mark != seen) {
            seen = mark;
            moved = now;
            if (w.onProgress)
                w.onProgress();
        }
        // Gives up once the patience passes without progress, recording the mark so the next wait
        // can recognise the same stuck holder.
        if (now - moved < patience)
            return true;
        w.stuck = true;
        w.stuckAt = mark;
        return false;
    };
    if (take) {
        r = platform::lockRangeWhile(f.fd(), lockOff, 1, kind, keepWaiting);
    } else {
        auto polled = Clock::now();
        // Polls every 250 µs without taking the lock, and judges progress every 20 ms as the
        // taking path does.
        for (;;) {
            r = freeNow();
            if (r != platform::LockResult::Busy)
                break;
            const auto now = Clock::now();
            if (now - polled >= std::chrono::milliseconds(20)) {
                polled = now;
                if (!keepWaiting())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    }
    for (std::int64_t off : wants)
        platform::unlockRange(f.fd(), off, 1);
    return r;
}

void yieldTo(platform::HeldFile &f, std::int64_t wantOff, int maxMs) {
    // Bounded by the clock, not by a count of naps: on a busy machine each nap lasts longer.
    const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    // Ends as soon as nobody else holds wantOff, and at the deadline in any case.
    while (platform::rangeLockedByOther(f.fd(), wantOff, 1, platform::LockKind::Exclusive) &&
           Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(250));
}

}   // namespace detail
}   // namespace veldra::store
