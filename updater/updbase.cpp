/*
 * Updater-side variants of shared helpers: most forward to the general veldra functions with a
 * fixed extra argument, while the two text conversions leave chosen byte sequences unconverted,
 * SLOBODAN_FN picks a numbered file name that passes OK_FN, and WRITE_MEMO and COPYFILE write
 * through locked files, COPYFILE driving an optional progress bar.
 */
#include "updater/updbase.h"

#include "base/codepage.h"
#include "base/dates.h"
#include "base/files.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "base/numbers.h"
#include "base/words.h"
#include "platform/filelock.h"
#include "ui/libqt.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>

#include <climits>

namespace pf = veldra::platform;

namespace veldra::upd {

namespace {

// Converts the text piece by piece, leaving the pieces `keep` marks as they are.
template <typename Keep, typename Convert>
std::string convertAround(const std::string &text, Keep keep, Convert convert) {
    // Bytes collect in piece until keep reports a run; then the piece is converted, the run
    // appended as is, and the scan goes on after it. For "ab\x96c" in CP1250TOUTF8 the result is
    // convert("ab") + "\x96" + convert("c"); convert also sees empty pieces, at either end or
    // between adjacent runs.
    std::string out, piece;
    size_t i = 0;
    while (i < text.size()) {
        size_t len = keep(text, i);
        if (len == 0) {
            piece.push_back(text[i++]);
            continue;
        }
        out += convert(piece);
        piece.clear();
        out += text.substr(i, len);
        i += len;
    }
    return out + convert(piece);
}

// When fewer bytes remain than the sequence has, compare sees the shorter tail and answers
// non-zero, so a run cut off at the end is not matched.
bool startsAt(const std::string &text, size_t i, const char *seq) {
    return text.compare(i, std::char_traits<char>::length(seq), seq) == 0;
}

}   // namespace

std::string CP1250TOUTF8(const std::string &cText) {
    // Bytes 0x96 and 0x80 are copied unconverted, one byte each.
    return convertAround(
        cText,
        [](const std::string &t, size_t i) { return (t[i] == '\x96' || t[i] == '\x80') ? 1u : 0u; },
        [](const std::string &p) { return veldra::CP1250TOUTF8(p); });
}

std::string UTF8TOCP1250(const std::string &cText, bool lCyr) {
    // Without the UTF-8 setting the text is returned unchanged.
    if (!G_ISUTF8())
        return cText;
    // ǉ ǌ Ǉ Ǌ, and џ Џ outside the Cyrillic step
    const char *kept[] = {"\xC7\x89", "\xC7\x8C", "\xC7\x87", "\xC7\x8A", "\xD1\x9F", "\xD0\x8F"};
    // With lCyr only the first four entries are kept, so the last two go through the conversion.
    const size_t count = lCyr ? 4 : 6;
    return convertAround(
        cText,
        [&](const std::string &t, size_t i) -> size_t {
            // Each kept entry is two bytes long, hence the run length 2.
            for (size_t k = 0; k < count; ++k)
                if (startsAt(t, i, kept[k]))
                    return 2;
            return 0;
        },
        [&](const std::string &p) { return veldra::UTF8TOCP1250(p, lCyr, false, false); });
}

// The folder ends at the last '/' and the extension starts at the name's last dot. For "d/r.txt"
// with cExt2 "pdf": "d/r.txt" and "d/r.pdf" are tried, then "d/r2.txt" and "d/r2.pdf" up to 99. If
// no number passes, "d/r99.txt" is returned unchecked.
std::string SLOBODAN_FN(const std::string &cFile, const std::string &cExt2) {
    const size_t slash = cFile.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : cFile.substr(0, slash + 1);
    const std::string name = cFile.substr(folder.size());
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : "." + name.substr(dot + 1);
    auto with = [&](const std::string &number, const std::string &e) {
        return folder + base + number + e;
    };
    auto free = [&](const std::string &number) {
        return OK_FN(with(number, ext)) && (cExt2.empty() || OK_FN(with(number, "." + cExt2)));
    };
    if (free({}))
        return cFile;
    for (int n = 2; n <= 99; ++n)
        if (free(std::to_string(n)))
            return with(std::to_string(n), ext);
    return with("99", ext);
}

std::string SLOVIMA(Number nAmount, bool lForeign) {
    return veldra::SLOVIMA(nAmount, lForeign, "EUR", false);
}

std::string X2STR(const Value &xValue) { return veldra::X2STR(xValue, false); }

bool WRITE_MEMO(const std::string &cFile, const std::string &cText) {
    pf::HeldFile f;
    // The file is truncated under an exclusive lock; a failed open shows a message and answers
    // false.
    if (!f.open(cFile, pf::Write | pf::Create | pf::Truncate, pf::LockKind::Exclusive)) {
        MSG("GRE" + U_S() + "KA KOD PISANJA FAJLA " + cFile);
        return false;
    }
    // The write's result is not checked: after a successful open the answer is true.
    f.write(cText.data(), static_cast<long long>(cText.size()));
    return true;
}

std::string READ_MEMO(const std::string &cFile, long long nLimit) {
    return veldra::READ_MEMO(cFile, nLimit, false);
}

Number INTELI_VAL(std::string_view cText) { return veldra::INTELI_VAL(cText, false); }

Date BOY() { return veldra::BOY(today()); }

std::vector<std::string> GET_MEMO(const std::string &cText, long long *pnLines,
                                  const std::string &cEol) {
    return veldra::GET_MEMO(cText, pnLines, cEol, {});
}

bool IMA_WHATSTHIS(const QObject *oItem, const QListWidget *oList, bool lAnyRow) {
    return veldra::IMA_WHATSTHIS(oItem, oList, lAnyRow);
}

bool COPYFILE(const std::string &cFrom, const std::string &cTo, QProgressBar *oBar, bool lQuiet) {
    // Checked before opening, because opening with Create makes the target exist.
    const bool existed = QFileInfo::exists(QString::fromUtf8(cTo.c_str()));
    pf::HeldFile src, dst;
    const bool opened =
        src.open(cFrom, pf::Read, pf::LockKind::Shared) &&
        dst.open(cTo, pf::ReadWrite | pf::Create | pf::Truncate, pf::LockKind::Exclusive);
    if (!opened) {
        src.close();
        if (!lQuiet)
            MSGSTOP("Greska pri kopiranju !\r\nPonovite ...");
        return false;
    }
    const long long size = src.size();
    // Keeps the bar's range within int: for 5,000,000,000 bytes the unit is 3 and the maximum
    // 1,666,666,666.
    const long long unit = size / INT_MAX + 1;
    if (oBar) {
        oBar->show();
        oBar->setRange(0, static_cast<int>(size / unit));
    }
    bool ok = true;
    long long done = 0;
    char buf[4096];
    for (;;) {
        const long long n = src.read(buf, sizeof buf);
        // Lets the window repaint and handle input between blocks.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        if (n > 0)
            done += n;
        if (oBar)
            oBar->setValue(static_cast<int>(done / unit));
        // a read that fails must never pass for the end of the file
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // A short write counts as a failure.
        if (dst.write(buf, n) != n) {
            ok = false;
            break;
        }
    }
    src.close();
    dst.close();
    // A program file created here must stay startable.
    if (ok && !existed) {
        QFile::setPermissions(QString::fromUtf8(cTo.c_str()),
                              QFile::permissions(QString::fromUtf8(cFrom.c_str())) |
                                  QFile::ReadOwner | QFile::WriteOwner);
    }
    if (oBar) {
        oBar->setValue(0);
        oBar->hide();
    }
    return ok;
}

}   // namespace veldra::upd
