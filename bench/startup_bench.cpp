// Start-up: how long until the main window shows.
//
//   bench_startup [runs]          two comparisons, each start measured `runs` times in turn
//                                 (5 by default), medians printed:
//                                 - an update server that accepts the connection and never
//                                   answers, against no update server configured (goal: at
//                                   most 0.3 s more);
//                                 - a data folder whose invoice table holds 10,000, 300,000
//                                   and 1,000,000 rows, against an empty data folder (goals:
//                                   300,000 rows within 2x, 1,000,000 within 3x)
//   bench_startup --child none|unreachable
//                                 one start; prints the milliseconds to the window and ends
//                                 at once (a whole-process timer measures the same)
//   bench_startup --child data FOLDER
//                                 one start on that data folder, printed the same way
//   bench_startup --fill ROWS FOLDER
//                                 makes the tables in FOLDER with ROWS invoices
#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/tables.h"
#include "base/files.h"
#include "base/ini.h"
#include "online/manifest.h"
#include "online/updsettings.h"
#include "platform/apppath.h"
#include "store/table.h"
#include "store/workarea.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class BenchSecrets : public veldra::SecretStore {
public:
    std::optional<std::string> readSecret(const std::string &) override {
        return std::string("lozinka");
    }
    bool writeSecret(const std::string &, const std::string &) override { return true; }
    bool deleteSecret(const std::string &) override { return true; }
};

int child(int argc, char **argv, bool withServer, const std::string &dataFolder = {}) {
    const Clock::time_point started = Clock::now();
    QTemporaryDir dir;
    veldra::platform::setProgramFolderOverride(dir.path().toStdString() + "/");
    veldra::QT_START(argc, argv);
    BenchSecrets secrets;
    veldra::setSecretStore(&secrets);
    if (!dataFolder.empty())
        veldra::WRITEPRIVATEPROFILESTRING("Setup", "APLIK_PATH", dataFolder,
                                          veldra::GETAPPPATH() + "aplik.ini");
    // a release build carries the publisher's key and checks; the server never answers, so
    // no release is ever checked against this one
    veldra::online::setPublisherPublicKey(std::string(64, 'a'));
    // accepts connections (the kernel completes them) and never says a word
    if (withServer) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
            ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return 1;
        const std::string ini = veldra::FN_INI("aplik.ini");
        veldra::WRITEPRIVATEPROFILESTRING("Update", "Host", "127.0.0.1", ini);
        veldra::WRITEPRIVATEPROFILESTRING("Update", "Port", std::to_string(ntohs(addr.sin_port)),
                                          ini);
        veldra::WRITEPRIVATEPROFILESTRING("Update", "User", "azuriranje", ini);
    }
    veldra::setMainWindowShownHook([&](veldra::MainWindow *) {
        const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::printf("%.1f\n", ms);
        std::fflush(stdout);
        ::_exit(0);   // the measured start is over; the check may still be waiting
    });
    return veldra::MAIN();
}

// The program's own tables in `folder`, the invoice table then holding `rows` invoices with
// its three tags built from them (as a shop's tables after a few years of loads).
int fill(long rows, const std::string &folder) {
    using namespace veldra;
    QTemporaryDir program;
    QDir().mkpath(program.filePath("TMP"));
    QDir().mkpath(QString::fromStdString(folder));
    platform::setProgramFolderOverride(program.path().toStdString() + "/");
    useProgramSettings();
    store::defaultDriver(std::string("DBFCDX"));
    OTVORI_BAZE(folder);
    store::dbCloseAll();
    const std::string table = folder + "/VELDBAZE/FISKALNI";
    std::vector<std::pair<std::string, std::string>> tags;
    {
        auto t = store::Table::open(table, true);
        if (!t)
            return 1;
        for (int o = 1; o <= t->orderCount(); ++o)
            tags.emplace_back(t->orderName(o), t->orderKeyExpr(o));
    }
    const store::Structure fields = [&] {
        auto t = store::Table::open(table, true);
        return t->structure();
    }();
    if (!store::Table::create(table, fields))
        return 1;
    auto t = store::Table::open(table, true);
    if (!t)
        return 1;
    for (long i = 0; i < rows; ++i) {
        if (!t->append())
            return 1;
        t->put("PIB", Value(std::to_string(100000000 + i % 97)));
        t->put("BE", Value("BE" + std::to_string(i % 13)));
        t->put("INV_NUMBER", Value("RN-" + std::to_string(i)));
        t->put("DATUM", Value(Date::fromYmd(2020 + int(i % 6), 1 + int(i % 12), 1 + int(i % 28))));
        t->put("VREME", Value(std::string("12:00:00")));
        t->put("TRANS_TYPE", Value(std::string("Sale")));
        t->put("INV_TYPE", Value(std::string("Normal")));
        const double total = double(i % 100000) / 100.0;
        for (const char *f :
             {"UKUPNO", "IZNOS_V", "OSN_V", "PDV_V", "IZNOS_N", "OSN_N", "PDV_N", "IZNOS_O"})
            t->put(f, Value(f[0] == 'U' || f[1] == 'Z' ? total : 0.0, 2));
    }
    for (auto &[name, expr] : tags)
        if (!t->createTag(name, expr))
            return 1;
    return t->commit() ? 0 : 1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}   // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--child" && std::string(argv[2]) == "data")
        return child(argc, argv, false, argv[3]);
    if (argc == 3 && std::string(argv[1]) == "--child")
        return child(argc, argv, std::string(argv[2]) == "unreachable");
    if (argc == 4 && std::string(argv[1]) == "--fill")
        return fill(std::atol(argv[2]), argv[3]);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QCoreApplication app(argc, argv);
    auto once = [&](QStringList args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains("QT_QPA_PLATFORM"))
            env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), args);
        p.waitForFinished(600000);
        return p.readAllStandardOutput().trimmed().toDouble();
    };
    auto start = [&](const char *mode) { return once({"--child", mode}); };
    start("none");   // warm-up
    std::vector<double> none, unreachable;
    for (int i = 0; i < runs; ++i) {
        none.push_back(start("none"));
        unreachable.push_back(start("unreachable"));
    }
    const double a = median(unreachable), b = median(none);
    std::printf("window shown after the start, median of %d runs each:\n", runs);
    std::printf("  no update server configured:   %8.1f ms\n", b);
    std::printf("  update server never answering: %8.1f ms\n", a);
    std::printf("  difference %+.1f ms (goal: at most +300 ms), ratio %.2fx\n", a - b,
                b > 0 ? a / b : 0.0);
    std::fflush(stdout);

    // Data folders of growing size against an empty one, started in turn.
    QTemporaryDir data;
    const std::vector<long> sizes{10000, 300000, 1000000};
    std::vector<QString> folders;
    for (long n : sizes) {
        const QString f = data.filePath(QString("rows%1").arg(n));
        QDir().mkpath(f);
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {"--fill", QString::number(n), f});
        if (!p.waitForFinished(3600000) || p.exitCode() != 0) {
            std::printf("the tables of %ld rows could not be made\n", n);
            return 1;
        }
        once({"--child", "data", f});   // warm-up: the files are in the page cache
        folders.push_back(f);
    }
    int fresh = 0;
    auto emptyFolder = [&] {
        const QString f = data.filePath(QString("empty%1").arg(fresh++));
        QDir().mkpath(f);
        return f;
    };
    once({"--child", "data", emptyFolder()});   // warm-up
    std::vector<double> empty;
    std::vector<std::vector<double>> filled(sizes.size());
    for (int i = 0; i < runs; ++i) {
        empty.push_back(once({"--child", "data", emptyFolder()}));
        for (std::size_t k = 0; k < sizes.size(); ++k)
            filled[k].push_back(once({"--child", "data", folders[k]}));
    }
    const double e = median(empty);
    std::printf("window shown after the start on a data folder, median of %d runs each:\n", runs);
    std::printf("  empty data folder (the anchor):  %8.1f ms\n", e);
    const double goal[] = {0, 2, 3};
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const double m = median(filled[k]);
        std::printf("  %9ld invoices:             %8.1f ms, ratio %.2fx", sizes[k], m,
                    e > 0 ? m / e : 0.0);
        if (goal[k] > 0)
            std::printf(" (goal: at most %.0fx)", goal[k]);
        std::printf("\n");
    }
    return 0;
}
