/*
 * Collects return addresses with backtrace and maps each to its module and offset through the
 * dynamic loader. It then names them with one addr2line run per module, falling back to the
 * exported symbol that spans the address. Frames keep the innermost-first order, lose those
 * without a name and stop at main.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "platform/callstack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/process.h"

namespace veldra::platform {

std::string demangle(const char *name) {
    if (!name)
        return {};
    int status = 0;
    char *d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // When demangling fails (status not 0, as for a plain C name) the input comes back unchanged;
    // the buffer __cxa_demangle allocated is freed either way.
    std::string out = (status == 0 && d) ? d : name;
    std::free(d);
    return out;
}

namespace {

// "ns::f(int, char const*) const" -> "ns::f"
std::string withoutParameters(std::string name) {
    if (name.size() > 6 && name.compare(name.size() - 6, 6, " const") == 0)
        name.resize(name.size() - 6);
    if (name.empty() || name.back() != ')')
        return name;
    // Scans from the end matching parentheses, so nested ones inside the parameter list are
    // skipped: "f(void (*)(int))" cuts at index 1 and gives "f".
    int depth = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
        if (name[i] == ')')
            ++depth;
        else if (name[i] == '(' && --depth == 0)
            return name.substr(0, i);
    }
    return name;
}

// Whether an ELF file is a fixed-address executable: its addresses are then absolute.
bool isFixedAddress(const std::string &file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char h[18] = {};
    // Only an ET_EXEC file (bytes 16 and 17 hold the header's e_type) has absolute addresses;
    // shared libraries and position-independent executables get offsets from their load base.
    bool fixed = ::read(fd, h, sizeof h) == sizeof h && h[16] == 2 && h[17] == 0;   // ET_EXEC
    ::close(fd);
    return fixed;
}

bool haveAddr2line() {
    // Checked once per process; an addr2line installed later is not seen.
    static const bool have = ::access("/usr/bin/addr2line", X_OK) == 0;
    return have;
}

struct Raw {
    void *addr;
    std::string module;
    unsigned long offset;
    std::string symbol;   // the exported symbol spanning the address, "" when none does
    bool inProgram;
};

// The path of the running executable as the dynamic loader names its module.
const std::string &programModule() {
    static const std::string path = [] {
        Dl_info info{};
        // This function's own address lies in the executable, so dladdr gives the module name the
        // loader uses for it, which each frame's module is compared with.
        void *self = reinterpret_cast<void *>(&programModule);
        return ::dladdr(self, &info) && info.dli_fname ? std::string(info.dli_fname)
                                                       : std::string();
    }();
    return path;
}

}   // namespace

std::vector<StackFrame> currentCallStack() {
    void *addrs[128];
    int n = ::backtrace(addrs, 128);
    std::vector<Raw> raw;
    for (int i = 1; i < n; ++i) {   // leave out this function
        Dl_info info{};
        ElfW(Sym) *sym = nullptr;
        // A return address points after the call; one byte back lies in the calling line.
        auto pc = reinterpret_cast<unsigned long>(addrs[i]) - 1;
        if (!::dladdr1(reinterpret_cast<void *>(pc), &info, reinterpret_cast<void **>(&sym),
                       RTLD_DL_SYMENT) ||
            !info.dli_fname)
            continue;
        std::string module = info.dli_fname;
        unsigned long base = reinterpret_cast<unsigned long>(info.dli_fbase);
        // The nearest exported symbol names the routine only when its extent covers the address.
        auto start = reinterpret_cast<unsigned long>(info.dli_saddr);
        bool spans = info.dli_sname && sym && pc >= start && pc < start + sym->st_size;
        raw.push_back({addrs[i], module, isFixedAddress(module) ? pc : pc - base,
                       spans ? info.dli_sname : "", module == programModule()});
    }
    // Ask addr2line once per module for names and lines from the debug information.
    std::map<std::size_t, StackFrame> resolved;
    if (haveAddr2line()) {
        std::map<std::string, std::vector<std::size_t>> byModule;
        for (std::size_t i = 0; i < raw.size(); ++i)
            byModule[raw[i].module].push_back(i);
        for (const auto &[module, idx] : byModule) {
            std::vector<std::string> argv{"/usr/bin/addr2line", "-C", "-f", "-e", module};
            for (std::size_t i : idx) {
                char hex[32];
                // The addresses follow the module in hex; addr2line answers two lines per address,
                // routine then file:line, in the same order.
                std::snprintf(hex, sizeof hex, "0x%lx", raw[i].offset);
                argv.push_back(hex);
            }
            std::string out;
            if (runAndCapture(argv, out) != 0)
                continue;
            std::istringstream in(out);
            for (std::size_t i : idx) {
                std::string fn, loc;
                // Lines pair with idx in order; a short reply ends the pairing and leaves the
                // remaining frames to the symbol fallback.
                if (!std::getline(in, fn) || !std::getline(in, loc))
                    break;
                if (fn == "??")
                    continue;
                StackFrame f{withoutParameters(fn), 0};
                auto colon = loc.rfind(':');
                // The line is the number after the last colon; an unknown line such as "?" reads
                // as 0 through atoi.
                if (colon != std::string::npos)
                    f.line = std::atoi(loc.c_str() + colon + 1);
                resolved[i] = f;
            }
        }
    }
    std::vector<StackFrame> frames;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        StackFrame f;
        if (auto it = resolved.find(i); it != resolved.end())
            f = it->second;
        else if (!raw[i].symbol.empty())
            f = {withoutParameters(demangle(raw[i].symbol.c_str())), 0};
        if (f.routine.empty())
            continue;
        f.inProgram = raw[i].inProgram;
        frames.push_back(f);
        // main is added before the loop ends, so only the frames beyond it are left out.
        if (f.routine == "main")
            break;
    }
    return frames;
}

}   // namespace veldra::platform
