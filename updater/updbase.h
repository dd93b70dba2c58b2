#pragma once
// The updater's build of the base library: the functions whose updater form differs from the
// main program's. Everything else the updater links is the main program's own build.
#include <string>
#include <vector>

#include "core/value.h"

class QListWidget;
class QObject;
class QProgressBar;

namespace veldra::upd {

// No extra replacement pairs; the en dash (96) and the euro sign (80) stay single bytes.
std::string CP1250TOUTF8(const std::string &cText);
// Always Windows-1250 letters; ǉ ǌ Ǉ Ǌ stay; џ Џ only with lCyr. Unchanged outside the
// UTF-8 letter mode (the updater never leaves Windows-1250).
std::string UTF8TOCP1250(const std::string &cText, bool lCyr = true);
// The free-name search without the BEZSPACE.!!! step: blanks and letters are kept.
std::string SLOBODAN_FN(const std::string &cFile, const std::string &cExt2 = {});
// Currency word "EUR" with lForeign; currency and cents always written.
std::string SLOVIMA(Number nAmount, bool lForeign = false);
// Copy in 4,096-byte blocks; the box names neither file. A failing read fails the copy.
bool COPYFILE(const std::string &cFrom, const std::string &cTo, QProgressBar *oBar = nullptr,
              bool lQuiet = false);
// A text always in double quotes.
std::string X2STR(const Value &xValue);
// "GREŠKA KOD PISANJA FAJLA <file>" without an error code.
bool WRITE_MEMO(const std::string &cFile, const std::string &cText);
// Always read with writing denied to others.
std::string READ_MEMO(const std::string &cFile, long long nLimit = 10240);
// "." without "," is always a plain decimal point.
Number INTELI_VAL(std::string_view cText);
// 1 January of today's year, read through the epoch.
Date BOY();
// No progress callback.
std::vector<std::string> GET_MEMO(const std::string &cText, long long *pnLines = nullptr,
                                  const std::string &cEol = "\r\n");
// The caller must pass an object.
bool IMA_WHATSTHIS(const QObject *oItem, const QListWidget *oList, bool lAnyRow = false);
// No table opener in this build: opens and creates nothing.
template <typename... Args>
bool OTVORI(Args &&...) {
    return true;
}

}   // namespace veldra::upd
