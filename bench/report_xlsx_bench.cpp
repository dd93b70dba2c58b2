// The per-item report of 100,000 item rows written as an XLSX workbook, against the same rows
// written by openpyxl in write-only mode. Prints times, peak memory and the ratio.
//
//   bench_report_xlsx [item rows]        (default 100000)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "app/reports.h"
#include "base/dates.h"
#include "base/letters.h"
#include "desktop/shellopen.h"
#include "export/lxw_exp.h"
#include "platform/apppath.h"

using namespace veldra;

namespace {

// User plus system CPU time of the whole process in milliseconds: seconds times 1e3 plus
// microseconds divided by 1e3. Only the difference across the export is reported.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// On Linux ru_maxrss is the peak resident size in kilobytes. It never falls, so a later reading
// minus an earlier one shows how far a phase raised the peak, not what that phase used.
long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A busy shop: four items per invoice, Serbian and Cyrillic names, refunds now and then.
InvoiceList makeInvoices(long items) {
    // The names mix Cyrillic, Serbian Latin letters, typographic quotes and dashes, so the export
    // has to carry multibyte UTF-8 text.
    static const char *names[] = {"Хлеб „Сава“ 500g",  "Čokolada – tamna 100g", "Mleko 2,8% 1l",
                                  "Kafa mlevena 200g", "Sok od jabuke 1l",      "Đumbir čaj"};
    static const char *labels[] = {"Đ", "E", "A", "G"};
    InvoiceList list;
    list.reserve(std::size_t(items / 4 + 1));
    // The loop stops once four items per invoice would reach the requested count, and the inner
    // loop trims the last invoice. With items = 10, invoices 0 and 1 get four items each and
    // invoice 2 gets two (k = 0, 1), for ten in all.
    for (long i = 0; long(list.size()) * 4 < items; ++i) {
        JournalInvoice inv;
        inv.number = "AB12CD34-AB12CD34-" + std::to_string(i + 1);
        inv.tin = "101234567";
        // Invoices with i divisible by 3 (0, 3, 6 …) get the second secure element and all others
        // get the first.
        inv.secureElement = i % 3 ? "AB12CD34" : "XY98ZW76";
        char time[32];
        // The date and time come from i. For i = 30 this gives day 3, month 2, hour 14, minute 30
        // and second 210 % 60 = 30, so "03.02.2024. 14:30:30".
        std::snprintf(time, sizeof time, "%02ld.%02ld.2024. %02ld:%02ld:%02ld", 1 + i % 28,
                      1 + (i / 28) % 12, 8 + i % 12, i % 60, (i * 7) % 60);
        inv.timeText = time;
        // Invoice 0 and every 17th invoice after it is a refund.
        inv.transType = i % 17 ? "Sale" : "Refund";
        inv.invType = "Normal";
        for (int k = 0; k < 4 && long(list.size()) * 4 + k < items; ++k) {
            JournalItem it;
            it.name = names[(i + k) % 6];
            // Quantity is 1 to 5, plus a quarter when k is odd. For i = 0, k = 1 it is 2.25.
            it.quantity = 1 + (i + k) % 5 + 0.25 * (k % 2);
            // The same quantity counted in quarters as an exact integer, so the amount below is
            // figured without floating-point rounding. For i = 0, k = 1 it is 9.
            const long long quarters = 4 * (1 + (i + k) % 5) + (k % 2);   // quantity * 4
            it.unitPrice = Money::fromUnits((9999 + 100 * ((i * 13 + k) % 900)) * 100LL);
            // For i = 0, k = 1 the unit price is (9999 + 100) * 100 = 1,009,900 units and the
            // amount is 1,009,900 * 9 / 4 = 2,272,275 units.
            it.amount = Money::fromUnits(it.unitPrice.units() * quarters / 4);
            it.taxLabel = labels[k % 4];
            inv.total += it.amount;
            inv.items.push_back(it);
        }
        list.push_back(std::move(inv));
    }
    return list;
}

// The rows as tab-separated text for the other writer (numbers with a decimal point).
bool writeTsv(const ReportHandOver &r, const QString &path) {
    // Returns false only when the file cannot be opened. Each row is then written as one line of
    // tab-separated fields.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::string out;
    for (const Value &row : r.rows) {
        // The buffer is cleared, not recreated, so its capacity carries over from row to row.
        out.clear();
        bool first = true;
        for (const Value &v : row.list()) {
            if (!first)
                out += '\t';
            first = false;
            if (v.isNumber()) {
                char buf[64];
                // %.17g prints enough significant digits for the reader to get back the same
                // double.
                std::snprintf(buf, sizeof buf, "%.17g", v.num());
                out += buf;
            } else {
                out += v.text();
            }
        }
        out += '\n';
        f.write(out.data(), qint64(out.size()));
    }
    return true;
}

}   // namespace

int main(int argc, char **argv) {
    // Runs without a display by default, but a platform the caller has already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    long items = argc > 1 ? std::atol(argv[1]) : 100000;

    QTemporaryDir dir;
    // The temporary folder stands in for the program folder, with the TMP subfolder made in
    // advance.
    QDir().mkpath(dir.path() + "/TMP");
    platform::setProgramFolderOverride(dir.path().toStdString() + "/");
    // The document opener is swapped for one that does nothing and reports success.
    platform::setDocumentOpener([](const std::string &) { return true; });
    G_ISUTF8(true);
    setDateFormat("dd.mm.yyyy");

    // The invoices are made before timing starts, so only building the report rows and the export
    // are measured.
    InvoiceList invoices = makeInvoices(items);
    QElapsedTimer t;
    t.start();
    ReportHandOver report =
        buildDetailReport("101234567 Radnja Đurđevak", QDateTime::currentDateTime(),
                          QDateTime::currentDateTime(), invoices);
    double buildMs = double(t.nsecsElapsed()) / 1e6;
    // This peak already includes the built rows. afterKb minus beforeKb is how far writing pushed
    // the peak above it, and it is zero if writing stayed below that level.
    long beforeKb = peakKb();

    t.restart();
    double cpuBefore = cpuMs();
    std::string path = LXW_EXPORT(Value(), report.columns, report.rows, report.title, false,
                                  Value(), Value(report.heading), false, false, {}, true);
    double ourMs = double(t.nsecsElapsed()) / 1e6;
    double ourCpuMs = cpuMs() - cpuBefore;
    long afterKb = peakKb();
    // An empty path means no workbook was written, so there is nothing to size or compare.
    if (path.empty()) {
        std::fprintf(stderr, "the workbook was not written\n");
        return 1;
    }
    long long bytes = QFileInfo(QString::fromStdString(path)).size();

    std::printf("detail report, %zu item rows, %zu columns\n", report.rows.size(),
                report.columns.size());
    std::printf("  building the rows:        %9.1f ms\n", buildMs);
    std::printf("  LXW_EXPORT (XLSX):        %9.1f ms   (CPU %.1f ms)   file %lld bytes\n", ourMs,
                ourCpuMs, bytes);
    std::printf("  peak memory: %ld kB before the export (rows built), %ld kB after "
                "(+%ld kB while writing)\n",
                beforeKb, afterKb, afterKb - beforeKb);

    QString tsv = dir.path() + "/rows.tsv";
    // From here on, a failure on the openpyxl side still returns 0, since our own figures are
    // already printed.
    if (!writeTsv(report, tsv)) {
        std::printf("  openpyxl: could not write the rows for it\n");
        return 0;
    }
    QProcess py;
    // The script receives the TSV rows and an output path. It is expected to print its
    // milliseconds and peak kilobytes on stdout, separated by a space.
    py.start("/usr/bin/python3", {QStringLiteral(VELDRA_BENCH_DIR "/report_xlsx_openpyxl.py"), tsv,
                                  dir.path() + "/openpyxl.xlsx"});
    // waitForFinished(-1) waits with no time limit. A failed start or a nonzero exit code prints
    // the script's stderr.
    if (!py.waitForFinished(-1) || py.exitCode() != 0) {
        std::printf("  openpyxl: failed: %s\n", py.readAllStandardError().constData());
        return 0;
    }
    // A missing field gives an empty value, which converts to 0.
    QList<QByteArray> fields = py.readAllStandardOutput().trimmed().split(' ');
    double pyMs = fields.value(0).toDouble();
    long pyKb = fields.value(1).toLong();
    std::printf("  openpyxl write-only:      %9.1f ms   peak memory %ld kB (own process)\n", pyMs,
                pyKb);
    // The ratio is 0 when our own time measured as zero, which avoids a division by zero.
    std::printf("  ratio openpyxl / ours:    %9.1f x   (goal: at least 10 x)\n",
                ourMs > 0 ? pyMs / ourMs : 0.0);
    return 0;
}
