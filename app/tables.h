#pragma once
// The main program's two tables in the data folder VELDBAZE: ZAPAMTI (remembered names of
// secure elements and companies) and FISKALNI (one row per stored invoice).
#include <cstddef>
#include <string>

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

// Remembers that `oldValue` of this kind is shown as `newValue`. Answers false when the row
// could not be locked or appended (the message has been shown).
bool STAVI_U_BAZU(const std::string &kind, const std::string &oldValue,
                  const std::string &newValue);

// Inserts or overwrites the FISKALNI row of the invoice at `pos` (1-based) with its eight
// sums, each rounded half away from zero to the cent. Answers false when nothing was stored
// (the message has been shown).
bool PUNI_FISKALNI(const InvoiceList &list, std::size_t pos, Date date, const std::string &time,
                   const VatSums &sums);

// What a load does with each grouped invoice: secure element names from ZAPAMTI, each
// invoice stored in FISKALNI.
GroupHooks journalTableHooks();

// Writes the FISKALNI row still held to disk and releases its lock (end of a load).
void COMMIT_FISKALNI();

}   // namespace veldra
