// The three reports of a journal written as PDF by the real window's code, for paper_check.py,
// which reads them back with poppler and checks every figure against its own exact sums.
//
//   paper_driver measure <names.txt>     heights a detail report gives: the page, the heading
//                                        lines, the column headings, and the row of each item
//                                        name (one a line, "\n" written as a backslash-n)
//   paper_driver report <journal.xml> <folder> [<firm.txt>]   writes the three PDFs under
//                                        <folder>/TMP; with firm.txt, the TIN field shows its
//                                        text after the load, as the firm dialog would set it
//   paper_driver xlsx <journal.xml> <folder>   the three reports as workbooks instead
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/mainwindow.h"
#include "app/reports.h"
#include "app/startup.h"
#include "app/tables.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "base/numbers.h"
#include "desktop/shellopen.h"
#include "platform/apppath.h"
#include "srpt/srpt.h"
#include "store/workarea.h"

using namespace veldra;

namespace {

// The detail report's page and columns as the PDF writer sets them up.
int measure(const char *namesFile) {
    QTemporaryDir dir;
    SRPT rpt((dir.path() + "/m.pdf").toStdString());
    rpt.PageMargins(5, 5, 5, 5, "mm");
    rpt.DefaultFontName("Arial");
    rpt.DefaultFontSize(10);
    rpt.oSTXT.Orientation("L");
    const MyKOLONA_LIST cols = detailColumns();
    double total = 0;
    for (const MyKOLONA &c : cols)
        total += c.DUZ.num();
    rpt.TableBegin();
    for (const MyKOLONA &c : cols)
        rpt.AddColumn(c.NASLOV, Value(std::to_string(std::lround(c.DUZ.num() / total * 100)) + "%"),
                      "L");
    rpt.oSTXT.BeginElement("TEXT_REGION");   // the painter and its font
    std::printf("PAGE\t%.0f\n", rpt.oSTXT.nPAGE_H);
    std::printf("WIDTH\t%.0f\n", rpt.oSTXT.nPAGE_W);
    std::printf("LINE\t%.0f\n", rpt.oSTXT.RegionHeight("101234567 2024", 0, rpt.oSTXT.nPAGE_W));
    std::printf("HEADER\t%.0f\n", rpt.standardHeaderHeight());
    const SRPT::Column &name = rpt.aKOLONE[6];
    std::ifstream in(namesFile);
    for (std::string line; std::getline(in, line);) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
                text += '\n';
                ++i;
            } else {
                text += line[i];
            }
        }
        // The other cells of a detail row take one line.
        const double one = rpt.oSTXT.RegionHeight("1", name.x1, name.x2);
        std::printf("H\t%.0f\n", std::max(one, rpt.oSTXT.RegionHeight(text, name.x1, name.x2)));
    }
    rpt.oSTXT.EndElement();
    return 0;
}

int report(QApplication &app, const char *journal, const char *folder, const char *firmFile,
           bool pdf) {
    platform::setProgramFolderOverride(std::string(folder) + "/");
    QDir().mkpath(QString::fromUtf8(folder) + "/TMP");
    platform::setDocumentOpener([](const std::string &path) {
        std::printf("OPENED\t%s\n", path.c_str());
        return true;
    });
    setMessageBoxAnswerer([](const MessageBoxRequest &r) {
        std::printf("MESSAGE\t%s\n", r.text.c_str());
        return MB_OK;
    });
    OTVORI_BAZE(folder);
    MainWindow w(&app);
    loadJournalFile(journal, w.fields(), w.data);
    if (firmFile) {
        std::ifstream in(firmFile, std::ios::binary);
        const std::string firm((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        w.tinField->setText(QString::fromStdString(firm));
    }
    const std::string pib = w.tinField->text().toStdString();
    EXP_DETALJNO(pib, w.odField->dateTime(), w.doField->dateTime(), w.data.invoices, pdf);
    EXP_SALDO_DATUM(pib, w.odField->dateTime(), w.doField->dateTime(), w.data.invoices, pdf);
    EXP2LXW(w.columns, pib, w.odField->dateTime(), w.doField->dateTime(), w.data.shown, pdf);
    for (const List &row : w.data.shown) {
        std::string line = "SHOWN";
        for (const Value &v : row)
            line += "\t" + (v.isNumber() ? std::to_string(v.num()) : VAR2STR(v));
        std::printf("%s\n", line.c_str());
    }
    store::dbCloseAll();
    return 0;
}

}   // namespace

int main(int argc, char **argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    useProgramSettings();
    if (argc == 3 && std::string(argv[1]) == "measure")
        return measure(argv[2]);
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "report")
        return report(app, argv[2], argv[3], argc == 5 ? argv[4] : nullptr, true);
    if (argc == 4 && std::string(argv[1]) == "xlsx")
        return report(app, argv[2], argv[3], nullptr, false);
    std::fprintf(stderr,
                 "usage: paper_driver measure <names.txt> | report|xlsx <journal> <folder>\n");
    return 2;
}
