#include "app/tables.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QApplication>

#include "base/files.h"
#include "base/letters.h"
#include "base/libdbf.h"
#include "base/msgbox.h"
#include "base/otvori.h"
#include "core/neterr.h"
#include "store/table.h"
#include "store/workarea.h"

namespace veldra {

namespace {

const char *const kZapamti = "ZAPAMTI";
const char *const kFiskalni = "FISKALNI";

// Runs `fn` with the alias's work area selected and selects the earlier area again.
template <typename Fn>
auto inArea(const char *alias, Fn fn) {
    const int before = store::dbSelect();
    store::dbSelect(std::string_view(alias));
    struct Restore {
        int area;
        ~Restore() { store::dbSelect(area); }
    } restore{before};
    return fn();
}

std::string padCut(const std::string &s, std::size_t width) {
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

std::string zapamtiKey(const std::string &kind, const std::string &value) {
    return padCut(kind, 20) + padCut(value, 30);
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

bool tableOpen(const char *alias) { return store::dbAreaOf(alias) != 0; }

// A load stores FISKALNI rows as one write batch; a message box may wait long, so other
// programs get the index while it is shown.
bool fiskalniBatch = false;    // between journalTableHooks() and COMMIT_FISKALNI()
long fiskalniLostBefore = 0;   // the table's lost row writes when the load began
// Invoices of this load refused before the table took them (a locked row, a sum too large,
// and every invoice after the table refused writes). With the rows the table took and then
// lost, they are the invoices the load did not store.
long fiskalniRefused = 0;
std::string tablesFolder;   // VELDBAZE/ of the data path, to open FISKALNI again

// How long a lock another program holds on a table is waited for once that program shows no
// progress: the retry time of the table's writes.
constexpr int kZapamtiPatienceMs = 3000;
constexpr int kFiskalniPatienceMs = 4000;

// Invoices of this load refused because another program kept a lock (one stopped or hung
// inside its own load): tried again at the load's end, as that program may have gone on.
struct HeldInvoice {
    std::size_t pos;
    Date date;
    std::string time;
    VatSums sums;
};
std::vector<HeldInvoice> heldInvoices;
const InvoiceList *heldList = nullptr;
std::string firstHeldText;   // the first refusal's own message
// Of the table's lost row writes, those refused by a lock: they are among the invoices kept
// for the retry, not lost.
long heldCounted = 0;

// Lets go of every lock this program holds on FISKALNI: the batch's and the rows' (each row
// is written first). Nothing may stay locked while a box waits for its user or once a load
// ended: another program loading the same invoices would wait for it.
void releaseFiskalni(store::Table &t) {
    t.setWriteBatch(false);
    t.unlock();
}

bool msgOutsideBatch(const std::string &text) {
    store::Table *t = store::dbTable(std::string_view(kFiskalni));
    if (t)
        releaseFiskalni(*t);
    bool r = MSG(text);
    if (t && fiskalniBatch)
        t->setWriteBatch(true);
    return r;
}

// A 14-character field with 2 decimals holds 11 integer digits, 10 below zero, counted after
// the rounding to cents: a sum that only reaches the 12th digit when rounded must be refused
// here, not fail half-way through writing the row.
bool fitsAmount(Money v) {
    const Money cents = v.rounded(2);
    return cents.integerDigits(2) <= (cents.negative() ? 10 : 11);
}

std::string notOpenText() { return "Tabele nisu otvorene, podaci se ne mogu upisati !"; }

bool openFiskalni(bool silent, std::string *errText) {
    const std::string &base = tablesFolder;
    return OTVORI(base + "FISKALNI", false, "FISKALNIH", kFiskalni,
                  {{base + "FISKALNI", "PIB+BE+INV_NUMBER"},
                   {base + "FISKALN2", "PIB+BE+DTOS(DATUM)"},
                   {base + "FISKALN3", "PIB+DTOS(DATUM)+BE"}},
                  {{"PIB", 'C', 13, 0},
                   {"BE", 'C', 8, 0},
                   {"INV_NUMBER", 'C', 30, 0},
                   {"DATUM", 'D', 8, 0},
                   {"VREME", 'C', 8, 0},
                   {"TRANS_TYPE", 'C', 10, 0},
                   {"INV_TYPE", 'C', 10, 0},
                   {"UKUPNO", 'N', 14, 2},
                   {"IZNOS_V", 'N', 14, 2},
                   {"OSN_V", 'N', 14, 2},
                   {"PDV_V", 'N', 14, 2},
                   {"IZNOS_N", 'N', 14, 2},
                   {"OSN_N", 'N', 14, 2},
                   {"PDV_N", 'N', 14, 2},
                   {"IZNOS_O", 'N', 14, 2}},
                  {}, silent, errText,
                  "Da biste ih vratili, ponovo u" + L_C() + "itajte poslednji XML fajl.");
}

store::Table *fiskalniTable() { return store::dbTable(std::string_view(kFiskalni)); }

bool openFiskalniWaiting(bool silent, std::string *errText) {
    const bool ok = openFiskalni(silent, errText);
    if (store::Table *t = fiskalniTable())
        t->setLockPatience(kFiskalniPatienceMs);
    return ok;
}

// What a user reads once the table refused writes: the file, the first cause, and how many
// invoices of the load are not in the table.
std::string failedLoadText(const store::Table &t, long notStored) {
    return "Ra" + L_C() +
           "uni nisu svi upisani u tabelu FISKALNI (neupisanih: " + std::to_string(notStored) +
           "). " + store::failureText(t.failure()) + "\r\nKada otklonite uzrok, ponovo u" + L_C() +
           "itajte fajl.";
}

// One invoice refused before the table took it: a refusal of its own row (a lock, the index
// held by another program) keeps its message; after the table refused writes the load says
// it once, at its end.
bool refusedRow(const store::Table &t, const std::string &text) {
    ++fiskalniRefused;
    if (t.failed())
        return fiskalniBatch ? false : msgOutsideBatch(failedLoadText(t, 1));
    return msgOutsideBatch(text);
}

// An invoice refused because another program kept a lock past the wait. A load keeps it for
// the retry at its end and shows nothing now (a stopped program would otherwise cost a box
// per invoice); a single row is told at once. `countedBefore`: the table's lost row writes
// before this invoice (a row the table took and then could not write counts itself).
bool heldRow(const store::Table &t, const InvoiceList &list, const HeldInvoice &inv,
             const std::string &text, long countedBefore) {
    const bool counted = t.writeFailures() != countedBefore;
    if (!fiskalniBatch || t.failed())
        return counted ? msgOutsideBatch(text) : refusedRow(t, text);
    heldCounted += t.writeFailures() - countedBefore;
    if (firstHeldText.empty())
        firstHeldText = text;
    heldList = &list;
    heldInvoices.push_back(inv);
    return false;
}

// The closing box of a load whose invoices stayed refused by a lock another program keeps.
std::string heldLoadText(const InvoiceList &list, const std::vector<HeldInvoice> &left) {
    std::string numbers;
    for (std::size_t i = 0; i < left.size() && i < 5; ++i)
        numbers += (i ? ", " : "") + list[left[i].pos - 1].number;
    if (left.size() > 5)
        numbers += " i jo" + L_S() + " " + std::to_string(left.size() - 5);
    return firstHeldText + "\r\nRa" + L_C() +
           "uni nisu svi upisani u tabelu FISKALNI (neupisanih: " + std::to_string(left.size()) +
           "): tabelu dr" + L_Z() + "i zaklju" + L_C() + "anu drugi program, koji ne napreduje. " +
           "Prvi neupisani: " + numbers + ".\r\nKada taj program zavr" + L_S() +
           "i ili se zatvori, ponovo u" + L_C() + "itajte fajl.";
}

// While a table call waits for another program, the window answers: repainted always, and
// during a load (its progress box is modal) "Prekid" may be pressed.
void answerWhileWaiting() {
    QCoreApplication::processEvents(QApplication::activeModalWidget()
                                        ? QEventLoop::AllEvents
                                        : QEventLoop::ExcludeUserInputEvents);
}

}   // namespace

bool ownTableFile(const std::string &fileName) {
    std::string name = fileName;
    if (name.ends_with(".new"))
        name.resize(name.size() - 4);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string stem = name.substr(0, dot);
    std::string ext = name.substr(dot);
    for (char &c : ext)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return (stem == kZapamti || stem == kFiskalni) &&
           (ext == ".DBF" || ext == ".CDX" || ext == ".FPT");
}

void OTVORI_BAZE(std::string dataPath) {
    if (dataPath.empty() || dataPath.back() != '/')
        dataPath += '/';
    PRAVI_DIR(dataPath + "VELDBAZE");
    if (qApp)
        store::setWaitHook(answerWhileWaiting);
    const std::string base = dataPath + "VELDBAZE/";
    OTVORI(base + "ZAPAMTI", false, "ZAPAM" + U_CL() + "ENOG", kZapamti,
           {{base + "ZAPAMTI", "STA+STARO"}},
           {{"STA", 'C', 20, 0}, {"STARO", 'C', 30, 0}, {"NOVO", 'C', 30, 0}}, {}, false, nullptr,
           "Nazive koje ste poslednje zadali zadajte ponovo.");
    if (store::Table *t = store::dbTable(std::string_view(kZapamti)))
        t->setLockPatience(kZapamtiPatienceMs);
    tablesFolder = base;
    openFiskalniWaiting(false, nullptr);
}

namespace {
// UZMI_IZ_BAZE that tells whether a name was remembered.
bool rememberedAs(const std::string &kind, std::string &value) {
    if (!tableOpen(kZapamti))
        return false;
    return inArea(kZapamti, [&] {
        if (!store::dbSeek(zapamtiKey(kind, value)))
            return false;
        value = rtrim(store::fieldGet("NOVO").text());
        return true;
    });
}
}   // namespace

void UZMI_IZ_BAZE(const std::string &kind, std::string &value) { rememberedAs(kind, value); }

std::string rememberedName(const std::string &name) { return rtrim(cutAtLetter(name, 30)); }

namespace {

// The name a secure element's code shows, read through `lookUp` (one remembered name): the
// code's own; a name remembered earlier against the name so found (a second rename made when
// names were remembered against the name shown) is followed once, never from an empty name
// nor from one of the journal's codes (then it is that code's own).
template <typename LookUp>
std::string nameThrough(const std::string &code, const std::unordered_set<std::string> &codes,
                        LookUp lookUp) {
    std::string name = code;
    if (lookUp(name) && !name.empty() && !codes.count(name)) {
        std::string later = name;
        if (lookUp(later))
            name = later;
    }
    return name;
}

std::unordered_set<std::string> journalCodes(const InvoiceList &invoices) {
    std::unordered_set<std::string> codes;
    for (const JournalInvoice &inv : invoices)
        codes.insert(inv.secureElement);
    return codes;
}

// A value as ZAPAMTI's index tells it apart: its first 30 bytes, trailing blanks dropped.
std::string nameKey(const std::string &value) { return rtrim(value.substr(0, 30)); }

// ZAPAMTI's secure element names by nameKey of the value they replace (the first row the
// index finds, as a look-up does).
using NameRows = std::map<std::string, std::string>;

NameRows secureElementRows() {
    NameRows rows;
    if (!tableOpen(kZapamti))
        return rows;
    inArea(kZapamti, [&] {
        for (store::dbGoTop(); !store::dbEof(); store::dbSkip())
            if (rtrim(store::fieldGet("STA").text()) == "BE")
                rows.emplace(nameKey(store::fieldGet("STARO").text()),
                             rtrim(store::fieldGet("NOVO").text()));
        return true;
    });
    return rows;
}

std::string nameIn(const NameRows &rows, const std::string &code,
                   const std::unordered_set<std::string> &codes) {
    return nameThrough(code, codes, [&](std::string &value) {
        auto found = rows.find(nameKey(value));
        if (found == rows.end())
            return false;
        value = found->second;
        return true;
    });
}

// The rows (value, name) a rename of the codes `renamed` to `newName` writes, in the order to
// write them, so that only the renamed codes change their names.
//
// A rename writes each renamed code's own row. When the new name has a row of its own that
// leads elsewhere (an earlier rename remembered against the name shown), that row is made to
// keep the name as it is, so the name shows. Every other code whose name came through that row
// gets, in its own row, the name it showed; when that name in turn has a row leading
// elsewhere, that row is made to keep it too, and so on until no other code's name changes.
// The codes are the journal's and the values of rows that are no row's name (a name is only
// ever reached from a code, never looked up as one). The rows are written in the reverse of
// the order found: each write leaves every other code its name, so a write refused half-way
// changes no element's name.
std::vector<std::pair<std::string, std::string>>
renameWrites(const std::vector<std::string> &renamed, const std::string &newName,
             const std::unordered_set<std::string> &codes) {
    const NameRows before = secureElementRows();
    std::set<std::string> names;
    for (const auto &[value, name] : before)
        if (nameKey(name) != value)
            names.insert(nameKey(name));
    std::vector<std::string> starts;   // renamed codes first, then the others in order
    std::set<std::string> seen;
    for (const std::string &code : renamed)
        if (seen.insert(code).second)
            starts.push_back(code);
    std::set<std::string> others(codes.begin(), codes.end());
    for (const auto &row : before)
        if (!names.count(row.first))
            others.insert(row.first);
    for (const std::string &code : others)
        if (seen.insert(code).second)
            starts.push_back(code);
    std::unordered_map<std::string, std::string> wanted;
    for (const std::string &code : starts)
        wanted[code] = nameIn(before, code, codes);
    for (const std::string &code : renamed)
        wanted[code] = newName;

    NameRows after = before;
    std::vector<std::string> order;   // keys as planned
    const auto plan = [&](const std::string &key, const std::string &name) {
        after[key] = name;
        order.erase(std::remove(order.begin(), order.end(), key), order.end());
        order.push_back(key);
    };
    for (const std::string &code : renamed)
        plan(nameKey(code), newName);
    std::set<std::string> keptAsIs;   // names whose own row now keeps them
    // Each pass either settles every code or keeps one more name; a circle of earlier rows
    // ends with the passes.
    for (std::size_t pass = 0; pass <= starts.size() + before.size() + 1; ++pass) {
        bool changed = false;
        for (const std::string &code : starts) {
            const std::string &want = wanted[code];
            if (nameIn(after, code, codes) == want)
                continue;
            const bool isRenamed = std::find(renamed.begin(), renamed.end(), code) != renamed.end();
            // A code that is also a name some element keeps shows that name.
            if (!isRenamed && keptAsIs.count(nameKey(code)))
                continue;
            auto own = after.find(nameKey(code));
            if (own == after.end() || own->second != want)
                plan(nameKey(code), want);
            if (nameIn(after, code, codes) != want) {
                plan(nameKey(want), want);
                keptAsIs.insert(nameKey(want));
            }
            changed = true;
        }
        if (!changed)
            break;
    }
    std::vector<std::pair<std::string, std::string>> writes;
    for (auto key = order.rbegin(); key != order.rend(); ++key) {
        auto was = before.find(*key);
        const bool own = std::any_of(renamed.begin(), renamed.end(),
                                     [&](const std::string &c) { return nameKey(c) == *key; });
        if (own || was == before.end() || was->second != after.at(*key))
            writes.emplace_back(*key, after.at(*key));
    }
    return writes;
}

}   // namespace

std::function<std::string(const std::string &)> secureElementNamer(const InvoiceList &invoices) {
    struct Names {
        std::unordered_set<std::string> codes;
        std::unordered_map<std::string, std::string> known;   // one lookup per code
    };
    auto names = std::make_shared<Names>();
    names->codes = journalCodes(invoices);
    return [names](const std::string &code) {
        auto found = names->known.find(code);
        if (found != names->known.end())
            return found->second;
        std::string name = nameThrough(
            code, names->codes, [](std::string &value) { return rememberedAs("BE", value); });
        names->known.emplace(code, name);
        return name;
    };
}

bool rememberSecureElementName(const std::vector<std::string> &codes, const std::string &shownName,
                               const std::string &newName, const InvoiceList &invoices) {
    const std::vector<std::string> renamed = codes.empty() ? std::vector{shownName} : codes;
    for (const auto &[value, name] :
         renameWrites(renamed, rememberedName(newName), journalCodes(invoices)))
        if (!STAVI_U_BAZU("BE", value, name))
            return false;
    return true;
}

bool STAVI_U_BAZU(const std::string &kind, const std::string &oldValue,
                  const std::string &newValue) {
    if (!tableOpen(kZapamti))
        return MSG(notOpenText());
    return inArea(kZapamti, [&] {
        const bool found = store::dbSeek(zapamtiKey(kind, oldValue));
        if (found) {
            if (!REC_LOCK(3))
                return MSG(ERR_LOCK());
        } else if (!ADD_REC(3)) {
            return MSG(ERR_ADD());
        }
        store::fieldPut("STA", Value(kind));
        store::fieldPut("STARO", Value(oldValue));
        // A name is cut at a letter, so it never shows half a letter.
        store::fieldPut("NOVO", Value(cutAtLetter(newValue, 30)));
        // The name must be on disk before the user is left to believe it is remembered: a
        // lock another program kept past the wait, or a failed write, is told now.
        NETERR(false);
        const bool stored = store::dbCommit();
        store::dbRUnlock();
        if (stored)
            return true;
        if (NETERR())
            return MSG(found ? ERR_LOCK() : ERR_ADD());
        const ErrorRecord &cause = store::dbTable()->failure();
        return MSG("Naziv nije zapam" + L_CL() + "en. " +
                   store::failureText(cause.description.empty() ? store::lastFailure() : cause));
    });
}

bool PUNI_FISKALNI(const InvoiceList &list, std::size_t pos, Date date, const std::string &time,
                   const VatSums &sums) {
    if (pos < 1 || pos > list.size())
        return false;
    const JournalInvoice &inv = list[pos - 1];
    if (!tableOpen(kFiskalni))
        return MSG(notOpenText());
    store::Table &t = *fiskalniTable();
    // Once the table refuses writes, the load writes no more.
    if (t.failed())
        return refusedRow(t, {});
    // A sum the field cannot hold would be stored as asterisks that read back as 0: the
    // invoice is not stored at all, and the user learns which one.
    for (std::size_t k = 0; k < VatSums::kCount; ++k)
        if (!fitsAmount(sums[k]))
            return refusedRow(t, "Ra" + L_C() + "un " + inv.number + " (B.E. " + inv.secureElement +
                                     ") nije upisan u tabelu FISKALNI: iznos je prevelik.");
    const HeldInvoice held{pos, date, time, sums};
    const long countedBefore = t.writeFailures();
    return inArea(kFiskalni, [&] {
        const std::string key =
            padCut(inv.tin, 13) + padCut(inv.secureElement, 8) + padCut(inv.number, 30);
        NETERR(false);
        const bool found = store::dbSeek(key);
        if (found) {
            if (!REC_LOCK(4))
                return heldRow(t, list, held, ERR_LOCK(), countedBefore);
        } else if (NETERR()) {
            // Another program keeps the index locked: the row can be neither found nor added.
            return heldRow(t, list, held, ERR_ADD(), countedBefore);
        } else if (!ADD_REC(4)) {
            return NETERR() ? heldRow(t, list, held, ERR_ADD(), countedBefore)
                            : refusedRow(t, ERR_ADD());
        }
        store::fieldPut("PIB", Value(inv.tin));
        store::fieldPut("BE", Value(inv.secureElement));
        store::fieldPut("INV_NUMBER", Value(inv.number));
        store::fieldPut("DATUM", Value(date));
        store::fieldPut("VREME", Value(time));
        store::fieldPut("TRANS_TYPE", Value(inv.transType));
        store::fieldPut("INV_TYPE", Value(inv.invType));
        // The cents as a double: at most 13 significant digits, which the store writes back
        // as exactly those cents.
        for (std::size_t k = 0; k < VatSums::kCount; ++k)
            store::fieldPut(VatSums::kKeys[k], moneyValue(sums[k], 2));
        // The row is written now (it stays locked), so its own refusal is told with it; the
        // table counts it as not stored.
        if (t.flush())
            return true;
        if (t.failed())
            return fiskalniBatch ? false : msgOutsideBatch(failedLoadText(t, 1));
        return heldRow(t, list, held, found ? ERR_LOCK() : ERR_ADD(), countedBefore);
    });
}

GroupHooks journalTableHooks(const InvoiceList &invoices) {
    GroupHooks hooks;
    hooks.secureElementName = secureElementNamer(invoices);
    // A table that refused writes in an earlier load is opened again (its index rebuilt from
    // the rows on disk), so a load after the cause is gone stores every invoice; so is one
    // that could not be opened at the start (another program kept it locked).
    std::string why;
    store::Table *open = fiskalniTable();
    if ((!open || open->failed()) && !tablesFolder.empty()) {
        const int before = store::dbSelect();
        if (open) {
            store::dbSelect(std::string_view(kFiskalni));
            store::dbCloseArea();
        }
        const bool reopened = openFiskalniWaiting(true, &why);
        store::dbSelect(before);
        // Opened, and mended on the way (a table cut short): said once, before the load.
        if (reopened && !why.empty())
            MSG(why);
    }
    // Without the table a load still shows its sums; the user hears once, not per invoice,
    // and what to do.
    if (!tableOpen(kFiskalni)) {
        // The opener's text for a table another program keeps locked.
        const bool locked = why.find("JE ZAKLJUCANA") != std::string::npos;
        MSG("Tabela FISKALNI nije otvorena, ra" + L_C() + "uni se ne mogu upisati !" +
            (why.empty() ? std::string() : "\r\n" + why) +
            (locked ? "\r\nTabelu dr" + L_Z() + "i zaklju" + L_C() +
                          "anu drugi program, koji ne napreduje. Kada taj program zavr" + L_S() +
                          "i ili se zatvori, ponovo u" + L_C() + "itajte fajl."
                    : "\r\nKada otklonite uzrok, ponovo u" + L_C() + "itajte fajl."));
        return hooks;
    }
    // Many rows in a row: the index is let go every few hundred rows, not after each one;
    // COMMIT_FISKALNI ends the batch.
    if (store::Table *t = fiskalniTable()) {
        t->setWriteBatch(true);
        fiskalniBatch = true;
        fiskalniLostBefore = t->writeFailures();
        fiskalniRefused = 0;
        heldInvoices.clear();
        heldCounted = 0;
        firstHeldText.clear();
    }
    hooks.store = [](const InvoiceList &list, std::size_t pos, Date date, const std::string &time,
                     const VatSums &s) { PUNI_FISKALNI(list, pos, date, time, s); };
    return hooks;
}

void COMMIT_FISKALNI() {
    if (!tableOpen(kFiskalni))
        return;
    store::Table *t = fiskalniTable();
    // Invoices a lock kept out are tried again: the program that held it may have gone on. A
    // holder found stuck gets the whole retry time once more, then the rest is not waited for.
    if (t && fiskalniBatch && !heldInvoices.empty() && heldList) {
        std::vector<HeldInvoice> again;
        again.swap(heldInvoices);
        t->setLockPatience(kFiskalniPatienceMs);
        for (const HeldInvoice &h : again) {
            PUNI_FISKALNI(*heldList, h.pos, h.date, h.time, h.sums);
            store::waitTick();   // many refused at once: the window answers meanwhile
        }
    }
    inArea(kFiskalni, [] { return store::dbCommit(); });
    if (!t)
        return;
    // The load is over: no row of it stays locked while this program is open.
    releaseFiskalni(*t);
    const bool wasBatch = std::exchange(fiskalniBatch, false);
    // A load the table refused says so once, at its end: the file, the first cause, and the
    // invoices not stored (refused, taken but lost with the table's failed writes, and kept
    // out by a lock to the end).
    const long held = long(heldInvoices.size());
    const long notStored =
        fiskalniRefused + t->writeFailures() - fiskalniLostBefore - heldCounted + held;
    fiskalniRefused = 0;
    fiskalniLostBefore = t->writeFailures();
    if (wasBatch && t->failed())
        MSG(failedLoadText(*t, notStored));
    else if (wasBatch && held > 0 && heldList)
        MSG(heldLoadText(*heldList, heldInvoices));
    heldInvoices.clear();
    heldList = nullptr;
    heldCounted = 0;
}

}   // namespace veldra
