#pragma once
// The main window: header fields (PIB, Od, Do, Ukupno), the summary table, the buttons and the
// three report menus, and the journal data it owns. Handlers are plain functions that take the
// widgets and the data, so each runs the same from a click and from a test.
#include "core/version.h"
#include <string>

#include <QFont>
#include <QMainWindow>

#include "app/journal.h"
#include "ui/kolona.h"

class QAction;
class QApplication;
class QDateTimeEdit;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;

namespace veldra {

// The widgets a journal load fills: the header fields and the summary table with its columns.
struct JournalFields {
    QLineEdit *tinField = nullptr;
    QDateTimeEdit *odField = nullptr;
    QDateTimeEdit *doField = nullptr;
    QLineEdit *totalField = nullptr;
    QTableWidget *table = nullptr;
    const MyKOLONA_LIST *columns = nullptr;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QApplication *app);

    QFont mainFont;
    double columnFactor = 0;   // typical character width * 0.65
    MyKOLONA_LIST columns;     // of the summary table
    JournalData data;          // invoices, grouped rows, rows as shown, current TIN

    QLineEdit *tinField = nullptr;
    QPushButton *firmButton = nullptr;
    QDateTimeEdit *odField = nullptr;
    QDateTimeEdit *doField = nullptr;
    QLineEdit *totalField = nullptr;
    QTableWidget *table = nullptr;
    QPushButton *manualButton = nullptr;
    QPushButton *loadButton = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *tableButton = nullptr;
    QPushButton *configButton = nullptr;
    QPushButton *detailButton = nullptr;
    QPushButton *saldoButton = nullptr;
    QMenu *tableMenu = nullptr;
    QMenu *detailMenu = nullptr;
    QMenu *saldoMenu = nullptr;

    JournalFields fields() const;

private:
    QMenu *reportMenu(QPushButton *button, const char *name);
    QApplication *app_;
};

// "Učitaj XML fajl": chooses a journal with the open dialog and loads it.
void UCITAJ_XML(const JournalFields &fields, JournalData &data);
// The same load from a known file (what the dialog's choice leads to). Invoices with an
// amount that is no plain number are left out and named in one message.
void loadJournalFile(const std::string &path, const JournalFields &fields, JournalData &data);

// Double-click on a cell of the summary table: renames a secure element (column 0 only).
void DBL_KLIK(int row, int column, const JournalFields &fields, QWidget *mainWindow,
              const QFont &font, JournalData &data);
// "Naziv firme": names the company of the current TIN.
void UPIT_FIRME(const std::string &currentTin, QLineEdit *tinField, QWidget *mainWindow,
                const QFont &font);

}   // namespace veldra
