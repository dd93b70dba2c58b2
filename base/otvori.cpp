#include "base/otvori.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/dates.h"
#include "base/files.h"
#include "base/letters.h"
#include "base/libdbf.h"
#include "base/msgbox.h"
#include "base/numbers.h"
#include "core/neterr.h"
#include "platform/filelock.h"
#include "platform/sharedfolder.h"
#include "store/codec.h"
#include "store/workarea.h"

namespace fs = std::filesystem;

namespace veldra {

namespace {

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// The existing file `base + ext`, its extension matched without regard to case.
std::optional<fs::path> findFile(const std::string &base, const std::string &ext) {
    fs::path p(base + ext);
    std::error_code ec;
    if (fs::exists(p, ec))
        return p;
    fs::path dir = p.parent_path();
    if (dir.empty())
        dir = ".";
    std::string want = upper(p.filename().string());
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        if (upper(e.path().filename().string()) == want)
            return e.path();
    }
    return std::nullopt;
}

bool removeFile(const std::string &base, const std::string &ext) {
    std::error_code ec;
    if (auto p = findFile(base, ext))
        return fs::remove(*p, ec);
    return true;
}

std::string tagNameOf(const std::string &indexPath) {
    auto pos = indexPath.find_last_of("/\\");
    return pos == std::string::npos ? indexPath : indexPath.substr(pos + 1);
}

void closeAlias(const std::string &alias) {
    if (store::dbAreaOf(alias) == 0)
        return;
    int prev = store::dbSelect(alias);
    store::dbCloseArea();
    if (prev != store::dbAreaOf(alias))
        store::dbSelect(prev);
}

const Date kBase2000 = Date::fromYmd(2000, 1, 1);

// Whether a converted value can be written into the field as it is: a number within its
// width, a number written as text without the asterisks of one that does not fit, a date
// within the years 1 to 9999.
bool fits(const Value &v, const store::FieldInfo &to, char fromType) {
    std::string text;
    if (to.type == 'N' && v.isNumber())
        return store::detail::formatNumber(v.num(), to.width, to.dec, text);
    if ((to.type == 'C' || to.type == 'M') && fromType == 'N')
        return v.isText() && v.text().find('*') == std::string::npos;
    if (to.type == 'D')
        return v.isDate() && !v.date().empty();
    return true;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A combining accent (U+0300 to U+036F, bytes CC 80 to CD AF) belongs to the letter before it.
bool isCombiningMark(std::string_view s, std::size_t at) {
    if (at + 1 >= s.size())
        return false;
    const auto a = (unsigned char)s[at], b = (unsigned char)s[at + 1];
    return (a == 0xCC && b >= 0x80) || (a == 0xCD && b <= 0xAF);
}

// The text cut to the field's width in bytes. UTF-8 texts are cut before the letter that no
// longer fits whole (its bytes and its accents), never inside it.
std::string cutToWidth(const std::string &text, std::size_t width) {
    if (text.size() <= width)
        return text;
    if (!G_ISUTF8())
        return text.substr(0, width);
    std::size_t cut = width;
    for (;;) {
        while (cut > 0 && isContinuation((unsigned char)text[cut]))
            --cut;
        if (cut == 0 || !isCombiningMark(text, cut))
            return text.substr(0, cut);
        --cut;
    }
}

// A date from a number of days after 01.01.2000; the empty date when it falls outside the
// years 1 to 9999.
Date dateAfter2000(double days) {
    const Date first = Date::fromYmd(1, 1, 1), last = Date::fromYmd(9999, 12, 31);
    const double jd = double(kBase2000.jd) + days;
    if (!(jd >= double(first.jd) && jd <= double(last.jd)))
        return Date();
    return Date{(long long)jd};
}

// A value of a stored field made fit for a field of another type.
Value convert(const Value &v, const store::FieldInfo &to, char fromType) {
    switch (to.type) {
    case 'C':
    case 'M':
        if (fromType == 'N')
            return numberField(v.num(), to.width, to.dec);
        if (fromType == 'D')
            return DTOC(v.date());
        if (fromType == 'C' || fromType == 'M')
            return v.text();
        break;
    case 'N':
        if (fromType == 'C' || fromType == 'M')
            return Value(readNumber(v.text()).v, to.dec);
        if (fromType == 'D')
            return v.date().empty() ? Value(0.0, to.dec)
                                    : Value(double(v.date().jd - kBase2000.jd), to.dec);
        break;
    case 'D':
        if (fromType == 'C' || fromType == 'M')
            return CTOD(v.text());
        if (fromType == 'N')
            return dateAfter2000(v.num());
        break;
    default:
        break;
    }
    return {};   // no conversion: the new field stays blank
}

}   // namespace

bool PROVERI_TIPOVE(const store::Structure &declared, const store::Structure &stored) {
    for (const auto &d : declared)
        for (const auto &s : stored)
            if (upper(d.name) == s.name && d.type != s.type)
                return true;
    return false;
}

namespace {
bool narrowsText(const store::Structure &declared, const store::Structure &stored) {
    for (const auto &d : declared)
        for (const auto &s : stored)
            if (upper(d.name) == s.name && d.type == 'C' && s.type == 'C' && d.width < s.width)
                return true;
    return false;
}
}   // namespace

bool DBF_MOZE_EXCLUSIVE(const std::string &filePath) { return MOZE_EXCLUSIVE(filePath); }

namespace {

struct Opener {
    const std::string &path;
    bool exclusive;
    const std::string &displayName;
    const std::string &alias;
    bool silent;
    std::string *errText;

    bool fail(const std::string &text) {
        closeAlias(alias);
        if (errText)
            *errText = text;
        if (!silent)
            MSG(text);
        return false;
    }
    bool locked(const char *step) {
        // A table that is damaged, missing or unreadable is not a locked one: the store's
        // reason names the file.
        const ErrorRecord &f = store::lastFailure();
        std::string why = store::failureText(f);
        if (!why.empty() && !NETERR() && f.osCode != ENOENT)
            return fail("BAZA " + displayName + " SE NE MO" + U_Z() + "E OTVORITI !\r\n" + why);
        return fail("BAZA " + displayName + " JE ZAKLJUCANA !\r\n" + step);
    }
    // A message that does not end the call: shown, or kept in the error text when silent.
    void note(const std::string &text) {
        if (silent) {
            if (errText)
                *errText += (errText->empty() ? "" : "\r\n") + text;
        } else {
            MSG(text);
        }
    }
    bool cannotMigrate() { return fail("NEMOZE SE AZURIRATI STRUKTURA BAZE " + path); }
    bool use(bool excl) { return NET_USE2(path, excl, 3, alias); }
};

// Whether a stored value is blank: nothing is lost when it is not carried.
bool blankValue(const Value &v) {
    if (v.isText())
        return v.text().find_first_not_of(' ') == std::string::npos;
    if (v.isDate())
        return v.date().empty();
    return v.isNil();
}

// Makes a stored value fit for its declared field: converted to the new type, a text cut at
// a whole letter. False when a value is lost: it does not fit (it is then absent, and the
// field stays blank). An absent value with true leaves the field blank with nothing lost.
bool carry(Value &v, const store::FieldInfo &old, const store::FieldInfo &to) {
    if (old.type != to.type) {
        const bool blank = blankValue(v);
        v = convert(v, to, old.type);
        if (v.isNil() || blank)
            return true;
        if (!fits(v, to, old.type)) {
            v = Value();
            return false;
        }
    }
    if (to.type == 'C' && v.isText())
        v = Value(cutToWidth(v.text(), std::size_t(to.width)));
    return true;
}

// Walks the old table and writes each record into TMP, converting changed types. A value that
// does not fit its new field stays blank and is counted in `notCarried` (per declared field).
bool convertingCopy(Opener &o, const store::Structure &declared, std::vector<long> &notCarried) {
    notCarried.assign(declared.size(), 0);
    if (!o.use(o.exclusive))
        return false;
    store::Table *from = store::dbTable(o.alias);
    store::Table *to = store::dbTable("TMP");
    if (!from || !to)
        return false;
    const store::Structure stored = from->structure();
    // By record number: skipping would pass over damaged records, which go across as they
    // are (fields converted as for any row, first byte kept), as in the copy without type
    // changes. Deleted records are left behind while deleted records are hidden.
    const long count = from->lastRec();
    for (long r = 1; r <= count; ++r) {
        from->goTo(r);
        if (from->eof())
            return false;
        if (from->deleted() && store::hideDeleted())
            continue;
        if (!to->append())
            return false;
        for (int i = 0; i < int(declared.size()); ++i) {
            int pos = from->fieldPos(upper(declared[i].name));
            if (pos == 0)
                continue;
            const store::FieldInfo &old = stored[pos - 1];
            Value v = from->get(pos);
            if (!carry(v, old, declared[i]) || (!v.isNil() && !to->put(i + 1, v)))
                ++notCarried[i];
        }
        if (!to->setFirstByte(from->firstByte()))
            return false;
    }
    closeAlias(o.alias);
    return true;
}

// The new files are first copied beside the old ones; only when both copies are complete
// do they take the old files' places, so a failed copy leaves the old table as it was.
struct Staged {
    fs::path staging, target;
};

std::optional<Staged> stage(const fs::path &source, const std::string &targetBase,
                            const std::string &ext) {
    std::error_code ec;
    fs::path target = findFile(targetBase, ext).value_or(fs::path(targetBase + ext));
    fs::path staging = target;
    staging += ".new";
    fs::copy_file(source, staging, fs::copy_options::overwrite_existing, ec);
    if (ec || !platform::shareWithFolderGroup(staging.string())) {
        fs::remove(staging, ec);
        return std::nullopt;
    }
    return Staged{staging, target};
}

bool replaceFiles(const std::vector<Staged> &files) {
    std::error_code ec;
    for (const auto &f : files) {
        fs::rename(f.staging, f.target, ec);
        if (ec)
            return false;
    }
    return true;
}

// Records whose first byte is damaged are named when the table is first opened; the store
// leaves them as they are and passes over them.
void reportDamaged(Opener &o) {
    store::Table *t = store::dbTable(std::string_view(o.alias));
    if (!t || t->damagedCount() == 0)
        return;
    std::string list;
    for (long r : t->damagedRecords())
        list += (list.empty() ? "" : ", ") + std::to_string(r);
    if (t->damagedCount() > long(t->damagedRecords().size()))
        list += ", ... (ukupno " + std::to_string(t->damagedCount()) + ")";
    o.note("Tabela " + store::findTableFile(o.path, ".DBF") + " ima o" + L_S() + "te" + L_CL() +
           "ene slogove (prvi bajt sloga nije ni razmak ni \"*\"): " + list +
           ". Ti slogovi ostaju kakvi jesu i ne koriste se.");
}

// "slog", "sloga" or "slogova", as the number before it asks.
std::string records(long n) {
    const long last = n % 10, lastTwo = n % 100;
    if (last == 1 && lastTwo != 11)
        return std::to_string(n) + " slog";
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return std::to_string(n) + " sloga";
    return std::to_string(n) + " slogova";
}

// A table left cut short by a crash during appends (the store opened it with the records its
// file holds): said once, by the program that mended it, and written to the error log.
void reportCut(Opener &o, const std::string &advice) {
    store::Table *t = store::dbTable(std::string_view(o.alias));
    if (!t || t->cutRepair().counted == 0)
        return;
    const store::Table::CutRepair &c = t->cutRepair();
    const std::string file = store::findTableFile(o.path, ".DBF");
    const long left = c.counted - c.kept;
    ErrorRecord rec;
    rec.severity = Severity::Warning;
    rec.genCode = GenCode::Corruption;
    rec.subSystem = "DBFCDX";
    rec.subCode = GenCode::Corruption;
    rec.description = "zaglavlje tabele je navodilo " + std::to_string(c.counted) +
                      " slogova, a fajl je sadr" + L_Z() + "ao " + std::to_string(c.kept) +
                      (c.cutBytes ? " i odse" + L_C() + "en slog (" + std::to_string(c.cutBytes) +
                                        " bajtova, izostavljen)"
                                  : "") +
                      "; tabela je otvorena sa " + std::to_string(c.kept) + " slogova";
    rec.fileName = file;
    rec.operation = "OPEN";
    rec.canDefault = true;
    raiseError(rec);
    o.note("BAZA " + o.displayName + " JE POPRAVLJENA !\r\nTabela " + file +
           " nije bila cela (upis je prekinut, npr. nestankom struje): zaglavlje navodi " +
           records(c.counted) + ", a fajl sadr" + L_Z() + "i samo " + records(c.kept) +
           (c.cutBytes ? " i odse" + L_C() + "en deo slede" + L_CL() + "eg" : "") +
           ".\r\nTabela je otvorena sa slogovima koje fajl sadr" + L_Z() +
           "i; izostavljeni su poslednji nesa" + L_C() +
           "uvani slogovi (izostavljenih: " + std::to_string(left) + ").\r\n" +
           (advice.empty() ? "Podatke upisivane pre prekida upi" + L_S() + "ite ponovo." : advice));
}

// The declared tags the open table's index file lacks. A tag of the same name with another
// key is not missing: it stays as it is.
IndexList missingTags(const std::string &alias, const IndexList &indexes) {
    IndexList missing;
    store::Table *t = store::dbTable(std::string_view(alias));
    for (const auto &entry : indexes)
        if (t && t->orderByName(tagNameOf(entry.first)) == 0)
            missing.push_back(entry);
    return missing;
}

bool migrate(Opener &o, const store::Structure &declared, bool typeChanged) {
    const std::string work = workFolder() + "TMP/TEMP";
    removeFile(work, ".FPT");
    removeFile(work, ".cdx");
    if (!store::dbCreate(work, declared) || !NET_USE2(work, true, 1, "TMP"))
        return o.cannotMigrate();
    bool copied;
    std::vector<long> notCarried;
    if (typeChanged) {
        copied = convertingCopy(o, declared, notCarried);
    } else {
        store::dbSelect("TMP");
        copied = store::dbAppendFrom(o.path, &notCarried);
    }
    // The work table's rows must all be on disk before it replaces the old table.
    if (copied) {
        store::Table *tmp = store::dbTable(std::string_view("TMP"));
        copied = tmp && tmp->commit();
    }
    closeAlias("TMP");
    if (!copied)
        return o.cannotMigrate();

    auto oldDbf = findFile(o.path, ".DBF");
    if (!oldDbf || !DBF_MOZE_EXCLUSIVE(oldDbf->string()))
        return o.cannotMigrate();
    auto newDbf = findFile(work, ".DBF");
    auto newFpt = findFile(work, ".FPT");
    if (!newDbf)
        return o.cannotMigrate();
    std::vector<Staged> staged;
    auto dropStaged = [&] {
        std::error_code ec;
        for (const auto &f : staged)
            fs::remove(f.staging, ec);
    };
    for (auto [src, ext] : {std::pair{newFpt, ".FPT"}, std::pair{newDbf, ".DBF"}}) {
        if (!src)
            continue;
        auto s = stage(*src, o.path, ext);
        if (!s) {
            dropStaged();
            return o.cannotMigrate();
        }
        staged.push_back(*s);
    }
    // The memo file goes first: the new table refers to its blocks.
    if (!replaceFiles(staged)) {
        dropStaged();
        return o.cannotMigrate();
    }
    removeFile(work, ".DBF");
    removeFile(work, ".FPT");
    removeFile(o.path, ".cdx");
    // One message per field whose values did not all fit: the migration itself completes.
    const std::string table = fs::path(o.path).filename().string();
    for (std::size_t i = 0; i < notCarried.size() && i < declared.size(); ++i)
        if (notCarried[i] > 0)
            o.note(
                "Tabela " + table + ", polje " + upper(declared[i].name) + ": " +
                std::to_string(notCarried[i]) +
                " vrednosti nisu prenete u novu strukturu (ne staju u polje), ta polja su prazna.");
    if (!o.use(o.exclusive))
        return o.locked("CHG_STRU");
    return true;
}

}   // namespace

bool OTVORI(const std::string &path, bool exclusive, const std::string &displayName,
            const std::string &alias, const IndexList &indexes, const store::Structure &fields,
            const std::function<bool()> &confirm, bool silent, std::string *errText,
            const std::string &cutAdvice) {
    Opener o{path, exclusive, displayName, alias, silent, errText};
    store::clearLastFailure();

    if (!fields.empty() && !findFile(path, ".DBF")) {
        if (!store::dbCreate(path, fields))
            return o.fail("NEMOZE SE AZURIRATI STRUKTURA BAZE " + path);
    }
    if (!o.use(exclusive))
        return o.locked("NET_USE");
    reportCut(o, cutAdvice);
    reportDamaged(o);

    bool changed = false;
    if (!fields.empty()) {
        store::Structure stored = store::dbStruct();
        changed = stored.size() != fields.size();
        for (size_t i = 0; !changed && i < fields.size(); ++i) {
            const auto &d = fields[i];
            const auto &s = stored[i];
            changed =
                upper(d.name) != s.name || d.type != s.type || d.width != s.width || d.dec != s.dec;
        }
        if (changed) {
            // A narrowed text is cut at a whole letter by the converting copy.
            bool typeChanged = PROVERI_TIPOVE(fields, stored) || narrowsText(fields, stored);
            closeAlias(alias);
            if (!confirm || confirm()) {
                if (!migrate(o, fields, typeChanged))
                    return false;
            }
        }
    }

    // An index file that opened with some declared tags missing (a start ended while they
    // were being built) gets those tags; the others are used as they are.
    IndexList toBuild = indexes;
    if (!indexes.empty() && !changed && findFile(path, ".cdx"))
        toBuild = missingTags(alias, indexes);
    if (!toBuild.empty()) {
        closeAlias(alias);
        if (changed)
            removeFile(path, ".cdx");
        if (!o.use(true))
            return o.locked("CHG_INDEX");
        // A tag that could not be written (a failed write, settled with the file named) leaves
        // the table without its orders: the call fails rather than answer a table without them.
        for (const auto &[indexPath, key] : toBuild)
            if (!store::ordCreate(tagNameOf(indexPath), key) &&
                !store::lastFailure().description.empty())
                return o.fail("BAZA " + displayName + " JE ZAKLJUCANA !\r\nCHG_INDEX\r\n" +
                              store::failureText(store::lastFailure()));
    }

    closeAlias(alias);
    if (!o.use(exclusive))
        return o.locked("REINDEX");
    // The first declared tag, wherever the index file holds it (a tag built later stands last).
    if (!indexes.empty()) {
        store::ordSetFocus(tagNameOf(indexes.front().first));
        if (store::ordNumber() == 0)
            store::ordSetFocus(1);
    }
    return true;
}

std::string CREATE_TMP(const store::Structure &fields, const std::string &alias) {
    int prev = store::dbSelect();
    char num[8];
    std::string base;
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(num, sizeof num, "%03d", i);
        base = workFolder() + "TMP/TEMP" + num;
        if (!findFile(base, ".DBF"))
            break;
    }
    // With all thousand names taken the last one is reused: it is replaced by the new table.
    removeFile(base, ".FPT");
    removeFile(base, ".CDX");
    OTVORI(base, true, "Temporary", alias, {}, fields);
    store::dbSelect(prev);
    return base;
}

void CLOSE_TMP(const std::string &basePath, const std::string &alias, bool keep) {
    int prev = store::dbSelect();
    closeAlias(alias);
    if (!ISTEST() && !keep) {
        removeFile(basePath, ".DBF");
        removeFile(basePath, ".CDX");
        removeFile(basePath, ".FPT");
    }
    store::dbSelect(prev);
}

namespace {
store::Table *tableOf(const Value &area) {
    if (area.isNumber())
        return store::dbTable(int(area.num()));
    return store::dbTable(std::string_view(area.text()));
}
}   // namespace

void IZ_U(const Value &from, const Value &to) {
    store::Table *src = tableOf(from);
    store::Table *dst = tableOf(to);
    if (!src || !dst)
        return;
    for (int i = 1; i <= src->fieldCount(); ++i) {
        int pos = dst->fieldPos(src->fieldName(i));
        if (pos > 0)
            dst->put(pos, src->get(i));
    }
}

}   // namespace veldra
