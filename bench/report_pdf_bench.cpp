// The per-item report written as PDF (100,000 item rows by default), against LibreOffice
// headless converting an equivalent XLSX workbook to PDF. Prints times, pages and peak memory,
// and the memory the PDF writer needs on top of the rows for a smaller and the full report, so
// that growth with the page count shows.
//
//   bench_report_pdf [item rows]        (default 100000)
//
// Each size runs in a child process of its own, so that every peak is that size's alone.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include <xlsxwriter.h>

#include "app/reports.h"
#include "base/letters.h"
#include "desktop/shellopen.h"
#include "platform/apppath.h"
#include "srpt/niz2pdf.h"

using namespace veldra;

namespace {

// Reads the highest resident memory this process has reached so far, in kilobytes as ru_maxrss
// reports it on Linux. The value never goes down, so a later reading minus an earlier one is what
// was added on top.
long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Processor time (user + system) of this process or of its waited-for children, in seconds:
// steadier than the wall clock on a busy machine.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    // Seconds and microseconds are summed separately before dividing. A microsecond total above
    // one million still comes out right, because it is divided by 1e6 rather than carried.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A busy shop: four items per invoice, Serbian and Cyrillic names, refunds now and then.
List makeRows(long n) {
    static const char *names[] = {"Хлеб „Сава“ 500g",  "Čokolada – tamna 100g", "Mleko 2,8% 1l",
                                  "Kafa mlevena 200g", "Sok od jabuke 1l",      "Đumbir čaj"};
    static const char *labels[] = {"Đ", "E", "A", "G"};
    List rows;
    rows.reserve(size_t(n));
    // Four consecutive rows share one invoice number i, and k is the item within it. For example,
    // r = 5 gives i = 1 and k = 1, with time "02.01.2024. 09:01:07", qty 1 + 2 + 0.25 = 3.25 and
    // price 99.99 + 14 = 113.99. Invoices where i is a multiple of 17 (0, 17, …) are refunds.
    for (long r = 0; r < n; ++r) {
        const long i = r / 4, k = r % 4;
        char time[32];
        std::snprintf(time, sizeof time, "%02ld.%02ld.2024. %02ld:%02ld:%02ld", 1 + i % 28,
                      1 + (i / 28) % 12, 8 + i % 12, i % 60, (i * 7) % 60);
        const double qty = 1 + (i + k) % 5 + 0.25 * double(k % 2);
        const double price = 99.99 + double((i * 13 + k) % 900);
        rows.push_back(Value(List{Value("AB12CD34-AB12CD34-" + std::to_string(i + 1)),
                                  Value(i % 17 ? "Sale" : "Refund"), Value("Normal"),
                                  Value("101234567"), Value(i % 3 ? "AB12CD34" : "XY98ZW76"),
                                  Value(time), Value(names[(i + k) % 6]), Value(qty, 3),
                                  Value(price, 2), Value(qty * price, 2), Value(labels[k % 4])}));
    }
    return rows;
}

// Three heading lines shared by the PDF writer call and by the XLSX sheet, so that both documents
// carry the same text above the table.
const List kHeading{Value("101234567 Prodavnica Đurđevak"), Value("01.01.2024 08:00:00"),
                    Value("28.12.2024 19:59:00")};

// Gives -1 when pdfinfo is missing, fails, or prints no page count. It waits at most two minutes
// for pdfinfo.
int pdfPages(const QString &pdf) {
    QProcess p;
    p.start("pdfinfo", {pdf});
    p.waitForFinished(120000);
    const auto m = QRegularExpression(R"(Pages:\s+(\d+))").match(p.readAllStandardOutput());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Child: writes one report and prints "rowsKb peakKb seconds pages cpuSeconds".
int runChild(int argc, char **argv, long n) {
    // The offscreen platform lets QApplication start without a display. It must be set before the
    // application object is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    G_ISUTF8(true);
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/TMP");
    // The temporary directory stands in as the program folder, and the writer's output is then
    // looked for in its TMP subfolder. The opener is replaced by one that reports success without
    // opening anything.
    platform::setProgramFolderOverride(dir.path().toStdString() + "/");
    platform::setDocumentOpener([](const std::string &) { return true; });

    const MyKOLONA_LIST cols = detailColumns();
    const List rows = makeRows(n);
    // Taken after the rows are built, so that the final peak minus this value is the memory the
    // writer needed on top of the rows.
    const long rowsKb = peakKb();
    QElapsedTimer t;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    t.start();
    const bool ok = NIZ2PDF(cols, rows, "101234567 2024-01-01 08-00-00 2024-12-28 19-59-00 XML",
                            Value(true), kHeading, false, true);
    const double secs = t.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const long peak = peakKb();
    const QStringList files = QDir(dir.path() + "/TMP").entryList({"*.pdf"});
    // The page count is only asked for when the writer succeeded and a PDF is there. Otherwise it
    // stays -1, which the parent then shows.
    const int pages = ok && !files.isEmpty() ? pdfPages(dir.path() + "/TMP/" + files[0]) : -1;
    // Setting BENCH_PDF_KEEP to a path keeps a copy of the report, which would otherwise vanish
    // with the temporary directory.
    if (qEnvironmentVariableIsSet("BENCH_PDF_KEEP") && !files.isEmpty())
        QFile::copy(dir.path() + "/TMP/" + files[0], qEnvironmentVariable("BENCH_PDF_KEEP"));
    // A single space-separated line whose field order must match what child() parses.
    std::printf("%ld %ld %.3f %d %.3f\n", rowsKb, peak, secs, pages, cpu);
    return ok ? 0 : 1;
}

// Holds one parsed child line, with fields in the printed order. pages starts at -1, the same
// value used when no count was obtained.
struct ChildResult {
    long rowsKb = 0, peakKb = 0;
    double secs = 0;
    int pages = -1;
    double cpu = 0;
};

// Runs this same executable in child mode and waits with no timeout. A nonzero exit, which
// runChild returns when the writer fails, or fewer than five fields yields false. trimmed() drops
// the newline that ends the line.
bool child(const QString &self, long n, ChildResult &r) {
    QProcess p;
    p.start(self, {"--child", QString::number(n)});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return false;
    const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).split(' ');
    if (f.size() < 5)
        return false;
    r = {f[0].toLong(), f[1].toLong(), f[2].toDouble(), f[3].toInt(), f[4].trimmed().toDouble()};
    return true;
}

// The same table as an XLSX sheet set up like the PDF (A4 landscape, 5 mm margins, one page
// wide, header row repeated by neither), for the office suite to convert.
bool writeXlsx(const List &rows, const MyKOLONA_LIST &cols, const QString &path) {
    lxw_workbook *wb = workbook_new(path.toUtf8().constData());
    if (!wb)
        return false;
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
    worksheet_set_landscape(ws);
    worksheet_set_paper(ws, 9);   // A4
    // Converts 5 mm to inches, about 0.197, the unit the margin call takes.
    const double inch = 5 / 25.4;
    worksheet_set_margins(ws, inch, inch, inch, inch);
    // One page wide and 0 for height, so the suite may use as many pages downward as the rows
    // need.
    worksheet_fit_to_pages(ws, 1, 0);
    // Heading lines fill rows 0–2, column titles go in row 3, and data starts at row 4.
    int r = 0;
    for (const Value &h : kHeading)
        worksheet_write_string(ws, lxw_row_t(r++), 0, h.text().c_str(), nullptr);
    lxw_format *wrap = workbook_add_format(wb);
    format_set_text_wrap(wrap);
    format_set_border(wrap, LXW_BORDER_THIN);
    lxw_format *cell = workbook_add_format(wb);
    format_set_border(cell, LXW_BORDER_THIN);
    // Every column starts with the plain bordered format. Only columns whose TIP is "N" get a
    // number format.
    std::vector<lxw_format *> num(cols.size(), cell);
    for (size_t c = 0; c < cols.size(); ++c) {
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), cols[c].DUZ.num(), nullptr);
        worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), cols[c].NASLOV.text().c_str(), wrap);
        if (cols[c].TIP.text() == "N") {
            num[c] = workbook_add_format(wb);
            format_set_border(num[c], LXW_BORDER_THIN);
            // Three decimals when DEC is 3, otherwise two. The empty third section shows zero as a
            // blank cell.
            format_set_num_format(num[c], cols[c].DEC.num() == 3 ? "#,##0.000;-#,##0.000;\"\""
                                                                 : "#,##0.00;-#,##0.00;\"\"");
        }
    }
    ++r;
    for (const Value &row : rows) {
        const List &v = row.list();
        for (size_t c = 0; c < v.size(); ++c) {
            if (v[c].isNumber())
                worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), v[c].num(), num[c]);
            else
                worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), v[c].text().c_str(), cell);
        }
        ++r;
    }
    return workbook_close(wb) == LXW_NO_ERROR;
}

}   // namespace

int main(int argc, char **argv) {
    // Child mode is checked first because runChild builds its own QApplication, and only one
    // application object may exist per process.
    if (argc >= 3 && std::string(argv[1]) == "--child")
        return runChild(argc, argv, std::stol(argv[2]));

    const long n = argc >= 2 ? std::stol(argv[1]) : 100000;
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();

    std::printf("Detail report as PDF: %ld item rows, 11 columns, A4 landscape\n", n);
    ChildResult small, full;
    // The smaller report is a tenth of the rows but never below one; n = 100000 gives 10000, and n
    // = 5 gives 1.
    const long smallN = std::max(1L, n / 10);
    if (!child(self, smallN, small) || !child(self, n, full)) {
        std::printf("the PDF writer failed\n");
        return 1;
    }
    auto show = [](long rows, const ChildResult &r) {
        std::printf("  %7ld rows: %7.2f s (processor %7.2f s), %5d pages, peak %6.1f MB, rows "
                    "alone %6.1f MB, writer on top %5.1f MB\n",
                    rows, r.secs, r.cpu, r.pages, r.peakKb / 1024.0, r.rowsKb / 1024.0,
                    (r.peakKb - r.rowsKb) / 1024.0);
    };
    show(smallN, small);
    show(n, full);
    // std::max keeps the ratios from dividing by zero or by -1 when a page count or memory
    // difference is missing.
    std::printf("  pages x%.1f, writer memory on top of the rows x%.2f\n",
                double(full.pages) / std::max(1, small.pages),
                double(full.peakKb - full.rowsKb) / std::max(1L, small.peakKb - small.rowsKb));

    // Prefers soffice and falls back to libreoffice. An empty result means neither is on the PATH.
    const QString soffice = QStandardPaths::findExecutable("soffice").isEmpty()
                                ? QStandardPaths::findExecutable("libreoffice")
                                : QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty()) {
        std::printf("LibreOffice is not installed (package libreoffice-calc-nogui): "
                    "no comparison\n");
        return 0;
    }
    QTemporaryDir dir;
    const QString xlsx = dir.path() + "/detaljno.xlsx";
    if (!writeXlsx(makeRows(n), detailColumns(), xlsx)) {
        std::printf("could not write the XLSX for LibreOffice\n");
        return 1;
    }
    QProcess lo;
    // A profile inside the temporary directory keeps the run apart from the user's own settings
    // and starts it fresh each time.
    const QString profile = "-env:UserInstallation=file://" + dir.path() + "/profile";
    QElapsedTimer t;
    t.start();
    // A first start only creates the profile; it is not part of the conversion's time.
    lo.start(soffice, {profile, "--headless", "--terminate_after_init"});
    lo.waitForFinished(-1);
    // RUSAGE_CHILDREN only counts terminated, waited-for children. Both benchmark children and the
    // profile run are already included, so the baseline taken here leaves only the conversion in
    // loCpu.
    const double loCpu0 = cpuSeconds(RUSAGE_CHILDREN);
    t.restart();
    lo.start(soffice, {profile, "--headless", "--convert-to", "pdf", "--outdir", dir.path(), xlsx});
    lo.waitForFinished(-1);
    const double loSecs = t.nsecsElapsed() / 1e9;
    const double loCpu = cpuSeconds(RUSAGE_CHILDREN) - loCpu0;
    // The converter names its output after the input's base name inside --outdir, which is why the
    // PDF is expected at this path.
    const QString loPdf = dir.path() + "/detaljno.pdf";
    if (!QFile::exists(loPdf)) {
        std::printf("LibreOffice did not convert the workbook: %s\n",
                    lo.readAllStandardError().constData());
        return 1;
    }
    std::printf("LibreOffice headless, XLSX -> PDF: %.2f s (processor %.2f s), %d pages\n", loSecs,
                loCpu, pdfPages(loPdf));
    // Both ratios compare against the full-size child only, not the smaller one.
    std::printf("ratio: PDF writer %.1fx faster by the clock, %.1fx by processor time "
                "(goal: at least 5x)\n",
                loSecs / full.secs, loCpu / full.cpu);
    return 0;
}
