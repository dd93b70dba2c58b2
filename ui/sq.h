#pragma once
// The data-entry dialog: a modal grid of labelled editors built from field descriptors; on Ok
// every value goes back through its field's get/set callback, on Cancel nothing does.
//
// Field descriptor (a List of 1 to 9 elements, missing ones count as not given):
//   1 label text
//   2 get/set callback: called with no argument it answers the value, with one it stores it
//     (a one-element descriptor or an absent value makes a label-only row)
//   3 option: date -> clear button; text -> multi-line; check list -> any logical makes it
//     three-state; combo box -> true editable, a number selects that entry (1-based)
//   4 minimum width in characters
//   5 input mask (number, single-line text) or the edit text of an editable combo box
//   6 extra button {text, icon path, callback(editors, position)}
//   7 enabled
//   8 same row as the previous field
//   9 editing-finished callback (no arguments)
// The editor follows the type of the value: number, date, text, logical, list whose first
// element is a list (check list of {key, text[, state]}), any other list (combo box of texts).
//
// Widgets travel inside Values as handles (see widgetHandle): the editor list handed to the
// callbacks and the lists published under "_SQ_oLABEL", "_SQ_oEDIT" and "_SQ_oBUTTON"
// (MGLOBAL) while the dialog runs hold one handle per field, Nil where a field has no widget.
#include <optional>
#include <string>

#include <QFont>

#include "core/value.h"

class QWidget;
class QKeyEvent;

namespace veldra {

// icon: a window whose icon the dialog takes (may be nullptr), or the path of an icon file or
// resource. keys: pairs {Qt key code, callback(focused widget's object name, editors)}; a true
// answer consumes the key press. Answers true when the user confirmed and the values were stored.
bool SQ(const List &fields, QWidget *iconWindow = nullptr,
        const std::optional<QFont> &font = std::nullopt, const std::string &title = {},
        const List &keys = {});
bool SQ(const List &fields, const std::string &iconPath,
        const std::optional<QFont> &font = std::nullopt, const std::string &title = {},
        const List &keys = {});

// Clear-button handler: the focused widget names the field; its date editor is cleared.
void FUNC_BUTTON(const List &editors);
// Extra-button handler: calls the focused button's field callback with (editors, position).
void BTN_BLOCK(const List &editors, const List &fields);
// Function-key handler: true consumes the key press.
bool DLG_FUNC_KEY(QKeyEvent *event, const List &keys, const List &editors);

// A widget as a Value: a whole-number handle that stays safe after the widget is gone.
Value widgetHandle(QWidget *w);
// The widget behind a handle; nullptr for a widget that no longer exists or a non-handle.
QWidget *widgetFromHandle(const Value &handle);

// A get/set callback bound to a variable, for element 2 of a descriptor. The variable must
// outlive the dialog.
Value getSetOf(Value &var);

}   // namespace veldra
