#pragma once
// A spreadsheet document of the office suite, filled cell by cell through the automation
// layer and stored as .ods with an Excel 97 copy:
//
//   MyOOCalc o; o.New(path);          // path: where the .ods goes (none: shown, not stored)
//   o.AddRow(); o.AddCell("Naziv"); o.AddCell(Value(12.5, 2), {}, Value("#,##0.00"));
//   o.OptimalWidth(); o.Release("xls");
#include <map>
#include <optional>
#include <string>

#include "core/value.h"
#include "platform/office/automation.h"

namespace veldra {

class MyOOCalc {
public:
    office::AutoObject oServiceManager;
    office::AutoObject oDesktop;
    office::AutoObject oDoc;                // Null when the document could not be made
    office::AutoObject oSheet;              // the first sheet
    std::optional<std::string> cPUT_FAJL;   // the target as a file URL; none: not stored
    std::string cPUT_FAJL_XLS;              // the Excel copy's path, once stored
    std::string cPUT_FAJL_ORIGINAL;         // the target path after clean-up
    int nRED = -1;                          // current row, 0-based
    int nKOL = -1;                          // current column, 0-based
    // The first failure of a call to the office since New ("" none). After a failure the
    // object makes no further calls but Release's clean-up.
    std::string cGRESKA;

    MyOOCalc() = default;
    MyOOCalc(const MyOOCalc &) = delete;
    MyOOCalc &operator=(const MyOOCalc &) = delete;
    ~MyOOCalc();   // an object never released is released (not stored)

    // Starts the office and makes the document (hidden when a path is given). "?", "*" and
    // colons of the file name become blanks. Shows "OpenOffice nije dostupan!" when the
    // office cannot be reached; oDoc then stays Null.
    MyOOCalc &New(const std::optional<std::string> &cPath = std::nullopt);
    void AddRow();
    // Sets the next cell of the row. Text: trailing blanks removed; number: with the number
    // format code when given; date: shown dd.mm.yyyy; logical: a boolean cell. Background
    // and font colour are colour numbers 0xRRGGBB, alignment the office's horizontal
    // justification (2 centre), line width a single-line border around the cell in 1/100 mm.
    void AddCell(const Value &xValue, const Value &nBack = {}, const Value &cFormat = {},
                 const Value &nAlign = {}, const Value &nFore = {}, const Value &nLine = {});
    void OptimalWidth();
    // Stores (cFormat "xls": the .ods and the Excel copy; otherwise the .ods only), closes
    // the document and, when it was stored, ends the office. Without a path the document
    // stays open for the user until this program ends.
    void Release(const std::string &cFormat = {});

    // True while no call failed.
    bool ok() const { return cGRESKA.empty(); }

private:
    std::map<std::string, int> formatKeys_;   // number format code -> key, per document
    bool released_ = false;
    bool check(const office::AutoValue &v, const char *what);
    office::AutoObject cellRange();
};

// The key of a number format code in the document, the code added when the document lacks
// it; 0 (the standard format) when it can be neither found nor added. Codes are read in
// the en-US notation ("," groups thousands, "." marks decimals), whatever the locale of the
// document or the desktop.
int FINDCREATENUMBERFORMAT(const std::string &cFormat, const office::AutoObject &oDoc,
                           const office::AutoObject &oServiceManager);
// The file URL of a path (an absolute path; a relative one is taken from the current folder).
std::string CONVERTTOURL(const std::string &cPath);
// Every occurrence of the character after its first becomes a blank.
std::string IZBACI_IZ_NAZIVA(const std::string &cText, char cChar);
// A com.sun.star.beans.PropertyValue {Name, Value}.
office::AutoValue MAKEPROPERTYVALUE(const office::AutoObject &oServiceManager,
                                    const std::string &cName, const office::AutoValue &xValue);

}   // namespace veldra
