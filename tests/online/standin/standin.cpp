// A small stand-in for the main program: the start-up hand-over, then a note of which
// version ran. Built twice, as the running and as the published version.
#include "base/files.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "online/updchk.h"
#include "ui/konfig.h"

#include <QApplication>
#include <QFile>

namespace {

void note(const std::string &file, const std::string &line) {
    QFile f(QString::fromStdString(veldra::GETAPPPATH() + file));
    if (f.open(QIODevice::Append))
        f.write((line + "\n").c_str());
}

}   // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    veldra::G_ISUTF8(true);
    veldra::G_CUPDFOLDER(veldra::GETAPPPATH() + "UPDFTP");
    veldra::setMessageBoxAnswerer([](const veldra::MessageBoxRequest &r) {
        note("messages.txt", r.text);
        return veldra::MB_OK;
    });
    if (veldra::PROVERI_NOVU_VERZIJU(veldra::G_CUPDFOLDER())) {
        note("runs.txt", std::string("handed over by ") + STANDIN_VERSION);
        return 0;
    }
    note("runs.txt", std::string("ran ") + STANDIN_VERSION);
    return 0;
}
