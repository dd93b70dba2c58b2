#include "app/summary.h"

#include <cstdio>

#include <QFont>
#include <QHeaderView>
#include <QTableWidget>
#include <QTableWidgetItem>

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

} // namespace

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
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    table->setShowGrid(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
}

std::string summaryNumberText(double value, int width, int dec) {
    return trim(formatPicture(value, FORMIRAJ_PICT(width, dec, true, true)));
}

void POSTAVI_KOLONU(QTableWidget *table, const MyKOLONA_LIST &columns, const std::string &key,
                    const Value &value, int row) {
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
            summaryNumberText(value.num(), intOf(col.DUZ, 12), intOf(col.DEC, 0))));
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

void POPUNI_TABELU(const AggRows &rows, QTableWidget *table, ShownRows &shown,
                   const MyKOLONA_LIST &columns) {
    double sums[8] = {};
    MyFRAME frame;
    frame.New(Value(21), true);   // the fill never stops early; the button only shows
    const std::size_t n = rows.size();
    table->setRowCount(int(n + 1));
    shown.clear();
    static const char *const keys[10] = {"BE",    "OPIS",  "UKUPNO",  "OSN_V", "PDV_V",
                                         "IZNOS_V", "OSN_N", "PDV_N", "IZNOS_N", "IZNOS_O"};
    const auto put = [&](const List &values, int row) {
        for (int c = 0; c < 10; ++c)
            POSTAVI_KOLONU(table, columns, keys[c], values[c], row);
        shown.push_back(values);
    };
    for (std::size_t i = 1; i <= n; ++i) {
        frame.Disp(progressText(i, n));
        const AggRow &r = rows[i - 1];
        const double v[8] = {r.total, r.osnV, r.pdvV, r.iznosV,
                             r.osnN,  r.pdvN, r.iznosN, r.iznosO};
        List values{Value(r.secureElement), Value(r.description)};
        for (int k = 0; k < 8; ++k) {
            sums[k] += v[k];
            values.push_back(Value(v[k], 2));
        }
        put(values, int(i));
    }
    List total{Value(""), Value("Ukupno")};
    for (double s : sums)
        total.push_back(Value(s, 2));
    put(total, int(n + 1));
    frame.End();
}

} // namespace veldra
