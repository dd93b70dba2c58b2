#pragma once
// Record and table helpers on top of the table store (store/workarea.h): open with retries,
// lock and append with retries, a busy wait, an exclusive-use test, moving the controlling
// order, copying a record to and from an array, deleting and moving inside a scope, a
// one-tag index file.
#include <functional>
#include <optional>
#include <string>

#include "core/value.h"

namespace veldra {

// Opens a table in a new work area, retrying: shared unless `exclusive`; after each failed
// try waits 1 second and counts down `attempts` (at least one try). The driver is "DBF" +
// `driver` when given, else the default. True when open (and selected).
bool NET_USE2(const std::string &path, bool exclusive, int attempts, const std::string &alias = {},
              bool readOnly = false, const std::string &driver = {});

// Waits on the clock's seconds since midnight, letting the window answer (the table store's
// wait hook); a wait that runs past midnight ends at midnight.
void DELAY(double seconds);

// Locks the current record: tries, then every 0.5 s while the budget lasts (at least one try).
// A try waits while the record's holder works; the time it took counts against the budget.
bool REC_LOCK(double seconds);
// Appends a blank record (locked), with the same retries as REC_LOCK; none after the store
// found the append lock's holder stuck (it waited while the holder worked).
bool ADD_REC(double seconds);
// True when nobody holds the file open; false for a missing file.
bool MOZE_EXCLUSIVE(const std::string &filePath);
// Selects the order (number or tag name); answers the previous order's number.
int ORDSETFOC2(const Value &order);

Value SCATTER();                    // list of the current record's field values in field order
void GATHER(const Value &values);   // element i into field i; the caller holds the lock

// Scope: true while the current record belongs to the caller's range.
using Scope = std::function<bool()>;
// Deletes the current record and moves to a neighbour in scope (successor first). True
// when no record of the scope is left to stand on (then at the sought key or the first one).
bool DELETE_SKIP(const Scope &scope = {}, const std::optional<std::string> &seekKey = {});
// Moves up to `n` records (signed) inside the scope; answers the records actually moved.
long SKOCI(long n, const Scope &scope);
// Creates a one-tag index file on the alias's work area (default "TMP"), then selects the
// previously selected work area again.
void CREATE_NTX(const std::string &keyExpr, const std::string &fileName,
                const std::string &alias = "TMP");

// Seam for tests: the clock DELAY polls, in seconds since midnight. Answers the one before.
std::function<double()> setDelayClock(std::function<double()> clock);

}   // namespace veldra
