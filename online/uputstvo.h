#pragma once
// The user manual: fetched from the update server when missing or changed, then opened.

#include <string>

namespace veldra {

class FtpClient;

// cDir: local folder without a trailing separator; cFile: file name here and on the server;
// cProduct: server folder. The main window calls UPUTSTVO(<program folder>TMP, "uputstvo.pdf", "veldra").
void UPUTSTVO(const std::string &cDir, const std::string &cFile, const std::string &cProduct);

// True when the local copy is missing or its size differs from the server's (client logged in).
bool RAZLICITA_VELICINA(FtpClient &oClient, const std::string &cFile, const std::string &cLocal,
                        const std::string &cProduct);

}   // namespace veldra
