#include "core/version.h"
#include "platform/filelock.h"
#include "ui/myerror.h"
#include "updater/update.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    // Two paths, and the restarted program's parameter text when there is one.
    if (argc < 3 || argc > 4 || !argv[1][0] || !argv[2][0]) {
        std::fprintf(
            stderr,
            "update %s\n"
            "Upotreba: update <nova verzija programa> <program koji se zamenjuje> [parametri]\n"
            "Program pokre\xc4\x87\x65 veldra kada prona\xc4\x91\x65 preuzetu noviju verziju.\n",
            veldra::kVeldraVersion);
        return 2;
    }
    // Taken before the application object exists: it removes from argv whatever looks like
    // one of its own options ("-style", "-reverse", ...), and a path or word may look so.
    auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
    const std::string newExe = arg(1), targetExe = arg(2), restartArgs = arg(3);
    veldra::MY_ERRORSYS(false);   // the updater keeps no error log
    // A copy past the file-size limit fails and is restored like any failed copy.
    veldra::platform::keepFileSizeSignalAway();
    QApplication app(argc, argv);
    int rc = veldra::UPDATE(newExe, targetExe, restartArgs);
    app.quit();
    return rc;
}
