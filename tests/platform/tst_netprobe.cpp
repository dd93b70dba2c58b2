// The server probe: one limit for the whole probe, the name lookup included.
#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <netdb.h>
#include <thread>

#include "platform/netprobe.h"
#include "test_listener.h"

using namespace veldra::platform;

namespace {

// The system's lookup, answered only after `delayMs`.
NameLookup delayedLookup(int delayMs) {
    // The delay comes before the real system lookup, which then runs with the caller's arguments,
    // so the answer is the system's own, only late.
    return [delayMs](const char *h, const char *s, const addrinfo *hints, addrinfo **r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return ::getaddrinfo(h, s, hints, r);
    };
}

}   // namespace

class TestNetProbe : public QObject {
    Q_OBJECT

private slots:
    // The lookup hook is reset after every test function, so a delayed lookup from one row cannot
    // slow down the next.
    void cleanup() { setNameLookup({}); }

    void boundedAsAWhole_data() {
        QTest::addColumn<int>("lookupDelayMs");   // -1: the system's own lookup
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<bool>("answer");
        QTest::newRow("server up") << -1 << true << true;
        QTest::newRow("nothing listens") << -1 << false << false;
        QTest::newRow("slow lookup within the limit") << 150 << true << true;
        // 150 ms fits inside the 500 ms limit passed to canConnect; 4000 ms does not, so the probe
        // must give up with false even though the server listens.
        QTest::newRow("lookup that does not answer in time") << 4000 << true << false;
    }
    void boundedAsAWhole() {
        QFETCH(int, lookupDelayMs);
        QFETCH(bool, serverUp);
        QFETCH(bool, answer);
        SilentListener server;
        QVERIFY(server.port > 0);
        int port = server.port;
        // The second listener closes at the end of this block, which leaves a port that was just
        // in use and now has nothing listening.
        if (!serverUp) {
            SilentListener gone;
            port = gone.port;   // closed again at once: nothing listens there
        }
        if (lookupDelayMs >= 0)
            setNameLookup(delayedLookup(lookupDelayMs));
        QElapsedTimer t;
        t.start();
        // The 700 ms bound, only 200 ms above the limit, shows the limit covers the whole probe,
        // name lookup included.
        QCOMPARE(canConnect("127.0.0.1", port, 500), answer);
        QVERIFY2(t.elapsed() < 700, QByteArray::number(t.elapsed()));
    }

    void badArguments_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("no host") << "" << 22;
        QTest::newRow("port 0") << "127.0.0.1" << 0;
        QTest::newRow("port too large") << "127.0.0.1" << 70000;
        // Each row breaks one rule: an empty host, a port outside 1 to 65535, or control
        // characters in the name. All must answer false within the same 700 ms bound.
        QTest::newRow("name with control characters") << "ho\nst\x01" << 22;
    }
    void badArguments() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QElapsedTimer t;
        t.start();
        QVERIFY(!canConnect(host.toStdString(), port, 500));
        QVERIFY2(t.elapsed() < 700, QByteArray::number(t.elapsed()));
    }
};

QTEST_GUILESS_MAIN(TestNetProbe)
#include "tst_netprobe.moc"
