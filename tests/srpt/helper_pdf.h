#pragma once
// Reading our PDFs back with an independent reader (poppler-utils), and the seams every
// report test sets up: a scratch program folder, a recorded document opener, answered
// message boxes.
#include <string>
#include <vector>

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pdftest {

// Text of the whole document (or of one page) as `pdftotext -layout` gives it.
QString layoutText(const QString &pdf, int page = 0);
// Number of pages and the page size line as `pdfinfo` reports them.
int pageCount(const QString &pdf);
QString pageSize(const QString &pdf);

struct Word {
    QString text;
    double xMin, yMin, xMax, yMax;   // points
    int page;                        // from 1
};
// Every word with its box, as `pdftotext -bbox` gives it.
std::vector<Word> words(const QString &pdf);

// The page rendered at dpi dots per inch (at the painter's resolution one pixel is one
// device unit).
QImage render(const QString &pdf, int page = 1, int dpi = 96);
// True when the pixel is clearly darker than white.
bool dark(const QImage &img, int x, int y);

// Seams: program folder -> a scratch folder (with TMP/ in it), opener recorded, message
// boxes answered with Ok and recorded. Undone on destruction.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    QString root() const;                // ends with "/"
    QString tmp() const;                 // root() + "TMP/"
    std::vector<std::string> opened;     // paths handed to the opener
    std::vector<std::string> messages;   // texts of the message boxes shown

private:
    QTemporaryDir dir_;
};

}   // namespace pdftest
