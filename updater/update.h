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

// Backup, copy with progress, restore on failure; sets the label and the success flag.
void RADI(const std::string &cNewExe, const std::string &cTargetExe, QLabel *oLabel, bool &lSuccess,
          QProgressBar *oBar, QPushButton *oButton);

// Starts the program with the parameter text through the shell call; the result is ignored.
void POKRENI_EXE(const std::string &cProgram, const std::string &cParams);

// Builds and shows the window "Update" and runs the copy. The window (with its label
// "lblStatus", bar "pbKopiranje" and button "btnOk") is returned for the event loop.
QMainWindow *updateWindow(const std::string &cNewExe, const std::string &cTargetExe,
                          const std::string &cRestartArgs);

// The program's main function: window, copy, event loop until the window closes. Answers 0.
int UPDATE(const std::string &cNewExe, const std::string &cTargetExe, const std::string &cRestartArgs);

} // namespace veldra
