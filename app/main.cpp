/*
 * Calls QT_START, MAIN and QT_END in order, then hands MAIN's result to endProcess.
 */
#include "app/startup.h"

int main(int argc, char **argv) {
    veldra::QT_START(argc, argv);
    const int rc = veldra::MAIN();
    veldra::QT_END();
    return veldra::endProcess(rc);
}
