#include "desktop/filedialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <mutex>

namespace veldra::platform {

namespace {
std::mutex standInMutex;
FileDialogStandIn &standInSlot() {
    static FileDialogStandIn s;
    return s;
}

QString q(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// "XML fajlovi\0*.xml\0\0" -> "XML fajlovi (*.xml)", masks separated by blanks.
QStringList nameFilters(const std::string &filter) {
    QStringList parts;
    std::size_t pos = 0;
    while (pos < filter.size()) {
        auto z = filter.find('\0', pos);
        if (z == std::string::npos)
            z = filter.size();
        // A zero byte right after another ends the list, so the trailing terminator stops the
        // scan.
        if (z == pos)
            break;
        parts << q(filter.substr(pos, z - pos));
        pos = z + 1;
    }
    QStringList out;
    // Descriptions and masks come in pairs; an unpaired last description is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString masks = parts[i + 1];
        masks.replace(';', ' ');
        out << parts[i] + " (" + masks.simplified() + ")";
    }
    return out;
}
}   // namespace

FileDialogStandIn setFileDialogStandIn(FileDialogStandIn standIn) {
    std::lock_guard lock(standInMutex);
    FileDialogStandIn old = std::move(standInSlot());
    standInSlot() = std::move(standIn);
    return old;
}

std::vector<std::string> runFileDialog(const FileDialogRequest &request) {
    FileDialogStandIn standIn;
    {
        std::lock_guard lock(standInMutex);
        standIn = standInSlot();
    }
    std::vector<std::string> answer;
    if (standIn) {
        answer = standIn(request);
    } else {
        // Without a QApplication no widget can be shown, so the answer is empty, as on cancel.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return {};
        QFileDialog dlg(QApplication::activeWindow());
        dlg.setObjectName(kFileDialogObjectName);
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (request.title)
            dlg.setWindowTitle(q(*request.title));
        dlg.setDirectory(request.startFolder && !request.startFolder->empty()
                             ? q(*request.startFolder)
                             : QDir::currentPath());
        QStringList filters = nameFilters(request.filter);
        if (!filters.isEmpty())
            dlg.setNameFilters(filters);
        if (request.save) {
            dlg.setAcceptMode(QFileDialog::AcceptSave);
            dlg.setFileMode(QFileDialog::AnyFile);
            if (!request.defaultName.empty())
                dlg.selectFile(q(request.defaultName));
        } else {
            dlg.setAcceptMode(QFileDialog::AcceptOpen);
            // multiSelect takes precedence over mustExist. AnyFile lets an open dialog name a file
            // that does not exist.
            dlg.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                            : request.mustExist ? QFileDialog::ExistingFile
                                                : QFileDialog::AnyFile);
        }
        if (dlg.exec() != QDialog::Accepted)
            return {};
        // Paths come back absolute and cleaned of "." and ".." parts, in the dialog's order.
        for (const QString &f : dlg.selectedFiles())
            answer.push_back(QDir::cleanPath(QFileInfo(f).absoluteFilePath()).toStdString());
    }
    if (!answer.empty() && !request.keepFolder)
        QDir::setCurrent(QFileInfo(q(answer.front())).absolutePath());
    return answer;
}

}   // namespace veldra::platform
