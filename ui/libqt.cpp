/*
 * Thin wrappers around Qt calls for the windows and dialogs: starting files through the platform
 * shell call, palette and style-sheet tweaks, font-width measures, MDI lookup by object name, a
 * question box that answers a button position, and the server's date. Each pointer argument is
 * checked first, and a null one answers a neutral value (false, 0) or does nothing.
 */
#include "ui/libqt.h"

#include <QApplication>
#include <QDate>
#include <QFontMetricsF>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "base/codepage.h"
#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "desktop/shellopen.h"
#include "platform/process.h"

namespace veldra {

namespace {
void copyTextColour(QPalette &p) {
    p.setBrush(QPalette::Disabled, QPalette::Text,
               QBrush(p.color(QPalette::Active, QPalette::Text), Qt::SolidPattern));
}

// An invalid or null QDate becomes the empty Date, so callers see no date rather than a wrong one.
Date fromQDate(const QDate &d) {
    return d.isValid() ? Date::fromYmd(d.year(), d.month(), d.day()) : Date{};
}
}   // namespace

int SHELLEXECUTE(const Value &nHwnd, const Value &cVerb, const Value &cFile, const Value &cParams,
                 const Value &cFolder, const Value &nShow) {
    // Owner window and show command have no meaning for the programs and viewers started
    // here; they are accepted as given.
    (void)nHwnd;
    (void)nShow;
    // A file that is not text goes as an empty path; verb, parameters and folder go through
    // textOrNull instead.
    const std::string file = cFile.isText() ? cFile.text() : std::string();
    const int rc =
        platform::shellExecute(textOrNull(cVerb), file, textOrNull(cParams), textOrNull(cFolder));
    // A written report that no viewer takes must not vanish without a word.
    if (rc == platform::kShellNoAssociation) {
        // A relative name is joined to the folder so the message shows a full path, with a slash
        // added only when the folder lacks one: folder "/tmp/izv" and file "a.pdf" give
        // "/tmp/izv/a.pdf".
        std::string where = file;
        if (!where.empty() && where.front() != '/' && cFolder.isText() && !cFolder.text().empty())
            where = cFolder.text() + (cFolder.text().back() == '/' ? "" : "/") + where;
        // A program file without an association gets no box; only documents are reported.
        if (!platform::isProgramFile(where))
            MSG("Nijedan program za pregled ne mo" + L_Z() +
                "e da otvori fajl.\nFajl je zapisan ovde:\n" + where);
    }
    return rc;
}

void PODESI_PALETU_DISABLED(QWidget *oWidget) {
    if (!oWidget)
        return;
    QPalette p = oWidget->palette();
    copyTextColour(p);
    oWidget->setPalette(p);
}

void PODESI_PALETU_DISABLED(QApplication *oApp) {
    if (!oApp)
        return;
    // The application pointer is only null-checked; the palette read and set is the
    // application-wide one.
    QPalette p = QApplication::palette();
    copyTextColour(p);
    QApplication::setPalette(p);
}

// The average counts twice against the maximum: average 6 and maximum 12 give (12 + 12) / 3 = 8.
double NPOINTSIZE(double nAverage, double nMaximum) { return (2 * nAverage + nMaximum) / 3; }

double NPOINTSIZE(QWidget *oWidget) {
    if (!oWidget)
        return 0;
    QFontMetricsF fm(oWidget->font());
    return NPOINTSIZE(fm.averageCharWidth(), fm.maxWidth());
}

Date DATE_FROM_QDATE(const QDate &dQDate) { return fromQDate(dQDate); }

bool MDI_JE_PRISUTAN(QWidget *oWindow, QMdiArea *oMdiArea) {
    if (!oWindow || !oMdiArea)
        return false;
    // Windows are matched by object name alone, so an empty name matches any sub-window whose name
    // is also empty.
    const QString name = oWindow->objectName();
    for (QMdiSubWindow *sub : oMdiArea->subWindowList())
        if (sub && sub->objectName() == name)
            return true;
    return false;
}

void CSS_PROMENI_BOJU(QWidget *oWidget, const std::string &cColour) {
    if (!oWidget)
        return;
    // The whole style sheet is replaced, so an earlier sheet on the widget is lost; the current
    // point size is written into it.
    QString css = QStringLiteral("font: %1pt").arg(oWidget->font().pointSize());
    if (!cColour.empty())
        css += ";background-color: " + textToQt(cColour);
    oWidget->setStyleSheet(css);
}

int QALERT(const std::string &cText, const AlertButtons &aButtons, QWidget *oIconSource,
           const QFont *oFont) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Izbor"), textToQt(cText),
                    QMessageBox::NoButton, QApplication::activeWindow());
    if (oIconSource)
        box.setWindowIcon(oIconSource->windowIcon());
    if (oFont)
        box.setFont(*oFont);
    std::vector<QAbstractButton *> buttons;
    // Each role is cast straight to QMessageBox::ButtonRole, so the int must be one of that enum's
    // values.
    for (const auto &[text, role] : aButtons)
        buttons.push_back(box.addButton(textToQt(text), QMessageBox::ButtonRole(role)));
    box.exec();
    QAbstractButton *pressed = box.clickedButton();
    // Example: buttons ("Da", YesRole) and ("Ne", NoRole) with Ne pressed answer 2; closing the
    // box without one of them answers 0.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == pressed)
            return int(i) + 1;
    return 0;
}

Date DDANAS(QSqlDatabase &oConnection) {
    const QString sql = QStringLiteral("Select CURDATE() As DANAS");
    // The local date is taken before the query so every failure path can answer it.
    const Date local = today();
    QSqlQuery query(oConnection);
    if (!query.exec(sql)) {
        QString err = query.lastError().text();
        if (err.isEmpty())
            err = oConnection.lastError().text();
        MSG(textFromQt(err + " " + sql));
        return local;
    }
    Date result = local;
    if (query.next()) {
        const QVariant v = query.value(QStringLiteral("DANAS"));
        QDate d = v.toDate();
        // A driver that delivers the value as text is handled by reading its first ten characters
        // as yyyy-MM-dd.
        if (!d.isValid())
            d = QDate::fromString(v.toString().left(10), Qt::ISODate);
        if (d.isValid())
            result = fromQDate(d);
    }
    query.finish();
    return result;
}

bool IMA_WHATSTHIS(const QListWidgetItem *oItem, const QListWidget *oList, bool lAnyRow) {
    if (!oItem)
        return false;
    // The item's whatsThis text is never read; only the item's presence and the list's current row
    // decide.
    return lAnyRow || (oList && oList->currentRow() != -1);
}

bool IMA_WHATSTHIS(const QObject *oItem, const QListWidget *oList, bool lAnyRow) {
    if (!oItem || oItem->metaObject()->indexOfProperty("whatsThis") < 0)
        return false;
    return lAnyRow || (oList && oList->currentRow() != -1);
}

}   // namespace veldra
