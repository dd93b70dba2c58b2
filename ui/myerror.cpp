#include "ui/myerror.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTime>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "base/codepage.h"
#include "base/dates.h"
#include "base/files.h"
#include "core/neterr.h"
#include "platform/callstack.h"
#include "platform/filelock.h"

namespace veldra {

namespace {

bool gWriteLog = true;

ExitSteps &exitStepsSlot() {
    static ExitSteps steps;
    return steps;
}

std::string boxText(std::string s) {
    for (std::size_t pos; (pos = s.find("\r\n")) != std::string::npos;)
        s.erase(pos, 1);
    return s;
}

void showBox(const QString &text, const QString &info, const QString &title,
             QMessageBox::Icon icon) {
    // Without a GUI application, or away from its thread, a box cannot be shown.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        std::fprintf(stderr, "%s\n%s\n", title.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    if (!info.isEmpty())
        box.setInformativeText(info);
    box.exec();
}

// Frames of the handler itself (and of the run time that called it) are not the user's.
bool isHandlerFrame(const std::string &routine) {
    static const char *const inner[] = {
        "veldra::errorCallStack",
        "veldra::DEFERROR",
        "veldra::raiseError",
        "veldra::(anonymous namespace)::fatal",
        "veldra::(anonymous namespace)::onTerminate",
        "std::function",
        "std::_Function_handler",
        "std::__invoke",
        "__gnu_cxx::__verbose_terminate_handler",
        "__cxxabiv1::",
        "std::terminate",
        "__cxa_",
        "_Unwind_",
    };
    for (const char *p : inner)
        if (routine.rfind(p, 0) == 0)
            return true;
    return false;
}

[[noreturn]] void fatal(ErrorRecord &e) {
    static bool inFatal = false;
    if (inFatal)   // an error while reporting an error: end at once
        std::_Exit(1);
    inFatal = true;
    const std::string report = errorReport(e, errorCallStack());
    showBox(textToQt(boxText(report)), {}, QString::fromUtf8(kRunTimeErrorTitle),
            QMessageBox::Critical);
    if (gWriteLog)
        PISI_ERRORLOG(report);
    if (ExitSteps steps = exitStepsSlot())
        steps();
    std::fflush(nullptr);
    // Static destructors would run against Qt objects the program still holds.
    std::_Exit(1);
}

[[noreturn]] void onTerminate() {
    ErrorRecord e;
    e.severity = Severity::Error;
    e.subSystem = "C++";
    e.subCode = 0;
    e.operation = "terminate";
    if (std::exception_ptr ex = std::current_exception()) {
        try {
            std::rethrow_exception(ex);
        } catch (const std::exception &x) {
            e.description = x.what();
            e.operation = platform::demangle(typeid(x).name());
        } catch (...) {
            e.description = "unknown exception";
        }
    } else {
        e.description = "terminate";
    }
    fatal(e);
}

}   // namespace

void MY_ERRORSYS(bool lWriteLog) {
    gWriteLog = lWriteLog;
    setErrorHandler([](ErrorRecord &e) { return DEFERROR(e); });
    std::set_terminate(onTerminate);
}

ErrorAnswer DEFERROR(ErrorRecord &e) {
    if (e.genCode == GenCode::ZeroDiv && e.canSubstitute)
        return {ErrorAction::Substitute, Value(0)};
    if (e.genCode == GenCode::Lock && e.canRetry)
        return {ErrorAction::Retry, {}};
    if (e.genCode == GenCode::Open && e.osCode == 32 && e.canDefault) {
        NETERR(true);
        return {ErrorAction::Default, {}};
    }
    if (e.genCode == GenCode::AppendLock && e.canDefault) {
        NETERR(true);
        return {ErrorAction::Default, {}};
    }
    // A warning (something mended on the way, which the caller tells the user) goes to the
    // error log, and the work goes on.
    if (e.severity == Severity::Warning && e.canDefault) {
        if (gWriteLog)
            PISI_ERRORLOG(errorReport(e, {}));
        return {ErrorAction::Default, {}};
    }
    fatal(e);
}

std::string ERRORMESSAGE(const ErrorRecord &e) {
    std::string s = e.severity >= Severity::Error ? "Error " : "Warning ";
    s += e.subSystemIsText ? e.subSystem : "???";
    s += e.subCodeIsNumber ? "/" + std::to_string(e.subCode) : "/???";
    if (e.descriptionIsText)
        s += "  " + e.description;
    if (!e.fileName.empty())
        s += ": " + e.fileName;
    else if (!e.operation.empty())
        s += ": " + e.operation;
    return s;
}

std::vector<CallLevel> errorCallStack() {
    std::vector<CallLevel> levels;
    auto frames = platform::currentCallStack();
    // Start with the routine in which the error arose: after the last handler frame.
    std::size_t first = 0;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (isHandlerFrame(frames[i].routine))
            first = i + 1;
    // A level with a source line, or one of the program's own routines named by its symbols
    // (a build without debug information: line 0). Library routines without a line are
    // left out: they only say which of Qt's or the C library's insides were passed.
    for (std::size_t i = first; i < frames.size(); ++i)
        if (frames[i].line > 0 || frames[i].inProgram)
            levels.push_back({frames[i].routine, frames[i].line});
    return levels;
}

std::string errorReport(const ErrorRecord &e, const std::vector<CallLevel> &aLevels) {
    std::string line = ERRORMESSAGE(e);
    if (e.osCode != 0)
        line += " (DOS Error " + std::to_string(e.osCode) + ")";
    std::string report = "\r\n" + line;
    for (const CallLevel &l : aLevels)
        report += "\r\nCalled from " + l.routine + "(" + std::to_string(l.line) + ")";
    return report;
}

std::string errorLogRecord(const std::string &cDate, const std::string &cTime,
                           const std::string &cReport) {
    return cDate + " - " + cTime + "\r\n" + std::string(21, '-') + cReport + "\r\n\r\n";
}

void PISI_ERRORLOG(const std::string &cReport) {
    const std::string path = userDataFolder() + "_ERROR.TXT";
    platform::HeldFile f;
    if (!f.open(path, platform::Write | platform::Create | platform::Append,
                platform::LockKind::Shared))
        return;
    const std::string rec = errorLogRecord(
        DTOC(today()), QTime::currentTime().toString("hh:mm:ss").toStdString(), cReport);
    f.write(rec.data(), (long long)rec.size());
}

void errorMessageBox(const std::string &cText, const std::string &cInfo, const std::string &cTitle,
                     ErrorBoxIcon icon) {
    showBox(textToQt(cText), textToQt(cInfo), textToQt(cTitle),
            icon == ErrorBoxIcon::Critical ? QMessageBox::Critical : QMessageBox::Information);
}

ExitSteps setFatalExitSteps(ExitSteps steps) {
    ExitSteps old = std::move(exitStepsSlot());
    exitStepsSlot() = std::move(steps);
    return old;
}

}   // namespace veldra
