#pragma once
// The table opener: opens a table under an alias from the declaration the caller holds in
// code (field list and index tags), creating a missing table, migrating a table whose stored
// structure differs into the declared one with its records, and building the declared tags
// when the index file is missing or the structure changed. Also the temporary tables of TMP.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/table.h"

namespace veldra {

// (index path without extension, key expression); the part after the last "/" or "\" of
// the index path is the tag name.
using IndexList = std::vector<std::pair<std::string, std::string>>;

// Opens the table at `path` (without extension) under `alias`. True when it is open with
// the first declared tag (if any) as controlling order; false with the table closed after
// the failure text was shown (MSG) or, in silent mode, stored in *errText.
// A table its last writer left cut short (its header counting records the file does not
// hold) is opened with the records it holds; the program that mended it says so once
// (shown, or added to *errText in silent mode), ending with `cutAdvice`, what the user does to
// bring back what was left out, and writes it to the error log.
bool OTVORI(const std::string &path, bool exclusive, const std::string &displayName,
            const std::string &alias, const IndexList &indexes, const store::Structure &fields,
            const std::function<bool()> &confirm = {}, bool silent = false,
            std::string *errText = nullptr, const std::string &cutAdvice = {});

// True when some declared field has a stored field of exactly the same name and another type.
bool PROVERI_TIPOVE(const store::Structure &declared, const store::Structure &stored);
// True when the table file can be opened with nobody else holding it; false when missing.
bool DBF_MOZE_EXCLUSIVE(const std::string &filePath);

// Creates and opens (exclusively, under `alias`) the first free TMP/TEMPnnn table; answers
// its base path. The previously selected work area is selected again.
std::string CREATE_TMP(const store::Structure &fields, const std::string &alias = "TMP");
// Closes the alias and, unless TEST.!!! exists or `keep`, deletes the table's files.
void CLOSE_TMP(const std::string &basePath, const std::string &alias = "TMP", bool keep = false);

// Copies the values of same-named fields from the current record of `from` to that of `to`
// (each an alias or a work-area number). Neither locks nor moves.
void IZ_U(const Value &from, const Value &to);

}   // namespace veldra
