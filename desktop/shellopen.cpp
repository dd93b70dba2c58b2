#include "desktop/shellopen.h"

#include <atomic>
#include <cctype>
#include <limits>
#include <mutex>

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include "platform/fileaccess.h"
#include "platform/process.h"

namespace veldra::platform {

namespace {
std::mutex openerMutex;
std::atomic<int> watchMs{2000};
DocumentOpener &openerSlot() {
    static DocumentOpener opener;
    return opener;
}

// Whether the desktop's MIME database names an application for the file's type. Unknown
// when the database cannot be asked (no xdg-mime).
enum class Handler { Named, None, Unknown };
Handler handlerFor(const std::string &path) {
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    if (!mime.isValid() || mime.isDefault())   // no MIME database to tell the type
        return Handler::Unknown;
    const QString type = mime.name();
    std::string out;
    if (runAndCapture({"xdg-mime", "query", "default", type.toStdString()}, out) != 0)
        return Handler::Unknown;
    return out.find_first_not_of(" \t\r\n") == std::string::npos ? Handler::None : Handler::Named;
}

bool desktopOpen(const std::string &path) {
    // No application for the type: nothing would open it, however long xdg-open searched.
    if (handlerFor(path) == Handler::None)
        return false;
    // An application that fails at once makes xdg-open end with an error; one that keeps
    // running (or starts slowly) has taken the document.
    const int ms = watchMs.load();
    const int rc =
        startAndWatch({"xdg-open", path}, ms < 0 ? std::numeric_limits<int>::max() - 20 : ms);
    return rc == 0 || rc == kStillRunning;
}

std::string absolutePath(const std::string &file, const std::optional<std::string> &folder) {
    if (file.empty() || file.front() == '/' || !folder || folder->empty())
        return file;
    std::string f = *folder;
    if (f.back() != '/')
        f += '/';
    return f + file;
}
}   // namespace

DocumentOpener setDocumentOpener(DocumentOpener opener) {
    std::lock_guard lock(openerMutex);
    DocumentOpener old = std::move(openerSlot());
    openerSlot() = std::move(opener);
    return old;
}

int setOpenerWatch(int ms) { return watchMs.exchange(ms); }

int shellExecute(const std::optional<std::string> &verb, const std::string &file,
                 const std::optional<std::string> &parameters,
                 const std::optional<std::string> &folder) {
    if (verb && !verb->empty()) {
        std::string v = *verb;
        for (char &c : v)
            c = char(std::tolower((unsigned char)c));
        if (v != "open")
            return kShellNoAssociation;
    }
    const std::string path = absolutePath(file, folder);
    if (!pathExists(path))
        return kShellFileNotFound;
    if (isProgramFile(path)) {
        std::vector<std::string> argv{path};
        for (auto &a : splitCommandLine(parameters.value_or(std::string())))
            argv.push_back(std::move(a));
        return startDetached(argv, folder.value_or(std::string())) ? kShellOk : kShellNoAssociation;
    }
    DocumentOpener opener;
    {
        std::lock_guard lock(openerMutex);
        opener = openerSlot();
    }
    bool ok = opener ? opener(path) : desktopOpen(path);
    return ok ? kShellOk : kShellNoAssociation;
}

}   // namespace veldra::platform
