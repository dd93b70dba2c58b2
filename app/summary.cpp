#include "app/summary.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTimer>

#include "base/dates.h"
#include "base/picture.h"
#include "ui/frame.h"

namespace veldra {

namespace {

std::string trim(const std::string &s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

int intOf(const Value &v, int fallback) { return v.isNumber() ? int(v.num()) : fallback; }

// The width factor the table was set up with, kept for the fills that widen its columns.
const char *const kColumnFactorProperty = "veldraColumnFactor";

// A new style or font changes what every cell needs (text margins, letter widths): the
// columns are fitted again once the table has taken the change over.
class ColumnRefitter : public QObject {
public:
    ColumnRefitter(QTableWidget *table, MyKOLONA_LIST columns, double factor)
        : QObject(table), table_(table), columns_(std::move(columns)), factor_(factor) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == table_ && !pending_ &&
            (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                fitColumnsToContents(table_, columns_, factor_);
            });
        }
        return false;
    }

private:
    QTableWidget *table_;
    MyKOLONA_LIST columns_;
    double factor_;
    bool pending_ = false;
};

}   // namespace

std::string progressText(std::size_t i, std::size_t n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%10zu/%10zu", i, n);
    return buf;
}

MyKOLONA_LIST summaryColumns() {
    return {makeColumn("BE", "B.E.", "C", 10, 0),
            makeColumn("OPIS", "", "C", 15, 0),
            makeColumn("UKUPNO", "Ukupno", "N", 12, 2),
            makeColumn("OSN_V", "Osnovica\nopšte\nstope", "N", 12, 2),
            makeColumn("PDV_V", "PDV\nopšte\nstope", "N", 12, 2),
            makeColumn("IZNOS_V", "Ukupno\nopšte\nstope", "N", 12, 2),
            makeColumn("OSN_N", "Osnovica\nposebne\nstope", "N", 12, 2),
            makeColumn("PDV_N", "PDV\nposebne\nstope", "N", 12, 2),
            makeColumn("IZNOS_N", "Ukupno\nposebne\nstope", "N", 12, 2),
            makeColumn("IZNOS_O", "Oslobođeno\nPDV-a", "N", 12, 2)};
}

void setupSummaryTable(QTableWidget *table, const MyKOLONA_LIST &columns, double factor,
                       const QFont &font) {
    table->setFont(font);
    table->setColumnCount(int(columns.size()));
    QStringList labels;
    for (const MyKOLONA &k : columns)
        labels << QString::fromStdString(k.NASLOV.text());
    table->setHorizontalHeaderLabels(labels);
    for (int i = 0; i < int(columns.size()); ++i)
        table->setColumnWidth(i, int(intOf(columns[i].DUZ, 10) * factor));
    table->setProperty(kColumnFactorProperty, factor);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    table->setShowGrid(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->installEventFilter(new ColumnRefitter(table, columns, factor));
}

std::string summaryAmountText(Money value, int dec) {
    const Money shown = value.rounded(dec);
    return shown.isZero() ? std::string() : shown.grouped(dec, '.', ',');
}

std::string summaryNumberText(double value, int width, int dec) {
    // The column's picture holds nine integer digits and shows asterisks past them; a sum
    // keeps every digit instead, read exactly from the double's shortest text.
    Money exact;
    if (Money::fromDouble(value, exact))
        return summaryAmountText(exact, dec);
    return trim(formatPicture(value, FORMIRAJ_PICT(width, dec, true, true)));   // not a number
}

namespace {

// POSTAVI_KOLONU, with the number's text given by the caller when it has the exact amount.
void putCell(QTableWidget *table, const MyKOLONA_LIST &columns, const std::string &key,
             const Value &value, int row, const std::string *numberText) {
    int pos = 0;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].POLJE.isText() && columns[i].POLJE.text() == key) {
            pos = int(i) + 1;
            break;
        }
    if (pos == 0)
        return;
    const MyKOLONA &col = columns[pos - 1];
    std::optional<Qt::Alignment> align;
    if (col.cALIGN.isText()) {
        const std::string &a = col.cALIGN.text();
        if (a == "R")
            align = Qt::AlignRight | Qt::AlignVCenter;
        else if (a == "L")
            align = Qt::AlignLeft | Qt::AlignVCenter;
        else if (a == "C")
            align = Qt::AlignHCenter | Qt::AlignVCenter;
    }
    auto *item = new QTableWidgetItem;
    switch (value.type()) {
    case Value::Type::Text:
        item->setText(QString::fromStdString(value.text()));
        break;
    case Value::Type::Number:
        item->setText(QString::fromStdString(
            numberText ? *numberText
                       : summaryNumberText(value.num(), intOf(col.DUZ, 12), intOf(col.DEC, 0))));
        if (!align)
            align = Qt::AlignRight | Qt::AlignVCenter;
        break;
    case Value::Type::Logical:
        item->setCheckState(value.logical() ? Qt::Checked : Qt::Unchecked);
        break;
    case Value::Type::Date:
        item->setText(QString::fromStdString(DTOC(value.date())));
        if (!align)
            align = Qt::AlignHCenter | Qt::AlignVCenter;
        break;
    default:
        break;
    }
    if (align)
        item->setTextAlignment(*align);
    Qt::ItemFlags flags = item->flags() & ~Qt::ItemIsEditable;
    if (value.isLogical())
        flags &= ~Qt::ItemIsEnabled;
    item->setFlags(flags);
    table->setItem(row - 1, pos - 1, item);
}

}   // namespace

void POSTAVI_KOLONU(QTableWidget *table, const MyKOLONA_LIST &columns, const std::string &key,
                    const Value &value, int row) {
    putCell(table, columns, key, value, row, nullptr);
}

void fitColumnsToContents(QTableWidget *table, const MyKOLONA_LIST &columns, double factor) {
    QHeaderView *header = table->horizontalHeader();
    QAbstractItemModel *model = table->model();
    // A cell shows whole when its column gives the delegate the size the delegate asks for
    // (the style's text layout in the font in use, with the style's margins) plus the grid
    // line the cell gives up; a header section likewise. Every row is measured, not only
    // those in view: the total row at the bottom is usually the widest.
    const int grid = table->showGrid() ? 1 : 0;
    const int rows = table->rowCount();
    std::vector<int> tallest(std::size_t(rows), table->verticalHeader()->defaultSectionSize());
    for (int c = 0; c < table->columnCount() && c < int(columns.size()); ++c) {
        int widest = std::max(int(intOf(columns[std::size_t(c)].DUZ, 10) * factor),
                              header->sectionSizeHint(c));
        for (int r = 0; r < rows; ++r) {
            if (!table->item(r, c))
                continue;
            const QSize need = table->sizeHintForIndex(model->index(r, c));
            widest = std::max(widest, need.width() + grid);
            tallest[std::size_t(r)] = std::max(tallest[std::size_t(r)], need.height() + grid);
        }
        widest = std::min(widest, header->maximumSectionSize());
        // The stretched last section keeps the width last set as its least; setting the
        // width it already shows would leave an older, narrower least in place.
        if (c == table->columnCount() - 1 && table->columnWidth(c) == widest)
            table->setColumnWidth(c, widest + 1);
        table->setColumnWidth(c, widest);
    }
    // A name with line breaks shows every line.
    for (int r = 0; r < rows; ++r)
        if (table->rowHeight(r) != tallest[std::size_t(r)])
            table->setRowHeight(r, tallest[std::size_t(r)]);
}

void POPUNI_TABELU(const AggRows &rows, QTableWidget *table, ShownRows &shown,
                   const MyKOLONA_LIST &columns) {
    VatSums sums;
    MyFRAME frame;
    frame.New(Value(21), true);   // the fill never stops early; the button only shows
    const std::size_t n = rows.size();
    table->setRowCount(int(n + 1));
    shown.clear();
    static const char *const keys[2] = {"BE", "OPIS"};
    const auto put = [&](const std::string &first, const std::string &second, const VatSums &v,
                         int row) {
        List values{Value(first), Value(second)};
        for (std::size_t k = 0; k < VatSums::kCount; ++k)
            values.push_back(moneyValue(v[k], 2));
        for (int c = 0; c < 2; ++c)
            POSTAVI_KOLONU(table, columns, keys[c], values[std::size_t(c)], row);
        // The cells show the exact sums: past fifteen digits a double would lose the cents.
        for (std::size_t k = 0; k < VatSums::kCount; ++k) {
            const std::string text = summaryAmountText(v[k], 2);
            putCell(table, columns, VatSums::kKeys[k], values[k + 2], row, &text);
        }
        shown.push_back(std::move(values));
    };
    for (std::size_t i = 1; i <= n; ++i) {
        frame.Disp(progressText(i, n));
        const AggRow &r = rows[i - 1];
        sums += r.sums;
        put(r.secureElement, r.description, r.sums, int(i));
    }
    put("", "Ukupno", sums, int(n + 1));
    fitColumnsToContents(table, columns, table->property(kColumnFactorProperty).toDouble());
    frame.End();
}

}   // namespace veldra
