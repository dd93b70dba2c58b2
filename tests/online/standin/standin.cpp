// A small stand-in for the main program: the start-up hand-over, then a note of which
// version ran and with what arguments. Built twice, as the running and as the published
// version. VELDRA_STANDIN_FOLDER names another folder argument for the hand-over (an SSH
// road), VELDRA_STANDIN_EXTRA its extra text.
#include "base/files.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "online/updchk.h"
#include "ui/konfig.h"

#include <QApplication>
#include <QFile>

#include <cstdlib>

namespace {

void note(const std::string &file, const std::string &line) {
    QFile f(QString::fromStdString(veldra::GETAPPPATH() + file));
    if (f.open(QIODevice::Append))
        f.write((line + "\n").c_str());
}

}   // namespace

int main(int argc, char **argv) {
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(" ") + argv[i];
    QApplication app(argc, argv);
    veldra::G_ISUTF8(true);
    const bool updateFolderOurs = veldra::prepareUpdateFolder(veldra::GETAPPPATH() + "UPDFTP");
    veldra::setMessageBoxAnswerer([](const veldra::MessageBoxRequest &r) {
        note("messages.txt", r.text);
        return veldra::MB_OK;
    });
    const char *folder = std::getenv("VELDRA_STANDIN_FOLDER");
    const char *extra = std::getenv("VELDRA_STANDIN_EXTRA");
    if ((folder || updateFolderOurs) &&
        veldra::PROVERI_NOVU_VERZIJU(folder ? folder : veldra::G_CUPDFOLDER(),
                                     extra ? extra : "")) {
        note("runs.txt", std::string("handed over by ") + STANDIN_VERSION);
        return 0;
    }
    note("runs.txt", std::string("ran ") + STANDIN_VERSION + args);
    return 0;
}
