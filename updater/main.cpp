#include "ui/myerror.h"
#include "updater/update.h"

#include <QApplication>

int main(int argc, char **argv)
{
    veldra::MY_ERRORSYS(false);  // the updater keeps no error log
    QApplication app(argc, argv);
    auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
    int rc = veldra::UPDATE(arg(1), arg(2), arg(3));
    app.quit();
    return rc;
}
