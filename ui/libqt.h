#pragma once
// Small Qt helpers shared by the windows and dialogs of both programs, and the shell call.
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

class QApplication;
class QDate;
class QFont;
class QListWidget;
class QListWidgetItem;
class QMdiArea;
class QObject;
class QSqlDatabase;
class QWidget;

namespace veldra {

// Opens a document with the desktop's associated application or starts a program with the
// parameter text (split into arguments, never through a shell). Arguments that are not text
// count as null (null verb: the default action; null folder: the current one); nShow not a
// number counts as 0. Answers above 32 on success, 2 for a missing file, 31 when there is
// no association. Shows no message, except when an existing document reaches no viewer:
// the user is then told where the file lies.
int SHELLEXECUTE(const Value &nHwnd, const Value &cVerb, const Value &cFile,
                 const Value &cParams = {}, const Value &cFolder = {}, const Value &nShow = {});

// The Disabled group's Text colour becomes the Active group's, so disabled text stays
// readable. With the application, the application-wide palette changes.
void PODESI_PALETU_DISABLED(QWidget *oWidget);
void PODESI_PALETU_DISABLED(QApplication *oApp);

// (2 x average character width + maximum character width) / 3 of the widget's font.
double NPOINTSIZE(QWidget *oWidget);
double NPOINTSIZE(double nAverage, double nMaximum);

Date DATE_FROM_QDATE(const QDate &dQDate);

// True when the area holds a sub-window with the window's object name; false for null
// arguments.
bool MDI_JE_PRISUTAN(QWidget *oWindow, QMdiArea *oMdiArea);

// Style sheet "font: <n>pt" plus ";background-color: <colour>" when a colour is given.
void CSS_PROMENI_BOJU(QWidget *oWidget, const std::string &cColour = {});

// Question box titled "Izbor" with the buttons (text, QMessageBox::ButtonRole) in order.
// Answers the 1-based position of the pressed button, 0 for any other.
using AlertButtons = std::vector<std::pair<std::string, int>>;
int QALERT(const std::string &cText, const AlertButtons &aButtons, QWidget *oIconSource = nullptr,
           const QFont *oFont = nullptr);

// Today's date as the database server tells it ("Select CURDATE() As DANAS"); the local
// date when the query fails (after a warning box), gives no row or an empty value.
Date DDANAS(QSqlDatabase &oConnection);

// True when the item exists (it then offers whatsThis) and either lAnyRow is true or the
// list has a current row.
bool IMA_WHATSTHIS(const QListWidgetItem *oItem, const QListWidget *oList, bool lAnyRow = false);
// The same for any object: it offers whatsThis when it has such a property.
bool IMA_WHATSTHIS(const QObject *oItem, const QListWidget *oList, bool lAnyRow = false);

}   // namespace veldra
