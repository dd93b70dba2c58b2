#pragma once
// The `update` program: replaces the main program's executable by the downloaded one,
// keeping a backup that is copied back when the copy fails, and restarts it on "&Ok".
#include <string>

class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;

namespace veldra {

// Pause before the copy, giving the main program time to end. Tests shorten it.
int setUpdaterWaitMs(int ms);
// For the test build of the program, which nobody sits at: every box is answered and "&Ok"
// is pressed once the copy is over. The shipped program never sets it.
void setUnattended(bool on);

// How one installation ended.
enum class InstallResult {
    Installed,   // the target holds the new executable, the old one is gone
    NotOpened,   // the new executable or the target's folder could not be opened: nothing changed
    Refused,     // the bytes are not the signed release: nothing changed
    Failed,      // writing or renaming failed: the target holds the old executable
};

// Replaces the target atomically: the new executable, checked against its signed manifest
// ("<cNewExe>.manifest"), is copied beside the target under a temporary name, flushed,
// read back and checked (signed size and SHA-256, the source's CRC-32), given the target's
// mode and renamed over the target. The old executable stays under "<target>.old" until the
// rename has taken, then goes. At no moment does a partial file stand at the target's path.
InstallResult installExecutable(const std::string &cNewExe, const std::string &cTargetExe,
                                QProgressBar *oBar);

// Copy procedure of the window: label texts, the pause, the installation; sets the success flag.
void RADI(const std::string &cNewExe, const std::string &cTargetExe, QLabel *oLabel, bool &lSuccess,
          QProgressBar *oBar, QPushButton *oButton);

// Starts the program with the parameter text as its one argument (none when empty); the
// result is ignored.
void POKRENI_EXE(const std::string &cProgram, const std::string &cParams);

// Builds and shows the window "Update" and runs the copy. The window (with its label
// "lblStatus", bar "pbKopiranje" and button "btnOk") is returned for the event loop.
QMainWindow *updateWindow(const std::string &cNewExe, const std::string &cTargetExe,
                          const std::string &cRestartArgs);

// The program's main function: window, copy, event loop until the window closes. Answers 0
// after a successful installation, 1 otherwise.
int UPDATE(const std::string &cNewExe, const std::string &cTargetExe,
           const std::string &cRestartArgs);

}   // namespace veldra
