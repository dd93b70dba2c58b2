#pragma once
// The open and save file dialogs.
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace veldra {

// (description, masks separated by ";") in the order of the dialog's type box.
using FileFilterList = std::vector<std::pair<std::string, std::string>>;

// description \0 mask \0 ... \0; empty for an empty list.
std::string windlgFilterText(const FileFilterList &aFilter);

// Without multi-select (xMulti not exactly true): the chosen path as text, "" on cancel.
// With multi-select: a list of at most 63 paths, an empty list on cancel.
// xStartFolder: text or Nil; xKeepFolder exactly true leaves the current folder alone.
Value WINDLG_GETFILE(const FileFilterList &aFilter, const Value &xTitle,
                     const Value &xStartFolder = {}, const Value &xMulti = {},
                     const Value &xKeepFolder = {});
// The path the user confirmed (no overwrite prompt), "" on cancel.
std::string WINDLG_PUTFILE(const FileFilterList &aFilter, const Value &xTitle,
                           const Value &xStartFolder = {}, const Value &xKeepFolder = {},
                           const Value &xDefaultName = {});

// The same on a ready filter text. C_GETFILE answers a text for one file and a list for
// several.
Value C_GETFILE(const std::string &cFilter, const Value &xTitle, const Value &xStartFolder,
                const Value &xMulti, const Value &xKeepFolder);
std::string C_PUTFILE(const std::string &cFilter, const Value &xTitle, const Value &xStartFolder,
                      const Value &xKeepFolder, const Value &xDefaultName);

}   // namespace veldra
