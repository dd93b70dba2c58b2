#pragma once
// The open and save dialogs (QFileDialog, Qt's own widget dialog so that it behaves the same
// on every desktop and can be driven headless).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veldra::platform {

struct FileDialogRequest {
    bool save = false;
    // Filter text as the Windows dialogs take it: description, zero byte, masks (";"
    // separated), zero byte, ... and one more zero byte. Empty: no filter.
    std::string filter;
    std::optional<std::string> title;
    std::optional<std::string> startFolder;
    std::string defaultName;    // save: the file name proposed
    bool multiSelect = false;   // open: several files
    bool mustExist = true;      // open: only existing files can be chosen
    bool keepFolder = false;    // false: the process's current folder follows the answer
};

// Empty on cancel; otherwise the chosen paths in the dialog's order.
std::vector<std::string> runFileDialog(const FileDialogRequest &request);

// Tests answer the dialog here instead of showing it; an empty function restores the dialog.
// Answers the stand-in held before.
using FileDialogStandIn = std::function<std::vector<std::string>(const FileDialogRequest &)>;
FileDialogStandIn setFileDialogStandIn(FileDialogStandIn standIn);

// The object name the dialog carries, so a test can find it among the top-level widgets.
constexpr const char *kFileDialogObjectName = "veldraFileDialog";

}   // namespace veldra::platform
