#pragma once
// Files, folders and external programs: the program folder, folder creation and listing,
// free names for output files, whole-file reading and writing, lines, file copy with
// progress, running a command line and waiting for it, the test-mode marker, the temporary
// folder. Paths use "/" as the separator; a folder text ends in "/".
#include <functional>
#include <string>
#include <vector>

#include "core/value.h"

class QIODevice;
class QProgressBar;

namespace veldra {

// Program folder: the running executable's folder ending in "/"; empty when its path holds
// no "/".
std::string GETAPPPATH();

// Folders of the user's own files, ending in "/": the program folder when it is writable,
// else (an installed program) the user's XDG data, configuration and cache folders.
// Tables (the default data path) and the error log live in the data folder, TMP and UPDFTP
// in the work folder.
std::string userDataFolder();
std::string userConfigFolder();
std::string workFolder();
// Creates every missing level of the folder; true when this user can create files in it.
bool writableFolder(const std::string &cDir);
// True when the program folder cannot be written (an installed program): the package
// manager, not the program, updates it then.
bool installedProgram();
// The folder of the administrator's settings for every user of the machine, ending in "/".
std::string adminSettingsFolder();
// Why a file that is there cannot be read, in Serbian words for the user; empty when it can
// be read or when there is no such file.
std::string unreadableReason(const std::string &cFile);
// The same words for a read that failed with the system's error number `err`; empty for 0.
std::string readFailureText(int err);

// Creates the folder (one level) when nothing of that name exists. Silent on failure.
void PRAVI_DIR(const std::string &cDir);
// Creates every missing level of cBase + cPath ("\" counts as "/"). Silent on failure.
void PRAVI_DIR_FULL(const std::string &cPath, const std::string &cBase = {});

// One row of a listing. cAttr holds "D" for a folder, "H" for a hidden entry (name
// beginning with "."), "R" when not writable, "A" for a plain file.
struct DirEntry {
    std::string cName;   // without folder
    long long nSize = 0;
    Date dDate;
    std::string cTime;   // hh:mm:ss
    std::string cAttr;
};
// Entries matching the mask (a full path whose last part may hold "*" and "?"; a mask
// ending in "/" lists the whole folder, "." and ".." included). Folders and hidden entries
// only when cAttr names "D" or "H" and the entry carries it.
std::vector<DirEntry> DIRECTORY2(const std::string &cMask, const std::string &cAttr = {});

// Appends to aList the full paths of the files (and, unless lNoFolders, folders) of the
// folder tree cDir (ending in "/"), a folder's own entries before those of its subfolders.
// aExclude: masks such as "*.tmp" (see MATCH_FILE).
void GET_FILES(const std::string &cDir, std::vector<std::string> &aList,
               const std::vector<std::string> &aExclude = {}, bool lNoFolders = false);
// True when a file name is to be listed: it has a dot and no mask's extension (without "*"
// and "?", upper case) occurs in its extension (upper case).
bool MATCH_FILE(const std::string &cName, const std::vector<std::string> &aExclude);
// Deletes every file with a dot in its name in the folder tree (cDir without trailing "/");
// folders stay.
void XDEL(const std::string &cDir);
// Deletes each listed file that exists.
void BRISI_TMPREZ(const std::vector<std::string> &aFiles);

// A path that is free to be written: the path itself, or the first of name2.ext ..
// name99.ext that is free (name99.ext when none is). With cExt2 the companion
// name.<cExt2> must be free as well. BEZSPACE.!!! in the program folder first turns blanks
// into "_" and Serbian letters into ASCII in the whole path.
std::string SLOBODAN_FN(const std::string &cFile, const std::string &cExt2 = {});
// A file name (without its extension) cut to at most nMaxBytes, never inside a UTF-8
// letter: with the extension and a free-name number it stays within a file name's 255 bytes.
std::string cutFileName(const std::string &cName, std::size_t nMaxBytes = 200);
// True when no such file exists or no other holder has it open.
bool OK_FN(const std::string &cFile);

// TEST.!!! exists in the program folder.
bool ISTEST();

// The file's bytes (at most 12 blocks of min(nLimit, 10240) bytes); empty with a message
// when it is missing or cannot be opened.
std::string READ_MEMO(const std::string &cFile, long long nLimit = 10240, bool lShared = false);
// Creates (or empties) the file and writes the text; false with a message when the file
// cannot be created.
bool WRITE_MEMO(const std::string &cFile, const std::string &cText);
// Lines of a text (soft breaks 141,10 count as CR LF); trailing blank lines are dropped.
// The callback gets (line count so far, number of marks in the text).
using MemoProgress = std::function<void(long long nLine, long long nMarks)>;
std::vector<std::string> GET_MEMO(const std::string &cText, long long *pnLines = nullptr,
                                  const std::string &cEol = "\r\n",
                                  const MemoProgress &bProgress = {});
// Joins lines, each followed by the mark.
std::string PUT_MEMO(const std::vector<std::string> &aLines, const std::string &cEol = "\r\n");
// The next line of a file open for reading (looks at most 600 bytes ahead); empty at the end.
std::string READLN(QIODevice &file, const std::string &cEol = "\r\n");

// Copies in 4,096-byte blocks, keeping the window alive; the callback gets (bytes so far,
// size) after every read, the final empty one included.
using CopyProgress = std::function<void(long long nDone, long long nSize)>;
bool COPYFILE(const std::string &cSource, const std::string &cTarget, QProgressBar *oBar = nullptr,
              bool lQuiet = false, const CopyProgress &bProgress = {});

// Runs the command line (split into arguments, never through a shell) and answers its exit
// code; -1 when it cannot be started. nShow is accepted for compatibility; programs started
// here get no window of ours either way.
int WAITRUN(const std::string &cCommand, int nShow = 0);
// Writes the lines (each + CR LF) as a POSIX sh script, runs it with /bin/sh and answers
// true when it exited with 0.
bool IZVRSI_BAT(const std::string &cBatFile, const std::vector<std::string> &aLines);

// The system's temporary folder ending in "/"; empty when there is none.
std::string GETTEMPDIR();

}   // namespace veldra
