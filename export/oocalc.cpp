/*
 * Implements MyOOCalc on top of the office automation layer. New starts the service manager, makes
 * a desktop and a new Calc document and keeps its first sheet; for a path it also keeps the
 * cleaned path and its file URL. AddRow and AddCell move the cursors nRED and nKOL and write
 * values and cell properties, OptimalWidth fits the columns, and Release stores, closes and drops
 * the references. Every office call goes through check, which keeps only the first failure in
 * cGRESKA; once ok() is false, later cells, widths and stores are skipped. AddRow must come before
 * a row's cells, since New leaves both cursors at -1.
 */
#include "export/oocalc.h"

#include <QDir>
#include <QFileInfo>

#include "base/msgbox.h"
#include "export/lxw_text.h"

namespace veldra {

using office::AutoObject;
using office::AutoValue;

namespace {

// The office's built-in boolean number format.
constexpr int kBooleanFormat = 99;

// Only spaces are removed, not tabs: "Naziv  " becomes "Naziv".
std::string rtrimBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// "?" and "*" become blanks in the file name, and so does every colon: a Linux path has no
// drive letter whose colon the clean-up would keep. The folder is left as it is.
std::string cleanFileName(const std::string &path) {
    // Only '/' separates folders, so everything after the last slash is treated as the name.
    std::size_t slash = path.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(start);
    for (char &c : name)
        if (c == '?' || c == '*')
            c = ' ';
    // Prepending a colon makes it the first occurrence, which IZBACI_IZ_NAZIVA spares, so every
    // real colon becomes a blank; substr(1) drops it again. "/tmp/a?b:c:d.ods" ends as "/tmp/a b c
    // d.ods".
    name = IZBACI_IZ_NAZIVA(":" + name, ':').substr(1);
    return path.substr(0, start) + name;
}

}   // namespace

// Text without the character comes back unchanged; "a:b:c" with ':' gives "a:b c".
std::string IZBACI_IZ_NAZIVA(const std::string &cText, char cChar) {
    std::string out = cText;
    std::size_t first = out.find(cChar);
    if (first == std::string::npos)
        return out;
    for (std::size_t i = first + 1; i < out.size(); ++i)
        if (out[i] == cChar)
            out[i] = ' ';
    return out;
}

std::string CONVERTTOURL(const std::string &cPath) {
    // A relative path is resolved against the current folder, and cleanPath removes "." and ".."
    // parts and doubled slashes before office::fileUrl builds the URL.
    QString abs = QDir::cleanPath(QFileInfo(QString::fromUtf8(cPath.c_str())).absoluteFilePath());
    std::string path = abs.toUtf8().toStdString();
    return office::fileUrl(path);
}

AutoValue MAKEPROPERTYVALUE(const AutoObject &oServiceManager, const std::string &cName,
                            const AutoValue &xValue) {
    // Any failing step returns that failed value instead of a half-filled struct, so the caller's
    // check records it.
    AutoValue pv = oServiceManager.call("Bridge_GetStruct", {"com.sun.star.beans.PropertyValue"});
    if (pv.failed())
        return pv;
    AutoValue r = pv.object().set("Name", cName);
    if (!r.failed())
        r = pv.object().set("Value", xValue);
    return r.failed() ? r : pv;
}

// An existing key is looked up first and the code is added only when it is missing; a non-number
// or -1 counts as not found, and any failure gives 0.
int FINDCREATENUMBERFORMAT(const std::string &cFormat, const AutoObject &oDoc,
                           const AutoObject &oServiceManager) {
    // Codes are written in the en-US notation; an empty locale would read them in the
    // document's own locale, where "#,##0.00" can mean another format.
    AutoValue locale = oServiceManager.call("Bridge_GetStruct", {"com.sun.star.lang.Locale"});
    if (locale.failed())
        return 0;
    locale.object().set("Language", "en");
    locale.object().set("Country", "US");
    AutoValue formats = oDoc.call("getNumberFormats");
    if (!formats.isObject())
        return 0;
    AutoValue key = formats.object().call("queryKey", {cFormat, locale, true});
    if (!key.failed() && key.value().isNumber() && key.value().num() != -1)
        return int(key.value().num());
    key = formats.object().call("addNew", {cFormat, locale});
    if (key.failed() || !key.value().isNumber() || key.value().num() == -1)
        return 0;
    return int(key.value().num());
}

MyOOCalc::~MyOOCalc() {
    if (!released_ && !oServiceManager.isNull()) {
        cPUT_FAJL.reset();
        oSheet = oDoc = oDesktop = oServiceManager = AutoObject();
    }
}

// On failure the text is "what: error", for example "getSheets: ...", and it is stored only when
// cGRESKA is still empty. Later failures are not recorded.
bool MyOOCalc::check(const AutoValue &v, const char *what) {
    if (!v.failed())
        return true;
    if (cGRESKA.empty())
        cGRESKA = std::string(what) + ": " + v.errorText();
    return false;
}

MyOOCalc &MyOOCalc::New(const std::optional<std::string> &cPath) {
    std::string reason;
    oServiceManager = office::createObject("com.sun.star.ServiceManager", &reason);
    if (oServiceManager.isNull()) {
        cGRESKA = reason;
        MSG("OpenOffice nije dostupan!");
        return *this;
    }
    AutoValue desktop = oServiceManager.call("createInstance", {"com.sun.star.frame.Desktop"});
    std::vector<AutoValue> props;
    // Hidden is requested only when a path is given. Without a path the window stays visible for
    // the user.
    if (cPath)
        props.push_back(MAKEPROPERTYVALUE(oServiceManager, "Hidden", true));
    if (check(desktop, "createInstance")) {
        oDesktop = desktop.object();
        AutoValue doc = oDesktop.call("loadComponentFromURL",
                                      {"private:factory/scalc", "_blank", 0, AutoValue(props)});
        // Each step runs only when the one before it succeeded; otherwise an error value takes its
        // place, and check records the first step that failed.
        AutoValue sheets = check(doc, "loadComponentFromURL") && doc.isObject()
                               ? doc.object().call("getSheets")
                               : AutoValue::error("no document");
        AutoValue sheet = check(sheets, "getSheets") ? sheets.object().call("getByIndex", {0})
                                                     : AutoValue::error("no sheets");
        if (check(sheet, "getByIndex") && sheet.isObject()) {
            oDoc = doc.object();
            oSheet = sheet.object();
        }
    }
    // Both cursors start at -1, so the first AddRow gives row 0 and the first AddCell gives column
    // 0.
    nRED = nKOL = -1;
    if (oDoc.isNull()) {
        // No document: the office is of no further use.
        oSheet = oDesktop = oServiceManager = AutoObject();
        return *this;
    }
    // The path is kept only when a document exists, so after a failure cPUT_FAJL stays empty and
    // nothing is stored.
    if (cPath) {
        cPUT_FAJL_ORIGINAL = cleanFileName(*cPath);
        cPUT_FAJL = CONVERTTOURL(cPUT_FAJL_ORIGINAL);
    }
    return *this;
}

void MyOOCalc::AddRow() {
    // Resetting the column makes the next AddCell write column 0 of the new row.
    ++nRED;
    nKOL = -1;
}

AutoObject MyOOCalc::cellRange() {
    // The range covers the single current cell. Colours, alignment and borders are set on it; a
    // failure gives a Null object.
    AutoValue range = oSheet.call("getCellRangeByPosition", {nKOL, nRED, nKOL, nRED});
    return check(range, "getCellRangeByPosition") ? range.object() : AutoObject();
}

void MyOOCalc::AddCell(const Value &xValue, const Value &nBack, const Value &cFormat,
                       const Value &nAlign, const Value &nFore, const Value &nLine) {
    // The column advances even when nothing can be written, so later cells of the row keep their
    // positions.
    ++nKOL;
    if (oSheet.isNull() || !ok())
        return;
    AutoValue cell = oSheet.call("getCellByPosition", {nKOL, nRED});
    if (!check(cell, "getCellByPosition"))
        return;
    const AutoObject &c = cell.object();
    // A code's key is looked up or added once per document and then cached. A result of 0 is
    // cached too, so a code that could not be added is not tried again.
    auto numberFormat = [&](const std::string &code) {
        auto found = formatKeys_.find(code);
        int key = found != formatKeys_.end()
                      ? found->second
                      : (formatKeys_[code] = FINDCREATENUMBERFORMAT(code, oDoc, oServiceManager));
        check(c.set("NumberFormat", key), "NumberFormat");
    };
    switch (xValue.type()) {
    case Value::Type::Text:
        check(c.call("setString", {rtrimBlanks(lxwRepairUtf8(xValue.text()))}), "setString");
        break;
    case Value::Type::Number:
        check(c.call("setValue", {xValue}), "setValue");
        if (cFormat.isText() && !cFormat.text().empty())
            numberFormat(cFormat.text());
        break;
    case Value::Type::Date:
        // The styling below still applies to the empty cell.
        if (xValue.date().empty())
            break;   // an empty date leaves the cell empty
        check(c.call("setValue", {xValue}), "setValue");
        numberFormat("DD.MM.YYYY");
        break;
    case Value::Type::Logical:
        // The office gets 1 or 0, shown through the boolean number format.
        check(c.call("setValue", {Value(xValue.logical() ? 1 : 0)}), "setValue");
        check(c.call("setPropertyValue", {"NumberFormat", kBooleanFormat}), "setPropertyValue");
        break;
    default:
        break;
    }
    // A border is drawn only for a positive numeric width. When no styling is asked for, the
    // function returns before the range is fetched.
    bool lined = nLine.isNumber() && nLine.num() > 0;
    if (!nBack.isNumber() && !nFore.isNumber() && !nAlign.isNumber() && !lined)
        return;
    AutoObject range = cellRange();
    if (range.isNull())
        return;
    // Colour numbers are 0xRRGGBB, the layout the office's colour properties read.
    if (nBack.isNumber())
        check(range.set("CellBackColor", nBack), "CellBackColor");
    if (nFore.isNumber())
        check(range.set("CharColor", nFore), "CharColor");
    if (nAlign.isNumber())
        check(range.set("HoriJustify", nAlign), "HoriJustify");
    if (lined) {
        AutoValue line =
            oServiceManager.call("Bridge_GetStruct", {"com.sun.star.table.BorderLine"});
        AutoValue border =
            oServiceManager.call("Bridge_GetStruct", {"com.sun.star.table.TableBorder"});
        if (!check(line, "BorderLine") || !check(border, "TableBorder"))
            return;
        // One line of the width. An inner line as wide as the outer one with no distance
        // between them is no line at all to the office: the cell would get no border.
        line.object().set("OuterLineWidth", nLine);
        line.object().set("InnerLineWidth", 0);
        line.object().set("Color", 0);
        // Horizontal and Vertical are the inner lines of the range; each side also needs its
        // Is...Valid flag.
        for (const char *side : {"Top", "Bottom", "Left", "Right", "Horizontal", "Vertical"}) {
            check(border.object().set(std::string(side) + "Line", line), "TableBorder");
            check(border.object().set("Is" + std::string(side) + "LineValid", true), "TableBorder");
        }
        check(range.set("TableBorder", border), "TableBorder");
    }
}

void MyOOCalc::OptimalWidth() {
    if (oSheet.isNull() || !ok())
        return;
    AutoValue columns = oSheet.call("getColumns");
    if (check(columns, "getColumns"))
        check(columns.object().call("setPropertyValue", {"OptimalWidth", true}), "OptimalWidth");
}

void MyOOCalc::Release(const std::string &cFormat) {
    // Set first, so the destructor does nothing more once Release has run.
    released_ = true;
    if (!oDoc.isNull()) {
        // Storing needs a path and no earlier failure. The Excel copy is made only when the .ods
        // was stored without error.
        if (cPUT_FAJL && ok()) {
            check(oDoc.call("storeToURL", {*cPUT_FAJL, AutoValue(std::vector<AutoValue>{})}),
                  "storeToURL");
            if (cFormat == "xls" && ok()) {
                QFileInfo target(QString::fromUtf8(cPUT_FAJL_ORIGINAL.c_str()));
                // The copy goes beside the .ods with only the last suffix replaced: "/tmp/a.b.ods"
                // gives "/tmp/a.b.xls".
                cPUT_FAJL_XLS = (target.path() + "/" + target.completeBaseName() + ".xls")
                                    .toUtf8()
                                    .toStdString();
                AutoValue filter = MAKEPROPERTYVALUE(oServiceManager, "FilterName", "MS Excel 97");
                check(oDoc.call("storeToURL", {CONVERTTOURL(cPUT_FAJL_XLS),
                                               AutoValue(std::vector<AutoValue>{filter})}),
                      "storeToURL");
            }
        }
        // A document stored to a path is closed even after a failure; one opened without a path
        // stays open.
        if (cPUT_FAJL)
            check(oDoc.call("close", {true}), "close");
    }
    oSheet = AutoObject();
    oDoc = AutoObject();
    // A stored document ends the office. Without a path the office is kept alive until the program
    // exits.
    if (cPUT_FAJL && !oDesktop.isNull())
        check(oDesktop.call("terminate"), "terminate");
    else if (!cPUT_FAJL && !oServiceManager.isNull())
        office::keepOfficeUntilExit(oServiceManager);   // the document is the user's now
    // The last references: the layer waits for the office to end (and ends it when not).
    oDesktop = AutoObject();
    oServiceManager = AutoObject();
}

}   // namespace veldra
