#pragma once
// Starting other programs. A command line is split into arguments here and the program is
// started directly: no shell ever sees it, so quotes, ";", "|", "$()" and the like in a
// command line are only argument text.
#include <string>
#include <vector>

namespace veldra::platform {

// Splits a command line the way the Windows run time splits one: blanks and tabs separate
// arguments; double quotes group blanks into an argument and are removed; 2n backslashes
// before a quote give n backslashes and the quote acts, 2n+1 give n backslashes and a
// literal quote; other backslashes are literal.
std::vector<std::string> splitCommandLine(const std::string &commandLine);

// Starts argv[0] (looked up in PATH when it holds no "/"), with the caller's environment and
// current folder (or `folder` when not empty). Waits for the end and answers the exit code;
// 128 + signal number after a kill by a signal; -1 when the program cannot be started.
int runAndWait(const std::vector<std::string> &argv, const std::string &folder = {});
int runAndWait(const std::string &commandLine);

// Starts the program in a process group of its own, with extraEnv entries ("NAME=value")
// added to the caller's environment (replacing the same names; a bare "NAME" removes that
// variable), and waits at most timeoutMs:
// past that the whole group is killed and the answer is -2. Otherwise as runAndWait. Values
// passed this way are seen by the started programs only, never on a command line.
// The program never outlives its caller: it gets SIGTERM when the calling thread ends, by a
// kill of the whole process too, and it keeps that across an exec of its own (a shell that
// execs the real program passes it on); programs it starts itself do not.
int runWithDeadline(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
                    int timeoutMs);

// Same, also collecting what the program writes to its standard output.
int runAndCapture(const std::vector<std::string> &argv, std::string &output);

// Starts the program and does not wait; true when it started. The child is reaped in the
// background so it never lingers as a zombie.
bool startDetached(const std::vector<std::string> &argv, const std::string &folder = {});

// Starts the program like startDetached and watches it for up to waitMs: answers its exit
// code when it ended by then (128 + signal after a kill), kStillRunning when it still runs
// (it is reaped in the background), -1 when it cannot be started.
constexpr int kStillRunning = -2;
int startAndWatch(const std::vector<std::string> &argv, int waitMs);

// Whether the file is a program this system can start itself (an executable regular file
// that is a native binary or a "#!" script), as opposed to a document.
bool isProgramFile(const std::string &path);

}   // namespace veldra::platform
