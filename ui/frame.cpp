/*
 * Shows a frameless, application-modal progress box that New builds from a label and an optional
 * cancel button, that Disp updates, and that End or the destructor tears down. When New is asked
 * for cancelling, both the button "Prekid" and a rejection of the dialog, such as Escape, set
 * lPREKID, which the caller polls. Disp processes pending events so those signals are delivered
 * during the caller's loop.
 */
#include "ui/frame.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veldra {

namespace {
QString startText(const Value &xText) {
    if (xText.isNumber()) {
        // A width: room for the counters that Disp will show later.
        const double n = xText.num();
        // A width not above 0 or not below 10000 gives the empty text; 21 gives 21 blanks, and
        // fractions are cut.
        return QString(n > 0 && n < 10000 ? int(n) : 0, QLatin1Char(' '));
    }
    return QString::fromUtf8(xText.text());
}
}   // namespace

MyFRAME::~MyFRAME() {
    if (oDlg)
        End();
}

MyFRAME &MyFRAME::New(const Value &xText, bool lCancel) {
    if (oDlg)
        End();
    // Each new box starts without a cancel request, even after an earlier box was cancelled.
    lPREKID = false;

    oFont.emplace();
    oFont->setPointSize(12);

    oDlg = new QDialog(nullptr);
    oDlg->setFont(*oFont);
    oDlg->setWindowFlags(Qt::FramelessWindowHint);
    if (lCancel)
        QObject::connect(oDlg, &QDialog::rejected, oDlg, [this] { lPREKID = true; });

    oLabel = new QLabel(startText(xText), oDlg);

    obCANCEL = nullptr;
    if (lCancel) {
        obCANCEL = new QPushButton(QStringLiteral("Prekid"), oDlg);
        QObject::connect(obCANCEL, &QPushButton::clicked, oDlg, [this] { lPREKID = true; });
    }

    olayV = new QVBoxLayout(oDlg);
    olayV->addWidget(oLabel);
    if (obCANCEL)
        olayV->addWidget(obCANCEL);

    oDlg->setWindowModality(Qt::ApplicationModal);
    oDlg->show();
    // Events are processed here only for a text start; a numeric start waits for the first Disp.
    if (xText.isText())
        QCoreApplication::processEvents();
    return *this;
}

void MyFRAME::Disp(const std::string &cText) {
    if (oLabel)
        oLabel->setText(QString::fromStdString(cText));
    QCoreApplication::processEvents();
}

void MyFRAME::End() {
    if (oDlg) {
        // Closing a dialog rejects it; the loop's own end is no cancel request.
        QObject::disconnect(oDlg, &QDialog::rejected, nullptr, nullptr);
        oDlg->close();
        delete oDlg;   // takes the label, layout and button with it
    }
    oDlg = nullptr;
    oLabel = nullptr;
    olayV = nullptr;
    obCANCEL = nullptr;
    oFont.reset();
}

}   // namespace veldra
