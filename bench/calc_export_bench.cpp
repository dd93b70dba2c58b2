// A table of 1,000 rows x 10 columns written through the office suite (CALC_EXPORT: a private
// headless office started, every cell set by name through the automation layer, .ods and .xls
// stored, the office ended), against the same table written as XLSX (LXW_EXPORT) in the same
// run. Prints the whole export, the time per cell and the ratio to the XLSX export.
//
//   bench_calc_export [calc|xlsx|both] [rows]      (default both, 1000)
// "calc" or "xlsx" alone writes only that one (for timing the whole process from outside).
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "export/lxw_exp.h"
#include "export/ocalcexp.h"
#include "platform/apppath.h"
#include "platform/office/automation.h"

using namespace veldra;

namespace {

MyKOLONA column(const char *key, const char *title, const char *type, int width, int dec) {
    MyKOLONA k;
    k.New(Value(key), Value(title), Value(type), Value(width), Value(dec));
    return k;
}

MyKOLONA_LIST columns() {
    MyKOLONA_LIST cols{column("BROJ", "Broj računa", "C", 24, 0),
                       column("DAT", "Datum", "D", 10, 0), column("VRSTA", "Vrsta", "C", 8, 0),
                       column("KOL", "Količina", "N", 12, 3)};
    const char *amounts[] = {"Osnovica 20", "PDV 20",     "Osnovica 10",
                             "PDV 10",      "Oslobođeno", "Ukupno"};
    for (const char *a : amounts)
        cols.push_back(column(a, a, "N", 14, 2));
    cols.back().lTOTAL = Value(true);
    return cols;
}

List rows(int n) {
    List out;
    for (int i = 0; i < n; ++i) {
        List r{Value("AB12CD34-AB12CD34-" + std::to_string(i + 1)),
               Value(Date::fromYmd(2024, 1 + i % 12, 1 + i % 28)),
               Value(i % 17 ? "Promet" : "Refundacija"), Value((i % 9 + 1) * 0.5, 3)};
        for (int k = 0; k < 6; ++k)
            r.push_back(Value(((i * 37 + k * 11) % 100000) / 100.0, 2));
        out.push_back(Value(std::move(r)));
    }
    return out;
}

}   // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "both";
    const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/TMP");
    platform::setProgramFolderOverride(dir.path().toStdString() + "/");
    G_ISUTF8(true);
    setDateFormat("dd.mm.yyyy");
    setMessageBoxAnswerer([](const MessageBoxRequest &r) {
        std::fprintf(stderr, "message: %s\n", r.text.c_str());
        return MB_OK;
    });
    office::OfficeOptions o;
    o.headless = true;
    office::setOfficeOptions(o);

    const MyKOLONA_LIST cols = columns();
    const List table = rows(n);
    const double cells = double(n) * double(cols.size());
    double calcMs = -1, xlsxMs = -1;

    if (mode == "calc" || mode == "both") {
        QElapsedTimer t;
        t.start();
        std::string path = CALC_EXPORT({}, cols, table, "Promet", false);
        calcMs = double(t.nsecsElapsed()) / 1e6;
        if (path.empty()) {
            std::fprintf(stderr, "the office export wrote nothing\n");
            return 1;
        }
        std::printf("office export  %d x %zu: %.0f ms whole (office start and end included), "
                    "%.1f us per cell\n",
                    n, cols.size(), calcMs, calcMs * 1000 / cells);
    }
    if (mode == "both") {
        // The layer alone: start, 10 cells a row set by name, store and end, each timed.
        QElapsedTimer t;
        t.start();
        MyOOCalc calc;
        calc.New(dir.path().toStdString() + "/TMP/sloj.ods");
        double startMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const std::string code = CALC_ODREDI_FORMAT(14, 2);
        for (const Value &row : table) {
            calc.AddRow();
            for (const Value &cell : row.list())
                calc.AddCell(cell, {}, cell.isNumber() ? Value(code) : Value());
        }
        double fillMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        calc.Release("xls");
        double endMs = double(t.nsecsElapsed()) / 1e6;
        if (!calc.ok()) {
            std::fprintf(stderr, "the layer failed: %s\n", calc.cGRESKA.c_str());
            return 1;
        }
        std::printf("layer          start %.0f ms, %.0f cells %.0f ms (%.1f us per cell), "
                    "store and end %.0f ms\n",
                    startMs, cells, fillMs, fillMs * 1000 / cells, endMs);
    }
    if (mode == "xlsx" || mode == "both") {
        QElapsedTimer t;
        t.start();
        std::string path = LXW_EXPORT({}, cols, table, "Promet", false);
        xlsxMs = double(t.nsecsElapsed()) / 1e6;
        if (path.empty())
            return 1;
        std::printf("XLSX export    %d x %zu: %.1f ms whole, %.2f us per cell\n", n, cols.size(),
                    xlsxMs, xlsxMs * 1000 / cells);
    }
    if (calcMs > 0 && xlsxMs > 0)
        std::printf("ratio office / XLSX: %.0f\n", calcMs / xlsxMs);
    return 0;
}
