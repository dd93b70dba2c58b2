// The summary table as the eye sees it: what the view's own delegate and header paint in
// every cell at its painted width must be the whole text, after fills of a small and a busy
// year, at every font size the appearance dialog offers, in every style it offers, after a
// window resize and a rename. Run again under QT_SCALE_FACTOR=2 by CTest. Also: no summary
// figure turns into asterisks, however large the sum.
#include <QtTest>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/summary.h"
#include "app/tables.h"
#include "base/msgbox.h"
#include "store/table.h"
#include "store/workarea.h"
#include "ui/konfig.h"

static void initIcons() { Q_INIT_RESOURCE(rcc_veldra); }

using namespace veldra;

namespace {

// A paint device that keeps the text each drawing call hands to the engine: exactly what
// would reach the screen, elided or not.
class TextEngine : public QPaintEngine {
public:
    TextEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &,
                   Qt::ImageConversionFlags) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    void drawTextItem(const QPointF &, const QTextItem &item) override { painted += item.text(); }
    Type type() const override { return QPaintEngine::User; }

    QString painted;
};

class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(const QWidget *like) : like_(like) {}
    QPaintEngine *paintEngine() const override { return &engine_; }
    QString take() { return std::exchange(engine_.painted, QString()); }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
        case PdmHeight:
            return 1 << 22;
        case PdmWidthMM:
        case PdmHeightMM:
            return (1 << 22) / 4;
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return like_->logicalDpiX();
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return like_->logicalDpiY();
        case PdmDevicePixelRatio:
            return int(like_->devicePixelRatio());
        case PdmDevicePixelRatioScaled:
            return int(like_->devicePixelRatioF() * devicePixelRatioFScale());
        case PdmNumColors:
            return 0;
        case PdmDepth:
            return 32;
        }
        return 0;
    }

private:
    const QWidget *like_;
    mutable TextEngine engine_;
};

// The view's own item option and the header's own section painter (both protected).
struct ViewAccess : QTableWidget {
    static void itemOption(const QTableWidget *t, QStyleOptionViewItem *o) {
        (t->*(&ViewAccess::initViewItemOption))(o);
    }
};
struct HeaderAccess : QHeaderView {
    static void paint(const QHeaderView *h, QPainter *p, const QRect &r, int logical) {
        (h->*(&HeaderAccess::paintSection))(p, r, logical);
    }
};

// Blanks and line breaks are placed by the layout, not painted: compare the rest.
QString visible(QString s) {
    s.removeIf([](QChar c) { return c.isSpace(); });
    return s;
}

// Every cell and header section whose painted text is not its whole text, as
// "row/column: painted | whole". The cell is painted as the view paints it: the view's
// option, the cell's painted rectangle, the view's delegate.
QStringList cutCells(QTableWidget *t) {
    QStringList cut;
    TextRecorder rec(t->viewport());
    for (int r = 0; r < t->rowCount(); ++r)
        for (int c = 0; c < t->columnCount(); ++c) {
            const QModelIndex index = t->model()->index(r, c);
            QStyleOptionViewItem opt;
            ViewAccess::itemOption(t, &opt);
            opt.rect = t->visualRect(index);
            {
                QPainter p(&rec);
                t->itemDelegateForIndex(index)->paint(&p, opt, index);
            }
            const QString painted = rec.take();
            const QString whole = t->item(r, c) ? t->item(r, c)->text() : QString();
            if (visible(painted) != visible(whole))
                cut << QString("%1/%2 (%3 px): %4 | %5")
                           .arg(r)
                           .arg(c)
                           .arg(opt.rect.width())
                           .arg(painted.left(80), whole.left(80));
        }
    QHeaderView *h = t->horizontalHeader();
    TextRecorder hrec(h->viewport());
    for (int c = 0; c < t->columnCount(); ++c) {
        {
            QPainter p(&hrec);
            HeaderAccess::paint(h, &p, QRect(0, 0, h->sectionSize(c), h->height()), c);
        }
        const QString painted = hrec.take();
        const QString whole = t->horizontalHeaderItem(c)->text();
        if (visible(painted) != visible(whole))
            cut << QString("header %1 (%2 px): %3 | %4")
                       .arg(c)
                       .arg(h->sectionSize(c))
                       .arg(painted, whole);
    }
    return cut;
}

// Names every cut cell when one is found.
#define WHOLE(table)                                                                               \
    do {                                                                                           \
        const QStringList cut = cutCells(table);                                                   \
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));                                       \
    } while (false)

// Answers the next modal dialog with `text` in its first line edit and Ok.
void answerDialog(const QString &text) {
    QTimer::singleShot(0, [=] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            return answerDialog(text);
        if (auto *edit = w->findChild<QLineEdit *>())
            edit->setText(text);
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->text().remove('&') == "Ok")
                return b->click();
        if (auto *d = qobject_cast<QDialog *>(w))
            d->accept();
    });
}

QString invoiceXml(const QString &number, const QString &se, const QString &trans,
                   const QString &type, const QString &total, const QString &tax20,
                   const QString &tax10, const QString &time = "01.06.2024. 08:00:00") {
    QString taxes;
    if (!tax20.isEmpty())
        taxes += "<TaxItem><Amount>" + tax20 + "</Amount><Rate>20.00</Rate></TaxItem>";
    if (!tax10.isEmpty())
        taxes += "<TaxItem><Amount>" + tax10 + "</Amount><Rate>10.00</Rate></TaxItem>";
    taxes += "<TaxItem><Amount>0</Amount><Rate>0</Rate></TaxItem>";
    return "<Invoice><InvoiceNumber>" + number + "</InvoiceNumber><TIN>101234567</TIN>" +
           "<RequestedBy>" + se + "</RequestedBy><SDCTime_ServerTimeZone>" + time +
           "</SDCTime_ServerTimeZone><TotalAmount>" + total + "</TotalAmount><TransactionType>" +
           trans + "</TransactionType><InvoiceType>" + type + "</InvoiceType><TaxItems>" + taxes +
           "</TaxItems></Invoice>\n";
}

QString cents(qint64 c) { return QString("%1.%2").arg(c / 100).arg(c % 100, 2, 10, QChar('0')); }

// A year of a shop: three secure elements, every transaction and invoice type, amounts of
// up to `maxCents` in each of the three rates.
QString shopJournal(int count, qint64 maxCents) {
    static const char *const ses[] = {"AB12CD34", "EF56GH78", "IJ90KL12"};
    static const char *const types[] = {"Normal", "ProForma", "Copy", "Training", "Advance"};
    quint64 seed = 20240214 + quint64(count);
    const auto next = [&](quint64 range) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % range;
    };
    QString xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfInvoice>\n";
    for (int i = 1; i <= count; ++i) {
        const QString se = ses[next(3)];
        const QString trans = next(100) < 15 ? "Refund" : "Sale";
        const QString type = next(100) < 80 ? "Normal" : types[next(5)];
        const qint64 a20 = qint64(next(quint64(maxCents))) + 1;
        const qint64 a10 = qint64(next(quint64(maxCents) / 3));
        const qint64 a0 = qint64(next(quint64(maxCents) / 5));
        // Taxes to four decimals, as the fiscal system writes them.
        const QString t20 = QString::number(double(a20) / 600.0, 'f', 4);
        const QString t10 = QString::number(double(a10) / 1100.0, 'f', 4);
        xml += invoiceXml(QString("%1-%2").arg(se).arg(i), se, trans, type, cents(a20 + a10 + a0),
                          t20, t10,
                          QString("%1.%2.2024. %3:%4:00")
                              .arg(next(28) + 1, 2, 10, QChar('0'))
                              .arg(next(12) + 1, 2, 10, QChar('0'))
                              .arg(next(24))
                              .arg(next(60), 2, 10, QChar('0')));
    }
    return xml + "</ArrayOfInvoice>\n";
}

// Sales of the largest amount FISKALNI stores and refunds of the largest negative one.
QString edgeJournal(int pairs) {
    QString xml = "<ArrayOfInvoice>\n";
    for (int i = 1; i <= pairs; ++i) {
        xml += invoiceXml(QString("P-%1").arg(i), "AB12CD34", "Sale", "Normal", "99999999999.99",
                          "16666666666.665", "");
        xml += invoiceXml(QString("R-%1").arg(i), "AB12CD34", "Refund", "Normal", "9999999999.99",
                          "", "909090909.09");
    }
    return xml + "</ArrayOfInvoice>\n";
}

struct Fill {
    AggRows rows;
    QString total;
};

}   // namespace

class TestSummaryPaint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void paintsEveryCellWhole_data();
    void paintsEveryCellWhole();
    void followsAStyleWithWiderMargins();
    void noFigureHidden_data();
    void noFigureHidden();
    void oddNamesDrawnInsideTheirCells();

private:
    QString writeFile(const QString &name, const QString &text) {
        const QString p = dir->filePath(name);
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
        return p;
    }
    void load(const QString &path) { loadJournalFile(path.toStdString(), w->fields(), w->data); }
    void newWindow(int fontSize) {
        w.reset();
        G_NVEL_FONT(fontSize);
        w = std::make_unique<MainWindow>(qApp);
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> w;
    std::map<QString, Fill> fills;
    QStringList messages;
    int fontBefore = 12;
};

void TestSummaryPaint::initTestCase() {
    initIcons();
    useProgramSettings();
    fontBefore = G_NVEL_FONT();
    setMessageBoxAnswerer([this](const MessageBoxRequest &r) {
        messages << QString::fromStdString(r.text);
        return MB_OK;
    });
    // The fills are loaded once through the real window and kept as grouped rows.
    init();
    const std::pair<const char *, QString> journals[] = {{"2000", shopJournal(2000, 1500000)},
                                                         {"200000", shopJournal(200000, 1500000)},
                                                         {"N(14,2) edge", edgeJournal(300)}};
    for (const auto &[name, xml] : journals) {
        load(writeFile("fill.xml", xml));
        fills[name] = {w->data.rows, w->totalField->text()};
        QVERIFY(!w->data.rows.empty());
    }
    QCOMPARE(messages, QStringList());
    // Under QT_SCALE_FACTOR=2 every pixel of the layout is two on the screen.
    if (qEnvironmentVariableIntValue("QT_SCALE_FACTOR") == 2)
        QCOMPARE(w->devicePixelRatioF(), 2.0);
    cleanup();
}

void TestSummaryPaint::init() {
    dir = std::make_unique<QTemporaryDir>();
    OTVORI_BAZE(dir->path().toStdString());
    newWindow(12);
    messages.clear();
}

void TestSummaryPaint::cleanup() {
    w.reset();
    store::dbCloseAll();
    dir.reset();
}

void TestSummaryPaint::cleanupTestCase() { G_NVEL_FONT(fontBefore); }

void TestSummaryPaint::paintsEveryCellWhole_data() {
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("fontSize");
    // Every font size the appearance dialog offers from 8 up.
    for (const char *fill : {"2000", "200000", "N(14,2) edge"})
        for (const QString &style : QStyleFactory::keys())
            for (int size = 8; size <= 25; ++size)
                QTest::addRow("%s %s %d", fill, qPrintable(style), size)
                    << QString(fill) << style << size;
}

// Each step a user takes changes what the columns need: a fill, a style picked in
// "Konfigurisanje", a resized window, a renamed secure element.
void TestSummaryPaint::paintsEveryCellWhole() {
    QFETCH(QString, fill);
    QFETCH(QString, style);
    QFETCH(int, fontSize);
    const QStringList styles = QStyleFactory::keys();
    // The window is built under another style than the one the user then picks.
    QApplication::setStyle(styles[(styles.indexOf(style) + 1) % styles.size()]);
    newWindow(fontSize);
    w->resize(1024, 768);
    w->show();
    const Fill &f = fills.at(fill);
    w->data.rows = f.rows;
    POPUNI_TABELU(w->data.rows, w->table, w->data.shown, w->columns);
    QCoreApplication::processEvents();
    WHOLE(w->table);

    QApplication::setStyle(style);
    QCoreApplication::processEvents();
    QCOMPARE(w->table->style()->name().toLower(), style.toLower());
    WHOLE(w->table);

    for (const QSize size : {QSize(1920, 1080), QSize(600, 500), QSize(1024, 768)}) {
        w->resize(size);
        QCoreApplication::processEvents();
        WHOLE(w->table);
    }

    // A secure element renamed to 30 bytes of letters with diacritics, blanks and a dash.
    const QString name = QString::fromUtf8("Kasa 1 – Šabac, Car Dušana");
    QCOMPARE(name.toUtf8().size(), 30);
    answerDialog(name);
    DBL_KLIK(0, 0, w->fields(), w.get(), w->mainFont, w->data);
    QCOMPARE(w->table->item(0, 0)->text(), name);
    WHOLE(w->table);
}

// A style with wider text margins than the toolkit's own, set while the table shows a fill.
class WideMarginStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric m, const QStyleOption *o, const QWidget *w) const override {
        if (m == PM_FocusFrameHMargin)
            return 12;
        return QProxyStyle::pixelMetric(m, o, w);
    }
};

void TestSummaryPaint::followsAStyleWithWiderMargins() {
    w->show();
    w->data.rows = fills.at("200000").rows;
    POPUNI_TABELU(w->data.rows, w->table, w->data.shown, w->columns);
    WHOLE(w->table);
    QApplication::setStyle(new WideMarginStyle(QStyleFactory::keys().front()));
    QCoreApplication::processEvents();
    WHOLE(w->table);
    QApplication::setStyle(QStyleFactory::keys().front());
}

void TestSummaryPaint::noFigureHidden_data() {
    QTest::addColumn<int>("pairs");
    QTest::addColumn<QStringList>("sale");
    QTest::addColumn<QStringList>("refund");
    QTest::addColumn<QStringList>("total");
    QTest::addColumn<QString>("header");
    // Expected texts from an exact decimal calculation (Python decimal, half away from zero
    // at the cent): sales of 99,999,999,999.99 with rate-20 tax 16,666,666,666.665 and refunds
    // of 9,999,999,999.99 with rate-10 tax 909,090,909.09, the largest FISKALNI stores.
    QTest::newRow("one pair")
        << 1 << QStringList{"99.999.999.999,99",
                            "83.333.333.333,33",
                            "16.666.666.666,67",
                            "99.999.999.999,99",
                            "",
                            "",
                            "",
                            ""}
        << QStringList{"-9.999.999.999,99", "", "", "", "-9.090.909.090,90", "-909.090.909,09",
                       "-9.999.999.999,99", ""}
        << QStringList{"90.000.000.000,00", "83.333.333.333,33",
                       "16.666.666.666,67", "99.999.999.999,99",
                       "-9.090.909.090,90", "-909.090.909,09",
                       "-9.999.999.999,99", ""}
        << "90,000,000,000.00";
    QTest::newRow("a thousand pairs, beyond what is stored")
        << 1000
        << QStringList{"99.999.999.999.990,00",
                       "83.333.333.333.325,00",
                       "16.666.666.666.665,00",
                       "99.999.999.999.990,00",
                       "",
                       "",
                       "",
                       ""}
        << QStringList{"-9.999.999.999.990,00",
                       "",
                       "",
                       "",
                       "-9.090.909.090.900,00",
                       "-909.090.909.090,00",
                       "-9.999.999.999.990,00",
                       ""}
        << QStringList{"90.000.000.000.000,00", "83.333.333.333.325,00",
                       "16.666.666.666.665,00", "99.999.999.999.990,00",
                       "-9.090.909.090.900,00", "-909.090.909.090,00",
                       "-9.999.999.999.990,00", ""}
        << "90,000,000,000,000.00";
}

void TestSummaryPaint::noFigureHidden() {
    QFETCH(int, pairs);
    QFETCH(QStringList, sale);
    QFETCH(QStringList, refund);
    QFETCH(QStringList, total);
    QFETCH(QString, header);
    load(writeFile("ivica.xml", edgeJournal(pairs)));
    QCOMPARE(messages, QStringList());
    QTableWidget *t = w->table;
    QCOMPARE(t->rowCount(), 3);
    const auto cells = [t](int row) {
        QStringList r;
        for (int c = 2; c < t->columnCount(); ++c)
            r << t->item(row, c)->text();
        return r;
    };
    QCOMPARE(t->item(0, 1)->text(), QString("Prodaja Promet"));
    QCOMPARE(cells(0), sale);
    QCOMPARE(t->item(1, 1)->text(), QString("Refundacija Promet"));
    QCOMPARE(cells(1), refund);
    QCOMPARE(t->item(2, 1)->text(), QString("Ukupno"));
    QCOMPARE(cells(2), total);
    QCOMPARE(w->totalField->text(), header);
    WHOLE(t);
    // The stored invoices keep their own sums, cut to the cent as before.
    store::Table *fiskalni = store::dbTable(std::string_view("FISKALNI"));
    QCOMPARE(fiskalni->lastRec(), long(2 * pairs));
    QVERIFY(fiskalni->seek("101234567    AB12CD34P-1"));
    QCOMPARE(fiskalni->get("UKUPNO").num(), 99999999999.99);
    QCOMPARE(fiskalni->get("PDV_V").num(), 16666666666.67);
    QVERIFY(fiskalni->seek("101234567    AB12CD34R-1"));
    QCOMPARE(fiskalni->get("UKUPNO").num(), -9999999999.99);
    QCOMPARE(fiskalni->get("OSN_N").num(), -9090909090.90);
}

// Names no shop means to give, as a journal or a damaged file may hold them.
void TestSummaryPaint::oddNamesDrawnInsideTheirCells() {
    const QStringList names{"",
                            "     ",
                            QString(10000, QChar('W')),
                            "Kasa 1\nKasa 2\nKasa 3",
                            QString::fromUtf8("Каса Београд"),
                            QString::fromUtf8("Čačak Đurđevo Šabac Žabalj Ćuprija"),
                            QString::fromUtf8("קופה ראשית"),
                            QString::fromUtf8("مخزن رئيسي"),
                            QString::fromUtf8("收银台 中文 茶")};
    QString xml = "<ArrayOfInvoice>\n";
    for (int i = 0; i < names.size(); ++i)
        xml += invoiceXml(QString("N-%1").arg(i), names[i].toHtmlEscaped(), "Sale", "Normal",
                          "1234567.89", "205761.315", "");
    load(writeFile("imena.xml", xml + "</ArrayOfInvoice>\n"));
    QTableWidget *t = w->table;
    QStringList shown;
    for (int r = 0; r + 1 < t->rowCount(); ++r)
        shown << t->item(r, 0)->text();
    for (const QString &n : names)   // blanks alone read as no name
        QVERIFY2(shown.contains(n.trimmed()), qPrintable(n.left(40)));
    w->resize(1024, 768);
    w->show();
    QCoreApplication::processEvents();
    WHOLE(t);
    // A name of several lines gets a row high enough for all of them.
    for (int r = 0; r + 1 < t->rowCount(); ++r)
        if (t->item(r, 0)->text().contains('\n'))
            QVERIFY(t->rowHeight(r) >= 3 * t->fontMetrics().height());
}

QTEST_MAIN(TestSummaryPaint)
#include "tst_summary_paint.moc"
