/*
 * One static flag serves the whole process; each call answers its value from before any store.
 */
#include "core/neterr.h"

namespace veldra {
bool NETERR(std::optional<bool> set) {
    static bool flag = false;
    bool old = flag;
    if (set)
        flag = *set;
    return old;
}
}   // namespace veldra
