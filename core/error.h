#pragma once
// Run-time error records and the one installable process-wide handler they go to.
// Lower layers (tables, files, number helpers) raise records here; the desktop toolkit
// installs the handler that shows, logs and settles them.
#include <functional>
#include <string>

#include "core/value.h"

namespace veldra {

enum class Severity { Warning = 1, Error = 2, Catastrophic = 3 };

struct ErrorRecord {
    int genCode = 0;   // general code (see GenCode)
    int osCode = 0;    // operating-system error number
    Severity severity = Severity::Error;
    std::string subSystem;   // e.g. "BASE", "DBFCDX", "TERM"
    int subCode = 0;
    std::string description;
    std::string fileName;
    std::string operation;
    List args;
    bool canSubstitute = false;
    bool canRetry = false;
    bool canDefault = false;
    int tries = 0;
    // Records raised from outside typed code may carry a subsystem, number or description
    // of another type; the report then shows "???" in their place.
    bool subSystemIsText = true;
    bool subCodeIsNumber = true;
    bool descriptionIsText = true;
};

// General codes used by the system.
namespace GenCode {
constexpr int Arg = 1;
constexpr int Bound = 2;
constexpr int ZeroDiv = 5;
constexpr int Numerr = 6;
constexpr int Open = 21;
constexpr int Create = 20;
constexpr int Read = 23;
constexpr int Write = 24;
constexpr int Corruption = 32;
constexpr int DataType = 33;
constexpr int DataWidth = 34;
constexpr int Shared = 36;
constexpr int AppendLock = 40;
constexpr int Lock = 41;
}   // namespace GenCode

enum class ErrorAction { Default, Retry, Substitute, Quit };

struct ErrorAnswer {
    ErrorAction action = ErrorAction::Default;
    Value substitute;
};

using ErrorHandler = std::function<ErrorAnswer(ErrorRecord &)>;

// Installs the handler and answers the one held before.
ErrorHandler setErrorHandler(ErrorHandler handler);
// Hands the record to the installed handler. Without one, the answer is Default.
ErrorAnswer raiseError(ErrorRecord &rec);

}   // namespace veldra
