#pragma once
// Writes a column list and its rows as a PDF in the program's TMP folder (named after the
// title): the heading lines, then one framed table of the visible columns; then opens it.
#include <string>
#include <vector>

#include "core/value.h"
#include "ui/kolona.h"

namespace veldra {

// aRows: each row a list of values in the order of aCols (hidden columns included).
// aHeading: heading lines (texts) shown above the table. xUnused is not read.
// lKeepLetters keeps Serbian letters in the file name (else ASCII).
// lStopped: the rows are what was made before "Prekid" was pressed. A stopped report (so
// too one stopped here) ends with kStoppedLine and its file name with kStoppedName.
// Answers true when the file was written and handed to the viewer; false when it could not
// be written (the user has been told, with the path).
bool NIZ2PDF(const MyKOLONA_LIST &aCols, const std::vector<List> &aRows, const std::string &cTitle,
             const Value &xUnused = Value(true), const List &aHeading = {},
             bool lKeepLetters = false, bool lLandscape = false, bool lStopped = false);
// The same with the rows as one list value per row (a value that is not a list is an
// empty row).
bool NIZ2PDF(const MyKOLONA_LIST &aCols, const List &aRows, const std::string &cTitle,
             const Value &xUnused = Value(true), const List &aHeading = {},
             bool lKeepLetters = false, bool lLandscape = false, bool lStopped = false);

inline constexpr const char *kStoppedLine = "Izveštaj je prekinut (\"Prekid\") i nije potpun.";
inline constexpr const char *kStoppedName = " (prekinut, nepotpun)";

// The path NIZ2PDF writes for a title before a free name is chosen: program folder, "TMP/",
// the title made fit for a file name (at most 200 bytes, the stopped mark included), ".pdf".
std::string niz2pdfPath(const std::string &cTitle, bool lKeepLetters = false,
                        bool lStopped = false);

}   // namespace veldra
