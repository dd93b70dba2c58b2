#pragma once
// The running thread's call stack with routine names and source lines, as far as the build
// can tell them: debug information read through addr2line when it is installed; without
// debug information (a Release build) the symbol table's names with line 0; without
// addr2line the names of exported symbols (programs link with -rdynamic) with line 0.
#include <string>
#include <vector>

namespace veldra::platform {

struct StackFrame {
    std::string routine;      // demangled, without its parameter list
    int line = 0;             // 0 when unknown
    bool inProgram = false;   // in the running executable, not in a shared library
};

// Innermost first; frames without a name are left out, and so is everything beyond main.
// A name is only given when it is certainly the routine holding the address: never the
// nearest exported symbol before a routine that is not exported.
std::vector<StackFrame> currentCallStack();

// A compiler-encoded name (a symbol or typeid().name()) as source text; unchanged when it
// is not encoded.
std::string demangle(const char *name);

}   // namespace veldra::platform
