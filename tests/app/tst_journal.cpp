// The journal reader and the grouping, without any window or table.
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "app/journal.h"

using namespace veldra;

namespace {

// Wraps invoice markup in an XML declaration and an ArrayOfInvoice root, with no byte order mark.
// The invoices text is pasted in as it is, so callers can pass broken or nested markup on purpose.
std::string journal(const std::string &invoices) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfInvoice>" + invoices +
           "</ArrayOfInvoice>";
}

// One invoice with the usual elements; `inner` goes after InvoiceType.
std::string invoice(const std::string &number, const std::string &se, const std::string &time,
                    const std::string &total, const std::string &trans, const std::string &type,
                    const std::string &inner) {
    // The TIN is always 101234567 and the elements always come in this order. `inner` lands after
    // InvoiceType, so item and tax lists follow the type elements. Several rows depend on that
    // place, for example a payment Amount that comes before the items.
    return "<Invoice><InvoiceNumber>" + number + "</InvoiceNumber><TIN>101234567</TIN>" +
           "<RequestedBy>" + se + "</RequestedBy><SDCTime_ServerTimeZone>" + time +
           "</SDCTime_ServerTimeZone><TotalAmount>" + total + "</TotalAmount>" +
           "<TransactionType>" + trans + "</TransactionType><InvoiceType>" + type +
           "</InvoiceType>" + inner + "</Invoice>";
}

// Amount is written before Rate on purpose. The reader pairs a Rate with the last tax Amount seen
// before it, so swapping the two changes the result. The "Rate before its Amount" row in
// vatSplit_data relies on exactly that.
std::string tax(const std::string &amount, const std::string &rate) {
    return "<TaxItem><Label>x</Label><Amount>" + amount + "</Amount><Rate>" + rate +
           "</Rate></TaxItem>";
}

// Gathers all that one read yields, so the whole-document read, the streamed read and load() can
// be compared field by field. error is the parse error number (0 for none), and any tells whether
// the document holds an invoice. grand is the sum readInvoices returns. tin goes in as the TIN
// carried over and comes out as the one the read leaves. refused collects the names of refused
// invoices.
struct Loaded {
    int error = 0;
    bool any = false;
    InvoiceList invoices;
    AggRows rows;
    JournalSpan span;
    Money grand;
    std::string tin;
    std::vector<std::string> refused;
};

// Parses from memory, reads the invoices, then groups them. `tin` stands for a TIN carried over
// from an earlier load, as tinCarriesOverLoads shows. `names` becomes the secure-element name
// hook; when it is not given it is an empty function.
Loaded load(const std::string &bytes, std::string tin = {},
            std::function<std::string(const std::string &)> names = {}) {
    Loaded l;
    l.tin = std::move(tin);
    JournalDocument doc;
    l.error = doc.parse(bytes);
    l.any = doc.hasInvoice();
    // On a parse error, or a document without invoices, the lists and rows stay empty and grand
    // keeps its constructed value.
    if (l.error || !l.any)
        return l;
    // An empty progress callback means the read is never stopped. Refusals are collected so tests
    // can check which invoice was refused.
    l.grand = doc.readInvoices(l.invoices, l.tin, {}, &l.refused);
    GroupHooks hooks;
    hooks.secureElementName = std::move(names);
    // Grouping gets the same TIN the read left, along with the name hook.
    groupInvoices(l.invoices, l.rows, l.span, l.tin, hooks);
    return l;
}

bool near(double a, double b) { return std::fabs(a - b) < 1e-6; }
bool near(Money a, double b) { return near(a.toDouble(), b); }

// Quantity is always 1, and the amount is used for both UnitPrice and TotalAmount. The label
// number goes inside Labels/char, where the reader maps it to a tax label.
std::string item(const std::string &name, const std::string &amount, const std::string &label) {
    return "<Item><Name>" + name + "</Name><Quantity>1</Quantity><Labels><char>" + label +
           "</char></Labels><UnitPrice>" + amount + "</UnitPrice><TotalAmount>" + amount +
           "</TotalAmount></Item>";
}

// The whole-document way, as the main window read journals before the streamed read.
// Writes `bytes` as a journal file in `dir`; answers its path.
std::string writeJournal(const QTemporaryDir &dir, const QByteArray &bytes) {
    // The file is opened in binary mode, so a byte order mark, zero bytes and line ends are
    // written unchanged. The name j.xml is fixed, so a second call in the same folder overwrites
    // the first. The stream is closed when the function returns, before the caller reads the path.
    const std::string path = dir.filePath("j.xml").toStdString();
    std::ofstream f(path, std::ios::binary);
    f << bytes.toStdString();
    return path;
}

// This is the reference answer the streamed reads are checked against. The TIN is seeded with
// "000000000", just as the streamed callers seed theirs, so the carried TIN can be compared
// directly.
Loaded readWholeFile(const std::string &path) {
    Loaded l;
    l.tin = "000000000";
    JournalDocument doc;
    l.error = doc.parseFile(path);
    // any is true only when parsing succeeded. A missing file gives error 0 and no invoice, as
    // badInput expects.
    l.any = !l.error && doc.hasInvoice();
    if (l.any)
        l.grand = doc.readInvoices(l.invoices, l.tin, {}, &l.refused);
    return l;
}

// Every field of every invoice and item, in order.
void compareInvoices(const InvoiceList &a, const InvoiceList &b) {
    // If the sizes differ, QCOMPARE returns from this helper before the loop, so b is never
    // indexed past its end. Callers must check QTest::currentTestFailed, because a failure here
    // does not end their own test function.
    QCOMPARE(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const JournalInvoice &x = a[i], &y = b[i];
        // All invoice fields are checked in one QVERIFY, so a failure message does not say which
        // field differs.
        QVERIFY(x.number == y.number && x.tin == y.tin && x.secureElement == y.secureElement &&
                x.timeText == y.timeText && x.total == y.total && x.transType == y.transType &&
                x.invType == y.invType && x.taxGeneral == y.taxGeneral &&
                x.taxSpecial == y.taxSpecial && x.exempt == y.exempt);
        // Items are compared only after their counts match, for the same reason as the invoice
        // count above.
        QCOMPARE(x.items.size(), y.items.size());
        for (std::size_t k = 0; k < x.items.size(); ++k)
            QVERIFY(x.items[k].name == y.items[k].name &&
                    x.items[k].quantity == y.items[k].quantity &&
                    x.items[k].unitPrice == y.items[k].unitPrice &&
                    x.items[k].amount == y.items[k].amount &&
                    x.items[k].taxLabel == y.items[k].taxLabel);
    }
}

}   // namespace

// Each xxx_data slot fills the table that the slot of the same name reads with QFETCH. The bodies
// follow the class.
class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void vatSplit_data();
    void vatSplit();
    void fixtureFile();
    void carriedValuesAreReset();
    void nestedInvoice();
    void nestedInvoiceLeans_data();
    void nestedInvoiceLeans();
    void nestedAsEachWalkedWhole();
    void nestedWalkAsksProgress();
    void chainInsideItemList();
    void tinCarriesOverLoads();
    void remembersNamesIntoOneRow();
    void typeCodes_data();
    void typeCodes();
    void numbers_data();
    void numbers();
    void badInput_data();
    void badInput();
    void amountsHeldOrRefused_data();
    void amountsHeldOrRefused();
    void entities_data();
    void entities();
    void grandTotalText_data();
    void grandTotalText();
    void stopsWhenAsked();
    void streamedReadsAsWhole_data();
    void streamedReadsAsWhole();
    void streamedStopLeavesNothing();
    void streamedNestedAsksWhileReading();
    void streamedDamageAsWhole();
    void streamedChecksFirst_data();
    void streamedChecksFirst();
    void streamedRefusesTooLarge_data();
    void streamedRefusesTooLarge();
};

// Each row: one invoice, expected total, general base/tax/total, special base/tax/total, exempt.
void TestJournal::vatSplit_data() {
    // The invoice markup is kept as a QString, because the table stores Qt types.
    QTest::addColumn<QString>("inv");
    // The eight numbers are compared by index with the group row's VatSums, so their order must
    // follow the VatSums indices.
    QTest::addColumn<QList<double>>("want");
    // Refund negates every sum. A tax of 200 at rate 20 gives a general base of 1000 and a general
    // total of 1200 (6 × 200).
    QTest::newRow("refund at 20") << QString::fromStdString(invoice(
                                         "1", "SE", "01.06.2023. 08:00:00", "1200.00", "Refund",
                                         "Normal",
                                         "<TaxItems>" + tax("200.00", "20.00") + "</TaxItems>"))
                                  << QList<double>{-1200, -1000, -200, -1200, 0, 0, 0, 0};
    // Rate 10 alone: a tax of 100 gives a special base of 1000 and a special total of 1100 (11 ×
    // 100). The general sums and exempt stay 0.
    QTest::newRow("rate 10 only") << QString::fromStdString(invoice(
                                         "1", "SE", "01.06.2023. 08:00:00", "1100.00", "Sale",
                                         "Normal",
                                         "<TaxItems>" + tax("100.00", "10.00") + "</TaxItems>"))
                                  << QList<double>{1100, 0, 0, 0, 1000, 100, 1100, 0};
    // Rate 0 beside a taxed rate without labelled items: exempt is what the taxes leave.
    QTest::newRow("rate 0 then 20")
        << QString::fromStdString(
               invoice("1", "SE", "01.06.2023. 08:00:00", "1200.00", "Sale", "Normal",
                       "<TaxItems>" + tax("0.00", "0.00") + tax("200.00", "20.00") + "</TaxItems>"))
        << QList<double>{1200, 1000, 200, 1200, 0, 0, 0, 0};
    // Rate 0 with no taxed rate beside it: the whole total of 500 is exempt, even though the item
    // is labelled.
    QTest::newRow("rate 0 only: whole total exempt")
        << QString::fromStdString(
               invoice("1", "SE", "01.06.2023. 08:00:00", "500.00", "Sale", "Normal",
                       "<Items>" + item("Lek", "500.00", "1043") + "</Items><TaxItems>" +
                           tax("0.00", "0.00") + "</TaxItems>"))
        << QList<double>{500, 0, 0, 0, 0, 0, 0, 500};
    // The items are labelled 1026, 1043 and 1040. Only the amounts of the last two count as
    // exempt: 300.50 + 99.50 = 400. The 20 tax of 200 fills the general sums.
    QTest::newRow("20 and exempt items labelled G and A")
        << QString::fromStdString(invoice(
               "1", "SE", "01.06.2023. 08:00:00", "1600.00", "Sale", "Normal",
               "<Items>" + item("Sok", "1200.00", "1026") + item("Usluga", "300.50", "1043") +
                   item("Marka", "99.50", "1040") + "</Items><TaxItems>" + tax("200.00", "20.00") +
                   tax("0.00", "0.00") + "</TaxItems>"))
        << QList<double>{1600, 1000, 200, 1200, 0, 0, 0, 400};
    // A refund with labelled items: only the 1040 item (50) is exempt. The 10 tax of 100 gives
    // −1000/−100/−1100, and exempt is −50.
    QTest::newRow("refund 10 and labelled exempt item")
        << QString::fromStdString(
               invoice("1", "SE", "01.06.2023. 08:00:00", "1150.00", "Refund", "Normal",
                       "<Items>" + item("Knjiga", "1100.00", "1045") +
                           item("Marka", "50.00", "1040") + "</Items><TaxItems>" +
                           tax("0.00", "0.00") + tax("100.00", "10.00") + "</TaxItems>"))
        << QList<double>{-1150, 0, 0, 0, -1000, -100, -1100, -50};
    // Without labelled items, exempt is what the taxes leave: 2310 − 6 × 200 − 11 × 100 = 10.
    QTest::newRow("20, 10 and 0 without labels")
        << QString::fromStdString(
               invoice("1", "SE", "01.06.2023. 08:00:00", "2310.00", "Sale", "Normal",
                       "<TaxItems>" + tax("200.00", "20.00") + tax("100.00", "10.00") +
                           tax("0.00", "0.00") + "</TaxItems>"))
        << QList<double>{2310, 1000, 200, 1200, 1000, 100, 1100, 10};
    // Another rate than 0 beside 20 keeps the whole total exempt.
    QTest::newRow("rate 8 beside 20")
        << QString::fromStdString(
               invoice("1", "SE", "01.06.2023. 08:00:00", "1200.00", "Sale", "Normal",
                       "<TaxItems>" + tax("0.00", "8.00") + tax("200.00", "20.00") + "</TaxItems>"))
        << QList<double>{1200, -200, 200, 0, 0, 0, 0, 1200};
    // Amounts are kept past cents. A tax of 151.005 at rate 10 gives a special base of 1510.05 and
    // a special total of 1661.055. The general base and total take the remainder: 1661.01 −
    // 1661.055 = −0.045.
    QTest::newRow("half cent")
        << QString::fromStdString(invoice("1", "SE", "01.06.2023. 08:00:00", "1661.01", "Sale",
                                          "Normal",
                                          "<TaxItems>" + tax("151.0050", "10.00") + "</TaxItems>"))
        << QList<double>{1661.01, -0.045, 0, -0.045, 1510.05, 151.005, 1661.055, 0};
    // The Rate comes before any Amount in its tax item, so it finds no tax to take. The row
    // expects the whole 1200 as general base and total, with a tax of 0.
    QTest::newRow("Rate before its Amount")
        << QString::fromStdString(invoice(
               "1", "SE", "01.06.2023. 08:00:00", "1200.00", "Sale", "Normal",
               "<TaxItems><TaxItem><Rate>20</Rate><Amount>200</Amount></TaxItem></TaxItems>"))
        << QList<double>{1200, 1200, 0, 1200, 0, 0, 0, 0};
    // Two tax items at the same rate: the second one (200) replaces the first (100) rather than
    // adding to it.
    QTest::newRow("later tax item of same rate replaces")
        << QString::fromStdString(
               invoice("1", "SE", "01.06.2023. 08:00:00", "1200.00", "Sale", "Normal",
                       "<TaxItems>" + tax("100", "20") + tax("200", "20") + "</TaxItems>"))
        << QList<double>{1200, 1000, 200, 1200, 0, 0, 0, 0};
    // A payment Amount outside the tax list is not a tax amount. Rate 20 then finds none, so the
    // tax is 0.
    QTest::newRow("payments Amount before items is no tax")
        << QString::fromStdString(invoice(
               "1", "SE", "01.06.2023. 08:00:00", "600", "Sale", "Normal",
               "<Payments><Payment><Amount>600</Amount><Type>Cash</Type></Payment></Payments>"
               "<Items><Item><Name>a</Name><TotalAmount>600</TotalAmount></Item></Items>"
               "<TaxItems><TaxItem><Rate>20</Rate></TaxItem></TaxItems>"))
        << QList<double>{600, 600, 0, 600, 0, 0, 0, 0};
    // In a refund, rate 0 after rate 10 with no labelled items gives exempt 1100 − 11 × 100 = 0.
    QTest::newRow("refund rate 0 and 10")
        << QString::fromStdString(
               invoice("1", "SE", "01.06.2023. 08:00:00", "1100", "Refund", "Normal",
                       "<TaxItems>" + tax("100", "10") + tax("0", "0") + "</TaxItems>"))
        << QList<double>{-1100, 0, 0, 0, -1000, -100, -1100, 0};
}

void TestJournal::vatSplit() {
    QFETCH(QString, inv);
    QFETCH(QList<double>, want);
    // Each row holds a single invoice, so exactly one invoice and one group row are expected.
    Loaded l = load(journal(inv.toStdString()));
    QCOMPARE(l.invoices.size(), std::size_t(1));
    QCOMPARE(l.rows.size(), std::size_t(1));
    const AggRow &r = l.rows[0];
    QList<double> got;
    // Reads every sum the row holds, in index order, for the comparison below.
    for (std::size_t k = 0; k < VatSums::kCount; ++k)
        got << r.sums[k].toDouble();
    for (int k = 0; k < want.size(); ++k)
        QVERIFY2(near(got[k], want[k]),
                 qPrintable(QString("sum %1: %2 != %3").arg(k).arg(got[k]).arg(want[k])));
}

// Reads the shop fixture from the test data folder and checks the decoded fields, the TIN, the
// grand total, grouping and the span.
void TestJournal::fixtureFile() {
    JournalDocument doc;
    QCOMPARE(doc.parseFile(VELDRA_TEST_DATA "/žurnal_prodavnica.xml"), 0);
    InvoiceList list;
    std::string tin;
    const Money grand = doc.readInvoices(list, tin);
    // The checks below still use the list after the document is cleared, so they depend on the
    // invoices not pointing into the parsed document.
    doc.clear();
    QCOMPARE(list.size(), std::size_t(6));
    // The grand total is 3100, which includes an invoice that grouping leaves out; the rows below
    // sum to 2800.
    QVERIFY(near(grand, 3100));
    QCOMPARE(tin, std::string("101234567"));

    // Items: entity references decoded, Cyrillic names, labels, unsigned refund items.
    const JournalInvoice &first = list[0];
    QCOMPARE(first.items.size(), std::size_t(2));
    // The decoded name shows entity references turned into &, a quote and the like, inside
    // Cyrillic text.
    QCOMPARE(first.items[0].name, std::string("Хлеб & кифла \"Сава\" 1/2"));
    QCOMPARE(first.items[0].taxLabel, std::string("Đ"));
    QVERIFY(near(first.items[0].quantity, 2) && near(first.items[0].unitPrice, 300) &&
            near(first.items[0].amount, 600));
    QCOMPARE(first.items[1].taxLabel, std::string("E"));
    QVERIFY(near(first.items[1].quantity, 1.5));
    QCOMPARE(list[3].items[0].taxLabel, std::string("A"));
    QCOMPARE(list[4].items[0].taxLabel, std::string("G"));
    // In a refund the item amount stays positive (1200) while the invoice total is negated
    // (−1200).
    QVERIFY(near(list[1].items[0].amount, 1200) && near(list[1].total, -1200));
    // The time text is kept as written, with a one-digit hour.
    QCOMPARE(list[1].timeText, std::string("01.06.2023. 8:15:00"));

    AggRows rows;
    JournalSpan span;
    std::vector<std::string> stored;
    GroupHooks hooks;
    // The store hook gets a 1-based position into the list, hence l[pos - 1]. It records
    // number@time for each stored invoice.
    hooks.store = [&](const InvoiceList &l, std::size_t pos, Date, const std::string &time,
                      const VatSums &) { stored.push_back(l[pos - 1].number + "@" + time); };
    groupInvoices(list, rows, span, tin, hooks);

    // The invoice without a blank in its time is neither grouped nor stored.
    QCOMPARE(stored.size(), std::size_t(5));
    QCOMPARE(stored[1], std::string("AB12CD34-AB12CD34-102@8:15:00"));   // time as written
    // "9:05:12" sorts before "10:00:00": the span ends at 10:00 on the last day.
    QCOMPARE(journalDateTimeText(span.firstDate, span.firstTime),
             std::string("2023-05-31 20:00:34"));
    QCOMPARE(journalDateTimeText(span.lastDate, span.lastTime), std::string("2024-03-14 10:00:00"));

    // Sorted by secure element, then code.
    QStringList order;
    // Builds "element/code/description" for each row, to check the sort order.
    for (const AggRow &r : rows)
        order << QString::fromStdString(r.secureElement + "/" + r.code + "/" + r.description);
    QCOMPARE(order, (QStringList{"AB12CD34/00/Prodaja Promet", "AB12CD34/02/Prodaja Kopija",
                                 "AB12CD34/10/Refundacija Promet", "XY98ZW76/00/Prodaja Promet",
                                 "XY98ZW76/01/Prodaja Predračun"}));
    Money sum;
    // Sums the group totals, to show they leave out what grouping skipped.
    for (const AggRow &r : rows)
        sum += r.sums.total;
    QVERIFY(near(sum, 2800));   // the grand total also holds the ungrouped 300
}

void TestJournal::carriedValuesAreReset() {
    // The second invoice lacks total, types, number, element and time: nothing of the first
    // may be counted again.
    const std::string j = journal(
        invoice("A-1", "SE1", "01.06.2023. 08:00:00", "500", "Sale", "Normal", "") +
        "<Invoice><Items><Item><Quantity>3</Quantity><TotalAmount>7</TotalAmount></Item></Items>"
        "</Invoice>" +
        "<Invoice><InvoiceNumber>A-3</InvoiceNumber><RequestedBy>SE1</RequestedBy>"
        "<SDCTime_ServerTimeZone>01.06.2023. 09:00:00</SDCTime_ServerTimeZone>"
        "<totalAmount>999</totalAmount><TransactionType>Sale</TransactionType></Invoice>");
    // The second and third invoices must not inherit anything from the first.
    Loaded l = load(j);
    QCOMPARE(l.invoices.size(), std::size_t(3));
    const JournalInvoice &second = l.invoices[1];
    // Number, secure element and time are all cleared for the second invoice, which has none of
    // its own.
    QVERIFY(second.number.empty() && second.secureElement.empty() && second.timeText.empty());
    QVERIFY(second.total.isZero());
    QVERIFY(second.transType.empty() && second.invType.empty());
    // An item value before any Name goes to a nameless item of this invoice.
    QCOMPARE(second.items.size(), std::size_t(1));
    QVERIFY(second.items[0].name.empty() && near(second.items[0].quantity, 3));
    // An element name in another case is not read; a missing invoice type gives digit 9.
    QVERIFY(l.invoices[2].total.isZero());
    // Only the first invoice adds to the grand total: 500 + 0 + 0.
    QVERIFY(near(l.grand, 500));
    QCOMPARE(l.rows.size(), std::size_t(2));
    // The third invoice has a Sale transaction and no InvoiceType, so typeCodes gives it code 09.
    QCOMPARE(l.rows[1].code, std::string("09"));
    QCOMPARE(l.rows[1].description, std::string("Prodaja ?"));
}

void TestJournal::nestedInvoice() {
    // The inner invoice has its own number, secure element, time and total. It sits inside a
    // Wrapper within the outer invoice.
    const std::string inner =
        invoice("IN-2", "SE2", "02.06.2023. 10:00:00", "100", "Sale", "Normal", "");
    const std::string j =
        journal("<Invoice><InvoiceNumber>OUT-1</InvoiceNumber><RequestedBy>SE1</RequestedBy>"
                "<SDCTime_ServerTimeZone>01.06.2023. 08:00:00</SDCTime_ServerTimeZone>"
                "<TotalAmount>300</TotalAmount><TransactionType>Sale</TransactionType>"
                "<InvoiceType>Normal</InvoiceType><Wrapper>" +
                inner + "</Wrapper></Invoice>");
    // The outer invoice ends up with number IN-2 and total 100, because the inner one's later
    // elements overwrite its 300. The inner invoice is then read on its own. That gives two
    // invoices of 100 each, and the outer 300 is never counted.
    Loaded l = load(j);
    // The outer one is walked with the inner one's elements (later ones win), then the inner
    // one is read on its own.
    QCOMPARE(l.invoices.size(), std::size_t(2));
    QCOMPARE(l.invoices[0].number, std::string("IN-2"));
    QCOMPARE(l.invoices[0].total, Money::whole(100));
    QCOMPARE(l.invoices[1].number, std::string("IN-2"));
    // The grand total is 200: two totals of 100, and nothing of the outer 300.
    QVERIFY(near(l.grand, 200));
}

namespace {

// std::to_string of a double always gives six decimals, so a quantity of 2 shows as "2.000000" in
// the expected lists. The amount is shown with 2 places.
std::string itemText(const JournalItem &it) {
    return it.name + "/" + it.taxLabel + "/" + std::to_string(it.quantity) + "/" +
           it.amount.text(2);
}

// One text per item, in the order the invoice holds them.
QStringList itemTexts(const JournalInvoice &inv) {
    QStringList l;
    for (const JournalItem &it : inv.items)
        l << QString::fromStdString(itemText(it));
    return l;
}

// Every invoice of the document read by walking, for each one, all elements inside it as the
// journal's rules say (a separate parser, nothing of the reader's shortcut for nested ones).
InvoiceList walkEachWhole(const std::string &xml, std::string &tin) {
    // The document is flattened into a list of elements in start order. `end` is the index just
    // past an element's last descendant, so elements i+1 up to end are exactly what element i
    // contains.
    struct El {
        std::string name, text;
        std::size_t end = 0;   // past its last descendant
    };
    // els grows in document order; open is the stack of indices of elements still open.
    std::vector<El> els;
    std::vector<std::size_t> open;
    // Used only on the well-formed journals nestedAsEachWalkedWhole builds, so the loop runs to
    // the document's real end.
    QXmlStreamReader r(QByteArray::fromStdString(xml));
    while (!r.atEnd()) {
        r.readNext();
        // An element's index is pushed before its children are added, so every descendant gets a
        // larger index.
        if (r.isStartElement()) {
            open.push_back(els.size());
            els.push_back(El{r.name().toString().toStdString(), {}, 0});
        } else if (r.isCharacters() && !open.empty()) {
            els[open.back()].text += r.text().toString().toStdString();
        } else if (r.isEndElement()) {
            // When an element ends, els.size() is the count of everything added so far, all of it
            // inside the element. That makes it the element's end.
            els[open.back()].end = els.size();
            open.pop_back();
        }
    }
    // Text is trimmed, then read as Money. The read's result is ignored, so text it cannot hold
    // leaves m as constructed.
    const auto read = [](const std::string &t) {
        Money m;
        Money::read(QString::fromStdString(t).trimmed().toStdString(), m);
        return m;
    };
    InvoiceList out;
    // Every Invoice element at any depth yields one invoice. Its walk covers the elements of any
    // invoices nested inside it, so their values overwrite the outer one's wherever they come
    // later.
    for (std::size_t i = 0; i < els.size(); ++i) {
        if (els[i].name != "Invoice")
            continue;
        JournalInvoice inv;
        // The flat list has no end events. So inItems is set by Items and cleared only by
        // TaxItems, and inTax is never cleared. other marks a rate that is neither 20 nor 10, zero
        // marks that one of those was 0, and taxed marks a 20 or 10 rate.
        bool inItems = false, inTax = false, other = false, zero = false, taxed = false;
        // last holds the latest tax Amount, which the next Rate takes. exemptAt holds the total at
        // the moment an other rate was seen.
        Money total, taxG, taxS, last, exemptAt;
        // cur is never cleared by Item. A nameless item therefore copies the fields of the
        // previous one and overwrites only what it has.
        JournalItem cur;
        // Runs through the descendants only, using the end index set while flattening.
        for (std::size_t k = i + 1; k < els[i].end; ++k) {
            const std::string &n = els[k].name;
            // Element text is trimmed before use, both for strings and for numbers.
            const std::string t = QString::fromStdString(els[k].text).trimmed().toStdString();
            if (n == "InvoiceNumber")
                inv.number = t;
            else if (n == "TIN")
                tin = t;
            else if (n == "RequestedBy")
                inv.secureElement = t;
            else if (n == "SDCTime_ServerTimeZone")
                inv.timeText = t;
            else if (n == "TotalAmount" && !inItems)
                total = read(t);
            else if (n == "TransactionType")
                inv.transType = t;
            else if (n == "InvoiceType")
                inv.invType = t;
            else if (n == "Items")
                inItems = true;
            else if (n == "TaxItems")
                inItems = false, inTax = true;
            else if (n == "Amount" && inTax)
                last = read(t);
            else if (n == "Rate" && inTax) {
                // Read as Money and compared with whole 20 and 10, so "20.00" counts as 20 as
                // well.
                const Money rate = read(t);
                if (rate == Money::whole(20))
                    taxG = last, taxed = true;
                else if (rate == Money::whole(10))
                    taxS = last, taxed = true;
                else
                    other = true, zero = zero || rate.isZero(), exemptAt = total;
            } else if (n == "Name" && inItems) {
                // Only a Name starts a fresh item. Values that come before any Name fill the
                // current item, whatever it holds.
                cur = JournalItem{};
                cur.name = t;
            } else if (n == "Quantity" && inItems) {
                // Quantity goes through journalNumber, so "2" and "2.5kg" are read up to their
                // first non-number character.
                cur.quantity = journalNumber(t);
            } else if (n == "char" && inItems) {
                // The label number picks Đ, E, A or G. Any other number gives "!". An item without
                // a char keeps its constructed label.
                const double c = journalNumber(t);
                cur.taxLabel = c == 1026   ? "Đ"
                               : c == 1045 ? "E"
                               : c == 1040 ? "A"
                               : c == 1043 ? "G"
                                           : "!";
            } else if (n == "UnitPrice" && inItems) {
                // The unit price is read only inside an item list.
                cur.unitPrice = read(t);
            } else if (n == "TotalAmount" && inItems) {
                // An item is pushed at its TotalAmount. An item that ends without one adds
                // nothing, but its values stay in cur for the next item.
                cur.amount = read(t);
                inv.items.push_back(cur);
            }
        }
        // Exempt stays as constructed when there is no other rate.
        Money exempt;
        // Another rate without the 0-beside-taxed case makes the whole total exempt. For example,
        // rate 8 then rate 20 leaves zero false, so exempt is 1200, the total when rate 8 was
        // read.
        if (other && !(zero && taxed)) {
            exempt = exemptAt;
        } else if (other) {
            bool any = false;
            for (const JournalItem &it : inv.items)
                if (it.taxLabel == "G" || it.taxLabel == "A")
                    exempt += it.amount, any = true;
            // Without labelled items, exempt is what the taxes leave: for example 2310 − 6 × 200 −
            // 11 × 100 = 10.
            if (!any)
                exempt = total - 6 * taxG - 11 * taxS;
        }
        // Only the exact text Refund negates. The total, the taxes and exempt change sign, but
        // item amounts do not.
        const int sign = inv.transType == "Refund" ? -1 : 1;
        // The TIN is the running value after this invoice's walk. A TIN element further on in the
        // document reaches only later invoices.
        inv.tin = tin;
        inv.total = sign * total;
        inv.taxGeneral = sign * taxG;
        inv.taxSpecial = sign * taxS;
        inv.exempt = sign * exempt;
        out.push_back(std::move(inv));
    }
    return out;
}

}   // namespace

// An invoice inside another is walked with the state the outer one has where it stands: in
// the outer's tax list a rate takes the outer's last tax amount, in its item list a total is
// an item of the outer's and an item without a name copies the outer's current item.
void TestJournal::nestedInvoiceLeans_data() {
    // The XML of one journal, built by the row lambda below.
    QTest::addColumn<QString>("xml");
    // The outer invoice's number, which nested elements can overwrite.
    QTest::addColumn<QString>("outerNumber");
    QTest::addColumn<double>("outerTotal");
    QTest::addColumn<double>("outerTaxG");
    QTest::addColumn<double>("outerExempt");
    // The outer invoice's items, as itemText shows them.
    QTest::addColumn<QStringList>("outerItems");
    // The totals and items of the first invoice nested in it, read on its own.
    QTest::addColumn<double>("innerTotal");
    QTest::addColumn<QStringList>("innerItems");
    // The outer invoice's own elements apart from TotalAmount, which each row places itself.
    const std::string head = "<InvoiceNumber>O</InvoiceNumber><RequestedBy>SE</RequestedBy>"
                             "<SDCTime_ServerTimeZone>01.06.2023. 08:00:00"
                             "</SDCTime_ServerTimeZone><TransactionType>Sale</TransactionType>"
                             "<InvoiceType>Normal</InvoiceType>";
    // newRow gives a reference to the row's data. Wrapping it in std::ref lets the lambda return
    // it, so the caller can append the remaining columns after .get().
    const auto row = [](const char *name, const std::string &xml) {
        return std::ref(QTest::newRow(name) << QString::fromStdString(journal(xml)));
    };
    row("in the tax list, a rate without amount",
        "<Invoice>" + head +
            "<TotalAmount>600</TotalAmount><TaxItems><TaxItem><Amount>100</Amount></TaxItem>"
            "<Invoice><InvoiceNumber>I</InvoiceNumber><TaxItems><TaxItem><Rate>20</Rate>"
            "</TaxItem></TaxItems></Invoice></TaxItems></Invoice>")
            .get()
        << "I" << 600.0 << 100.0 << 0.0 << QStringList() << 0.0 << QStringList();
    // The outer item list holds Hleb, labelled 1043 and with no total. The nested total 300
    // becomes an outer item copying Hleb, and the nested item 2 × 40 becomes another. Rate 0
    // beside 20 makes exempt the G items: 300 + 40 = 340. Read alone, the nested invoice's total
    // is 300.
    row("in the item list, a total and a nameless item",
        "<Invoice>" + head +
            "<TotalAmount>900</TotalAmount><Items><Item><Name>Hleb</Name><Labels><char>1043"
            "</char></Labels></Item><Invoice><TotalAmount>300</TotalAmount><Items><Item>"
            "<Quantity>2</Quantity><TotalAmount>40</TotalAmount></Item></Items></Invoice>"
            "</Items><TaxItems>" +
            tax("0", "0") + tax("50", "20") + "</TaxItems></Invoice>")
            .get()
        << "O" << 900.0 << 50.0 << 340.0
        << QStringList{"Hleb/G/0.000000/300.00", "Hleb/G/2.000000/40.00"} << 300.0
        << QStringList{"/ /2.000000/40.00"};
    // The nested invoice comes first. Its Refund type stays with the outer invoice, whose own
    // number O and total 70 come later, giving −70. The nested invoice alone gives −30.
    row("before the outer's own elements",
        "<Invoice>" + invoice("I", "SE", "01.06.2023. 07:00:00", "30", "Refund", "Normal", "") +
            "<InvoiceNumber>O</InvoiceNumber><TotalAmount>70</TotalAmount></Invoice>")
            .get()
        << "O" << -70.0 << 0.0 << 0.0 << QStringList() << -30.0 << QStringList();
    // The innermost total 5 lies inside the outer item list, so it becomes an outer item copying
    // A, labelled 1040. Rate 0 beside 10 makes exempt the A items, 5. The middle invoice has no
    // total of its own, and its item has no name.
    row("three levels, the innermost item copying the outermost's",
        "<Invoice>" + head +
            "<TotalAmount>5</TotalAmount><Items><Item><Name>A</Name><Labels><char>1040</char>"
            "</Labels></Item><Invoice><Wrapper><Invoice><Items><Item><TotalAmount>5"
            "</TotalAmount></Item></Items></Invoice></Wrapper></Invoice></Items>"
            "<TaxItems>" +
            tax("0", "0") + tax("0", "10") + "</TaxItems></Invoice>")
            .get()
        << "O" << 5.0 << 0.0 << 5.0 << QStringList{"A/A/0.000000/5.00"} << 0.0
        << QStringList{"/ /0.000000/5.00"};
}

void TestJournal::nestedInvoiceLeans() {
    QFETCH(QString, xml);
    QFETCH(QString, outerNumber);
    QFETCH(double, outerTotal);
    QFETCH(double, outerTaxG);
    QFETCH(double, outerExempt);
    QFETCH(QStringList, outerItems);
    QFETCH(double, innerTotal);
    QFETCH(QStringList, innerItems);
    Loaded l = load(xml.toStdString());
    // Invoices come in document order, so index 0 is the outermost and index 1 the first invoice
    // nested in it.
    QVERIFY(l.invoices.size() >= 2);
    const JournalInvoice &outer = l.invoices[0], &inner = l.invoices[1];
    QCOMPARE(QString::fromStdString(outer.number), outerNumber);
    QVERIFY(near(outer.total, outerTotal));
    QVERIFY(near(outer.taxGeneral, outerTaxG));
    QVERIFY(near(outer.exempt, outerExempt));
    QCOMPARE(itemTexts(outer), outerItems);
    QVERIFY(near(inner.total, innerTotal));
    QCOMPARE(itemTexts(inner), innerItems);
}

// Random journals of invoices nested at any place of one another: every invoice, item and the
// TIN as walking each invoice whole gives them.
void TestJournal::nestedAsEachWalkedWhole() {
    // Forty fixed seeds give journals that are random but repeatable. A failure prints its seed.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        // pick(n) gives a number from 0 to n − 1.
        const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        // The same four label numbers the walk maps to Đ, E, A and G.
        const char *labels[] = {"1026", "1045", "1040", "1043"};
        // One invoice's own parts; nested ones go between any two of them.
        const auto parts = [&](int i) {
            // Seven elements of an invoice's own, shuffled. Cutting the list to 4 to 7 elements
            // leaves some invoices without a number, time, type or TIN.
            std::vector<std::string> p = {
                "<InvoiceNumber>N" + std::to_string(i) + "</InvoiceNumber>",
                "<RequestedBy>SE" + std::to_string(pick(3)) + "</RequestedBy>",
                "<SDCTime_ServerTimeZone>0" + std::to_string(1 + pick(9)) +
                    ".06.2023. 08:00:00</SDCTime_ServerTimeZone>",
                "<TotalAmount>" + std::to_string(pick(900)) + ".5</TotalAmount>",
                std::string("<TransactionType>") + (pick(4) ? "Sale" : "Refund") +
                    "</TransactionType>",
                "<InvoiceType>Normal</InvoiceType>",
                "<TIN>10" + std::to_string(pick(3)) + "</TIN>"};
            std::shuffle(p.begin(), p.end(), rng);
            p.resize(4 + pick(4));
            // Three invoices in four get an item list of 0 to 2 items. Every item ends with
            // TotalAmount, so each one is pushed.
            if (pick(4)) {
                p.push_back("<Items>");
                // The counter starts at pick(3) and counts down, so the body runs 0 to 2 times.
                for (int k = pick(3); k-- > 0;) {
                    std::string it = "<Item>";
                    // Name, Quantity, Labels and UnitPrice are each optional. An item without a
                    // Name copies the previous one in the walk.
                    if (pick(3))
                        it += "<Name>I" + std::to_string(pick(50)) + "</Name>";
                    if (pick(2))
                        it += "<Quantity>" + std::to_string(pick(5)) + "</Quantity>";
                    if (pick(3))
                        it += std::string("<Labels><char>") + labels[pick(4)] + "</char></Labels>";
                    if (pick(2))
                        it += "<UnitPrice>" + std::to_string(pick(90)) + "</UnitPrice>";
                    p.push_back(it + "<TotalAmount>" + std::to_string(pick(90)) +
                                "</TotalAmount></Item>");
                }
                p.push_back("</Items>");
            }
            // Four invoices in five get a tax list of 0 to 3 items. One tax item in five has a
            // Rate and no Amount.
            if (pick(5)) {
                p.push_back("<TaxItems>");
                // "20.00" checks that a rate is compared as a number, equal to 20.
                const char *rates[] = {"20", "10", "0", "20.00"};
                for (int k = pick(4); k-- > 0;)
                    p.push_back(pick(5) ? tax(std::to_string(pick(100)) + ".25", rates[pick(4)])
                                        : std::string("<TaxItem><Rate>") + rates[pick(4)] +
                                              "</Rate></TaxItem>");
                p.push_back("</TaxItems>");
            }
            return p;
        };
        // Mostly each invoice inside the one before, now and then a step back out.
        const int count = 60 + pick(60);
        // kids[i] holds the invoices placed inside invoice i. path is the chain from the current
        // top-level invoice down to the last one placed.
        std::vector<std::vector<int>> kids(count);
        std::vector<int> top, path;
        for (int i = 0; i < count; ++i) {
            // In eight cases out of ten, the new invoice goes inside the last one, which builds
            // deep chains.
            if (!path.empty() && pick(10) < 8) {
                kids[path.back()].push_back(i);
            } else if (!path.empty() && pick(2)) {
                // Otherwise, half the time it steps back out: the path keeps 1 to all of its
                // entries, and the new invoice goes inside the last one kept.
                path.resize(1 + pick(int(path.size())));
                kids[path.back()].push_back(i);
            } else {
                // Otherwise it starts a new top-level invoice, with a fresh path.
                top.push_back(i);
                path.clear();
            }
            // The new invoice becomes the end of the path, so the next one can go inside it.
            path.push_back(i);
        }
        // Writes an invoice with each nested invoice in a random gap among its parts, before the
        // first or after the last included. Since "<Items>" and "</TaxItems>" are separate parts,
        // nested invoices also land inside item and tax lists. One in four is wrapped in a Wrapper
        // element.
        std::function<std::string(int)> write = [&](int i) {
            std::vector<std::string> p = parts(i);
            std::vector<std::vector<int>> at(p.size() + 1);
            for (int k : kids[i])
                at[pick(int(p.size()) + 1)].push_back(k);
            std::string x = "<Invoice>";
            for (std::size_t s = 0; s <= p.size(); ++s) {
                for (int k : at[s])
                    x += pick(4) ? write(k) : "<Wrapper>" + write(k) + "</Wrapper>";
                if (s < p.size())
                    x += p[s];
            }
            return x + "</Invoice>";
        };
        std::string body;
        for (int t : top)
            body += write(t);
        const std::string xml = journal(body);
        // Both readers start from the same carried TIN, "000".
        std::string wantTin = "000";
        const InvoiceList want = walkEachWhole(xml, wantTin);
        Loaded l = load(xml, "000");
        // Every Invoice element, at any depth, must yield exactly one invoice.
        QCOMPARE(l.invoices.size(), std::size_t(count));
        QCOMPARE(l.tin, wantTin);
        compareInvoices(l.invoices, want);
        // In pieces, cut inside the invoices wherever the reader allows.
        QTemporaryDir dir;
        const std::string file = writeJournal(dir, QByteArray::fromStdString(xml));
        // Pieces of 1 and 97 bytes force cuts inside invoices. The read must still report inPieces
        // with no error and give the same TIN and invoices.
        for (std::size_t piece : {std::size_t(1), std::size_t(97)}) {
            InvoiceList got;
            std::string tin = "000";
            const JournalRead r = readJournalFile(file, got, tin, {}, nullptr, piece);
            QVERIFY(r.inPieces && !r.error);
            QCOMPARE(tin, wantTin);
            compareInvoices(got, want);
        }
        // compareInvoices cannot end this function itself, so a failure is checked here. The seed
        // is printed and the loop stops before the next seed adds more failures.
        if (QTest::currentTestFailed()) {
            qWarning("seed %u", seed);
            return;
        }
    }
}

// A chain of invoices, each first in the item list of the one before it: the walk of an invoice
// makes an item of each inner invoice's total, with the quantity its own current item holds;
// the inner tax lists end its item list, so its own named item after them is no item and its
// amount is read as its total. Read whole and in small pieces, deep.
void TestJournal::chainInsideItemList() {
    // 5000 invoices deep, to check that reading depth is not bounded by the call stack.
    const int n = 5000;
    std::string body;
    // Each invoice k opens with number k, total k + 1, an item list and an open item with quantity
    // 2. The next invoice opens inside that open item.
    for (int k = 0; k < n; ++k)
        body += "<Invoice><InvoiceNumber>" + std::to_string(k) + "</InvoiceNumber><TotalAmount>" +
                std::to_string(k + 1) + "</TotalAmount><Items><Item><Quantity>2</Quantity>";
    // Each closing part ends the open item and adds item N of 5, labelled 1040. It closes the item
    // list, then adds a tax of 1 at rate 20 and one at rate 0.
    const std::string end = "</Item>" + item("N", "5", "1040") + "</Items><TaxItems>" +
                            tax("1", "20") + tax("0", "0") + "</TaxItems></Invoice>";
    for (int k = 0; k < n; ++k)
        body += end;
    const std::string xml = journal(body);
    QTemporaryDir dir;
    const std::string file = writeJournal(dir, QByteArray::fromStdString(xml));
    // The same document is read once whole from memory and once from the file in 4096-byte pieces.
    for (const bool whole : {true, false}) {
        InvoiceList list;
        std::string tin;
        if (whole) {
            JournalDocument doc;
            QCOMPARE(doc.parse(xml), 0);
            doc.readInvoices(list, tin);
        } else {
            QVERIFY(readJournalFile(file, list, tin, {}, nullptr, 4096).inPieces);
        }
        QCOMPARE(list.size(), std::size_t(n));
        for (const int j : {0, n / 2, n - 2}) {
            const JournalInvoice &inv = list[std::size_t(j)];
            // Invoice j gets the totals of the n − 1 − j invoices inside it as items, plus the
            // innermost's item N, which is n − j in all. The N items after the first tax list are
            // read as totals, so its total ends as 5. Exempt is the A item, 5.
            QCOMPARE(inv.items.size(), std::size_t(n - j));
            QVERIFY(near(inv.total, 5) && near(inv.taxGeneral, 1) && near(inv.exempt, 5));
        }
        // The innermost invoice holds only item N. Its total is its own n, since nothing follows
        // its tax list.
        QCOMPARE(list.back().items.size(), std::size_t(1));
        QVERIFY(near(list.back().total, n));
        int k = 0;
        // The outermost invoice's items: first the totals 2 to n of the inner invoices, nameless
        // with quantity 2 and label " ", then N.
        for (const JournalItem &it : list.front().items) {
            ++k;
            if (k < n) {
                QVERIFY2(it.name.empty() && near(it.quantity, 2) && it.taxLabel == " " &&
                             near(it.amount, k + 1),
                         qPrintable(QString::number(k)));
            } else {
                QVERIFY(it.name == "N" && near(it.quantity, 1) && it.taxLabel == "A" &&
                        near(it.amount, 5));
            }
        }
        // Exactly n items in the outermost invoice.
        QCOMPARE(k, n);
    }
}

// A long read asks the progress along the way: at every nested invoice, and every few thousand
// elements of one long invoice; a stop leaves out every invoice not yet read to its end.
void TestJournal::nestedWalkAsksProgress() {
    // 5000 invoices, each nested in the one before. All their end tags come at the end of the
    // document.
    std::string body;
    const int n = 5000;
    for (int i = 0; i < n; ++i)
        body += "<Invoice><InvoiceNumber>" + std::to_string(i) +
                "</InvoiceNumber><TotalAmount>1</TotalAmount><TaxItems>" + tax("0.1", "20") +
                "</TaxItems>";
    for (int i = 0; i < n; ++i)
        body += "</Invoice>";
    JournalDocument doc;
    QCOMPARE(doc.parse(journal(body)), 0);
    InvoiceList list;
    std::string tin;
    std::size_t last = 0;
    // The progress callback gets a running index and stops the read by returning false. Here it
    // stops at index 3000.
    doc.readInvoices(list, tin, [&](std::size_t i) {
        last = i;
        return i < 3000;
    });
    QCOMPARE(last, std::size_t(3000));
    // Every invoice encloses the one where the read stopped, so none has been read to its end and
    // the list is empty.
    QVERIFY(list.empty());   // each invoice holds the one where it stopped
    {
        std::string items;
        // One invoice with 20000 items. asks counts the calls made with index 1, and the third
        // such call stops the read.
        for (int k = 0; k < 20000; ++k)
            items += item("I", "1", "1026");
        JournalDocument one;
        QCOMPARE(one.parse(journal("<Invoice><Items>" + items + "</Items></Invoice>")), 0);
        int asks = 0;
        one.readInvoices(list, tin, [&](std::size_t i) {
            asks += i == 1;
            return asks < 3;
        });
        QCOMPARE(asks, 3);   // before the invoice, then twice while reading it
        QVERIFY(list.empty());
    }
    // Read to the end, every invoice takes the innermost one's number and total.
    list.clear();
    // The same parsed document can be read again from the start. Every invoice ends with the
    // innermost one's number (4999) and total 1, so the grand total is 5000.
    const Money grand = doc.readInvoices(list, tin);
    QCOMPARE(list.size(), std::size_t(n));
    QCOMPARE(list.front().number, std::to_string(n - 1));
    QCOMPARE(grand, Money::whole(n));
}

// The journal has no TIN element.
void TestJournal::tinCarriesOverLoads() {
    const std::string noTin =
        journal("<Invoice><InvoiceNumber>1</InvoiceNumber><RequestedBy>SE</RequestedBy>"
                "<SDCTime_ServerTimeZone>01.06.2023. 08:00:00</SDCTime_ServerTimeZone>"
                "<TotalAmount>10</TotalAmount><TransactionType>Sale</TransactionType>"
                "<InvoiceType>Normal</InvoiceType></Invoice>");
    // A carried TIN stays and is given to each invoice.
    Loaded l = load(noTin, "105555555");
    QCOMPARE(l.tin, std::string("105555555"));
    QCOMPARE(l.invoices[0].tin, std::string("105555555"));
    // With no carried TIN, both the TIN and the invoices' TIN stay empty.
    Loaded fresh = load(noTin);
    QVERIFY(fresh.tin.empty() && fresh.invoices[0].tin.empty());
}

// The name hook maps two codes to one name, and those invoices merge into one row: 100 + 50 = 150.
// CCCC3333 maps to itself.
void TestJournal::remembersNamesIntoOneRow() {
    const std::string j =
        journal(invoice("1", "AAAA1111", "01.06.2023. 08:00:00", "100", "Sale", "Normal", "") +
                invoice("2", "BBBB2222", "01.06.2023. 09:00:00", "50", "Sale", "Normal", "") +
                invoice("3", "CCCC3333", "01.06.2023. 09:30:00", "7", "Sale", "Normal", ""));
    int lookups = 0;
    Loaded l = load(j, {}, [&](const std::string &code) {
        ++lookups;
        return code == "CCCC3333" ? code : std::string("Kasa Čačak");
    });
    // Rows sort by the name the hook gave, so "CCCC3333" comes before "Kasa Čačak".
    QCOMPARE(l.rows.size(), std::size_t(2));
    QCOMPARE(l.rows[0].secureElement, std::string("CCCC3333"));
    QCOMPARE(l.rows[1].secureElement, std::string("Kasa Čačak"));
    QVERIFY(near(l.rows[1].sums.total, 150));
    // One lookup per invoice here, since each of the three has a different code.
    QCOMPARE(lookups, 3);
}

// In the codes below, Sale gives tens digit 0 and Refund gives 1. Normal, ProForma, Copy, Training
// and Advance give units 0 to 4. Matching is case-sensitive: an unknown type gives units 9 and
// "?". An unknown or missing transaction gives 99 and "?" alone.
void TestJournal::typeCodes_data() {
    QTest::addColumn<QString>("trans");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("desc");
    QTest::newRow("sale normal") << "Sale"
                                 << "Normal"
                                 << "00"
                                 << "Prodaja Promet";
    QTest::newRow("sale proforma") << "Sale"
                                   << "ProForma"
                                   << "01"
                                   << "Prodaja Predračun";
    QTest::newRow("refund copy") << "Refund"
                                 << "Copy"
                                 << "12"
                                 << "Refundacija Kopija";
    QTest::newRow("sale training") << "Sale"
                                   << "Training"
                                   << "03"
                                   << "Prodaja Obuka";
    QTest::newRow("refund advance") << "Refund"
                                    << "Advance"
                                    << "14"
                                    << "Refundacija Avans";
    QTest::newRow("unknown type") << "Sale"
                                  << "normal"
                                  << "09"
                                  << "Prodaja ?";
    QTest::newRow("unknown transaction") << "sale"
                                         << "Normal"
                                         << "99"
                                         << "?";
    QTest::newRow("missing transaction") << ""
                                         << ""
                                         << "99"
                                         << "?";
}

void TestJournal::typeCodes() {
    QFETCH(QString, trans);
    QFETCH(QString, type);
    QFETCH(QString, code);
    QFETCH(QString, desc);
    std::string c, d;
    // The code and the description come back through the two string references.
    journalTypeCode(trans.toStdString(), type.toStdString(), c, d);
    QCOMPARE(QString::fromStdString(c), code);
    QCOMPARE(QString::fromStdString(d), desc);
}

// journalNumber reads the leading number and stops at the first character that cannot continue it:
// "1,5" gives 1. Text with no digits gives 0.
void TestJournal::numbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "1200.00" << 1200.0;
    QTest::newRow("sign") << "-12.5" << -12.5;
    QTest::newRow("plus") << "+3" << 3.0;
    QTest::newRow("trailing text") << "12.5kg" << 12.5;
    QTest::newRow("comma stops") << "1,5" << 1.0;
    QTest::newRow("words") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("point only") << "." << 0.0;
    QTest::newRow("leading point") << ".5" << 0.5;
}

void TestJournal::numbers() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(journalNumber(text.toStdString()), value);
}

// The names refer to fixtures in the test data folder. A missing file is no parse error and holds
// no invoice.
void TestJournal::badInput_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("parseError");
    QTest::addColumn<bool>("anyInvoice");
    QTest::newRow("not xml") << "nije_xml.xml" << true << false;
    QTest::newRow("empty") << "prazan.xml" << false << false;
    QTest::newRow("truncated") << "prekinut.xml" << true << false;
    QTest::newRow("no invoice") << "bez_racuna.xml" << false << false;
    QTest::newRow("missing file") << "nema_ga.xml" << false << false;
}

void TestJournal::badInput() {
    QFETCH(QString, file);
    QFETCH(bool, parseError);
    QFETCH(bool, anyInvoice);
    JournalDocument doc;
    const int err = doc.parseFile(std::string(VELDRA_TEST_DATA "/") + file.toStdString());
    // Only the presence of an error is compared, not its number.
    QCOMPARE(err != 0, parseError);
    // hasInvoice is checked only when parsing succeeded.
    if (!err)
        QCOMPARE(doc.hasInvoice(), anyInvoice);
}

// An amount is held exactly or its invoice is refused and named; the other invoices load.
void TestJournal::amountsHeldOrRefused_data() {
    // The second invoice's total and its one tax item come from the row; the first invoice is
    // always a plain 100.00.
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("taxAmount");
    QTest::addColumn<QString>("rate");
    // The grand total, written with 4 decimals.
    QTest::addColumn<QString>("grand");   // empty: refused
    // 100.00005 rounds half away from zero to 100.0001. Added to the first invoice's 100, that
    // gives 200.0001.
    QTest::newRow("five decimals rounded half away") << "100.00005"
                                                     << "0"
                                                     << "20"
                                                     << "200.0001";
    // Twenty whole digits are held exactly: 12345678901234567890.12 + 100 =
    // 12345678901234567990.12.
    QTest::newRow("twenty digits held") << "12345678901234567890.12"
                                        << "0"
                                        << "20"
                                        << "12345678901234567990.1200";
    // A blank total and a blank tax amount are not refused, and they add nothing: the grand total
    // stays 100.
    QTest::newRow("blank element") << ""
                                   << ""
                                   << "20"
                                   << "100.0000";
    // In this and the rows below, each text must be refused as a whole, with no part of it read.
    QTest::newRow("comma and unit") << "120,50 din"
                                    << "0"
                                    << "20"
                                    << "";
    QTest::newRow("exponent") << "1e5"
                              << "0"
                              << "20"
                              << "";
    QTest::newRow("blank after the sign") << "- 5"
                                          << "0"
                                          << "20"
                                          << "";
    QTest::newRow("sign after the digits") << "5-"
                                           << "0"
                                           << "20"
                                           << "";
    QTest::newRow("inner blank") << "1 000.00"
                                 << "0"
                                 << "20"
                                 << "";
    QTest::newRow("twenty-five digits") << "1234567890123456789012345"
                                        << "0"
                                        << "20"
                                        << "";
    // A refusal can come from the tax list as well, from the tax amount or from the rate.
    QTest::newRow("tax amount a word") << "100"
                                       << "dvadeset"
                                       << "20"
                                       << "";
    QTest::newRow("rate a word") << "100"
                                 << "10"
                                 << "deset"
                                 << "";
}

void TestJournal::amountsHeldOrRefused() {
    QFETCH(QString, total);
    QFETCH(QString, taxAmount);
    QFETCH(QString, rate);
    QFETCH(QString, grand);
    Loaded l = load(journal(
        invoice("DOBAR-1", "SE", "01.06.2023. 08:00:00", "100.00", "Sale", "Normal", "") +
        invoice("SUMNJIV-2", "SE", "01.06.2023. 09:00:00", total.toStdString(), "Sale", "Normal",
                "<TaxItems>" + tax(taxAmount.toStdString(), rate.toStdString()) + "</TaxItems>")));
    // On refusal only DOBAR-1 is kept. The refusal names the invoice's number and its secure
    // element.
    if (grand.isEmpty()) {
        QCOMPARE(l.invoices.size(), std::size_t(1));
        QCOMPARE(l.refused.size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(l.refused[0]).startsWith("SUMNJIV-2 (B.E. SE)"),
                 l.refused[0].c_str());
        // The refused invoice adds nothing, so the grand total is the first invoice's 100.
        QCOMPARE(l.grand, Money::whole(100));
    } else {
        QCOMPARE(l.invoices.size(), std::size_t(2));
        QVERIFY(l.refused.empty());
        // The grand total is compared as text with 4 decimals, so rounding past cents shows.
        QCOMPARE(QString::fromStdString(l.grand.text(4)), grand);
    }
}

// Named, decimal and hex references (x or X, up to four bytes of UTF-8) are decoded. Unknown
// names, an empty name, a lone & and a reference with no semicolon are left as they are.
void TestJournal::entities_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("named") << "A &amp; B &lt;C&gt; &quot;D&quot; &apos;E&apos;"
                           << "A & B <C> \"D\" 'E'";
    QTest::newRow("numeric") << "&#268;a&#x10D;ak &#X17D;"
                             << "Čačak Ž";
    QTest::newRow("four bytes") << "&#128512;"
                                << "\U0001F600";
    QTest::newRow("unknown stays") << "&nbsp; &; & a"
                                   << "&nbsp; &; & a";
    // Numeric references that cannot be decoded are kept as written, not dropped.
    QTest::newRow("bad numbers stay") << "&#xZZ; &#0; &#55296; &#12a;"
                                      << "&#xZZ; &#0; &#55296; &#12a;";
    QTest::newRow("no end") << "a &amp"
                            << "a &amp";
    QTest::newRow("plain") << "Хлеб"
                           << "Хлеб";
}

void TestJournal::entities() {
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    // The decoded text is compared through QString, so the comparison is of Unicode text.
    QCOMPARE(QString::fromStdString(decodeEntities(text.toStdString())), decoded);
}

// A zero total gives empty text. Other values get comma groups and two decimals. Halves round away
// from zero on the decimal value, so 1.005 gives 1.01. A value below half a cent gives "0.00" with
// no sign. Values past twelve digits are still written out in full.
void TestJournal::grandTotalText_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << "0"
                          << "";
    QTest::newRow("groups") << "1234567.891"
                            << "1,234,567.89";
    QTest::newRow("negative") << "-1234.5"
                              << "-1,234.50";
    QTest::newRow("half up") << "0.125"
                             << "0.13";
    QTest::newRow("binary half") << "1.005"
                                 << "1.01";
    QTest::newRow("negative half") << "-8488177.505"
                                   << "-8,488,177.51";
    QTest::newRow("below half a cent") << "-0.0049"
                                       << "0.00";
    QTest::newRow("small") << "7"
                           << "7.00";
    QTest::newRow("largest") << "999999999999.99"
                             << "999,999,999,999.99";
    QTest::newRow("past the picture") << "1000000000000"
                                      << "1,000,000,000,000.00";
    QTest::newRow("200000 largest sales") << "19999999999998000"
                                          << "19,999,999,999,998,000.00";
    QTest::newRow("large refund sum") << "-123456789012345678.275"
                                      << "-123,456,789,012,345,678.28";
}

void TestJournal::grandTotalText() {
    QFETCH(QString, value);
    QFETCH(QString, text);
    Money m;
    // The value must be read exactly before it is formatted.
    QCOMPARE(Money::read(value.toStdString(), m), Money::Read::Ok);
    QCOMPARE(QString::fromStdString(journalGrandTotalText(m)), text);
}

// Five invoices of 10 each, all of one secure element and type.
void TestJournal::stopsWhenAsked() {
    std::string many;
    for (int i = 1; i <= 5; ++i)
        many += invoice(std::to_string(i), "SE", "01.06.2023. 08:00:0" + std::to_string(i), "10",
                        "Sale", "Normal", "");
    JournalDocument doc;
    QCOMPARE(doc.parse(journal(many)), 0);
    InvoiceList list;
    std::string tin;
    // The callback refuses index 4, so only three invoices are kept, and the grand total is 30.
    const Money grand = doc.readInvoices(list, tin, [](std::size_t i) { return i < 4; });
    QCOMPARE(list.size(), std::size_t(3));
    QCOMPARE(grand, Money::whole(30));
    AggRows rows;
    JournalSpan span;
    GroupHooks hooks;
    // The grouping callback takes the index and a second count, and stops at index 3. Only two
    // invoices are grouped: 20.
    hooks.progress = [](std::size_t i, std::size_t) { return i < 3; };
    groupInvoices(list, rows, span, tin, hooks);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].sums.total, Money::whole(20));
}

// The streamed read cuts the file between the root's children and reads each piece alone;
// whatever the file holds, it answers what the whole-document read answers (error, invoices,
// TIN carried between them, refusals), at any piece size.
void TestJournal::streamedReadsAsWhole_data() {
    // A value ending in .xml names a fixture; anything else is written to a file as the raw
    // journal.
    QTest::addColumn<QByteArray>("bytes");   // or the name of a fixture
    QTest::addColumn<bool>("inPieces");      // false: only the whole-document way answers it
    // Each invoice carries its own TIN, an item name with entity references and a tax of 10 at
    // rate 20.
    const auto inv = [](const std::string &n, const std::string &tin, const std::string &total) {
        return "<Invoice><InvoiceNumber>" + n + "</InvoiceNumber><TIN>" + tin +
               "</TIN><RequestedBy>SE</RequestedBy><SDCTime_ServerTimeZone>01.06.2023. 9:00:00"
               "</SDCTime_ServerTimeZone><TotalAmount>" +
               total +
               "</TotalAmount><TransactionType>Sale</TransactionType><InvoiceType>Normal"
               "</InvoiceType><Items>" +
               item("A &amp; B &#x10D;", total, "1026") + "</Items><TaxItems>" +
               tax("10.00", "20.00") + "</TaxItems></Invoice>";
    };
    // A comment holding ">" and a processing instruction sit between the invoices. The second
    // invoice's empty TIN and its total "1e5" (refused, as amountsHeldOrRefused shows) test TIN
    // carrying and refusals across pieces.
    const std::string three = inv("1", "101", "60.00") + "\n<!-- a > b -->" + inv("2", "", "1e5") +
                              "<?pi x?>" + inv("3", "102", "120.00");
    for (const char *f : {"žurnal_prodavnica.xml", "izvestaji_dve_kase.xml", "mešoviti_pdv.xml",
                          "bez_pib.xml", "bez_racuna.xml"})
        QTest::newRow(f) << QByteArray(f) << true;
    for (const char *f : {"nije_xml.xml", "prazan.xml", "prekinut.xml"})
        QTest::newRow(f) << QByteArray(f) << true;
    // A missing file is answered only the whole-document way.
    QTest::newRow("nema_ga.xml") << QByteArray("nema_ga.xml") << false;
    // Each built row starts with a UTF-8 byte order mark.
    const auto row = [](const char *name, const std::string &text, bool inPieces = true) {
        QTest::newRow(name) << QByteArray::fromStdString("\xEF\xBB\xBF" + text) << inPieces;
    };
    row("three invoices, comment, instruction", journal(three));
    row("TIN only before the invoices", journal("<TIN>999</TIN>" + three));
    // An attribute value holds ">", so a cut may not be placed by a bare ">". The invoices sit one
    // level below the root.
    row("invoices one level down", journal("<Day d=\"a>b\">" + three + "</Day><Day/>" + three));
    row("nested invoice",
        journal("<Invoice><InvoiceNumber>outer</InvoiceNumber>" + inv("inner", "7", "5.00") +
                "<TotalAmount>9</TotalAmount>"
                "</Invoice>" +
                three));
    row("root is an Invoice", inv("root", "5", "12.00"));
    row("root without content", "<ArrayOfInvoice/>");
    // This and the next two rows cut the file short at different points: inside an invoice, inside
    // a tag and after the last invoice.
    row("cut inside an invoice", journal(three).substr(0, journal(three).size() / 2));
    row("cut inside a tag", journal(three).substr(0, journal(three).find("<TotalAm") + 5));
    row("cut after the last invoice", journal(three).substr(0, journal(three).rfind("</")));
    std::string deep = three;
    for (int i = 0; i < 1000; ++i)
        deep = "<L>" + deep + "</L>";
    row("1000 levels", journal(deep));
    row("1000 levels unclosed", journal(deep.substr(0, deep.size() - 4)));
    std::string opens, closes;
    for (int i = 0; i < 100000; ++i) {
        opens += "<L>";
        closes += "</L>";
    }
    // 100,000 nested levels around the invoices.
    row("100,000 levels", journal(opens + three + closes));
    row("wrong root end", "<ArrayOfInvoice>" + three + "</ArrayOfInvoices>");
    row("mismatched end inside", journal(three + "<Invoice><TIN>1</TIN></TN></Invoice>" + three));
    row("text after the root", journal(three) + "junk");
    row("comment after the root", journal(three) + "\n<!-- end -->\n");
    row("second root", journal(three) + journal(three));
    // A document type declaration is the one case here read only the whole-document way.
    row("document type", "<!DOCTYPE ArrayOfInvoice>" + journal(three), false);
    row("character data", journal(three + "<![CDATA[<Invoice>]]>" + three));
    row("unclosed comment", journal(three + "<!-- never closed"));
    row("bad attribute", journal(three + "<Invoice a=1><TIN>5</TIN></Invoice>" + three));
    row("attribute never closed", journal(three + "<Invoice a=\"1><TIN>5</TIN></Invoice>" + three));
    row("less-than before a digit", journal(three + "<1>" + three));
    row("element declaration inside", journal(three + "<!ELEMENT x ANY>" + three));
    row("document type inside", journal(three + "<!DOCTYPE x>" + three));
    // A zero byte inside an invoice, and in the next row after the root.
    row("zero byte inside an invoice", journal(three + "<Invoice>" + '\0' + "</Invoice>" + three));
    row("zero byte after the root", journal(three) + '\0' + "junk<");
    row("text before the root", "junk " + journal(three));
    row("blanks only", " \n ");
    row("nested invoice unclosed",
        journal(three + "<Invoice><Invoice><TIN>8</TIN></Invoice>" + three));
    row("root Invoice cut", inv("root", "5", "12.00").substr(0, 200));
    row("1000 levels cut in an invoice", journal(deep.substr(0, deep.size() / 2)));
}

void TestJournal::streamedReadsAsWhole() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, inPieces);
    QTemporaryDir dir;
    // The bytes are taken as a fixture name first; built rows are written to a file instead.
    std::string path = std::string(VELDRA_TEST_DATA "/") + bytes.toStdString();
    if (!bytes.endsWith(".xml")) {
        path = dir.filePath("j.xml").toStdString();
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    // The whole-document answer for the same file.
    const Loaded whole = readWholeFile(path);
    // Piece sizes of 1, 300 and the default kJournalPieceBytes must all give the same answer.
    for (std::size_t piece : {std::size_t(1), std::size_t(300), kJournalPieceBytes}) {
        Loaded s;
        s.tin = "000000000";
        // Seeded with the same TIN as readWholeFile, so the carried TIN compares equal.
        const JournalRead r = readJournalFile(path, s.invoices, s.tin, {}, &s.refused, piece);
        QCOMPARE(r.error, whole.error);
        QCOMPARE(r.anyInvoice, whole.any);
        // No progress callback is given, so the read must never report a stop.
        QVERIFY(!r.stopped);
        QCOMPARE(r.inPieces, inPieces);
        QCOMPARE(r.grand, whole.grand);
        QCOMPARE(s.tin, whole.tin);
        QCOMPARE(s.refused, whole.refused);
        compareInvoices(s.invoices, whole.invoices);
        // compareInvoices cannot end this function, so a failure stops the loop here.
        if (QTest::currentTestFailed())
            return;
    }
}

// A stop while reading leaves the list, the TIN and the refusals as they were.
void TestJournal::streamedStopLeavesNothing() {
    const std::string path = VELDRA_TEST_DATA "/žurnal_prodavnica.xml";
    // stopAt 0 stops at the first progress call, and stopAt 1 at the second. With 1-byte pieces
    // both calls come before the read is done.
    for (int stopAt : {0, 1}) {
        InvoiceList list;
        std::string tin = "777";
        std::vector<std::string> refused;
        int calls = 0;
        const JournalRead r = readJournalFile(
            path, list, tin, [&](std::uint64_t, std::uint64_t) { return calls++ < stopAt; },
            &refused, 1);
        // A stopped read must leave the list, the refusals and the TIN "777" untouched.
        QVERIFY(r.stopped);
        QVERIFY(list.empty() && refused.empty());
        QCOMPARE(tin, std::string("777"));
    }
}

// A file of invoices each inside the one before is one piece; its reading loop still asks the
// progress, with all bytes read, and a stop there leaves nothing read.
void TestJournal::streamedNestedAsksWhileReading() {
    // Each invoice is opened inside the one before by dropping its closing tag. All the closing
    // tags are appended at the end, so the root holds one child and the file is one piece.
    const int n = 3000;
    std::string nested, closes;
    for (int i = 0; i < n; ++i) {
        std::string one = invoice(std::to_string(i), "SE", "01.06.2023. 08:00:00", "1", "Sale",
                                  "Normal", "<TaxItems>" + tax("0.1", "20") + "</TaxItems>");
        nested += one.substr(0, one.size() - std::strlen("</Invoice>"));
        closes += "</Invoice>";
    }
    nested += closes;
    QTemporaryDir dir;
    const std::string path = writeJournal(dir, QByteArray::fromStdString(journal(nested)));
    InvoiceList list;
    std::string tin = "777";
    // Counts progress calls made after every byte has been read. The third such call stops the
    // read.
    int whole = 0;   // calls with every byte read
    const JournalRead r =
        readJournalFile(path, list, tin, [&](std::uint64_t done, std::uint64_t size) {
            whole += done == size;
            return whole < 3;
        });
    QVERIFY(r.stopped);
    QCOMPARE(whole, 3);
    QVERIFY(list.empty());
    QCOMPARE(tin, std::string("777"));
    // The same list and TIN read the file again without a callback, giving all 3000 invoices.
    const JournalRead all = readJournalFile(path, list, tin);
    QVERIFY(!all.stopped && !all.error);
    QCOMPARE(list.size(), std::size_t(n));
}

// A journal damaged at every byte (cut there, the byte dropped, or replaced by a byte that
// matters to markup) reads in pieces exactly as whole: the same error number, or the same
// invoices; the whole-document way is never needed.
void TestJournal::streamedDamageAsWhole() {
    // The document brings together what makes cutting hard: a byte order mark, a comment,
    // attributes with ">" and single quotes, a TIN outside any invoice, a wrapper element, CDATA
    // in an item name, a processing instruction, a nested invoice and an empty element.
    const std::string good =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<Root a=\"x>y\" b='2'>\n"
        "<TIN>1</TIN><Day><Invoice><InvoiceNumber>1</InvoiceNumber><TIN>101</TIN>"
        "<SDCTime_ServerTimeZone>01.06.2023. 9:00:00</SDCTime_ServerTimeZone>"
        "<TotalAmount>60.00</TotalAmount><Items>" +
        item("A &amp; <![CDATA[B]]>", "60.00", "1026") + "</Items><?pi x?><TaxItems>" +
        tax("10.00", "20") + "</TaxItems><Invoice><TIN>7</TIN></Invoice></Invoice></Day>\n" +
        "<Invoice><TotalAmount>5</TotalAmount></Invoice><e/></Root>\n";
    QTemporaryDir dir;
    const std::string path = dir.filePath("j.xml").toStdString();
    int cases = 0, failed = 0;
    // Writes the bytes, reads them whole, then reads them in pieces of 1 and 50 bytes. A
    // difference counts as a failure, and only the first five are printed, percent-encoded.
    const auto check = [&](const std::string &bytes) {
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << bytes;
        }
        const Loaded whole = readWholeFile(path);
        for (std::size_t piece : {std::size_t(1), std::size_t(50)}) {
            Loaded s;
            s.tin = "000000000";
            const JournalRead r = readJournalFile(path, s.invoices, s.tin, {}, &s.refused, piece);
            ++cases;
            // A streamed read that is not in pieces also counts as a difference. Invoices are
            // compared only by count.
            if (r.error != whole.error || r.anyInvoice != whole.any || !r.inPieces ||
                r.grand != whole.grand || s.tin != whole.tin ||
                s.invoices.size() != whole.invoices.size()) {
                if (++failed <= 5)
                    qWarning("differs at piece %zu: error %d, whole %d, in pieces %d: %s", piece,
                             r.error, whole.error, int(r.inPieces),
                             QByteArray::fromStdString(bytes).toPercentEncoding().constData());
            }
        }
    };
    // For each position: the document cut there (from empty to whole), the byte at that position
    // dropped, and that byte replaced by each character below.
    for (std::size_t i = 0; i <= good.size(); ++i) {
        check(good.substr(0, i));
        if (i == good.size())
            break;
        check(good.substr(0, i) + good.substr(i + 1));
        // The explicit length carries the zero byte into the string, where a plain conversion
        // would stop at it.
        for (char c : std::string("<>/\"!?x-[\0", 11)) {
            std::string bad = good;
            bad[i] = c;
            check(bad);
        }
    }
    // One check at the end, with the counts, rather than a failure for every case.
    QVERIFY2(failed == 0, qPrintable(QString("%1 of %2 reads differ").arg(failed).arg(cases)));
}

// A large file that does not end with its first element's end tag is checked in a pass of its
// own before anything is read (so a file cut short holds no invoices meanwhile); the answer is
// the whole-document one either way.
void TestJournal::streamedChecksFirst_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("checkedFirst");
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten +=
            invoice(std::to_string(i), "SE", "01.06.2023. 9:00:00", "5.00", "Sale", "Normal", "");
    const auto row = [](const char *name, const std::string &text, bool checkedFirst) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << checkedFirst;
    };
    // A good file with trailing blanks ends with the root's end tag, so it is not checked first.
    row("good", journal(ten) + "\n\n", false);
    row("good, comment after the root", journal(ten) + "<!-- x -->", true);
    row("cut inside an invoice", journal(ten).substr(0, 2000), true);
    row("cut after an end tag", journal(ten).substr(0, journal(ten).rfind("</Invoice>")), true);
    // Broken inside but ending with the root's end tag: not checked first, and the error is found
    // while reading.
    row("broken inside, ends well", journal(ten + "<a b>" + ten), false);
    row("markup after the root", journal(ten) + "<1>", true);
    row("second root", journal(ten) + "<Other/>", true);
}

void TestJournal::streamedChecksFirst() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, checkedFirst);
    QTemporaryDir dir;
    const std::string path = writeJournal(dir, bytes);
    // The file must take more than sixteen 64-byte pieces.
    QVERIFY(bytes.size() > 16 * 64);
    const Loaded whole = readWholeFile(path);
    Loaded s;
    s.tin = "000000000";
    // A done value lower than the one before it means the read started the file again after its
    // checking pass.
    std::uint64_t restarts = 0, last = 0;
    const JournalRead r = readJournalFile(
        path, s.invoices, s.tin,
        [&](std::uint64_t done, std::uint64_t) {
            restarts += done < last;
            last = done;
            return true;
        },
        &s.refused, 64);
    // Whether the file was checked first, and the full answer, must match the whole-document read.
    QCOMPARE(r.checkedFirst, checkedFirst);
    QCOMPARE(r.error, whole.error);
    QCOMPARE(r.grand, whole.grand);
    QCOMPARE(s.tin, whole.tin);
    compareInvoices(s.invoices, whole.invoices);
    // Read twice only when checked first and found sound.
    QCOMPARE(restarts, std::uint64_t(checkedFirst && !whole.error ? 1 : 0));
}

// A part that cannot be cut, larger than the limit, is refused with nothing read; a broken file
// still answers its error number, wherever the break is.
void TestJournal::streamedRefusesTooLarge_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("tooLarge");
    // 600 bytes, against a limit of 500 set below.
    const std::string pad(600, 'x');
    const std::string small =
        invoice("1", "SE", "01.06.2023. 9:00:00", "5.00", "Sale", "Normal", "");
    // The long Note lies between an invoice's elements, where the reader can cut, so it is not too
    // large.
    const std::string big = invoice("2", "SE", "01.06.2023. 9:00:00", "5.00", "Sale", "Normal",
                                    "<Note>" + pad + "</Note>");
    const auto row = [](const char *name, const std::string &text, bool tooLarge) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << tooLarge;
    };
    // The long text is an item name, whose text is read whole, so it cannot be cut.
    const std::string bigName =
        invoice("3", "SE", "01.06.2023. 9:00:00", "5.00", "Sale", "Normal",
                "<Items><Item><Name>" + pad + "</Name><TotalAmount>5</TotalAmount></Item></Items>");
    // An invoice is cut between its elements; an element whose text is read is not.
    row("root is a large Invoice", big, false);
    row("root Invoice with a large item name", bigName, true);
    row("large item name inside", journal(small + bigName + small), true);
    row("large root Invoice, broken at its end", big.substr(0, big.size() - 3), false);
    row("large root Invoice, mismatched inside", big.substr(0, 300) + "</X>" + big.substr(300),
        false);
    row("large invoice inside", journal(small + big + small), false);
    row("large invoice inside, broken after it", journal(small + big + small + "<a b>"), false);
    row("large invoice inside, cut after it", journal(small + big + small).substr(0, 900), false);
    // A comment is read whole, so one longer than the limit is too large.
    row("long comment", journal(small + "<!--" + pad + "-->" + small), true);
    // Long text outside invoices is not too large.
    row("long text outside invoices", journal(small + pad + pad + small), false);
    // A document type is read only whole, and the file is larger than the limit, so the read is
    // refused.
    row("document type, file too large", "<!DOCTYPE x>" + journal(small + big), true);
}

void TestJournal::streamedRefusesTooLarge() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, tooLarge);
    QTemporaryDir dir;
    const std::string path = writeJournal(dir, bytes);
    const Loaded whole = readWholeFile(path);
    Loaded s;
    s.tin = "777";
    // 64-byte pieces, with 500 bytes as the largest part that may not be cut.
    const JournalRead r = readJournalFile(path, s.invoices, s.tin, {}, &s.refused, 64, 500);
    QCOMPARE(r.tooLarge, tooLarge);
    // A refused file reports no error number, even when it is also broken.
    QCOMPARE(r.error, tooLarge ? 0 : whole.error);
    if (r.tooLarge || r.error) {
        // Refused or broken: nothing may be read, and the TIN stays "777".
        QVERIFY(s.invoices.empty() && s.refused.empty());
        QCOMPARE(s.tin, std::string("777"));
    } else {
        QCOMPARE(r.grand, whole.grand);
        compareInvoices(s.invoices, whole.invoices);
    }
}

// Runs without a GUI application, since the journal tests use no window.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
