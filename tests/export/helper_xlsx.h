#pragma once
// Reading our workbooks back with an independent reader (openpyxl), and the scratch program
// folder, message and opener seams every export test uses.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "desktop/shellopen.h"
#include "platform/apppath.h"
#include "ui/kolona.h"

namespace xlsxtest {

// What openpyxl sees in a workbook.
struct Sheet {
    QJsonObject root;
    bool ok = false;
    QString error;

    QJsonObject cell(const QString &ref) const {
        for (const QJsonValue &c : root["cells"].toArray())
            if (c["ref"].toString() == ref)
                return c.toObject();
        return {};
    }
    bool has(const QString &ref) const { return !cell(ref).isEmpty(); }
    QJsonValue value(const QString &ref) const { return cell(ref)["value"]; }
    QString text(const QString &ref) const { return value(ref).toString(); }
    QString freeze() const { return root["freeze"].toString(); }
    int maxRow() const { return root["maxRow"].toInt(); }
    // Width in characters as the writer asked for it (the file stores it with the
    // spreadsheet's padding, always less than one character more); -1 when not set.
    int width(const QString &col) const {
        QJsonValue w = root["widths"].toObject().value(col);
        return w.isUndefined() ? -1 : int(w.toDouble());
    }
    // Height in points of a row (1-based) as the writer set it; -1 when it keeps the default.
    double height(int row) const {
        QJsonValue h = root["heights"].toObject().value(QString::number(row));
        return h.isUndefined() ? -1 : h.toDouble();
    }
    int cellCount() const { return int(root["cells"].toArray().size()); }
};

// One reader process serves every workbook of a test run: starting openpyxl takes longer
// than reading a small workbook.
inline QProcess &reader() {
    static QProcess *p = [] {
        auto *proc = new QProcess;
        // The reader lives with the export tests; other test folders reach it from their data.
        proc->start("/usr/bin/python3",
                    {QStringLiteral(VELDRA_TEST_DATA "/../../export/data/read_xlsx.py")});
        proc->waitForStarted(60000);
        return proc;
    }();
    return *p;
}

inline Sheet readBack(const std::string &path) {
    Sheet s;
    QProcess &p = reader();
    if (p.state() != QProcess::Running) {
        s.error = "the workbook reader is not running: " + p.errorString() +
                  QString::fromUtf8(p.readAllStandardError());
        return s;
    }
    p.write(QByteArray::fromStdString(path) + "\n");
    p.waitForBytesWritten(60000);
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!p.canReadLine() && !p.waitForReadyRead(60000))
            break;
        line += p.readLine();
    }
    QJsonParseError err{};
    QJsonDocument doc = QJsonDocument::fromJson(line, &err);
    s.root = doc.object();
    s.ok = err.error == QJsonParseError::NoError && !s.root.contains("error");
    s.error = s.root.contains("error") ? s.root["error"].toString() : err.errorString();
    return s;
}

// A scratch program folder with its TMP, letters in UTF-8, the date form of the program,
// message boxes answered and recorded, documents "opened" by a recorder.
class Scratch {
public:
    QTemporaryDir dir;
    std::vector<std::string> messages;
    std::vector<std::string> opened;

    Scratch() {
        folder = dir.path().toStdString() + "/";
        QDir().mkpath(dir.path() + "/TMP");
        veldra::platform::setProgramFolderOverride(folder);
        veldra::G_ISUTF8(true);
        veldra::setDateFormat("dd.mm.yyyy");
        veldra::setMessageBoxAnswerer([this](const veldra::MessageBoxRequest &r) {
            messages.push_back(r.text);
            return veldra::MB_OK;
        });
        veldra::platform::setDocumentOpener([this](const std::string &path) {
            opened.push_back(path);
            return true;
        });
    }
    ~Scratch() {
        veldra::platform::setDocumentOpener({});
        veldra::setMessageBoxAnswerer({});
        veldra::platform::setProgramFolderOverride({});
    }
    std::string tmp() const { return folder + "TMP/"; }
    std::string folder;
};

inline veldra::MyKOLONA col(const char *polje, const char *naslov, const char *tip, int duz,
                            int dec = 0) {
    veldra::MyKOLONA k;
    k.New(veldra::Value(polje), veldra::Value(naslov), veldra::Value(tip), veldra::Value(duz),
          veldra::Value(dec));
    return k;
}

}   // namespace xlsxtest
