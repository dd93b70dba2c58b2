#pragma once
// Work areas: numbered slots (1, 2, ...) each holding one open table under an alias. One of
// them is the selected (current) area; the functions below act on it. Aliases are matched
// without regard to case. Nothing throws; an operation on an empty area does nothing and
// answers a neutral value (false, 0, Nil, "").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "store/table.h"

namespace veldra::store {

// Creates a table (see Table::create).
bool dbCreate(const std::string &path, const Structure &fields);

// Opens a table in a new work area (the lowest free one) under `alias` (default: the file's
// base name, upper case) and selects it. `driver` "" or "DBFCDX"; any other name is an
// error. Sharing failure: NETERR(true), false, the previously selected area stays selected.
// An alias already in use is an error.
bool dbUseArea(const std::string &path, const std::string &alias = {}, bool exclusive = false,
               bool readOnly = false, const std::string &driver = {});

int dbSelect();                         // the selected area's number
int dbSelect(int area);                 // selects an area by number; answers the previous
int dbSelect(std::string_view alias);   // selects by alias; answers the previous number,
                                        // 0 (selection unchanged) for an unknown alias
int dbAreaOf(std::string_view alias);   // area number of an alias, 0 when not open
std::string dbAlias(int area = 0);      // alias of an area (0 = selected); "" when empty
Table *dbTable(int area = 0);           // the table of an area (0 = selected) or nullptr
Table *dbTable(std::string_view alias);

void dbCloseArea();   // closes the selected area
void dbCloseAll();    // closes every area; area 1 becomes selected

// The selected area's table (see Table for the meaning of each).
Structure dbStruct();
int fCount();
int fieldPos(std::string_view name);
std::string fieldName(int pos);
Value fieldGet(int pos);
Value fieldGet(std::string_view name);
bool fieldPut(int pos, const Value &v);
bool fieldPut(std::string_view name, const Value &v);

bool ordCreate(const std::string &tagName, const std::string &keyExpr);
int ordNumber();                             // controlling order, 0 = record order
int ordSetFocus(int order);                  // answers the previous order number
int ordSetFocus(std::string_view tagName);   // "" = record order
std::string ordName(int order = 0);          // 0 = controlling order
int ordCount();

bool dbSeek(std::string_view key);
bool dbFound();
void dbSkip(long n = 1);
void dbGoto(long recNo);
void dbGoTop();
void dbGoBottom();
bool dbEof();
bool dbBof();
long recNo();
long lastRec();

bool dbAppend();    // see Table::append
bool dbRLock();     // lock the current record
void dbRUnlock();   // release the area's record locks
bool dbDeleted();
bool dbDelete();
bool dbRecall();
bool dbCommit();   // false when a write or sync failed (see Table::commit)
// Appends all records of the table at `path` (opened shared, read-only, for the copy);
// `notCarried` as in Table::appendFrom.
bool dbAppendFrom(const std::string &path, std::vector<long> *notCarried = nullptr);

}   // namespace veldra::store
