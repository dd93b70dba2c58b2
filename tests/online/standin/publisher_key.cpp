// Linked into the test builds of our programs only (the stand-ins and `update_unattended`),
// never into `veldra` or `update`: the publisher key of the test run comes from
// VELDRA_TEST_PUBLISHER_KEY, so that a test can sign releases with a key of its own.
#include "online/manifest.h"

#include <cstdlib>
#include <string>

namespace {

const bool g_keySet = [] {
    if (const char *key = std::getenv("VELDRA_TEST_PUBLISHER_KEY"); key && *key)
        veldra::online::setPublisherPublicKey(std::string(key));
    return true;
}();

}   // namespace
