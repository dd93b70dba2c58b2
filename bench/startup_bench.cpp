// Start-up with an update server that accepts the connection and never answers, against a
// start with no update server configured: how long until the main window shows.
//
//   bench_startup [runs]          runs both starts in turn (5 each by default) and prints
//                                 the medians, their difference (goal: at most 0.3 s) and ratio
//   bench_startup --child none|unreachable
//                                 one start; prints the milliseconds to the window and ends
//                                 at once (a whole-process timer measures the same)
#include "app/mainwindow.h"
#include "app/startup.h"
#include "base/ini.h"
#include "online/manifest.h"
#include "online/updsettings.h"
#include "platform/apppath.h"

#include <QCoreApplication>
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

int child(int argc, char **argv, bool withServer) {
    const Clock::time_point started = Clock::now();
    QTemporaryDir dir;
    veldra::platform::setProgramFolderOverride(dir.path().toStdString() + "/");
    veldra::QT_START(argc, argv);
    BenchSecrets secrets;
    veldra::setSecretStore(&secrets);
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}   // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--child")
        return child(argc, argv, std::string(argv[2]) == "unreachable");

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QCoreApplication app(argc, argv);
    auto once = [&](const char *mode) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains("QT_QPA_PLATFORM"))
            env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {"--child", mode});
        p.waitForFinished(60000);
        return p.readAllStandardOutput().trimmed().toDouble();
    };
    once("none");   // warm-up
    std::vector<double> none, unreachable;
    for (int i = 0; i < runs; ++i) {
        none.push_back(once("none"));
        unreachable.push_back(once("unreachable"));
    }
    const double a = median(unreachable), b = median(none);
    std::printf("window shown after the start, median of %d runs each:\n", runs);
    std::printf("  no update server configured:   %8.1f ms\n", b);
    std::printf("  update server never answering: %8.1f ms\n", a);
    std::printf("  difference %+.1f ms (goal: at most +300 ms), ratio %.2fx\n", a - b,
                b > 0 ? a / b : 0.0);
    return 0;
}
