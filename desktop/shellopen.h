#pragma once
// Opening a document with the desktop's associated application, or starting a program with
// a parameter text. Results follow the Windows shell: above 32 is success, 2 a missing file,
// 31 no association (or the opener failed).
#include <functional>
#include <optional>
#include <string>

namespace veldra::platform {

constexpr int kShellOk = 42;
constexpr int kShellFileNotFound = 2;
constexpr int kShellNoAssociation = 31;

// verb, parameters and folder are optional (nullopt = null): a null verb or "open" opens
// the file; a program file is started with `parameters` split into arguments (no shell),
// in `folder` when given. Any other verb ("print", "edit", ...) has no association here.
int shellExecute(const std::optional<std::string> &verb, const std::string &file,
                 const std::optional<std::string> &parameters,
                 const std::optional<std::string> &folder);

// The document opener. By default the desktop's MIME database is asked first (xdg-mime query
// default for the file's type): when it names no application, no viewer takes the document,
// at once. Otherwise xdg-open, watched for two seconds: an exit with an error in that time
// means the application failed; still running or 0 means it took the document. Tests and
// test builds install a stand-in here so that no real viewer is ever launched; an empty
// function restores the default.
// Answers the opener held before.
using DocumentOpener = std::function<bool(const std::string &path)>;
DocumentOpener setDocumentOpener(DocumentOpener opener);

// How long the default opener watches xdg-open, in milliseconds (2000). A negative value
// watches it until it ends: for a test whose viewer answers at once, so that the answer is
// waited for however busy the machine is. Answers the value held before.
int setOpenerWatch(int ms);

}   // namespace veldra::platform
