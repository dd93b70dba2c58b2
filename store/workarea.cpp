/*
 * Keeps a process-wide list of numbered work areas, each holding an open Table and its upper-cased
 * alias, plus a current area number. dbUseArea checks the driver and the alias, opens the table,
 * places it in the lowest free area and makes that area current. The db*, field* and ord*
 * functions forward to the current area's table. When that area holds no table they answer a
 * neutral value: false, 0, an empty value, or true for dbEof and dbBof.
 */
#include "store/workarea.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "core/neterr.h"
#include "store/codec.h"

namespace veldra::store {

namespace {
struct Area {
    std::unique_ptr<Table> table;
    std::string alias;
};
// Starts with two entries so area 1 exists. freeArea() and dbSelect(int) grow the list; nothing
// shrinks it.
std::vector<Area> &areas() {   // index 0 unused: areas are numbered from 1
    static std::vector<Area> a(2);
    return a;
}
// May name an area without a table; cur() then answers nullptr and the forwarding functions fall
// back.
int g_current = 1;

// Upper-cases ASCII letters only and also drops trailing blanks, so "cust  " matches the alias
// "CUST".
std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The lowest area without a table (made when all are taken).
int freeArea() {
    auto &a = areas();
    int n = 1;
    while (n < int(a.size()) && a[n].table)
        ++n;
    // When every area from 1 up is taken, one is added: with areas 1 and 2 open (size 3), n
    // reaches 3, the list grows to 4, and area 3 is answered.
    if (n == int(a.size()))
        a.emplace_back();
    return n;
}

Table *cur() {
    auto &a = areas();
    return g_current > 0 && g_current < int(a.size()) ? a[g_current].table.get() : nullptr;
}
}   // namespace

bool dbCreate(const std::string &path, const Structure &fields) {
    return Table::create(path, fields);
}

bool dbUseArea(const std::string &path, const std::string &aliasIn, bool exclusive, bool readOnly,
               const std::string &driver) {
    // An empty driver takes defaultDriver(). The name is compared after upper-casing, so "dbfcdx"
    // is accepted.
    std::string drv = upper(driver.empty() ? defaultDriver() : driver);
    if (drv != "DBFCDX") {
        detail::raiseStoreError(GenCode::Arg, path, "USE", "nepoznat upravljač tabela " + drv);
        return false;
    }
    // Without an alias, the file's stem is used: "/data/VELDBAZE/FISKALNI" gives FISKALNI, and a
    // trailing ".dbf" is dropped by stem().
    std::string alias = aliasIn.empty() ? std::filesystem::path(path).stem().string() : aliasIn;
    alias = upper(alias);
    // Checked before opening, so a duplicate alias opens no files. dbAreaOf only matches areas
    // that hold a table.
    if (dbAreaOf(alias)) {
        detail::raiseStoreError(GenCode::Arg, path, "USE", "alias " + alias + " je već u upotrebi");
        return false;
    }
    // On failure Table::open has already set NETERR or raised the record, and the selected area is
    // left unchanged.
    auto t = Table::open(path, exclusive, readOnly);
    if (!t)
        return false;
    auto &a = areas();
    // The table goes to the lowest free area, not necessarily the selected one, and that area
    // becomes current.
    int n = freeArea();
    a[n].table = std::move(t);
    a[n].alias = alias;
    g_current = n;
    return true;
}

int dbSelect() { return g_current; }

int dbSelect(int area) {
    int old = g_current;
    if (area > 0) {
        auto &a = areas();
        // Selecting beyond the list adds empty areas, so later lookups find the index in range.
        if (area >= int(a.size()))
            a.resize(area + 1);
        g_current = area;
    } else if (area == 0) {
        g_current = freeArea();   // as "select 0" does
    }
    return old;
}

int dbSelect(std::string_view alias) {
    int n = dbAreaOf(alias);
    int old = g_current;
    if (n)
        g_current = n;
    // An unknown alias answers 0 and keeps the selection; otherwise it answers the area selected
    // before.
    return n ? old : 0;
}

int dbAreaOf(std::string_view alias) {
    std::string a = upper(std::string(alias));
    auto &v = areas();
    for (int i = 1; i < int(v.size()); ++i)
        if (v[i].table && v[i].alias == a)
            return i;
    return 0;
}

std::string dbAlias(int area) {
    auto &v = areas();
    int n = area ? area : g_current;
    return n > 0 && n < int(v.size()) && v[n].table ? v[n].alias : std::string();
}

Table *dbTable(int area) {
    auto &v = areas();
    int n = area ? area : g_current;
    return n > 0 && n < int(v.size()) ? v[n].table.get() : nullptr;
}

// An unknown alias passes -1 rather than 0, because 0 would mean the current area's table.
Table *dbTable(std::string_view alias) { return dbTable(dbAreaOf(alias) ? dbAreaOf(alias) : -1); }

void dbCloseArea() {
    auto &v = areas();
    if (g_current > 0 && g_current < int(v.size())) {
        // Destroying the Table writes its pending change, releases its locks and closes its files.
        // The area stays selected.
        v[g_current].table.reset();
        v[g_current].alias.clear();
    }
}

void dbCloseAll() {
    for (auto &a : areas()) {
        a.table.reset();
        a.alias.clear();
    }
    // Areas are emptied, not removed, and selection returns to area 1.
    g_current = 1;
}

Structure dbStruct() { return cur() ? cur()->structure() : Structure{}; }
int fCount() { return cur() ? cur()->fieldCount() : 0; }
int fieldPos(std::string_view name) { return cur() ? cur()->fieldPos(name) : 0; }
std::string fieldName(int pos) { return cur() ? cur()->fieldName(pos) : std::string(); }
Value fieldGet(int pos) { return cur() ? cur()->get(pos) : Value(); }
Value fieldGet(std::string_view name) { return cur() ? cur()->get(name) : Value(); }
bool fieldPut(int pos, const Value &v) { return cur() && cur()->put(pos, v); }
bool fieldPut(std::string_view name, const Value &v) { return cur() && cur()->put(name, v); }

bool ordCreate(const std::string &tagName, const std::string &keyExpr) {
    return cur() && cur()->createTag(tagName, keyExpr);
}
int ordNumber() { return cur() ? cur()->order() : 0; }
// Answers the previous order even when setOrder refuses the new one.
int ordSetFocus(int order) {
    int old = ordNumber();
    if (cur())
        cur()->setOrder(order);
    return old;
}
int ordSetFocus(std::string_view tagName) {
    int old = ordNumber();
    if (cur())
        cur()->setOrder(tagName);
    return old;
}
std::string ordName(int order) {
    if (!cur())
        return {};
    // Order 0 asks for the name of the controlling order.
    return cur()->orderName(order ? order : cur()->order());
}
int ordCount() { return cur() ? cur()->orderCount() : 0; }

bool dbSeek(std::string_view key) { return cur() && cur()->seek(key); }
bool dbFound() { return cur() && cur()->found(); }
void dbSkip(long n) {
    if (cur())
        cur()->skip(n);
}
void dbGoto(long recNo) {
    if (cur())
        cur()->goTo(recNo);
}
void dbGoTop() {
    if (cur())
        cur()->goTop();
}
void dbGoBottom() {
    if (cur())
        cur()->goBottom();
}
bool dbEof() { return cur() ? cur()->eof() : true; }
bool dbBof() { return cur() ? cur()->bof() : true; }
long recNo() { return cur() ? cur()->recNo() : 0; }
long lastRec() { return cur() ? cur()->lastRec() : 0; }

bool dbAppend() { return cur() && cur()->append(); }
bool dbRLock() { return cur() && cur()->lock(); }
void dbRUnlock() {
    if (cur())
        cur()->unlock();
}
bool dbDeleted() { return cur() && cur()->deleted(); }
bool dbDelete() { return cur() && cur()->setDeleted(true); }
bool dbRecall() { return cur() && cur()->setDeleted(false); }
bool dbCommit() { return cur() && cur()->commit(); }

bool dbAppendFrom(const std::string &path, std::vector<long> *notCarried) {
    if (!cur())
        return false;
    // The source is opened shared and read-only, and it is closed when src goes out of scope on
    // return.
    auto src = Table::open(path, false, true);
    if (!src)
        return false;
    return cur()->appendFrom(*src, notCarried);
}

}   // namespace veldra::store
