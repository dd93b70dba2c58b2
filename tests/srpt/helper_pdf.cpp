/*
 * Runs the poppler command-line tools on a PDF and parses what they write to standard output: the
 * text layout, the page count and size, word boxes from the bbox XHTML, and a page rendered to
 * PNG. Each call starts a fresh process with a 60-second limit. A tool that fails gives empty
 * output, which callers see as empty text, -1 pages, no words or a null image. Sandbox replaces
 * the program folder, the document opener and the message box answerer with recording versions
 * while it lives, and clears them when destroyed.
 */
#include "helper_pdf.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "base/letters.h"
#include "base/msgbox.h"
#include "desktop/shellopen.h"
#include "platform/apppath.h"

namespace pdftest {

namespace {

// Returns the tool's standard output and drops stderr; a tool that fails to start or runs past 60
// seconds gives an empty array.
QByteArray run(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return {};
    return p.readAllStandardOutput();
}

}   // namespace

// page 0 means the whole document, while a positive page sets both the first and the last page;
// the output file "-" sends the text to standard output.
QString layoutText(const QString &pdf, int page) {
    QStringList args{"-layout", "-enc", "UTF-8"};
    if (page > 0)
        args << "-f" << QString::number(page) << "-l" << QString::number(page);
    args << pdf << "-";
    return QString::fromUtf8(run("pdftotext", args));
}

int pageCount(const QString &pdf) {
    // The number on pdfinfo's "Pages:" line, or -1 when that line is absent, for instance when
    // pdfinfo gave no output.
    const QString info = QString::fromUtf8(run("pdfinfo", {pdf}));
    const auto m = QRegularExpression(R"(Pages:\s+(\d+))").match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString pageSize(const QString &pdf) {
    const QString info = QString::fromUtf8(run("pdfinfo", {pdf}));
    // Everything after "Page size:" up to the end of the line, for example starting with "842 x
    // 595"; empty when no such line is found.
    const auto m = QRegularExpression(R"(Page size:\s+([^\n]+))").match(info);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

std::vector<Word> words(const QString &pdf) {
    std::vector<Word> out;
    // pdftotext -bbox writes an XHTML document with one page element per page and one word element
    // per word, which carries its box as attributes.
    QXmlStreamReader xml(run("pdftotext", {"-bbox", "-enc", "UTF-8", pdf, "-"}));
    // Counts page elements as they start, so words get page numbers from 1; a word before any page
    // element would get 0.
    int page = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("page")) {
            ++page;
        } else if (xml.name() == QLatin1String("word")) {
            const auto a = xml.attributes();
            // The box is taken from the attributes before readElementText, which moves the reader
            // past the word's end tag.
            Word w{QString(),
                   a.value("xMin").toDouble(),
                   a.value("yMin").toDouble(),
                   a.value("xMax").toDouble(),
                   a.value("yMax").toDouble(),
                   page};
            w.text = xml.readElementText();
            out.push_back(w);
        }
    }
    return out;
}

QImage render(const QString &pdf, int page, int dpi) {
    // The PNG is loaded into the QImage before return; the temporary folder and its file are
    // removed when dir leaves scope.
    QTemporaryDir dir;
    const QString base = dir.path() + "/p";
    // Antialiasing is off for text and vectors, so each pixel is either ink or background;
    // -singlefile writes base + ".png" with no page number in the name.
    run("pdftoppm", {"-png", "-aa", "no", "-aaVector", "no", "-r", QString::number(dpi), "-f",
                     QString::number(page), "-l", QString::number(page), "-singlefile", pdf, base});
    return QImage(base + ".png");
}

bool dark(const QImage &img, int x, int y) {
    // Pixels outside the image count as not dark.
    if (!img.valid(x, y))
        return false;
    // A gray level below 200 of 255 counts as dark.
    return qGray(img.pixel(x, y)) < 200;
}

Sandbox::Sandbox() {
    veldra::G_ISUTF8(true);
    // TMP/ is made at once, because report tests write their PDFs into it.
    QDir().mkpath(tmp());
    veldra::platform::setProgramFolderOverride(root().toStdString());
    // Records each path instead of opening it and returns true, so the report code sees the
    // document as opened.
    veldra::platform::setDocumentOpener([this](const std::string &path) {
        opened.push_back(path);
        return true;
    });
    // Records the text and answers MB_OK without showing a box; both lambdas capture this, so the
    // Sandbox has to outlive every report it serves.
    veldra::setMessageBoxAnswerer([this](const veldra::MessageBoxRequest &r) {
        messages.push_back(r.text);
        return veldra::MB_OK;
    });
}

// Passes empty values to the three setters, so no later code calls into a destroyed Sandbox.
Sandbox::~Sandbox() {
    veldra::setMessageBoxAnswerer({});
    veldra::platform::setDocumentOpener({});
    veldra::platform::setProgramFolderOverride({});
}

// dir_ is constructed before the constructor body runs, so root() is already valid there.
QString Sandbox::root() const { return dir_.path() + "/"; }
QString Sandbox::tmp() const { return root() + "TMP/"; }

}   // namespace pdftest
