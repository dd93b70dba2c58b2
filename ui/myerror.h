#pragma once
// The process-wide run-time error handler: settles division by zero, retryable lock
// failures, sharing violations on open and failed append locks silently, writes a warning
// that may be passed over (canDefault) to _ERROR.TXT and goes on; any other error is
// shown in a critical box, appended to _ERROR.TXT in the program folder and ends the program
// with exit code 1.
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace veldra {

// Title of the fatal box.
inline constexpr const char *kRunTimeErrorTitle = "Greška u radu programa";

// Installs DEFERROR as the handler (replacing any before it) and routes uncaught C++
// exceptions to it as fatal errors. The updater passes false: it writes no _ERROR.TXT.
void MY_ERRORSYS(bool lWriteLog = true);

// The answer for a settled error; a fatal error does not return.
ErrorAnswer DEFERROR(ErrorRecord &e);

// "Error|Warning <subsystem>/<number>  <description>: <file or operation>".
std::string ERRORMESSAGE(const ErrorRecord &e);

// One call level of the report.
struct CallLevel {
    std::string routine;
    int line = 0;
};
// The call levels of the running thread from the caller of the handler outwards, as far as
// the build can tell them: levels without a known source line are left out (empty when the
// build can tell none).
std::vector<CallLevel> errorCallStack();
// Line end, the error line (with " (DOS Error n)" when the OS code is not 0), then a line end
// and "Called from <routine>(<line>)" per level.
std::string errorReport(const ErrorRecord &e, const std::vector<CallLevel> &aLevels);

// Appends one record to <program folder>/_ERROR.TXT; silent when it cannot.
void PISI_ERRORLOG(const std::string &cReport);
// The record as PISI_ERRORLOG writes it, for the given date and time texts.
std::string errorLogRecord(const std::string &cDate, const std::string &cTime,
                           const std::string &cReport);

// Modal box with the toolkit's OK button (critical box of the fatal path uses it).
enum class ErrorBoxIcon { Information, Critical };
void errorMessageBox(const std::string &cText, const std::string &cInfo = {},
                     const std::string &cTitle = "Information",
                     ErrorBoxIcon icon = ErrorBoxIcon::Information);

// The program's exit steps (clipboard, tables, icon bundle, application object), run on the
// fatal path before the process ends; the main program registers them. Answers the steps
// held before.
using ExitSteps = std::function<void()>;
ExitSteps setFatalExitSteps(ExitSteps steps);

}   // namespace veldra
