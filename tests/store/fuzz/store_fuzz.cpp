// libFuzzer target: arbitrary bytes as a table, memo or index file. The first input byte picks
// which file is replaced (0 table, 1 memo, 2 index); the other two stay those of a sound table
// made at start-up, so each file's reader is reached with sound neighbours. Malformed files
// must end in error records, never in undefined behaviour.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/error.h"
#include "store/table.h"

using namespace veldra;
using namespace veldra::store;
namespace fs = std::filesystem;

namespace {
std::string g_dir;
std::string g_base[3];   // sound table, memo and index bytes
const char *kExt[3] = {".DBF", ".FPT", ".cdx"};

std::string slurp(const std::string &f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string &f, const char *p, size_t n) {
    std::ofstream out(f, std::ios::binary | std::ios::trunc);
    out.write(p, std::streamsize(n));
}

void exercise(Table &t) {
    int fields = t.fieldCount();
    for (int o = 0; o <= t.orderCount(); ++o) {
        t.setOrder(o);
        int n = 0;
        for (t.goTop(); !t.eof() && n < 100; t.skip(), ++n)
            for (int f = 1; f <= fields; ++f)
                t.get(f);
        t.goBottom();
        t.skip(-3);
        if (o > 0) {
            t.seek("A");
            t.seek(std::string(3, '\xff'));
            t.seek("");
        }
    }
    t.check();
    t.goTo(1);
    if (t.lock()) {
        t.put(1, Value("zz"));
        t.setDeleted(true);
        t.unlock();
    }
    if (t.append()) {
        for (int f = 1; f <= fields; ++f)
            t.put(f, Value(std::string(40, 'q')));
        t.commit();
    }
}
}   // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/store_fuzz_XXXXXX";
    g_dir = mkdtemp(tmpl);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_dir, ec);
    });
    setErrorHandler([](ErrorRecord &) { return ErrorAnswer{}; });
    std::string p = g_dir + "/T";
    Table::create(p, {{"NAZIV", 'C', 12, 0},
                      {"IZNOS", 'N', 10, 2},
                      {"DAN", 'D', 8, 0},
                      {"OK", 'L', 1, 0},
                      {"TEKST", 'M', 10, 0}});
    {
        auto t = Table::open(p, true);
        for (int i = 0; i < 60; ++i) {
            t->append();
            t->put("NAZIV", Value("ime " + std::to_string(i * 37 % 120)));
            t->put("IZNOS", Value(i * 1.25 - 50, 2));
            t->put("DAN", Value(Date::fromYmd(2024, 1 + i % 12, 1 + i % 28)));
            t->put("OK", Value(i % 2 == 0));
            if (i % 10 == 0)
                t->put("TEKST", Value(std::string(size_t(i) * 3, 'm')));
            if (i % 7 == 0)
                t->setDeleted(true);
        }
        t->createTag("NAZIV", "UPPER(NAZIV)");
        t->createTag("IZNOS", "IZNOS");
        t->createTag("KOMB", "DTOS(DAN)+STR(IZNOS,10,2)");
    }
    for (int i = 0; i < 3; ++i)
        g_base[i] = slurp(p + kExt[i]);
    if (const char *seeds = std::getenv("STORE_FUZZ_WRITE_SEEDS")) {
        for (int i = 0; i < 3; ++i) {
            std::string s(1, char(i));
            s += g_base[i];
            spit(std::string(seeds) + "/seed" + std::to_string(i), s.data(), s.size());
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    int which = data[0] % 3;
    std::string p = g_dir + "/F";
    for (int i = 0; i < 3; ++i) {
        if (i == which)
            spit(p + kExt[i], reinterpret_cast<const char *>(data + 1), size - 1);
        else
            spit(p + kExt[i], g_base[i].data(), g_base[i].size());
    }
    // Shared and exclusive use take different paths through the index cache.
    auto t = Table::open(p, (size & 1) != 0);
    if (t)
        exercise(*t);
    return 0;
}
