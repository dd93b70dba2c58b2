// Journal load benchmark: generates a journal of N invoices (default 100,000), then times
// each phase of the load (streamed read and reading loop, grouping with the FISKALNI writes,
// table fill) with its peak memory, and prints its ratios against a bare read and parse of the
// same file and against a Python ElementTree script doing the sums. Then the whole-document
// load it replaced runs into tables of its own, and the two FISKALNI tables are compared byte
// for byte (exit 1 when they differ).
//
//   bench_journal [invoices] [--keep <file>] [--no-old] [--no-python] [--load-only]
//   (runs headless with the offscreen platform; "--load-only" skips the bare parse, the script
//   and the old load, for journals too big to hold whole)
//
//   bench_journal --bad [MB] [--whole]
//   Broken and odd journals of about MB megabytes (default 2048) beside a good one of that size,
//   written to the temporary folder one at a time and deleted after: each is read in a process
//   of its own, and its peak memory is printed over the file size and over the good journal's
//   peak, the anchor. "--whole" also reads each the whole-document way (the way broken files
//   were read before), for sizes the machine can hold.
//
//   bench_journal --nested [invoices]
//   The usual invoices nested each inside the one before, their peak memory (read in a process of
//   its own) over the file and over the peak of the same invoices one after another, the anchor.
//   Then journals of that many invoices (default 20,000, about 20 MB) and of half as many, each
//   with three items and little else, each inside the one before it after its tax list, between
//   its items or first in its item list: the read time over the read time of the same invoices
//   one after another (the same bytes, measured alike in the same run), and the peak memory over
//   the file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QTableWidget>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include "app/journal.h"
#include "app/startup.h"
#include "app/summary.h"
#include "app/tables.h"
#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "store/table.h"
#include "store/workarea.h"

using namespace veldra;
using Clock = std::chrono::steady_clock;

namespace {

// ---- generator ----------------------------------------------------------------------------

const char *const kSecureElements[5] = {"AB12CD34", "EF56GH78", "IJ90KL12", "MN34OP56", "QR78ST90"};
const char *const kInvoiceTypes[5] = {"Normal", "ProForma", "Copy", "Training", "Advance"};
const char *const kItemNames[8] = {"Хлеб &amp; кифла \"Сава\" 1/2",
                                   "Mleko 2,8% 1l",
                                   "Čokolada Đak 100g",
                                   "Sok od jabuke 0,2l",
                                   "Кафа млевена 200g",
                                   "Šećer 1kg",
                                   "Ulje &amp; sirće",
                                   "Жвака /ментол/"};

std::string money(long long cents) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "", llabs(cents) / 100,
                  llabs(cents) % 100);
    return buf;
}

// `nested`: each invoice inside the one before it, after its tax list.
void generate(const std::string &path, int count, bool nested = false) {
    std::mt19937 rng(20230531);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfInvoice "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    std::string s;
    for (int i = 1; i <= count; ++i) {
        const int se = pick(5);
        const bool refund = pick(10) == 0;
        const int typeRoll = pick(20);
        const char *type = typeRoll < 16 ? "Normal" : kInvoiceTypes[typeRoll - 15];
        const int items = 1 + pick(5);   // three on average
        // Each item carries one rate: 20 (most), 10 or 0.
        long long byRate[3] = {0, 0, 0};
        std::string itemXml;
        for (int k = 0; k < items; ++k) {
            const int rate = pick(10) < 7 ? 0 : (pick(2) ? 1 : 2);
            const long long price = 50 * (1 + pick(400));
            const int qty = 1 + pick(4);
            const long long amount = price * qty;
            byRate[rate] += amount;
            static const char *const labels[3] = {"1026", "1045", "1040"};
            itemXml += "      <Item>\n        <GTIN>86000000" +
                       std::to_string(10000 + pick(89999)) + "</GTIN>\n        <Name>" +
                       kItemNames[pick(8)] + "</Name>\n        <Quantity>" + std::to_string(qty) +
                       ".000</Quantity>\n        <Labels>\n          <char>" + labels[rate] +
                       "</char>\n        </Labels>\n        <UnitPrice>" + money(price) +
                       "</UnitPrice>\n        <TotalAmount>" + money(amount) +
                       "</TotalAmount>\n      </Item>\n";
        }
        const long long total = byRate[0] + byRate[1] + byRate[2];
        const int day = 1 + pick(28), month = 1 + pick(12), hour = pick(24), min = pick(60),
                  sec = pick(60);
        char when[40];
        std::snprintf(when, sizeof when, "%02d.%02d.2023. %d:%02d:%02d", day, month, hour, min,
                      sec);
        const std::string number =
            std::string(kSecureElements[se]) + "-" + kSecureElements[se] + "-" + std::to_string(i);
        s.clear();
        s += "  <Invoice>\n    <LocationName>Prodavnica \"Šljiva\" Čačak</LocationName>\n"
             "    <Cashier>Đorđe Žikić</Cashier>\n    <BuyerTin />\n    <BuyersCostCenter />\n"
             "    <PosInvoiceNumber>" +
             std::to_string(i) +
             "</PosInvoiceNumber>\n"
             "    <DateAndTimeOfPos>" +
             when +
             "</DateAndTimeOfPos>\n"
             "    <InvoiceNumber>" +
             number +
             "</InvoiceNumber>\n"
             "    <TIN>101234567</TIN>\n"
             "    <RequestedBy>" +
             kSecureElements[se] +
             "</RequestedBy>\n"
             "    <SignedBy>" +
             kSecureElements[se] +
             "</SignedBy>\n"
             "    <SDCTime_ServerTimeZone>" +
             when +
             "</SDCTime_ServerTimeZone>\n"
             "    <InvoiceCounter>" +
             std::to_string(i) + "/" + std::to_string(i) + (refund ? "РП" : "ПП") +
             "</InvoiceCounter>\n"
             "    <TotalAmount>" +
             money(total) +
             "</TotalAmount>\n"
             "    <TransactionType>" +
             (refund ? "Refund" : "Sale") +
             "</TransactionType>\n"
             "    <InvoiceType>" +
             type +
             "</InvoiceType>\n"
             "    <PaymentsAmount>" +
             money(total) +
             "</PaymentsAmount>\n"
             "    <Payments>\n      <Payment>\n        <Amount>" +
             money(total) +
             "</Amount>\n        <Type>Cash</Type>\n      </Payment>\n    </Payments>\n"
             "    <Items>\n" +
             itemXml + "    </Items>\n    <TaxItems>\n";
        static const char *const rates[3] = {"20.00", "10.00", "0.00"};
        static const char *const taxLabels[3] = {"Ђ", "Е", "А"};
        static const int divisor[3] = {6, 11, 0};
        for (int r = 0; r < 3; ++r) {
            if (!byRate[r])
                continue;
            const long long taxAmount = divisor[r] ? (byRate[r] + divisor[r] / 2) / divisor[r] : 0;
            s += std::string("      <TaxItem>\n        <Label>") + taxLabels[r] +
                 "</Label>\n        <Amount>" + money(taxAmount) + "</Amount>\n        <Rate>" +
                 rates[r] +
                 "</Rate>\n        <CategoryName>ECAL</CategoryName>\n"
                 "      </TaxItem>\n";
        }
        s += nested ? "    </TaxItems>\n" : "    </TaxItems>\n  </Invoice>\n";
        out << s;
    }
    for (int i = 0; nested && i < count; ++i)
        out << "</Invoice>";
    out << "</ArrayOfInvoice>\n";
}

// ---- measuring ----------------------------------------------------------------------------

long procStatusKb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// Peak resident memory restarts from the current figure.
void resetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

struct Phase {
    const char *name;
    double seconds = 0;
    long peakKb = 0;    // peak resident set during the phase
    long startKb = 0;   // resident set when it started
};

template <typename Fn>
Phase measure(const char *name, Fn fn) {
    Phase p{name};
    p.startKb = procStatusKb("VmRSS:");
    resetPeak();
    const auto t0 = Clock::now();
    fn();
    p.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    p.peakKb = procStatusKb("VmHWM:");
    return p;
}

void print(const Phase &p, double fileMb) {
    std::printf("  %-34s %8.3f s   peak RSS %8.1f MB (%+.1f MB over start, %.2fx file)\n", p.name,
                p.seconds, p.peakKb / 1024.0, (p.peakKb - p.startKb) / 1024.0,
                (p.peakKb - p.startKb) / 1024.0 / fileMb);
}

struct Loaded {
    InvoiceList invoices;
    AggRows rows;
    ShownRows shown;
    JournalSpan span;
    std::string tin;
    Money grand;
};

void groupAndStore(Loaded &l) {
    const GroupHooks hooks = journalTableHooks(l.invoices);
    groupInvoices(l.invoices, l.rows, l.span, l.tin, hooks);
    COMMIT_FISKALNI();
}

long fiskalniCount() {
    store::Table *t = store::dbTable(std::string_view("FISKALNI"));
    return t ? long(t->lastRec()) : -1L;
}

std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The FISKALNI table and index files of two data folders hold the same bytes, the header's
// bookkeeping aside: the date of the last update (table bytes 1 to 3), the table's random
// identity and the change counters that move with each write batch (table bytes 20 to 27,
// index bytes 8 to 11 and 44 to 51).
bool sameFiskalni(const std::string &a, const std::string &b) {
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(a + "/VELDBAZE")) {
        const std::string name = e.path().filename().string();
        if (!QString::fromStdString(name).startsWith("FISKAL", Qt::CaseInsensitive))
            continue;
        std::string x = slurp(e.path()), y = slurp(std::filesystem::path(b) / "VELDBAZE" / name);
        auto blank = [&](std::size_t from, std::size_t n) {
            if (x.size() >= from + n && y.size() >= from + n) {
                x.replace(from, n, n, '0');
                y.replace(from, n, n, '0');
            }
        };
        if (QString::fromStdString(name).endsWith(".dbf", Qt::CaseInsensitive)) {
            blank(1, 3);
            blank(20, 8);
        } else {
            blank(8, 4);
            blank(44, 8);
        }
        if (x != y || x.empty()) {
            std::printf("  %s differs (%zu and %zu bytes)", name.c_str(), x.size(), y.size());
            int shown = 0;
            for (std::size_t i = 0; i < std::min(x.size(), y.size()) && shown < 8; ++i)
                if (x[i] != y[i])
                    std::printf("%s%zu (%02x/%02x)", shown++ ? ", " : " at byte ", i,
                                unsigned(static_cast<unsigned char>(x[i])),
                                unsigned(static_cast<unsigned char>(y[i])));
            std::printf("\n");
            return false;
        }
        std::printf("  %s: %zu bytes, same\n", name.c_str(), x.size());
        ++files;
    }
    return files > 0;
}

// ---- broken and odd journals ----------------------------------------------------------------

// Reads one journal in this process and prints: error number, refused as too large, invoices
// read, peak resident memory in KB, resident memory before the read and after it (the invoices
// still held) in KB.
int readOne(const char *way, const std::string &path) {
    const long startKb = procStatusKb("VmRSS:");
    InvoiceList list;
    std::string tin;
    int error = 0;
    bool tooLarge = false;
    if (!std::strcmp(way, "whole")) {
        JournalDocument doc;
        error = doc.parseFile(path);
        if (!error)
            doc.readInvoices(list, tin);
    } else {
        const JournalRead r = readJournalFile(path, list, tin);
        error = r.error;
        tooLarge = r.tooLarge;
    }
    std::printf("%d %d %zu %ld %ld %ld\n", error, int(tooLarge), list.size(),
                procStatusKb("VmHWM:"), startKb, procStatusKb("VmRSS:"));
    return 0;
}

struct OneRead {
    int error = -1, tooLarge = 0;
    std::size_t invoices = 0;
    long peakKb = 0;
    long startKb = 0;
    long heldKb = 0;
};

OneRead readInChild(const char *self, const char *way, const std::string &path) {
    const std::string cmd = std::string("'") + self + "' --read-one " + way + " '" + path + "'";
    OneRead r;
    if (std::FILE *p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%d %d %zu %ld %ld %ld", &r.error, &r.tooLarge, &r.invoices, &r.peakKb,
                        &r.startKb, &r.heldKb) != 6)
            r.error = -1;
        pclose(p);
    }
    return r;
}

// Writes `head`, the bytes [from, to) of `src` with `inserts` (at source offsets, in order) put
// in, then `tail`.
void derive(const std::string &src, const std::string &dst, const std::string &head,
            std::uint64_t from, std::uint64_t to,
            std::vector<std::pair<std::uint64_t, std::string>> inserts, const std::string &tail) {
    std::ifstream in(src, std::ios::binary);
    std::ofstream out(dst, std::ios::binary);
    out << head;
    in.seekg(std::streamoff(from));
    std::vector<char> block(std::size_t(1) << 20);
    std::uint64_t at = from;
    std::size_t next = 0;
    while (at < to) {
        std::uint64_t stop = std::min<std::uint64_t>(to, at + block.size());
        if (next < inserts.size())
            stop = std::min(stop, inserts[next].first);
        if (stop > at) {
            in.read(block.data(), std::streamsize(stop - at));
            out.write(block.data(), in.gcount());
            at = stop;
        }
        if (next < inserts.size() && at == inserts[next].first)
            out << inserts[next++].second;
    }
    for (; next < inserts.size(); ++next)
        out << inserts[next].second;
    out << tail;
}

// One journal with a single text of `bytes` bytes, inside an invoice or outside any.
void writeLongText(const std::string &path, std::uint64_t bytes, bool inInvoice) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\"?>\n<ArrayOfInvoice>\n<Invoice><TotalAmount>1.00</TotalAmount>";
    out << (inInvoice ? "<Note>" : "</Invoice>\n<Note>");
    const std::string line(1 << 20, 'x');
    for (std::uint64_t done = 0; done < bytes; done += line.size())
        out.write(line.data(), std::streamsize(std::min<std::uint64_t>(line.size(), bytes - done)));
    out << (inInvoice ? "</Note></Invoice>\n" : "</Note>\n")
        << "<Invoice><TotalAmount>2.00</TotalAmount></Invoice>\n</ArrayOfInvoice>\n";
}

// The anchor: read the whole file and parse it in place, nothing else. Answers whether it has
// an element, so that the parse is not left out.
std::size_t readAndParse(const std::string &file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    pugi::xml_document doc;
    doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default & ~pugi::parse_escapes,
                            pugi::encoding_utf8);
    return std::size_t(doc.first_child() ? 1 : 0);
}

// Where an invoice stands inside the one before it.
enum class Placement {
    None,           // not inside: each invoice ends before the next one begins
    AfterTaxes,     // after the outer one's tax list
    BetweenItems,   // between its first and second item
    InItems,        // first in its item list, before any item
};

const char *placementName(Placement p) {
    switch (p) {
    case Placement::None:
        return "one after another";
    case Placement::AfterTaxes:
        return "after the taxes";
    case Placement::BetweenItems:
        return "between items";
    case Placement::InItems:
        return "inside <Items>";
    }
    return "";
}

// Invoices each inside the one before it, at `placement`, so that every invoice is read again
// by each one around it; each carries three items, and little else beside (about half the bytes
// of the generator's other invoices). The end of each invoice, from where the next one stands,
// is written after the innermost one, in the reverse order.
void generateNested(const std::string &path, int count,
                    Placement placement = Placement::AfterTaxes) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfInvoice>\n";
    std::vector<std::string> ends;
    ends.reserve(std::size_t(count));
    for (int i = 1; i <= count; ++i) {
        const long long total = 100 * (1 + i % 997);
        const bool refund = i % 10 == 0;
        std::ostringstream head, items[3], taxes;
        head << "<Invoice><InvoiceNumber>AB12CD34-AB12CD34-" << i
             << "</InvoiceNumber><TIN>101234567</TIN><RequestedBy>" << kSecureElements[i % 5]
             << "</RequestedBy><SDCTime_ServerTimeZone>" << (1 + i % 28) << ".05.2023. " << (i % 24)
             << ":00:00</SDCTime_ServerTimeZone>"
             << "<TotalAmount>" << money(total) << "</TotalAmount><TransactionType>"
             << (refund ? "Refund" : "Sale") << "</TransactionType><InvoiceType>"
             << kInvoiceTypes[i % 5] << "</InvoiceType><Payments><Payment><Amount>" << money(total)
             << "</Amount></Payment></Payments>\n<Items>";
        for (int k = 0; k < 3; ++k) {
            const long long amount = k < 2 ? total / 3 : total - 2 * (total / 3);
            items[k] << "<Item><GTIN>86000000" << (10000 + (i + k) % 89999) << "</GTIN><Name>"
                     << kItemNames[(i + k) % 8] << "</Name><Quantity>1.000</Quantity><Labels><char>"
                     << (k == 2 ? "1040" : "1026") << "</char></Labels><UnitPrice>" << money(amount)
                     << "</UnitPrice><TotalAmount>" << money(amount) << "</TotalAmount></Item>\n";
        }
        taxes << "</Items><TaxItems><TaxItem><Amount>" << money((total + 3) / 6)
              << "</Amount><Rate>20.00</Rate></TaxItem></TaxItems>\n";
        const std::string parts[5] = {head.str(), items[0].str(), items[1].str(), items[2].str(),
                                      taxes.str()};
        const int before = placement == Placement::InItems        ? 1
                           : placement == Placement::BetweenItems ? 2
                                                                  : 5;
        std::string end;
        for (int k = 0; k < before; ++k)
            out << parts[k];
        for (int k = before; k < 5; ++k)
            end += parts[k];
        if (placement == Placement::None)
            out << end << "</Invoice>";
        else
            ends.push_back(end + "</Invoice>");
    }
    for (auto e = ends.rbegin(); e != ends.rend(); ++e)
        out << *e;
    out << "\n</ArrayOfInvoice>\n";
}

// The median of three timed runs of `fn`, in seconds.
template <typename Fn>
double medianSeconds(Fn fn) {
    double t[3];
    for (double &x : t) {
        const auto t0 = Clock::now();
        fn();
        x = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    std::sort(std::begin(t), std::end(t));
    return t[1];
}

int nestedRead(const char *self, int count) {
    QTemporaryDir dir;
    bool wrong = false;
    // The usual invoices nested each inside the one before, beside the same invoices one after
    // another, the anchor for memory.
    {
        const std::string probe = dir.filePath("probe.xml").toStdString();
        generateNested(probe, count);
        const int usual = std::max(1, int(std::filesystem::file_size(probe) / 1930));
        std::filesystem::remove(probe);
        const std::string flat = dir.filePath("flat.xml").toStdString();
        generate(flat, usual);
        const std::string flatNested = dir.filePath("flat-nested.xml").toStdString();
        generate(flatNested, usual, true);
        std::printf("peak memory, each journal read in a process of its own (over its resident "
                    "memory before the read):\n");
        double anchorPerMb = 0;
        for (const auto &[name, path] : {std::pair{"flat, the usual invoices (anchor)", flat},
                                         std::pair{"nested, the same invoices", flatNested}}) {
            const OneRead got = readInChild(self, "streamed", path);
            const double mb = double(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
            const double peakMb = (got.peakKb - got.startKb) / 1024.0;
            if (!anchorPerMb)
                anchorPerMb = peakMb / mb;
            wrong = wrong || got.error || got.invoices != std::size_t(usual);
            std::printf("RATIO %-36s %5.1f MB, %6zu invoices: peak %6.1f MB = %.2fx the file, "
                        "%.2fx the anchor's per MB; error %d\n",
                        name, mb, got.invoices, peakMb, peakMb / mb, (peakMb / mb) / anchorPerMb,
                        got.error);
        }
        std::filesystem::remove(flat);
        std::filesystem::remove(flatNested);
    }
    // Invoices of three items and little else, nested at each place, at the full count and at
    // half of it: the peak over the file, and the read time over the read time of the same
    // invoices one after another (the same bytes in another order), measured here alike.
    std::printf("invoices of three items and little else; time: median of 3 streamed reads in "
                "this process; peak: read in a process of its own\n");
    for (const int n : {count / 2, count}) {
        const std::string flat = dir.filePath("dense-flat.xml").toStdString();
        generateNested(flat, n, Placement::None);
        const double flatSeconds = medianSeconds([&] {
            InvoiceList list;
            std::string tin;
            readJournalFile(flat, list, tin);
        });
        const OneRead flatGot = readInChild(self, "streamed", flat);
        const double flatMb = double(std::filesystem::file_size(flat)) / (1024.0 * 1024.0);
        wrong = wrong || flatGot.error || flatGot.invoices != std::size_t(n);
        std::printf("RATIO %-16s %6d invoices, %5.1f MB: read %6.3f s (anchor), peak %6.1f MB = "
                    "%.2fx the file\n",
                    "one after another", n, flatMb, flatSeconds,
                    (flatGot.peakKb - flatGot.startKb) / 1024.0,
                    (flatGot.peakKb - flatGot.startKb) / 1024.0 / flatMb);
        std::filesystem::remove(flat);
        for (Placement p : {Placement::AfterTaxes, Placement::BetweenItems, Placement::InItems}) {
            const std::string file = dir.filePath("nested.xml").toStdString();
            generateNested(file, n, p);
            const double mb = double(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
            JournalRead r;
            std::size_t invoices = 0;
            // The longest stretch between two calls of the progress callback: how long "Prekid"
            // and the window's repaint wait at worst.
            double longest = 0;
            const double seconds = medianSeconds([&] {
                InvoiceList list;
                std::string tin;
                auto last = Clock::now();
                r = readJournalFile(file, list, tin, [&](std::uint64_t, std::uint64_t) {
                    const auto now = Clock::now();
                    longest = std::max(longest, std::chrono::duration<double>(now - last).count());
                    last = now;
                    return true;
                });
                longest =
                    std::max(longest, std::chrono::duration<double>(Clock::now() - last).count());
                invoices = list.size();
            });
            const OneRead got = readInChild(self, "streamed", file);
            const double peakMb = (got.peakKb - got.startKb) / 1024.0;
            wrong = wrong || r.error || got.error || invoices != std::size_t(n) ||
                    got.invoices != std::size_t(n);
            std::printf("RATIO nested %-16s %6d invoices, %5.1f MB: read %6.3f s = %.2fx the "
                        "anchor's time (%.2fx per MB), longest wait between progress calls "
                        "%.3f s; peak %6.1f MB = %.2fx the file (goal < 3x), %.1f MB held after; "
                        "error %d\n",
                        placementName(p), n, mb, seconds, seconds / flatSeconds,
                        (seconds / mb) / (flatSeconds / flatMb), longest, peakMb, peakMb / mb,
                        (got.heldKb - got.startKb) / 1024.0, got.error);
            std::fflush(stdout);
            std::filesystem::remove(file);
        }
    }
    return wrong ? 1 : 0;
}

int badInputs(const char *self, double mb, bool alsoWhole) {
    QTemporaryDir dir(QDir::tempPath() + "/bench_journal_bad-XXXXXX");
    const std::string good = dir.filePath("good.xml").toStdString();
    const int count = std::max(1, int(mb * 1024 * 1024 / 1930));
    generate(good, count);
    const std::uint64_t size = std::filesystem::file_size(good);
    // Where the invoices start and the root's end tag.
    std::string start(4096, '\0');
    {
        std::ifstream in(good, std::ios::binary);
        in.read(start.data(), std::streamsize(start.size()));
    }
    const std::uint64_t body = start.find("  <Invoice>");
    const std::string rootEnd = "</ArrayOfInvoice>\n";
    const std::uint64_t bodyEnd = size - rootEnd.size();
    const std::uint64_t mid = size * 6 / 10;
    const std::string prolog = start.substr(0, body);
    std::string open1000, close1000;
    for (int i = 0; i < 1000; ++i) {
        open1000 += "<L>";
        close1000 += "</L>";
    }

    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
    };
    const std::uint64_t text = std::min<std::uint64_t>(100ull << 20, std::uint64_t(size));
    const std::vector<Case> cases = {
        {"good journal (anchor)", {}},
        {"cut in the middle of an invoice",
         [&](const std::string &f) { derive(good, f, {}, 0, mid, {}, {}); }},
        {"mismatched end tag at 60 %",
         [&](const std::string &f) {
             derive(good, f, {}, 0, size, {{mid, "</TN>"}}, {});
         }},
        {"markup after the root",
         [&](const std::string &f) { derive(good, f, {}, 0, size, {}, "<1 junk>\n"); }},
        {"1,000 levels of nesting",
         [&](const std::string &f) {
             derive(good, f, {}, 0, size, {{body, open1000}, {bodyEnd, close1000}}, {});
         }},
        {"1,000 levels, cut at 60 %",
         [&](const std::string &f) {
             derive(good, f, {}, 0, mid, {{body, open1000}}, {});
         }},
        {"root is an Invoice",
         [&](const std::string &f) {
             derive(good, f, "<?xml version=\"1.0\"?>\n<Invoice>\n", body, bodyEnd, {},
                    "</Invoice>\n");
         }},
        {"root is an Invoice, cut at 60 %",
         [&](const std::string &f) {
             derive(good, f, "<?xml version=\"1.0\"?>\n<Invoice>\n", body, mid, {}, {});
         }},
        {"one text node of 100 MB in an invoice",
         [&](const std::string &f) { writeLongText(f, text, true); }},
        {"one text node of 100 MB outside invoices",
         [&](const std::string &f) { writeLongText(f, text, false); }},
    };
    std::printf("bad inputs beside a good journal of %d invoices, %.1f MB (peak = the reading "
                "process's peak resident memory)\n",
                count, size / 1048576.0);
    long anchorKb = 0;
    for (const Case &c : cases) {
        const std::string f = c.make ? dir.filePath("bad.xml").toStdString() : good;
        if (c.make)
            c.make(f);
        const double fileMb = std::filesystem::file_size(f) / 1048576.0;
        for (const char *way : {"streamed", "whole"}) {
            if (!std::strcmp(way, "whole") && !alsoWhole)
                continue;
            const OneRead r = readInChild(self, way, f);
            if (!anchorKb)
                anchorKb = r.peakKb;
            std::printf("RATIO %-42s %-8s %8.1f MB: peak %8.1f MB = %5.2fx the file, %5.2fx the "
                        "good journal's; error %d%s, %zu invoices\n",
                        c.name, way, fileMb, r.peakKb / 1024.0, r.peakKb / 1024.0 / fileMb,
                        double(r.peakKb) / double(anchorKb), r.error,
                        r.tooLarge ? ", refused as too large" : "", r.invoices);
            std::fflush(stdout);
        }
        if (c.make)
            std::filesystem::remove(f);
    }
    return 0;
}

}   // namespace

int main(int argc, char **argv) {
    if (argc == 4 && !std::strcmp(argv[1], "--read-one"))
        return readOne(argv[2], argv[3]);
    if (argc >= 2 && !std::strcmp(argv[1], "--nested"))
        return nestedRead(argv[0], argc >= 3 ? std::atoi(argv[2]) : 20000);
    if (argc >= 2 && !std::strcmp(argv[1], "--bad")) {
        double mb = 2048;
        bool alsoWhole = false;
        for (int i = 2; i < argc; ++i) {
            if (!std::strcmp(argv[i], "--whole"))
                alsoWhole = true;
            else
                mb = std::atof(argv[i]);
        }
        return badInputs(argv[0], mb, alsoWhole);
    }
    int count = 100000;
    std::string keep;
    bool old = true, python = true, bareParse = true;
    std::size_t nodes = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = argv[++i];
        else if (!std::strcmp(argv[i], "--no-old"))
            old = false;
        else if (!std::strcmp(argv[i], "--no-python"))
            python = false;
        else if (!std::strcmp(argv[i], "--load-only"))
            bareParse = python = old = false;
        else
            count = std::atoi(argv[i]);
    }
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    useProgramSettings();
    int messages = 0;
    setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
        if (++messages <= 3)
            std::fprintf(stderr, "message: %s\n", r.text.c_str());
        return MB_OK;
    });

    QTemporaryDir dir;
    const std::string file = keep.empty() ? dir.filePath("journal.xml").toStdString() : keep;
    const auto g0 = Clock::now();
    generate(file, count);
    std::ifstream sz(file, std::ios::binary | std::ios::ate);
    const double fileMb = double(sz.tellg()) / (1024.0 * 1024.0);
    std::printf("journal: %d invoices, %.1f MB, generated in %.2f s\n", count, fileMb,
                std::chrono::duration<double>(Clock::now() - g0).count());

    Phase bare = measure("bare pugixml parse (read included)", [&] {
        if (bareParse)
            nodes = readAndParse(file);
    });
    (void)nodes;

    // Qt's one-time costs (first box shown, fonts) belong to the window, not to a load.
    QTableWidget table;
    const MyKOLONA_LIST columns = summaryColumns();
    setupSummaryTable(&table, columns, 6.0, table.font());
    {
        ShownRows warm;
        POPUNI_TABELU({}, &table, warm, columns);
    }

    // The load as the window runs it: the streamed read, then grouping with the FISKALNI
    // writes and the table fill. It runs first, so its memory is not that freed by another.
    const std::string newDir = dir.filePath("streamed").toStdString();
    std::filesystem::create_directories(newDir);
    OTVORI_BAZE(newDir);
    const long baseKb = procStatusKb("VmRSS:");
    Loaded now;
    JournalRead streamed;
    Phase sread = measure("streamed read and reading loop",
                          [&] { streamed = readJournalFile(file, now.invoices, now.tin); });
    Phase sgroup = measure("grouping loop with FISKALNI writes", [&] { groupAndStore(now); });
    Phase sfill =
        measure("table fill", [&] { POPUNI_TABELU(now.rows, &table, now.shown, columns); });
    const long newPeakKb = std::max({sread.peakKb, sgroup.peakKb, sfill.peakKb});
    const long fiskalniRows = fiskalniCount();
    store::dbCloseAll();
    if (streamed.error) {
        std::printf("parse error %d\n", streamed.error);
        return 1;
    }
    std::printf("streamed load:\n");
    if (bareParse)
        print(bare, fileMb);
    for (const Phase &p : {sread, sgroup, sfill})
        print(p, fileMb);
    const double whole = sread.seconds + sgroup.seconds + sfill.seconds;
    std::printf("invoices %zu, grouped rows %zu, FISKALNI rows %ld, grand total %s, messages %d\n",
                now.invoices.size(), now.rows.size(), fiskalniRows, streamed.grand.text(2).c_str(),
                messages);
    std::printf("SCALING %d invoices, %.1f MB: load %.3f s, peak RSS %.1f MB (%.1f MB over the "
                "start)\n",
                count, fileMb, whole, newPeakKb / 1024.0, (newPeakKb - baseKb) / 1024.0);
    if (bareParse)
        std::printf("RATIO load / (bare read + parse): %.2fx (goal <= 1.5x); without the FISKALNI "
                    "writes %.2fx\n",
                    whole / bare.seconds, (sread.seconds + sfill.seconds) / bare.seconds);
    std::printf("RATIO peak memory of the load / file: %.1f MB over the start = %.2fx "
                "(goal <= 1x)\n",
                (newPeakKb - baseKb) / 1024.0, (newPeakKb - baseKb) / 1024.0 / fileMb);

    if (python) {
        const std::string cmd =
            "python3 '" VELDRA_BENCH_DIR "/journal_sum.py' '" + file + "' > /dev/null";
        const auto p0 = Clock::now();
        const int rc = std::system(cmd.c_str());
        const double py = std::chrono::duration<double>(Clock::now() - p0).count();
        std::printf("RATIO Python ElementTree sums %.3f s (exit %d) / load: %.2fx faster "
                    "(goal >= 8x)\n",
                    py, rc, py / whole);
    }

    if (old) {
        // The whole-document load it replaces, into tables of its own, for the figures and
        // the byte comparison of FISKALNI.
        const std::string oldDir = dir.filePath("whole").toStdString();
        std::filesystem::create_directories(oldDir);
        OTVORI_BAZE(oldDir);
        Loaded before;
        JournalDocument doc;
        int err = 0;
        Phase read = measure("read and parse", [&] { err = doc.parseFile(file); });
        Phase loop = measure("reading loop", [&] {
            before.grand = doc.readInvoices(before.invoices, before.tin);
            doc.clear();
        });
        Phase group = measure("grouping loop with FISKALNI writes", [&] { groupAndStore(before); });
        Phase fill = measure("table fill",
                             [&] { POPUNI_TABELU(before.rows, &table, before.shown, columns); });
        store::dbCloseAll();
        std::printf("whole-document load (before):\n");
        for (const Phase &p : {read, loop, group, fill})
            print(p, fileMb);
        const double was = read.seconds + loop.seconds + group.seconds + fill.seconds;
        std::printf("  whole load %.3f s = %.2fx the bare parse; streamed load is %.2fx of it\n",
                    was, was / bare.seconds, whole / was);
        const bool same = sameFiskalni(oldDir, newDir);
        std::printf("FISKALNI streamed vs whole-document load: %s\n",
                    same ? "byte-identical (header bookkeeping aside)" : "DIFFERENT");
        if (err || !same || before.grand != streamed.grand)
            return 1;
    }
    store::dbCloseAll();
    return 0;
}
