/*
 * Does the program's file and folder work on top of Qt and the platform layer: user folders,
 * folder creation, listings with wildcard masks and attribute letters, free names for output
 * files, locked whole-file reads and writes, line splitting, copying with progress and running
 * commands. Listings build on one another: DIRECTORY2 gives sorted entries, GET_FILES walks a tree
 * with it, and XDEL deletes what GET_FILES collects. SLOBODAN_FN probes numbered names with OK_FN.
 * Paths travel as UTF-8 std::string and go through qpath and spath at each Qt call. Messages for
 * the user are Serbian, with the accented letters taken from the letter helpers.
 */
#include "base/files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QProgressBar>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/letters.h"
#include "base/msgbox.h"
#include "platform/apppath.h"
#include "platform/fileaccess.h"
#include "platform/filelock.h"
#include "platform/process.h"
#include "platform/sharedfolder.h"
#include "platform/tempdir.h"
#include "platform/userfolders.h"

namespace veldra {

namespace pf = veldra::platform;

namespace {

QString qpath(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string spath(const QString &s) { return s.toUtf8().toStdString(); }

// Only a to z change; bytes of UTF-8 letters stay as they are, so comparisons built on it ignore
// case for ASCII only.
std::string upperAscii(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return s;
}

void replaceAll(std::string &s, const std::string &from, const std::string &to) {
    if (from.empty())
        return;
    // Moving past the inserted text keeps a replacement that contains `from` from being scanned
    // again; an empty `from` would match at every position without end.
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

// Example: "*.dbf" against "a.b.dbf": each mismatch after the star moves the retry point one byte
// on, until ".dbf" meets the tail. Bytes compare with case.
bool wildMatch(const char *pat, const char *name) {
    // "*" any run, "?" one byte; iterative with one back-track point.
    const char *star = nullptr, *retry = nullptr;
    while (*name) {
        if (*pat == '?' || *pat == *name) {
            ++pat;
            ++name;
        } else if (*pat == '*') {
            star = pat++;
            retry = name;
        } else if (star) {
            pat = star + 1;
            name = ++retry;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc*" matches "abc".
    while (*pat == '*')
        ++pat;
    return *pat == '\0';
}

// Folders report size 0. Date and time are those of the last change as Qt gives them; names
// starting with a dot, other than "." and "..", get "H".
DirEntry makeEntry(const QFileInfo &fi, const std::string &name) {
    DirEntry e;
    e.cName = name;
    e.nSize = fi.isDir() ? 0 : fi.size();
    QDateTime mt = fi.lastModified();
    QDate d = mt.date();
    e.dDate = Date::fromYmd(d.year(), d.month(), d.day());
    e.cTime = spath(mt.time().toString("hh:mm:ss"));
    if (fi.isDir())
        e.cAttr += 'D';
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        e.cAttr += 'H';
    if (!fi.isWritable())
        e.cAttr += 'R';
    if (!fi.isDir())
        e.cAttr += 'A';
    return e;
}

// Case does not matter in attr, so "d" asks for folders as "D" does; c must be upper case.
bool contains(const std::string &attr, char c) {
    return upperAscii(attr).find(c) != std::string::npos;
}

}   // namespace

std::string GETAPPPATH() { return pf::programFolder(); }

std::string userDataFolder() { return pf::userFolder(pf::UserPlace::Data); }
std::string userConfigFolder() { return pf::userFolder(pf::UserPlace::Config); }
std::string workFolder() { return pf::userFolder(pf::UserPlace::Cache); }
bool writableFolder(const std::string &cDir) { return pf::makeWritableFolder(cDir); }
bool installedProgram() { return pf::installedMode(); }
std::string adminSettingsFolder() { return pf::adminSettingsFolder(); }

std::string unreadableReason(const std::string &cFile) {
    const int err = pf::readFailure(cFile);
    // A missing file gives an empty text, the same as a readable one.
    return err == ENOENT ? std::string() : readFailureText(err);
}

std::string readFailureText(int err) {
    switch (err) {
    case 0:
        return {};
    case EACCES:
    case EPERM:
        return "nemate pravo da ga " + L_C() + "itate";
    case EIO:
        return "gre" + L_S() + "ka pri " + L_C() + "itanju sa diska";
    default:
        return "gre" + L_S() + "ka " + std::to_string(err) + " (" + std::strerror(err) + ")";
    }
}

void PRAVI_DIR(const std::string &cDir) {
    std::string path = cDir;
    // The single "/" of the root is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return;
    // Anything of that name, a file included, counts as present.
    QFileInfo fi(qpath(path));
    // isSymLink also catches a link whose target is gone, which exists() reports as absent.
    if (fi.exists() || fi.isSymLink())
        return;
    // The folder is shared with its group only when this call created it.
    if (QDir().mkdir(qpath(path)))
        platform::shareWithFolderGroup(path);
}

// Example: cPath "a\b\c" with cBase "/d/" creates "/d/a/", "/d/a/b/", then "/d/a/b/c". Empty
// levels such as a leading "/" or "//" are skipped.
void PRAVI_DIR_FULL(const std::string &cPath, const std::string &cBase) {
    std::string path = cPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::size_t levelStart = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/')
            continue;
        if (i > levelStart)
            PRAVI_DIR(cBase + path.substr(0, i + 1));
        levelStart = i + 1;
    }
    if (levelStart < path.size())
        PRAVI_DIR(cBase + path);
}

std::vector<DirEntry> DIRECTORY2(const std::string &cMask, const std::string &cAttr) {
    std::vector<DirEntry> out;
    // A mask without "/" lists the current folder.
    const auto slash = cMask.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : cMask.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? cMask : cMask.substr(slash + 1);
    // The Windows masks for "everything" match names without a dot too.
    if (pattern.empty() || pattern == "*.*")
        pattern = "*";
    const bool wantDirs = contains(cAttr, 'D'), wantHidden = contains(cAttr, 'H');
    QDir dir(folder.empty() ? QDir::currentPath() : qpath(folder));
    if (!dir.exists())
        return out;
    QStringList names = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<std::string> sorted;
    for (const QString &n : names)
        sorted.push_back(spath(n));
    // Names come unsorted from Qt and are sorted here bytewise.
    std::sort(sorted.begin(), sorted.end());
    if (pattern == "*")
        sorted.insert(sorted.begin(), {".", ".."});
    for (const std::string &name : sorted) {
        if (!wildMatch(pattern.c_str(), name.c_str()))
            continue;
        QFileInfo fi(dir, qpath(name));
        if (!fi.exists() && !fi.isSymLink())
            continue;
        DirEntry e = makeEntry(fi, name);
        if (contains(e.cAttr, 'D') && !wantDirs)
            continue;
        // A hidden folder stays when folders are asked for, even without "H".
        if (contains(e.cAttr, 'H') && !wantHidden && !(contains(e.cAttr, 'D') && wantDirs))
            continue;
        out.push_back(std::move(e));
    }
    return out;
}

bool MATCH_FILE(const std::string &cName, const std::vector<std::string> &aExclude) {
    const auto dot = cName.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = upperAscii(cName.substr(dot));
    for (const std::string &mask : aExclude) {
        if (mask.empty())
            continue;
        // The mask's first character, normally "*", is dropped: "*.tmp" becomes ".tmp". Matching
        // is by substring, so ".TMPX" is excluded by it as well. A mask that leaves just "." is
        // skipped.
        std::string m = mask.substr(1);
        if (m == ".")
            continue;
        m.erase(std::remove_if(m.begin(), m.end(), [](char c) { return c == '?' || c == '*'; }),
                m.end());
        if (ext.find(upperAscii(m)) != std::string::npos)
            return false;
    }
    return true;
}

void GET_FILES(const std::string &cDir, std::vector<std::string> &aList,
               const std::vector<std::string> &aExclude, bool lNoFolders) {
    std::vector<std::string> folders;
    // "D" without "H": folders are listed but hidden plain files are not. cDir must end in "/",
    // since names are appended to it directly.
    for (const DirEntry &e : DIRECTORY2(cDir + "*.*", "D")) {
        if (e.cName == "." || e.cName == "..")
            continue;
        if (contains(e.cAttr, 'D')) {
            // A linked folder is listed but not entered: it may lead out of the tree, or
            // round in a circle, and XDEL must never delete outside the tree it was given.
            if (!QFileInfo(qpath(cDir + e.cName)).isSymLink())
                folders.push_back(e.cName);
            if (!lNoFolders)
                aList.push_back(cDir + e.cName);
        } else if (MATCH_FILE(e.cName, aExclude)) {
            aList.push_back(cDir + e.cName);
        }
    }
    // Subfolders are walked only after this folder's own entries are in the list.
    for (const std::string &f : folders)
        GET_FILES(cDir + f + "/", aList, aExclude, lNoFolders);
}

void XDEL(const std::string &cDir) {
    std::vector<std::string> files;
    // Without folders and without exclusions, so every file with a dot in its name; failed
    // removals are ignored.
    GET_FILES(cDir + "/", files, {}, true);
    for (const std::string &f : files)
        QFile::remove(qpath(f));
}

void BRISI_TMPREZ(const std::vector<std::string> &aFiles) {
    for (const std::string &f : aFiles)
        if (QFileInfo::exists(qpath(f)))
            QFile::remove(qpath(f));
}

bool OK_FN(const std::string &cFile) {
    // A missing file counts as free.
    if (!QFileInfo(qpath(cFile)).exists())
        return true;
    // "Opened for reading with no sharing": refused while another holder has it open.
    pf::HeldFile test;
    return test.open(cFile, pf::Read, pf::LockKind::Exclusive);
}

std::string cutFileName(const std::string &cName, std::size_t nMaxBytes) {
    return cutAtLetter(cName, nMaxBytes);
}

// Example: with "out/rep.txt" held open, rep2.txt up to rep99.txt are tried; with cExt2 "idx",
// rep2.idx must be free too.
std::string SLOBODAN_FN(const std::string &cFile, const std::string &cExt2) {
    std::string path = cFile;
    if (QFileInfo::exists(qpath(GETAPPPATH() + "BEZSPACE.!!!"))) {
        replaceAll(path, " ", "_");
        const std::pair<std::string, const char *> letters[] = {
            {U_C(), "C"}, {U_CL(), "C"}, {U_D(), "DJ"}, {U_S(), "S"}, {U_Z(), "Z"},
            {L_C(), "c"}, {L_CL(), "c"}, {L_D(), "dj"}, {L_S(), "s"}, {L_Z(), "z"}};
        for (const auto &[from, to] : letters)
            replaceAll(path, from, to);
        if (G_ISUTF8())
            replaceAll(path, "\xC3\x90", "DJ");   // U+00D0, read as Đ wherever UTF-8 is read
    }
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    auto candidate = [&](const std::string &number, const std::string &extension) {
        std::string c = folder + base + number;
        // The address test tells a cExt2 call from an ext call even when both texts are equal, so
        // a name without a dot gets the extension only for the cExt2 companion.
        if (dot != std::string::npos || &extension == &cExt2)
            c += "." + extension;
        return c;
    };
    // True when the candidate, and its cExt2 companion if asked for, pass OK_FN.
    auto taken = [&](const std::string &number) {
        return OK_FN(candidate(number, ext)) && (cExt2.empty() || OK_FN(candidate(number, cExt2)));
    };
    if (taken({}))
        return path;
    for (int n = 2; n <= 99; ++n)
        if (taken(std::to_string(n)))
            return candidate(std::to_string(n), ext);
    return candidate("99", ext);
}

bool ISTEST() { return QFileInfo::exists(qpath(GETAPPPATH() + "TEST.!!!")); }

std::string READ_MEMO(const std::string &cFile, long long nLimit, bool lShared) {
    (void)lShared;   // both share modes let other readers in; only an exclusive holder refuses
    if (!QFileInfo(qpath(cFile)).exists()) {
        MSG("NE POSTOJI DOKUMENT " + cFile);
        return {};
    }
    pf::HeldFile f;
    if (!f.open(cFile, pf::Read, pf::LockKind::Shared)) {
        MSG("GRE" + U_S() + "KA KOD OTVARANJA DOKUMENTA " + cFile);
        return {};
    }
    // Example: nLimit 5000 reads one block of 5000 bytes; nLimit 50000 reads up to 12 blocks of
    // 10240, 122880 bytes; nLimit 0 or below reads nothing. A short read ends the loop.
    const long long block = std::min<long long>(std::max<long long>(nLimit, 0), 10240);
    const int blocks = nLimit < 10240 ? 1 : 12;
    std::string out;
    std::string buf(std::size_t(block), '\0');
    for (int i = 0; i < blocks && block > 0; ++i) {
        long long n = f.read(buf.data(), block);
        if (n > 0)
            out.append(buf.data(), std::size_t(n));
        if (n < block)
            break;
    }
    return out;
}

bool WRITE_MEMO(const std::string &cFile, const std::string &cText) {
    pf::HeldFile f;
    // Write, create and truncate under an exclusive lock; the answer is true once the open
    // succeeds.
    if (!f.open(cFile, pf::Write | pf::Create | pf::Truncate, pf::LockKind::Exclusive)) {
        MSG("GRE" + U_S() + "KA " + std::to_string(f.error()) + " KOD PISANJA FAJLA " + cFile);
        return false;
    }
    f.write(cText.data(), (long long)cText.size());
    return true;
}

std::vector<std::string> GET_MEMO(const std::string &cText, long long *pnLines,
                                  const std::string &cEol, const MemoProgress &bProgress) {
    std::string text = cText;
    // Done before counting, so the progress count includes the soft breaks.
    replaceAll(text, "\x8D\n", "\r\n");
    long long marks = 0;
    if (bProgress && !cEol.empty())
        for (std::size_t pos = 0; (pos = text.find(cEol, pos)) != std::string::npos;
             pos += cEol.size())
            ++marks;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // Reading stops when only blanks, tabs, CR and LF remain, while blank lines between text stay
    // as empty strings. Example: "a\r\n\r\nb\r\n\r\n" gives "a", "", "b".
    auto restHasContent = [&] {
        return text.find_first_not_of(" \t\r\n", pos) != std::string::npos;
    };
    while (pos < text.size() && restHasContent()) {
        if (bProgress)
            bProgress((long long)lines.size() + 1, marks);
        // With no mark given, the whole rest becomes one line.
        const auto mark = cEol.empty() ? std::string::npos : text.find(cEol, pos);
        if (mark == std::string::npos) {
            lines.push_back(text.substr(pos));
            pos = text.size();
        } else {
            lines.push_back(text.substr(pos, mark - pos));
            pos = mark + cEol.size();
        }
    }
    if (pnLines)
        *pnLines = (long long)lines.size();
    return lines;
}

std::string PUT_MEMO(const std::vector<std::string> &aLines, const std::string &cEol) {
    std::string out;
    for (const auto &l : aLines)
        out += l + cEol;
    return out;
}

std::string READLN(QIODevice &file, const std::string &cEol) {
    // The start is kept so the file can be set back to just after the mark; a line longer than 600
    // bytes comes back in pieces over several calls.
    const qint64 start = file.pos();
    QByteArray raw = file.read(600);
    std::string text(raw.constData(), std::size_t(raw.size()));
    // A NUL ends the text; with no mark before it, the position stays after all 600 bytes read.
    if (auto z = text.find('\0'); z != std::string::npos)
        text.resize(z);
    const auto mark = cEol.empty() ? std::string::npos : text.find(cEol);
    if (mark == std::string::npos)
        return text;
    file.seek(start + qint64(mark + cEol.size()));
    return text.substr(0, mark);
}

bool COPYFILE(const std::string &cSource, const std::string &cTarget, QProgressBar *oBar,
              bool lQuiet, const CopyProgress &bProgress) {
    pf::HeldFile src, dst;
    // The target is opened only when the source opened; it is truncated and held exclusively.
    bool opened =
        src.open(cSource, pf::Read, pf::LockKind::Shared) &&
        dst.open(cTarget, pf::ReadWrite | pf::Create | pf::Truncate, pf::LockKind::Exclusive);
    if (!opened) {
        src.close();
        if (!lQuiet)
            MSGSTOP("Greska pri kopiranju !\n" + cSource + "\n" + cTarget + "\nPonovite ...");
        return false;
    }
    const long long size = src.size();
    // The bar counts in units small enough for its int range.
    const long long unit = size / INT_MAX + 1;
    if (oBar) {
        oBar->show();
        oBar->setRange(0, int(size / unit));
    }
    bool ok = true;
    long long done = 0;
    char buf[4096];
    for (;;) {
        const long long n = src.read(buf, sizeof buf);
        // Events are served only when a Qt application exists, so the copy also works without one.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        if (n > 0)
            done += n;
        if (oBar)
            oBar->setValue(int(done / unit));
        // Called before the loop ends, so the final read of 0 bytes reports too.
        if (bProgress)
            bProgress(done, size);
        if (n < 0)
            ok = false;   // an unreadable block must not pass as a complete copy
        if (n <= 0)
            break;
        if (dst.write(buf, n) != n) {
            ok = false;
            break;
        }
    }
    src.close();
    dst.close();
    if (oBar) {
        oBar->setValue(0);
        oBar->hide();
    }
    return ok;
}

int WAITRUN(const std::string &cCommand, int nShow) {
    (void)nShow;
    return pf::runAndWait(cCommand);
}

bool IZVRSI_BAT(const std::string &cBatFile, const std::vector<std::string> &aLines) {
    pf::HeldFile f;
    if (!f.open(cBatFile, pf::Write | pf::Create | pf::Truncate, pf::LockKind::Exclusive))
        return false;
    // sh reads a carriage return as part of the command, so the script's lines end in LF.
    const std::string text = PUT_MEMO(aLines, "\n");
    if (f.write(text.data(), (long long)text.size()) != (long long)text.size())
        return false;
    // Closed before sh opens the script, so the whole text is on disk.
    f.close();
    return pf::runAndWait(std::vector<std::string>{"/bin/sh", cBatFile}) == 0;
}

std::string GETTEMPDIR() { return pf::tempFolder(); }

}   // namespace veldra
