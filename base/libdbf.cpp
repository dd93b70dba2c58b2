/*
 * Wraps the table store's open, lock and append calls in retry loops paced by DELAY, and adds
 * record moves bounded by a caller's scope predicate. DELAY polls a replaceable clock of seconds
 * since midnight and lets the store's wait hook run between polls; NET_USE2, REC_LOCK and ADD_REC
 * wait through it. Sharing failures are told apart from other failures by the NETERR flag.
 */
#include "base/libdbf.h"

#include <QTime>
#include <chrono>
#include <thread>

#include "core/neterr.h"
#include "platform/filelock.h"
#include "store/table.h"
#include "store/workarea.h"

namespace veldra {

namespace {
std::function<double()> &clockSlot() {
    static std::function<double()> c = [] {
        return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
    };
    return c;
}
}   // namespace

std::function<double()> setDelayClock(std::function<double()> clock) {
    auto old = clockSlot();
    clockSlot() = std::move(clock);
    return old;
}

void DELAY(double seconds) {
    const auto &clock = clockSlot();
    double target = clock() + seconds;
    for (;;) {
        double now = clock();
        if (now >= target || now < 1.0)
            return;
        // The window answers meanwhile (the store's wait hook); the short sleep spares the
        // processor.
        store::waitTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool NET_USE2(const std::string &path, bool exclusive, int attempts, const std::string &alias,
              bool readOnly, const std::string &driver) {
    std::string drv = driver.empty() ? std::string() : "DBF" + driver;
    for (;;) {
        // Clearing the flag first makes the check below see only a sharing failure of this try.
        // With attempts 3 the open is tried at about 0, 1 and 2 seconds; with 0 or less it is
        // still tried once.
        NETERR(false);
        bool ok = store::dbUseArea(path, alias, exclusive, readOnly, drv);
        if (!NETERR())
            return ok;   // open, or a failure other than sharing (already reported)
        DELAY(1);
        if (--attempts <= 0)
            return false;
    }
}

bool REC_LOCK(double seconds) {
    for (;;) {
        // A try waits by itself while the record's holder works, and up to the table's
        // patience once it shows none: such a try counts its own time against the budget.
        const auto tried = std::chrono::steady_clock::now();
        if (store::dbRLock())
            return true;
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - tried).count();
        // A quick failure is paced to one try per half second; with 2 seconds of budget and only
        // quick failures the lock is tried four times before false.
        if (took < 0.5) {
            DELAY(0.5);
            seconds -= 0.5;
        } else {
            seconds -= took;
        }
        if (seconds <= 0)
            return false;
    }
}

bool ADD_REC(double seconds) {
    for (;;) {
        bool ok = store::dbAppend();
        if (!NETERR())
            return ok;
        // The append waited already, as long as the holder of the lock worked, until it showed
        // no progress for the table's patience: the half-second tries would find it as stuck.
        if (store::Table *t = store::dbTable(); t && t->lockStuck())
            return false;
        DELAY(0.5);
        seconds -= 0.5;
        if (seconds <= 0)
            return false;
    }
}

bool MOZE_EXCLUSIVE(const std::string &filePath) {
    platform::HeldFile f;
    return f.open(filePath, platform::Read, platform::LockKind::Exclusive);
}

int ORDSETFOC2(const Value &order) {
    if (order.isNumber())
        return store::ordSetFocus(int(order.num()));
    return store::ordSetFocus(std::string_view(order.text()));
}

Value SCATTER() {
    List values;
    for (int i = 1; i <= store::fCount(); ++i)
        values.push_back(store::fieldGet(i));
    return Value(std::move(values));
}

void GATHER(const Value &values) {
    const List &l = values.list();
    for (std::size_t i = 0; i < l.size(); ++i)
        store::fieldPut(int(i) + 1, l[i]);
}

bool DELETE_SKIP(const Scope &scopeIn, const std::optional<std::string> &seekKey) {
    Scope scope = scopeIn ? scopeIn : Scope([] { return true; });
    long noted = store::recNo();
    long target = 0;
    store::dbSkip(1);
    // The scope is tested on the neighbour itself, after the skip; an empty scope counts every
    // record as in range.
    if (!store::dbEof() && scope())
        target = store::recNo();
    if (!target) {
        store::dbGoto(noted);
        store::dbSkip(-1);
        if (!store::dbBof() && scope())
            target = store::recNo();
    }
    // The search moved away, so the noted record is visited again to delete it; only then does the
    // pointer go to the chosen neighbour.
    store::dbGoto(noted);
    store::dbDelete();
    if (target) {
        store::dbGoto(target);
        return false;
    }
    if (seekKey)
        store::dbSeek(*seekKey);
    else
        store::dbGoTop();
    return true;
}

long SKOCI(long n, const Scope &scope) {
    long moved = 0;
    int dir = n > 0 ? 1 : -1;
    if (store::dbDeleted())
        store::dbSkip(-1);
    while (moved != n && scope() && !store::dbEof() && !store::dbBof()) {
        store::dbSkip(dir);
        moved += dir;
    }
    // The loop stops one step past the range or at an end, so one step is taken back and
    // uncounted: with n 3 and a scope that ends after the second record, the third skip leaves the
    // scope and the answer is 2.
    if (!scope() || store::dbEof() || store::dbBof()) {
        if (store::dbBof())
            store::dbGoTop();
        else
            store::dbSkip(-dir);
        moved -= dir;
    }
    return moved;
}

void CREATE_NTX(const std::string &keyExpr, const std::string &fileName, const std::string &alias) {
    int old = store::dbSelect();
    // An alias without a work area leaves the selection as it was and creates nothing.
    if (!store::dbAreaOf(alias))
        return;
    store::dbSelect(std::string_view(alias));
    if (store::Table *t = store::dbTable())
        t->createIndexFile(fileName, keyExpr);
    store::dbSelect(old);
}

}   // namespace veldra
