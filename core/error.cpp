/*
 * Keeps one process-wide error handler in a function-local static, lets callers swap it, and
 * passes raised records to it after counting the try.
 */
#include "core/error.h"

namespace veldra {

namespace {
ErrorHandler &handlerSlot() {
    static ErrorHandler h;
    return h;
}
}   // namespace

ErrorHandler setErrorHandler(ErrorHandler handler) {
    ErrorHandler old = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return old;
}

ErrorAnswer raiseError(ErrorRecord &rec) {
    ++rec.tries;
    if (handlerSlot())
        return handlerSlot()(rec);
    return {};
}

}   // namespace veldra
