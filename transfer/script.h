#pragma once
// The console transfer program's script language: one command per line, words separated by
// blanks, double quotes grouping blanks into a word (anywhere inside it, as in
// -hostkey="ssh-ed25519 255 AAAA"), "" inside quotes for a literal quote, lines beginning with
// "#" and blank lines ignored, CR LF or LF line ends.
#include <string>
#include <vector>

namespace veldra::transfer {

struct Command {
    int line = 0;                     // 1-based line of the script
    std::vector<std::string> words;   // never empty
};

// Words of one line; `ok` false when a quote is left open.
std::vector<std::string> splitWords(const std::string &line, bool *ok = nullptr);

// Commands of a whole script. A line with an open quote is kept as a command whose first
// word is empty, so the runner reports it at its line instead of running half of it.
std::vector<Command> parseScript(const std::string &text);

// What an `open` command names: [sftp://]user[:password]@host[:port][/]; user and password
// may carry %XX escapes. `error` says why a text was refused.
struct SessionUrl {
    std::string user;
    std::string password;
    bool hasPassword = false;
    std::string host;
    int port = 22;
    std::string error;
};
bool parseSessionUrl(const std::string &text, SessionUrl &out);

// A host key fingerprint as given to -hostkey=: "[<key type> [<bits>]] <SHA-256 in base64>"
// ("SHA256:" before the digest and "=" padding are accepted). The type, when named, is the
// only one the server may present.
struct HostKeyPin {
    std::string keyType;   // empty: any type
    std::string sha256;    // base64 without padding
};
bool parseHostKeyPin(const std::string &text, HostKeyPin &out);

}   // namespace veldra::transfer
