#pragma once
// The running thread's call stack with routine names and source lines, as far as the build
// can tell them (debug information read through addr2line when it is installed, else the
// exported symbol names with line 0).
#include <string>
#include <vector>

namespace veldra::platform {

struct StackFrame {
    std::string routine;   // demangled, without its parameter list
    int line = 0;          // 0 when unknown
};

// Innermost first; frames without a name are left out, and so is everything beyond main.
std::vector<StackFrame> currentCallStack();

// A compiler-encoded name (a symbol or typeid().name()) as source text; unchanged when it
// is not encoded.
std::string demangle(const char *name);

} // namespace veldra::platform
