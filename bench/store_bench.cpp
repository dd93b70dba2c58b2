// Table store benchmark: 100,000 invoice rows stored into FISKALNI's structure (15 fields,
// three tags) the way the invoice writer does it (seek, append, field writes, the row written
// at once; it stays locked until the next append releases it), then 100,000 random seeks;
// the same rows go into SQLite with the same three indexes in one transaction, and are sought
// the same way.
// Prints rows/s, the ratios and the peak memory of each phase.
//
//   bench_store [rows] [folder]      (default 100000 rows, a temporary folder)
//   bench_store rows folder --profile shared|batch
//                                    (stores the rows that one way only, for a profiler)
#include <sqlite3.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/table.h"

using namespace veldra;
using namespace veldra::store;

namespace {
// One invoice row. sums holds the eight numeric fields in the order of kFields.
struct Row {
    std::string pib, be, inv, vreme, trans, type;
    Date datum;
    double sums[8];
};

// The fixed seed gives the same rows on every run. Each invoice number ends in "-i", so every row
// gets its own key, and in storeRows each seek misses and the row is appended.
std::vector<Row> makeRows(int n) {
    std::mt19937 rng(104);
    const char *pibs[] = {"100200300", "101202303", "104105106", "108109110"};
    std::vector<Row> rows(n);
    for (int i = 0; i < n; ++i) {
        Row &r = rows[i];
        r.pib = pibs[rng() % 4];
        r.be = "BE" + std::to_string(100 + rng() % 40);
        r.inv = r.be + "-" + std::to_string(rng() % 90000 + 10000) + "-" + std::to_string(i);
        r.datum = Date::fromYmd(2024, 1 + int(rng() % 12), 1 + int(rng() % 28));
        char t[16];
        std::snprintf(t, sizeof t, "%02u:%02u:%02u", unsigned(rng() % 24), unsigned(rng() % 60),
                      unsigned(rng() % 60));
        r.vreme = t;
        r.trans = rng() % 10 ? "Sale" : "Refund";
        r.type = "Normal";
        double total = double(rng() % 5000000) / 100.0;
        // Refunds (about one row in ten) carry negative sums. The total ranges over 0 to
        // 49,999.99.
        double sign = r.trans == "Refund" ? -1 : 1;
        r.sums[0] = sign * total;
        for (int k = 1; k < 8; ++k)
            r.sums[k] = sign * double(rng() % 1000000) / 100.0;
    }
    return rows;
}

// Cuts or space-pads s to exactly w characters. For example, pad("BE120", 8) gives "BE120"
// followed by three spaces.
std::string pad(const std::string &s, std::size_t w) {
    std::string r = s.substr(0, w);
    r.resize(w, ' ');
    return r;
}

// Lays out PIB, BE and INV_NUMBER at their field widths of 13, 8 and 30, giving a 51-character key
// in the layout of the FISKALNI tag expression PIB+BE+INV_NUMBER.
std::string key(const Row &r) { return pad(r.pib, 13) + pad(r.be, 8) + pad(r.inv, 30); }

// VmHWM is the process's peak resident size in kB. The result is -1 if the line is not found.
long peakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Writing "5" to clear_refs resets VmHWM to the current resident size, so the next peakKb reading
// covers only what follows.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Fields 8 to 15 of the structure in storeRows, in the same order as Row::sums.
const char *kFields[] = {"UKUPNO",  "IZNOS_V", "OSN_V", "PDV_V",
                         "IZNOS_N", "OSN_N",   "PDV_N", "IZNOS_O"};

// Creates the table and its three tags through a handle that is closed at the end of its block.
// The table is then reopened shared or exclusive, and each row is written as the invoice writer
// does it. Returns false on the first refusal.
bool storeRows(const std::string &path, const std::vector<Row> &rows, bool exclusive,
               bool batch = false) {
    Structure f = {{"PIB", 'C', 13, 0},      {"BE", 'C', 8, 0},      {"INV_NUMBER", 'C', 30, 0},
                   {"DATUM", 'D', 8, 0},     {"VREME", 'C', 8, 0},   {"TRANS_TYPE", 'C', 10, 0},
                   {"INV_TYPE", 'C', 10, 0}, {"UKUPNO", 'N', 14, 2}, {"IZNOS_V", 'N', 14, 2},
                   {"OSN_V", 'N', 14, 2},    {"PDV_V", 'N', 14, 2},  {"IZNOS_N", 'N', 14, 2},
                   {"OSN_N", 'N', 14, 2},    {"PDV_N", 'N', 14, 2},  {"IZNOS_O", 'N', 14, 2}};
    if (!Table::create(path, f))
        return false;
    {
        auto t = Table::open(path, true);
        t->createTag("FISKALNI", "PIB+BE+INV_NUMBER");
        t->createTag("FISKALN2", "PIB+BE+DTOS(DATUM)");
        t->createTag("FISKALN3", "PIB+DTOS(DATUM)+BE");
    }
    auto t = Table::open(path, exclusive);
    // Order 1 is the FISKALNI tag, which is the one the strings from key() are laid out for.
    t->setOrder(1);
    t->setWriteBatch(batch);
    for (const Row &r : rows) {
        // A hit locks the existing row so it can be overwritten. A miss appends a new row, which
        // per the header stays locked until the next append.
        if (t->seek(key(r))) {
            if (!t->lock())
                return false;
        } else if (!t->append()) {
            return false;
        }
        t->put("PIB", Value(r.pib));
        t->put("BE", Value(r.be));
        t->put("INV_NUMBER", Value(r.inv));
        t->put("DATUM", Value(r.datum));
        t->put("VREME", Value(r.vreme));
        t->put("TRANS_TYPE", Value(r.trans));
        t->put("INV_TYPE", Value(r.type));
        for (int k = 0; k < 8; ++k)
            t->put(kFields[k], Value(r.sums[k], 2));
        if (!t->flush())   // the writer stores each row at once, to report its own refusal
            return false;
    }
    // Releases the lock on the last row and turns batch mode off again before the handle closes.
    t->unlock();
    t->setWriteBatch(false);
    return true;
}
}   // namespace

int main(int argc, char **argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir tmp;
    std::string folder = argc > 2 ? argv[2] : tmp.path().toStdString();
    setErrorHandler([](ErrorRecord &r) {
        std::fprintf(stderr, "error: %s %s %s\n", r.fileName.c_str(), r.operation.c_str(),
                     r.description.c_str());
        return ErrorAnswer{};
    });
    std::vector<Row> rows = makeRows(n);
    // Profile mode needs both the rows and folder arguments. It stores the rows once, in the
    // chosen way, and exits.
    if (argc > 4 && std::string(argv[3]) == "--profile")
        return storeRows(folder + "/FISKPROF", rows, false, std::string(argv[4]) == "batch") ? 0
                                                                                             : 1;
    // The probes use a fixed seed and may repeat an index. Every probe names a stored row, so each
    // seek has to hit.
    std::mt19937 rng(7);
    std::vector<int> probe(n);
    for (int &p : probe)
        p = int(rng() % unsigned(n));
    std::printf("rows: %d, folder: %s\n", n, folder.c_str());

    // ---- table store, shared as the program opens it
    resetPeak();
    auto t0 = std::chrono::steady_clock::now();
    if (!storeRows(folder + "/FISKALNI", rows, false))
        return 1;
    double storeS = seconds(t0);
    long storePeak = peakKb();
    double checkS;
    {
        auto c0 = std::chrono::steady_clock::now();
        // An empty string means the stored table passed the structural check.
        std::string fault = checkTableFile(folder + "/FISKALNI");
        checkS = seconds(c0);
        if (!fault.empty()) {
            std::printf("check failed: %s\n", fault.c_str());
            return 1;
        }
    }
    resetPeak();
    double seekS, sum = 0;
    {
        auto t = Table::open(folder + "/FISKALNI", false);
        t->setOrder(1);
        t0 = std::chrono::steady_clock::now();
        for (int p : probe) {
            // Exit code 2 marks a missed seek in the table store. Exit code 3 marks the same for
            // SQLite.
            if (!t->seek(key(rows[p])))
                return 2;
            // field 8 is UKUPNO. sum is compared at the end with the SQLite sum of ukupno over the
            // same probes.
            sum += t->get(8).num();
        }
        seekS = seconds(t0);
    }
    long seekPeak = peakKb();

    // ---- the same with the table opened exclusively (for comparison)
    resetPeak();
    t0 = std::chrono::steady_clock::now();
    if (!storeRows(folder + "/FISKEXCL", rows, true))
        return 1;
    double exclS = seconds(t0);

    // ---- shared again, the rows stored as one write batch (as the journal load does)
    t0 = std::chrono::steady_clock::now();
    if (!storeRows(folder + "/FISKBATC", rows, false, true))
        return 1;
    double batchS = seconds(t0);
    if (std::string fault = checkTableFile(folder + "/FISKBATC"); !fault.empty()) {
        std::printf("check failed: %s\n", fault.c_str());
        return 1;
    }

    // ---- SQLite
    resetPeak();
    std::string db = folder + "/fiskalni.sqlite";
    // Deletes any database left by an earlier run, so CREATE TABLE starts on an empty file.
    std::remove(db.c_str());
    sqlite3 *h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(
        h,
        "CREATE TABLE fiskalni(pib TEXT, be TEXT, inv_number TEXT, datum TEXT, vreme TEXT,"
        " trans_type TEXT, inv_type TEXT, ukupno REAL, iznos_v REAL, osn_v REAL, pdv_v REAL,"
        " iznos_n REAL, osn_n REAL, pdv_n REAL, iznos_o REAL);"
        "CREATE INDEX fiskalni1 ON fiskalni(pib, be, inv_number);"
        "CREATE INDEX fiskalni2 ON fiskalni(pib, be, datum);"
        "CREATE INDEX fiskalni3 ON fiskalni(pib, datum, be);",
        nullptr, nullptr, nullptr);
    t0 = std::chrono::steady_clock::now();
    // All inserts share one transaction, which the store timings are compared against.
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(h, "INSERT INTO fiskalni VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins,
                       nullptr);
    for (const Row &r : rows) {
        int y, m, d;
        r.datum.toYmd(y, m, d);
        char date[16];
        // YYYYMMDD text for the date.
        std::snprintf(date, sizeof date, "%04d%02d%02d", y, m, d);
        // The row strings outlive each step, so SQLITE_STATIC avoids copying them. The date buffer
        // is local to the loop body and is reused, so it is bound with SQLITE_TRANSIENT, which
        // copies it.
        sqlite3_bind_text(ins, 1, r.pib.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 2, r.be.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 3, r.inv.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 4, date, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 5, r.vreme.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 6, r.trans.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 7, r.type.c_str(), -1, SQLITE_STATIC);
        for (int k = 0; k < 8; ++k)
            sqlite3_bind_double(ins, 8 + k, r.sums[k]);
        sqlite3_step(ins);
        // Reset makes the statement reusable. The old bindings stay in place until the next row
        // overwrites them.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    double sqlStoreS = seconds(t0);
    long sqlStorePeak = peakKb();
    resetPeak();
    sqlite3_stmt *sel = nullptr;
    sqlite3_prepare_v2(h, "SELECT ukupno FROM fiskalni WHERE pib=? AND be=? AND inv_number=?", -1,
                       &sel, nullptr);
    double sqlSum = 0;
    t0 = std::chrono::steady_clock::now();
    for (int p : probe) {
        const Row &r = rows[p];
        sqlite3_bind_text(sel, 1, r.pib.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(sel, 2, r.be.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(sel, 3, r.inv.c_str(), -1, SQLITE_STATIC);
        // With unique keys, each probe finds exactly one row.
        if (sqlite3_step(sel) != SQLITE_ROW)
            return 3;
        sqlSum += sqlite3_column_double(sel, 0);
        sqlite3_reset(sel);
    }
    double sqlSeekS = seconds(t0);
    long sqlSeekPeak = peakKb();
    sqlite3_finalize(sel);
    sqlite3_close(h);

    // Rows or seeks per second, n divided by the time. It is 0 when the time measured as zero.
    auto rate = [&](double s) { return s > 0 ? n / s : 0.0; };
    std::printf(
        "store  (shared, seek+append+15 field writes):  %9.0f rows/s  (%.2f s, peak %ld MB)\n",
        rate(storeS), storeS, storePeak / 1024);
    std::printf("store  (shared, same writes, write batch):     %9.0f rows/s  (%.2f s)\n",
                rate(batchS), batchS);
    std::printf("store  (exclusive, same writes):               %9.0f rows/s  (%.2f s)\n",
                rate(exclS), exclS);
    std::printf(
        "sqlite (insert, 3 indexes, one transaction):   %9.0f rows/s  (%.2f s, peak %ld MB)\n",
        rate(sqlStoreS), sqlStoreS, sqlStorePeak / 1024);
    std::printf(
        "store  random seeks (shared) + field read:     %9.0f seeks/s (%.2f s, peak %ld MB)\n",
        rate(seekS), seekS, seekPeak / 1024);
    std::printf(
        "sqlite random seeks + column read:             %9.0f seeks/s (%.2f s, peak %ld MB)\n",
        rate(sqlSeekS), sqlSeekS, sqlSeekPeak / 1024);
    std::printf(
        "ratio stores  store time / sqlite time: %.2f shared row by row (goal <= 2), %.2f shared "
        "batch (goal <= 1.2), %.2f exclusive\n",
        storeS / sqlStoreS, batchS / sqlStoreS, exclS / sqlStoreS);
    // Speed is n divided by time, so the SQLite time over the store time equals the store speed
    // over the SQLite speed.
    std::printf("ratio seeks   store speed / sqlite speed (goal > 1): %.2f\n", sqlSeekS / seekS);
    std::printf("structural check of the stored table:          %9.2f s\n", checkS);
    // Both sums add the same two-decimal values in the same order, so they may differ only by
    // floating-point noise, and 0.5 leaves ample room for that.
    std::printf("sums agree: %s\n", std::abs(sum - sqlSum) < 0.5 ? "yes" : "NO");
    return 0;
}
