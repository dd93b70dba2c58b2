// Linked into the test build of `update` only, beside the program's own main(): nobody sits at
// that program, so it answers its boxes and presses "&Ok" itself, and the pause before the
// copy lasts VELDRA_TEST_UPDATE_WAIT_MS milliseconds when the test names a value.
#include "updater/update.h"

#include <cstdlib>
#include <string>

namespace {

const bool g_set = [] {
    veldra::setUnattended(true);
    if (const char *ms = std::getenv("VELDRA_TEST_UPDATE_WAIT_MS"); ms && *ms)
        veldra::setUpdaterWaitMs(std::atoi(ms));
    return true;
}();

}   // namespace
