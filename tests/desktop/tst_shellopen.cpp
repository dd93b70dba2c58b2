// Desktop layer: shell open with a stand-in opener, programs started without a shell.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "desktop/shellopen.h"

using namespace veldra::platform;

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

}   // namespace

class TestShellOpen : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    std::string dir() const { return tmp.path().toStdString() + "/"; }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void shellExecuteWithStandIn() {
        std::vector<std::string> opened;
        auto old = setDocumentOpener([&](const std::string &p) {
            opened.push_back(p);
            return true;
        });
        const QString doc = tmp.filePath("Izveštaj.pdf");
        writeFile(doc, "%PDF");
        QVERIFY(shellExecute(std::nullopt, doc.toStdString(), "", std::nullopt) > 32);
        QVERIFY(shellExecute("open", "Izveštaj.pdf", std::nullopt, tmp.path().toStdString()) > 32);
        QCOMPARE(opened.size(), std::size_t(2));
        QCOMPARE(opened[1], doc.toStdString());
        QCOMPARE(shellExecute(std::nullopt, dir() + "missing.pdf", "", std::nullopt),
                 kShellFileNotFound);
        QCOMPARE(shellExecute("print", doc.toStdString(), "", std::nullopt), kShellNoAssociation);
        setDocumentOpener([](const std::string &) { return false; });
        QCOMPARE(shellExecute(std::nullopt, doc.toStdString(), "", std::nullopt),
                 kShellNoAssociation);
        setDocumentOpener(old);
    }

    void shellExecuteStartsProgramWithoutShell() {
        const QString script = tmp.filePath("prog.sh");
        const QString out = tmp.filePath("args.txt");
        writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                              out.toUtf8() + "\"\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString marker = tmp.filePath("pwned");
        const std::string params =
            "\"a b\" x;touch " + marker.toStdString() + " $(touch " + marker.toStdString() + ")";
        QVERIFY(shellExecute("open", script.toStdString(), params, std::nullopt) > 32);
        QTRY_VERIFY(QFile::exists(out) && readFile(out).count('\n') == 5);
        QCOMPARE(readFile(out),
                 "a b\nx;touch\n" + marker.toUtf8() + "\n$(touch\n" + marker.toUtf8() + ")\n");
        QVERIFY(!QFile::exists(marker));
    }
};

QTEST_GUILESS_MAIN(TestShellOpen)
#include "tst_shellopen.moc"
