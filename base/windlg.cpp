/*
 * Turns the program's open and save file requests into one platform dialog request and shapes the
 * answer. WINDLG_GETFILE and WINDLG_PUTFILE first join a filter list into a null-separated filter
 * text, then hand it to C_GETFILE or C_PUTFILE, which fill a platform::FileDialogRequest and run
 * it. The open path answers text for one file and a list for several. WINDLG_GETFILE turns either
 * into a list whenever multi-select is exactly true, so its callers see one shape.
 */
#include "base/windlg.h"

#include "desktop/filedialog.h"

namespace veldra {

namespace {
// The most paths C_GETFILE puts in its list; any further chosen paths are dropped.
constexpr std::size_t kMaxPaths = 63;

// Only a logical true counts; a number, a text or Nil leaves the option off.
bool exactlyTrue(const Value &v) { return v.isLogical() && v.logical(); }

// Paths built from a folder and a name can carry a doubled separator (a file in the root).
std::string singleSlashes(std::string p) {
    // Each pass removes one character of the first "//" pair, so "a///b" becomes "a//b", then
    // "a/b"; single slashes are left alone.
    for (std::size_t pos; (pos = p.find("//")) != std::string::npos;)
        p.erase(pos, 1);
    return p;
}
}   // namespace

std::string windlgFilterText(const FileFilterList &aFilter) {
    // An empty list gives an empty string, not a lone terminator.
    if (aFilter.empty())
        return {};
    std::string out;
    for (const auto &[desc, mask] : aFilter) {
        out += desc;
        out += '\0';
        out += mask;
        out += '\0';
    }
    // The last pair's '\0' and this one end the text with two nulls, e.g. {("Text", "*.txt")}
    // gives "Text\0*.txt\0\0".
    out += '\0';
    return out;
}

Value C_GETFILE(const std::string &cFilter, const Value &xTitle, const Value &xStartFolder,
                const Value &xMulti, const Value &xKeepFolder) {
    platform::FileDialogRequest req;
    req.filter = cFilter;
    req.title = textOrNull(xTitle);
    req.startFolder = textOrNull(xStartFolder);
    req.multiSelect = exactlyTrue(xMulti);
    req.keepFolder = exactlyTrue(xKeepFolder);
    req.mustExist = true;
    std::vector<std::string> paths = platform::runFileDialog(req);
    // A cancel gives empty text even when multi-select was asked for; WINDLG_GETFILE turns that
    // into an empty list.
    if (paths.empty())
        return Value(std::string());
    if (paths.size() == 1)
        return Value(paths.front());
    List list;
    for (std::size_t i = 0; i < paths.size() && i < kMaxPaths; ++i)
        list.emplace_back(paths[i]);
    return Value(std::move(list));
}

Value WINDLG_GETFILE(const FileFilterList &aFilter, const Value &xTitle, const Value &xStartFolder,
                     const Value &xMulti, const Value &xKeepFolder) {
    Value answer = C_GETFILE(windlgFilterText(aFilter), xTitle, xStartFolder, xMulti, xKeepFolder);
    // Without multi-select the answer of C_GETFILE passes through unchanged, text or list.
    if (!exactlyTrue(xMulti))
        return answer;
    List list;
    // Separators are cleaned only in list answers; a single chosen file arrives as text and is
    // kept as it came.
    if (answer.isList()) {
        for (const Value &v : answer.list())
            list.emplace_back(singleSlashes(v.text()));
    } else if (!answer.text().empty()) {
        list.emplace_back(answer.text());
    }
    return Value(std::move(list));
}

std::string C_PUTFILE(const std::string &cFilter, const Value &xTitle, const Value &xStartFolder,
                      const Value &xKeepFolder, const Value &xDefaultName) {
    platform::FileDialogRequest req;
    req.save = true;
    req.filter = cFilter;
    req.title = textOrNull(xTitle);
    req.startFolder = textOrNull(xStartFolder);
    req.keepFolder = exactlyTrue(xKeepFolder);
    // The name field holds 511 characters.
    if (xDefaultName.isText())
        req.defaultName = xDefaultName.text().substr(0, 511);
    std::vector<std::string> paths = platform::runFileDialog(req);
    // Only the first path is used, and "" stands for a cancel.
    return paths.empty() ? std::string() : paths.front();
}

std::string WINDLG_PUTFILE(const FileFilterList &aFilter, const Value &xTitle,
                           const Value &xStartFolder, const Value &xKeepFolder,
                           const Value &xDefaultName) {
    return C_PUTFILE(windlgFilterText(aFilter), xTitle, xStartFolder, xKeepFolder, xDefaultName);
}

}   // namespace veldra
