#pragma once
// The modal message boxes through which the system tells the user something or asks a
// yes/no question. Texts come in the letter mode's encoding (see letters.h).
#include <functional>
#include <string>

namespace veldra {

// Result codes of MSGYESNOCANCEL (the toolkit's standard button values).
constexpr int MB_YES = 16384;
constexpr int MB_NO = 65536;
constexpr int MB_CANCEL = 4194304;
constexpr int MB_OK = 1024;

void MSGSTOP(const std::string &cText);         // "Upozorenje", critical icon
bool MSG(const std::string &cText);             // as MSGSTOP; always false
void MSGINFO(const std::string &cText);         // "Obaveštenje", information icon
bool MSGYESNO(const std::string &cText);        // "Pitanje"; true only for Yes
int MSGYESNOCANCEL(const std::string &cText);   // "Pitanje"; MB_YES, MB_NO or MB_CANCEL

// Seam for tests and headless runs: while an answerer is installed no box is shown; the
// answerer gets what the box would show and returns the code of the button "pressed"
// (MB_OK, MB_YES, MB_NO, MB_CANCEL). Escape/close map as the box would: to MB_NO for
// MSGYESNO, MB_CANCEL for MSGYESNOCANCEL.
enum class MsgIcon { Critical, Information, Question };
struct MessageBoxRequest {
    std::string title;   // in the letter mode's encoding
    std::string text;
    MsgIcon icon = MsgIcon::Critical;
    int buttons = MB_OK;   // OR of the MB_ codes offered
};
using MessageBoxAnswerer = std::function<int(const MessageBoxRequest &)>;
// Installs the answerer (empty: show real boxes again) and returns the one held before.
MessageBoxAnswerer setMessageBoxAnswerer(MessageBoxAnswerer answerer);

}   // namespace veldra
