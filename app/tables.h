#pragma once
// The main program's two tables in the data folder VELDBAZE: ZAPAMTI (remembered names of
// secure elements and companies) and FISKALNI (one row per stored invoice).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/journal.h"
#include "core/value.h"

namespace veldra {

// Creates VELDBAZE under the data path and opens both tables shared.
void OTVORI_BAZE(std::string dataPath);

// Whether a file name in VELDBAZE is one of the program's own: a table's .dbf, .cdx or .fpt
// (the extension in any case, as the store finds it) or the copy a structure change stages
// beside it (".new"). Anything else there is the user's.
bool ownTableFile(const std::string &fileName);

// Replaces `value` by its remembered name of this kind ("BE" or "PIB") when there is one.
void UZMI_IZ_BAZE(const std::string &kind, std::string &value);

// A name as ZAPAMTI keeps it, so as every later load shows it: cut at a whole letter to the
// field's 30 bytes, trailing blanks dropped.
std::string rememberedName(const std::string &name);

// Names the secure elements of one journal: each code by its remembered name, else the code
// itself. A rename made before names were remembered against codes was remembered against the
// name then shown; that pair is followed once from the code's own, unless the name is empty or
// one of the journal's codes (then the pair is that code's own).
std::function<std::string(const std::string &)> secureElementNamer(const InvoiceList &invoices);

// Remembers a secure element's new name against the codes of the rows renamed (against the
// name shown when no row carried it: the total row's empty cell). Every other element keeps
// the name it showed, also one whose name came through a row this rename changes. `invoices`
// are the loaded journal's. Answers false when a row could not be written (the message has
// been shown).
bool rememberSecureElementName(const std::vector<std::string> &codes, const std::string &shownName,
                               const std::string &newName, const InvoiceList &invoices);

// Remembers that `oldValue` of this kind is shown as `newValue`. Answers false when the row
// could not be locked or appended (the message has been shown).
bool STAVI_U_BAZU(const std::string &kind, const std::string &oldValue,
                  const std::string &newValue);

// Inserts or overwrites the FISKALNI row of the invoice at `pos` (1-based) with its eight
// sums, each rounded half away from zero to the cent. Answers false when nothing was stored
// (the message has been shown).
bool PUNI_FISKALNI(const InvoiceList &list, std::size_t pos, Date date, const std::string &time,
                   const VatSums &sums);

// What a load does with each grouped invoice of `invoices`: secure element names from
// ZAPAMTI, each invoice stored in FISKALNI.
GroupHooks journalTableHooks(const InvoiceList &invoices);

// Writes the FISKALNI row still held to disk and releases its lock (end of a load).
void COMMIT_FISKALNI();

}   // namespace veldra
