#pragma once
// Start-up and shut-down of the main program: the init procedure, MAIN with its start-up
// steps, and the exit procedure.
#include <functional>
#include <string>

class QApplication;

namespace veldra {

class MainWindow;

// Installs the run-time error handler, creates the application object and registers the
// icon bundle. argc/argv must outlive the application.
void QT_START(int &argc, char **argv);
// The program's text and date settings: UTF-8 texts, dd.mm.yyyy dates with the century
// window around today, deleted rows hidden. MAIN sets them first; tests and benchmarks that
// drive the window set the same.
void useProgramSettings();
// The start-up steps, the main window and the event loop. Answers the loop's exit code
// (0 after the hand-over to the updater).
int MAIN();
// Clears the clipboard the program owns, closes all tables, unregisters the icon bundle and
// quits the application. Runs once, however often it is called.
void QT_END();
// The program's last step after QT_END: answers rc, or ends the process at once with rc while
// the start-up version check still waits on its server.
int endProcess(int rc);
// Whether the start-up version check still runs.
bool updateNoticeRunning();

// The data path: APLIK_PATH in [Setup] of aplik.ini (the one beside the executable first,
// then the user's), else the user's data folder (the program folder when it is writable).
// A start whose data, work or settings folder cannot be written stops with the folder named
// (MAIN answers 1).
void POSTAVI_INI(std::string &path);

QApplication *veldraApplication();

// For tests: called with the shown main window just before the event loop starts.
std::function<void(MainWindow *)> setMainWindowShownHook(std::function<void(MainWindow *)> hook);

}   // namespace veldra
