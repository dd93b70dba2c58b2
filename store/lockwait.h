#pragma once
// Waiting for a lock another process holds: for as long as its holder works, however long
// that takes on a busy machine, and no longer than the patience once it shows no progress (a
// stopped, hung or frozen program).
//
// A waiter sees a holder work by what it changes: a few bytes of the file (the table's record
// count, the index's change counter), or, for a holder busy for long without changing them (a
// check or a rebuild under the lock), two "beat" bytes beyond the data that it takes by turns.
// A holder found stuck is remembered: the next wait for the same lock gives up at once while
// it still has not moved, so a load facing a stopped program does not wait again for every row.
// A stretch in which the waiter itself got no processor is not counted against the holder: on
// a machine that busy the holder is starved as well.
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/filelock.h"

namespace veldra::store::detail {

// What a working holder changes, as a waiter reads it.
struct Watch {
    platform::HeldFile *file = nullptr;
    std::int64_t off = 0;   // bytes a holder's work changes
    int len = 0;
    std::int64_t beatOff = 0;   // and the two beat bytes from here
};

// The beat of one lock this process holds: taken by turns, at most every 100 ms, while the
// lock is held; let go with the lock.
class Beat {
public:
    void tick(platform::HeldFile &f, std::int64_t beatOff);
    void stop(platform::HeldFile &f, std::int64_t beatOff);

private:
    int phase_ = -1;
    std::chrono::steady_clock::time_point last_{};
};

// One lock's waits: the patience, and the holder found stuck.
struct Waiting {
    int patienceMs = 2000;
    bool stuck = false;
    std::uint64_t stuckAt = 0;   // what the stuck holder had left, as the watch read it
    // Called while the holder is seen working: this process's own held locks beat meanwhile,
    // so whoever waits on them sees a working holder too.
    std::function<void()> onProgress;
};

// Takes lock byte `lockOff` of the file (take = false: waits until it is free and leaves it),
// waiting while its holder works. `wantOff` (and `wantOff2` unless negative) are held meanwhile
// so that a holder letting go stays out until this waiter had its turn. Busy when the holder
// made no progress for the patience, or was found stuck before and has not moved since.
platform::LockResult waitForLock(platform::HeldFile &f, std::int64_t lockOff,
                                 platform::LockKind kind, bool take, std::int64_t wantOff,
                                 std::int64_t wantOff2, const Watch &watch, Waiting &w);

// A holder letting go (or a reader about to take the lock) stays out while someone holds
// `wantOff`, at most `maxMs` milliseconds.
void yieldTo(platform::HeldFile &f, std::int64_t wantOff, int maxMs);

}   // namespace veldra::store::detail
