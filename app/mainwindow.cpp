#include "app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

#include <algorithm>
#include <filesystem>

#include "app/reports.h"
#include "app/summary.h"
#include "app/tables.h"
#include "base/files.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "base/windlg.h"
#include "online/updftp.h"
#include "online/uputstvo.h"
#include "ui/frame.h"
#include "ui/konfig.h"
#include "ui/libqt.h"
#include "ui/sq.h"

namespace veldra {

namespace {

QString qs(const std::string &s) { return QString::fromStdString(s); }

const QDateTime &resetDateTime() {
    static const QDateTime t =
        QDateTime::fromString(QStringLiteral("2000-01-01 00:00:00"), "yyyy-MM-dd hh:mm:ss");
    return t;
}

QDateTimeEdit *timeField(const char *name) {
    auto *e = new QDateTimeEdit(resetDateTime());
    e->setObjectName(name);
    e->setDisplayFormat("dd.MM.yyyy hh:mm:ss");
    e->setReadOnly(true);
    // Read-only, and a date edit takes one Tab stop per section: keep it out of the chain.
    e->setFocusPolicy(Qt::NoFocus);
    return e;
}

QPushButton *button(const char *name, const std::string &text, const char *icon) {
    auto *b = new QPushButton(QIcon(icon), qs(text));
    b->setObjectName(name);
    return b;
}

// Long loops show their count at most every 40 ms: enough for the eye and for "Prekid",
// without spending more time on repainting than on the journal.
class Throttle {
public:
    Throttle() { clock_.start(); }
    bool due() {
        if (first_ || clock_.elapsed() >= 40) {
            first_ = false;
            clock_.restart();
            return true;
        }
        return false;
    }

private:
    QElapsedTimer clock_;
    bool first_ = true;
};

// The TIN alone while no company name is remembered for it.
std::string tinFieldText(const std::string &tin, const std::string &name) {
    return name.empty() || name == tin ? tin : tin + " " + name;
}

std::string tinFieldText(const std::string &tin) {
    std::string name = tin;
    UZMI_IZ_BAZE("PIB", name);
    return tinFieldText(tin, name);
}

// At most this many refused invoices are named; the message counts the rest.
constexpr std::size_t kRefusedNamed = 10;

std::string refusedText(const std::vector<std::string> &refused) {
    std::string text = "Ra" + L_C() + "uni sa iznosom koji nije ispravan broj nisu u" + L_C() +
                       "itani (" + std::to_string(refused.size()) + "):";
    for (std::size_t i = 0; i < refused.size() && i < kRefusedNamed; ++i)
        text += "\n" + refused[i];
    if (refused.size() > kRefusedNamed)
        text += "\n... i jo" + L_S() + " " + std::to_string(refused.size() - kRefusedNamed);
    return text;
}

// After "Prekid" in the grouping loop the table holds the invoices grouped so far, under the
// header of the whole file: said once, so that it is not taken for the whole journal.
std::string stoppedLoadText(std::size_t grouped, std::size_t all) {
    return "U" + L_C() + "itavanje je prekinuto: u tabeli je samo " + std::to_string(grouped) +
           " od " + std::to_string(all) + " ra" + L_C() + "una iz fajla.\nIznosi u tabeli, Od i " +
           "Do nisu za ceo fajl (Ukupno jeste).\nZa ceo fajl ponovo u" + L_C() + "itajte XML fajl.";
}

std::string stoppedReportText() {
    return "U" + L_C() + "itavanje XML fajla je prekinuto, pa izve" + L_S() +
           "taj ne bi bio za ceo fajl.\nPonovo u" + L_C() + "itajte XML fajl.";
}

void setTimeField(QDateTimeEdit *field, Date date, const std::string &time) {
    const QDateTime t =
        QDateTime::fromString(qs(journalDateTimeText(date, time)), "yyyy-MM-dd hh:mm:ss");
    if (t.isValid())
        field->setDateTime(t);
}

}   // namespace

MainWindow::MainWindow(QApplication *app) : app_(app) {
    setObjectName("veldraMain");
    mainFont.setPointSize(G_NVEL_FONT());
    setWindowTitle(qs(std::string("Veldra   (ver ") + kVeldraVersion + ")"));
    setFont(mainFont);
    setWindowIcon(QIcon(":/res/veldra.png"));
    resize(600, 500);
    const QRect desk = QGuiApplication::primaryScreen()
                           ? QGuiApplication::primaryScreen()->virtualGeometry()
                           : QRect(0, 0, 600, 500);
    move(int((desk.width() - 600) / 2.0), int((desk.height() - 500) / 2.0));
    columnFactor = NPOINTSIZE(this) * 0.65;

    auto *central = new QWidget;
    central->setObjectName("central");
    auto *grid = new QGridLayout(central);
    setCentralWidget(central);

    const auto label = [&](const char *name, const std::string &text, int row) {
        auto *l = new QLabel(qs(text));
        l->setObjectName(name);
        grid->addWidget(l, row, 0);
    };
    label("pibLabel", "PIB", 0);
    tinField = new QLineEdit;
    tinField->setObjectName("pibField");
    tinField->setReadOnly(true);
    grid->addWidget(tinField, 0, 1);
    firmButton = button("firmButton", "Naziv firme", ":/res/izmeni.png");
    grid->addWidget(firmButton, 0, 2);
    label("odLabel", "Od", 1);
    odField = timeField("odField");
    grid->addWidget(odField, 1, 1);
    label("doLabel", "Do", 2);
    doField = timeField("doField");
    grid->addWidget(doField, 2, 1);
    label("ukupnoLabel", "Ukupno", 3);
    totalField = new QLineEdit;
    totalField->setObjectName("ukupnoField");
    totalField->setReadOnly(true);
    totalField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totalField->setFocusPolicy(Qt::ClickFocus);   // selectable with the mouse, no Tab stop
    grid->addWidget(totalField, 3, 1);

    columns = summaryColumns();
    table = new QTableWidget;
    table->setObjectName("summaryTable");
    setupSummaryTable(table, columns, columnFactor, mainFont);
    grid->addWidget(table, 10, 0, 1, 3);

    manualButton = button("manualButton", "Uputstvo", ":/res/help.png");
    grid->addWidget(manualButton, 30, 0);
    loadButton = button("loadButton", "U" + L_C() + "itaj XML fajl", ":/res/folder_red_open.png");
    grid->addWidget(loadButton, 30, 1, 1, 2);
    updateButton = button("updateButton", "Verzija i UPDATE", ":/res/reload.png");
    grid->addWidget(updateButton, 31, 0);
    tableButton = button("tableButton", "Tabelu...", ":/res/folder_green.png");
    grid->addWidget(tableButton, 31, 1, 1, 2);
    configButton = button("configButton", "Konfigurisanje izgleda", ":/res/cpanel.png");
    grid->addWidget(configButton, 32, 0);
    detailButton = button("detailButton", "Detaljno...", ":/res/folder_violet.png");
    grid->addWidget(detailButton, 32, 1, 1, 2);
    saldoButton = button("saldoButton", "Saldo po datumu...", ":/res/folder_yellow.png");
    grid->addWidget(saldoButton, 33, 1, 1, 2);

    // Tab runs from the company to the table, the load button, the reports and the rest; Tab
    // in the table leaves it (arrows move between cells).
    table->setTabKeyNavigation(false);
    QWidget *chain[] = {tinField,     firmButton,  table,        loadButton,   tableButton,
                        detailButton, saldoButton, manualButton, updateButton, configButton};
    for (std::size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);
    loadButton->setFocus();

    tableMenu = reportMenu(tableButton, "tableMenu");
    detailMenu = reportMenu(detailButton, "detailMenu");
    saldoMenu = reportMenu(saldoButton, "saldoMenu");

    // Bindings. Each handler sees the data as it is at the click.
    connect(firmButton, &QPushButton::clicked, this,
            [this] { UPIT_FIRME(data.currentTin, tinField, this, mainFont); });
    connect(loadButton, &QPushButton::clicked, this, [this] { UCITAJ_XML(fields(), data); });
    connect(table, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int column) { DBL_KLIK(row, column, fields(), this, mainFont, data); });
    connect(manualButton, &QPushButton::clicked, this,
            [] { UPUTSTVO(workFolder() + "TMP", "uputstvo.pdf", "veldra"); });
    connect(updateButton, &QPushButton::clicked, this, [this] {
        if (installedProgram())
            MSGINFO(std::string("Verzija ") + kVeldraVersion +
                    "\nProgram je instaliran paketom: nove verzije donosi upravlja" + L_C() +
                    " paketima sistema (apt), ne sam program.");
        else
            UPDFTP(this, &mainFont, kVeldraVersion, true);
    });
    connect(configButton, &QPushButton::clicked, this,
            [this] { KONFIG(app_, mainFont, this, false, false, false, true); });

    // A stopped load's part of a journal is never written as if it were the whole: the
    // reports refuse and say why, until a load runs to its end.
    const auto stopped = [this] {
        if (data.loadStopped)
            MSG(stoppedReportText());
        return data.loadStopped;
    };
    const auto pib = [this] { return tinField->text().toStdString(); };
    const QList<QAction *> t = tableMenu->actions(), d = detailMenu->actions(),
                           s = saldoMenu->actions();
    for (int k = 0; k < 2; ++k) {
        const bool pdf = k == 1;
        connect(t[k], &QAction::triggered, this, [this, stopped, pib, pdf] {
            if (!stopped())
                EXP2LXW(columns, pib(), odField->dateTime(), doField->dateTime(), data.shown, pdf);
        });
        connect(d[k], &QAction::triggered, this, [this, stopped, pib, pdf] {
            if (!stopped())
                EXP_DETALJNO(pib(), odField->dateTime(), doField->dateTime(), data.invoices, pdf);
        });
        connect(s[k], &QAction::triggered, this, [this, stopped, pib, pdf] {
            if (!stopped())
                EXP_SALDO_DATUM(pib(), odField->dateTime(), doField->dateTime(), data.invoices,
                                pdf);
        });
    }
}

JournalFields MainWindow::fields() const {
    return {tinField, odField, doField, totalField, table, &columns};
}

QMenu *MainWindow::reportMenu(QPushButton *b, const char *name) {
    auto *menu = new QMenu(b);
    menu->setObjectName(name);
    menu->setFont(mainFont);
    QAction *xlsx = menu->addAction(QIcon(":/res/export_calc2.png"), "Exportuj u Excel/OpenOffice");
    xlsx->setObjectName(QString(name) + "Xlsx");
    QAction *pdf = menu->addAction(QIcon(":/res/stampa.png"), "Napravi PDF");
    pdf->setObjectName(QString(name) + "Pdf");
    b->setMenu(menu);
    return menu;
}

// ---- loading a journal ------------------------------------------------------------------

void UCITAJ_XML(const JournalFields &fields, JournalData &data) {
    const Value chosen = WINDLG_GETFILE({{"XML fajlovi", "*.xml"}}, Value("Izaberite fajl"),
                                        Value(), Value(), Value(true));
    if (!chosen.isText() || chosen.text().empty())
        return;
    loadJournalFile(chosen.text(), fields, data);
}

void loadJournalFile(const std::string &path, const JournalFields &fields, JournalData &data) {
    // Reading a FIFO or a device would wait for data that may never come.
    std::error_code ec;
    const std::filesystem::path fsPath(path);
    if (std::filesystem::exists(fsPath, ec) && !std::filesystem::is_regular_file(fsPath, ec)) {
        MSG("Izabrano nije obi" + L_C() + "an fajl (folder, ure" + L_D() + "aj ili FIFO) i ne mo" +
            L_Z() + "e se u" + L_C() + "itati:\n" + path);
        return;
    }
    // A file the user may not read, or on a failing medium, is no journal without invoices:
    // the user is told why, and the journal shown stays.
    if (const std::string why = unreadableReason(path); !why.empty()) {
        MSG("Fajl se ne mo" + L_Z() + "e pro" + L_C() + "itati:\n" + path + "\nRazlog: " + why +
            ".");
        return;
    }
    InvoiceList &invoices = data.invoices;
    AggRows &rows = data.rows;
    std::string &currentTin = data.currentTin;

    // The file is read and parsed in pieces; the invoices count only once all of it parsed.
    // They are read aside, and the window reset after: a file that fails to be read further
    // on, as at its first byte, leaves the journal shown.
    InvoiceList loaded;
    std::string loadedTin = currentTin;
    Money grand;
    std::vector<std::string> refused;
    JournalRead read;
    {
        MyFRAME frame;
        frame.New(Value(10), true);
        frame.Disp("Sa" + L_C() + "ekajte, momenat...");
        Throttle throttle;
        read = readJournalFile(
            path, loaded, loadedTin,
            [&](std::uint64_t done, std::uint64_t) {
                if (done > 0 && throttle.due()) {   // the wait text until the first bytes
                    char num[32];
                    std::snprintf(num, sizeof num, "%10.1f MB", double(done) / (1024.0 * 1024.0));
                    frame.Disp(num);
                }
                return !frame.lPREKID;
            },
            &refused);
        frame.End();
    }
    if (read.readError) {
        MSG("Fajl se ne mo" + L_Z() + "e pro" + L_C() + "itati:\n" + path +
            "\nRazlog: " + readFailureText(read.readError) + ".");
        return;
    }
    invoices.clear();
    rows.clear();
    data.loadStopped = false;
    fields.tinField->clear();
    fields.totalField->clear();
    fields.odField->setDateTime(resetDateTime());
    fields.doField->setDateTime(resetDateTime());
    fields.table->setRowCount(0);
    invoices.swap(loaded);
    currentTin = loadedTin;
    if (read.error) {
        char num[16];
        std::snprintf(num, sizeof num, "%10d", read.error);
        MSG(std::string("xml file parsing error ") + num);
        return;
    }
    if (read.tooLarge) {
        // A part that cannot be cut into pieces is larger than a whole read may be.
        MSG("XML fajl nije u" + L_C() + "itan: deo koji mora da se pro" + L_C() +
            "ita odjednom (jedan tekst, oznaka ili komentar, a uz DOCTYPE ceo fajl) " + "ve" +
            L_CL() + "i je od " + std::to_string(kJournalWholeBytes >> 20) + " MB.");
        return;
    }
    if (!read.stopped && !read.anyInvoice) {
        MSG("no Invoice found");
        return;
    }
    grand = read.grand;
    if (!refused.empty())
        MSG(refusedText(refused));

    MyFRAME frame;
    frame.New(Value(21), true);
    Throttle throttle;
    JournalSpan span;
    GroupHooks hooks = journalTableHooks(invoices);
    hooks.progress = [&](std::size_t i, std::size_t n) {
        if (throttle.due() || i == n)
            frame.Disp(progressText(i, n));
        return !frame.lPREKID;
    };
    const std::size_t grouped = groupInvoices(invoices, rows, span, currentTin, hooks);
    const bool groupingStopped = !read.stopped && frame.lPREKID;
    data.loadStopped = read.stopped || frame.lPREKID;
    // The last stored row goes to disk now, so a crash after the load cannot lose it.
    COMMIT_FISKALNI();

    if (!currentTin.empty())
        fields.tinField->setText(qs(tinFieldText(currentTin)));
    if (span.hasFirst())
        setTimeField(fields.odField, span.firstDate, span.firstTime);
    if (span.hasLast())
        setTimeField(fields.doField, span.lastDate, span.lastTime);
    if (!grand.isZero())
        fields.totalField->setText(qs(journalGrandTotalText(grand)));
    frame.End();
    POPUNI_TABELU(rows, fields.table, data.shown, *fields.columns);
    if (groupingStopped)
        MSG(stoppedLoadText(grouped, invoices.size()));
}

// ---- rename dialogs ---------------------------------------------------------------------

void DBL_KLIK(int row, int column, const JournalFields &fields, QWidget *mainWindow,
              const QFont &font, JournalData &data) {
    QTableWidgetItem *item = fields.table->item(row, 0);
    if (!item || column != 0)
        return;
    const std::string oldName = item->text().toStdString();
    Value newName(oldName);
    const List asked{Value(List{Value("B.E."), getSetOf(newName)})};
    if (!SQ(asked, mainWindow, font, "Bezbednosni element"))
        return;
    // Shown as the next load will show it.
    const std::string name = rememberedName(newName.isText() ? newName.text() : std::string());
    // A load looks names up by the code, so the name is remembered against the codes of the
    // rows renamed, whatever name they were shown under.
    std::vector<std::string> codes;
    for (AggRow &r : data.rows) {
        if (r.secureElement != oldName)
            continue;
        r.secureElement = name;
        for (const std::string &code : r.codes)
            if (std::find(codes.begin(), codes.end(), code) == codes.end())
                codes.push_back(code);
    }
    POPUNI_TABELU(data.rows, fields.table, data.shown, *fields.columns);
    rememberSecureElementName(codes, oldName, name, data.invoices);
}

void UPIT_FIRME(const std::string &currentTin, QLineEdit *tinField, QWidget *mainWindow,
                const QFont &font) {
    if (currentTin.empty()) {
        MSG("Prvo u" + L_C() + "itajte XML fajl!");
        return;
    }
    std::string start = currentTin;
    UZMI_IZ_BAZE("PIB", start);
    Value name(start);
    const List fields{Value(List{Value("Naziv firme za PIB " + currentTin), getSetOf(name)})};
    if (!SQ(fields, mainWindow, font, "Naziv firme"))
        return;
    const std::string given = rememberedName(name.isText() ? name.text() : std::string());
    STAVI_U_BAZU("PIB", currentTin, given);
    tinField->setText(qs(tinFieldText(currentTin, given)));
}

}   // namespace veldra
