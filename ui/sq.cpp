/*
 * Builds and runs a modal form from a list of field descriptors, each read and written through a
 * get/set callback such as getSetOf makes. Element 1 is the label, 2 the callback, 3 an option
 * whose meaning depends on the editor, 4 a width in characters, 5 a mask or start text, 6 a button
 * spec, 7 enabled, 8 same row, 9 an editing-finished callback. runSq picks an editor from the type
 * of the callback's current value, lays everything out in a grid and, on Ok, writes each editor's
 * content back through the same callback. FUNC_BUTTON, BTN_BLOCK and DLG_FUNC_KEY find the acting
 * field through the focused widget's object name.
 */
#include "ui/sq.h"

#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "base/globals.h"
#include "base/numbers.h"
#include "ui/libqt.h"

// The library's resources live in a static library, so they must be pulled in by name.
static void initUiResources() {
    // The lambda runs only on the first call, so the resources are registered once per process.
    static const bool done = [] {
        Q_INIT_RESOURCE(ui);
        return true;
    }();
    (void)done;
}

namespace veldra {

// ---------------------------------------------------------------------------------------
// Widget handles

namespace {
// Maps handle numbers to guarded pointers; a QPointer answers null once its widget is destroyed,
// and the destroyed connection removes the entry too.
std::map<long long, QPointer<QWidget>> &handleTable() {
    static std::map<long long, QPointer<QWidget>> table;
    return table;
}
long long nextHandle = 0;
}   // namespace

Value widgetHandle(QWidget *w) {
    if (!w)
        return {};
    auto &table = handleTable();
    // The handle is kept on the widget as a property, so asking again for the same widget answers
    // the same number rather than adding an entry.
    const QVariant known = w->property("veldraHandle");
    if (known.isValid())
        return Value(known.toLongLong());
    // Numbers start at 1 and are not reused, so an old handle cannot name a newer widget.
    const long long id = ++nextHandle;
    table[id] = w;
    w->setProperty("veldraHandle", id);
    QObject::connect(w, &QObject::destroyed, [id] { handleTable().erase(id); });
    return Value(id);
}

QWidget *widgetFromHandle(const Value &handle) {
    if (!handle.isNumber())
        return nullptr;
    const auto &table = handleTable();
    // The number is truncated to long long before lookup; an unknown number or a destroyed widget
    // gives null.
    const auto it = table.find((long long)handle.num());
    return it == table.end() ? nullptr : it->second.data();
}

Value getSetOf(Value &var) {
    // The callback holds var by reference, so var must outlive every use of it. With no arguments
    // it answers var's value; with arguments it stores the first and answers Nil.
    return Value(Callback([&var](List &args) -> Value {
        if (args.empty())
            return var;
        var = args[0];
        return {};
    }));
}

// ---------------------------------------------------------------------------------------
// The dialog

namespace {

enum class EditorKind { None, Number, Date, Text, MultiText, Logical, CheckList, Combo };

// Element n (1-based) of a descriptor; Nil when the list is shorter.
const Value &element(const List &field, size_t n) {
    static const Value nil;
    return n <= field.size() ? field[n - 1] : nil;
}

const List &asList(const Value &v) {
    static const List empty;
    return v.isList() ? v.list() : empty;
}

bool isTrue(const Value &v) { return v.isLogical() && v.logical(); }

QString qs(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string ss(const QString &s) { return s.toStdString(); }

// A list whose first element is itself a list becomes a check list, any other list (an empty one
// too) a combo; text becomes multi-line only when the option is true; Nil and other types get no
// editor.
EditorKind kindOf(const Value &value, const Value &option) {
    switch (value.type()) {
    case Value::Type::Number:
        return EditorKind::Number;
    case Value::Type::Date:
        return EditorKind::Date;
    case Value::Type::Text:
        return isTrue(option) ? EditorKind::MultiText : EditorKind::Text;
    case Value::Type::Logical:
        return EditorKind::Logical;
    case Value::Type::List:
        return !value.list().empty() && value.list().front().isList() ? EditorKind::CheckList
                                                                      : EditorKind::Combo;
    default:
        return EditorKind::None;
    }
}

// A check-list key in the item's whatsThis text: numbers in their plain form.
QString keyText(const Value &key) {
    if (key.isNumber())
        return qs(numberTextTrim(key.numberValue()));
    return qs(key.text());
}

// Read back as a number where the field's current value has a number key at that position.
Value keyBack(const QString &text, const List &current, int pos) {
    const std::string t = ss(text);
    // The size check covers a current value shorter than the list widget; a text key, or one past
    // the current list, reads back as text. Example: key 5 shown as "5" comes back as the number
    // 5.
    if (pos < int(current.size())) {
        const List &item = asList(current[pos]);
        if (!item.empty() && item[0].isNumber())
            return Value(readNumber(t));
    }
    return Value(t);
}

Qt::CheckState stateOf(const Value &s) {
    if (s.isNumber())
        return s.num() == -1 ? Qt::PartiallyChecked : s.num() == 1 ? Qt::Checked : Qt::Unchecked;
    return isTrue(s) ? Qt::Checked : Qt::Unchecked;
}

int stateNumber(Qt::CheckState s) {
    return s == Qt::PartiallyChecked ? -1 : s == Qt::Checked ? 1 : 0;
}

QDate toQDate(Date d) {
    // An empty Date becomes an invalid QDate, which makeEditor then leaves out of the date editor.
    if (d.empty())
        return {};
    int y, m, dd;
    d.toYmd(y, m, dd);
    return QDate(y, m, dd);
}

class SqDialog : public QDialog {
public:
    const List *keys = nullptr;
    const List *editors = nullptr;

protected:
    // Keys the caller's table handles are consumed; all others, Enter and Escape among them, keep
    // the dialog's usual behaviour.
    void keyPressEvent(QKeyEvent *e) override {
        if (keys && editors && DLG_FUNC_KEY(e, *keys, *editors)) {
            e->accept();
            return;
        }
        QDialog::keyPressEvent(e);
    }
};

struct FieldWidgets {
    EditorKind kind = EditorKind::None;
    QWidget *editor = nullptr;
    // Both flags are set by makeEditor and later tell editorValue how to read the widget back.
    bool threeState = false;
    bool editableCombo = false;
};

const char *const kLabels = "_SQ_oLABEL";
const char *const kEditors = "_SQ_oEDIT";
const char *const kButtons = "_SQ_oBUTTON";

// Field position named by the focused widget: the number after the first "_" of its name.
int focusedFieldPosition() {
    QWidget *w = QApplication::focusWidget();
    if (!w)
        return 0;
    const std::string name = ss(w->objectName());
    const size_t us = name.find('_');
    if (us == std::string::npos)
        return 0;
    const double n = readNumber(std::string_view(name).substr(us + 1)).v;
    // A name without an underscore, or whose number falls outside 1..1e6, gives 0, which callers
    // treat as no field. Example: a focused button named "BUTTON_3" gives position 3.
    return n >= 1 && n <= 1e6 ? int(n) : 0;
}

QWidget *makeEditor(EditorKind kind, const Value &value, const Value &option, QDialog *dlg,
                    FieldWidgets &fw) {
    switch (kind) {
    case EditorKind::Number: {
        auto *e = new QLineEdit(qs(numberTextTrim(value.numberValue())), dlg);
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return e;
    }
    case EditorKind::Date: {
        auto *e = new QDateTimeEdit(dlg);
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        const QDate d = toQDate(value.date());
        if (d.isValid())
            e->setDate(d);
        return e;
    }
    case EditorKind::Text:
        return new QLineEdit(qs(value.text()), dlg);
    case EditorKind::MultiText: {
        auto *e = new QPlainTextEdit(qs(value.text()), dlg);
        e->setTabChangesFocus(true);
        return e;
    }
    case EditorKind::Logical: {
        auto *e = new QCheckBox(dlg);
        e->setChecked(value.logical());
        return e;
    }
    case EditorKind::CheckList: {
        auto *e = new QListWidget(dlg);
        // Any logical option turns on three-state mode, false as well as true; then only items
        // with a third element get a tristate box, and the rest read back as state 0.
        fw.threeState = option.isLogical();
        for (const Value &entry : value.list()) {
            const List &item = asList(entry);
            auto *it = new QListWidgetItem(qs(VAR2STR(element(item, 2))), e);
            it->setWhatsThis(keyText(element(item, 1)));
            if (fw.threeState) {
                if (item.size() >= 3) {
                    it->setFlags(it->flags() | Qt::ItemIsUserTristate);
                    it->setCheckState(stateOf(item[2]));
                }
            } else {
                it->setCheckState(isTrue(element(item, 3)) ? Qt::Checked : Qt::Unchecked);
            }
        }
        return e;
    }
    case EditorKind::Combo: {
        auto *e = new QComboBox(dlg);
        for (const Value &entry : value.list()) {
            const QString t = qs(VAR2STR(entry));
            e->addItem(t, t);
        }
        if (isTrue(option)) {
            e->setEditable(true);
            fw.editableCombo = true;
        } else if (option.isNumber()) {
            // A number option selects the 1-based entry, so 2 shows the second.
            e->setCurrentIndex(int(option.num()) - 1);
        }
        return e;
    }
    case EditorKind::None:
        break;
    }
    return nullptr;
}

// Elements 4, 5, 7 and 9 where the editor honours them.
void applyOptions(const FieldWidgets &fw, const List &field, QDialog *dlg) {
    QWidget *e = fw.editor;
    const Value &width = element(field, 4);
    if (width.isNumber() && fw.kind != EditorKind::Date && fw.kind != EditorKind::Logical) {
        // The width counts characters: 10 with a font averaging 6 and a maximum of 12 gives 10 × 8
        // = 80 pixels; date and check-box editors keep their own width.
        const double px = width.num() * NPOINTSIZE(dlg);
        if (px > 0 && px < 1e6)
            e->setMinimumWidth(int(px));
    }
    const Value &mask = element(field, 5);
    // The cast relies on Number and Text editors both being QLineEdit, as makeEditor builds them.
    if (!mask.isNil() && (fw.kind == EditorKind::Number || fw.kind == EditorKind::Text))
        static_cast<QLineEdit *>(e)->setInputMask(qs(mask.text()));
    if (mask.isText() && fw.editableCombo)
        static_cast<QComboBox *>(e)->setEditText(qs(mask.text()));
    const Value &enabled = element(field, 7);
    if (enabled.isLogical())
        e->setEnabled(enabled.logical());
    const Value &finished = element(field, 9);
    if (finished.isCallback()) {
        // The callback is copied into the lambda, so it outlives the descriptor list; only date
        // and single-line text editors report editing finished.
        auto call = [finished] { finished.call(); };
        if (fw.kind == EditorKind::Date)
            QObject::connect(static_cast<QDateTimeEdit *>(e), &QAbstractSpinBox::editingFinished, e,
                             call);
        else if (fw.kind == EditorKind::Text)
            QObject::connect(static_cast<QLineEdit *>(e), &QLineEdit::editingFinished, e, call);
    }
}

// The editor's content as the value to store.
Value editorValue(const FieldWidgets &fw, const Value &current) {
    QWidget *e = fw.editor;
    switch (fw.kind) {
    case EditorKind::Number:
        return Value(INTELI_VAL(ss(static_cast<QLineEdit *>(e)->text())));
    case EditorKind::Date:
        return Value(DATE_FROM_QDATE(static_cast<QDateTimeEdit *>(e)->date()));
    case EditorKind::Text:
        return Value(ss(static_cast<QLineEdit *>(e)->text()));
    case EditorKind::MultiText:
        return Value(ss(static_cast<QPlainTextEdit *>(e)->toPlainText()));
    case EditorKind::Logical:
        return Value(static_cast<QCheckBox *>(e)->isChecked());
    case EditorKind::CheckList: {
        auto *lw = static_cast<QListWidget *>(e);
        const List &cur = asList(current);
        List out;
        // Three-state mode answers a {key, state} pair for every item, with -1, 0 or 1; two-state
        // mode answers only the keys of checked items, so an empty list means none checked.
        for (int i = 0; i < lw->count(); ++i) {
            const QListWidgetItem *it = lw->item(i);
            const Value key = keyBack(it->whatsThis(), cur, i);
            if (fw.threeState)
                out.push_back(Value(List{key, Value(stateNumber(it->checkState()))}));
            else if (it->checkState() == Qt::Checked)
                out.push_back(key);
        }
        return Value(std::move(out));
    }
    case EditorKind::Combo: {
        auto *cb = static_cast<QComboBox *>(e);
        if (fw.editableCombo)
            return Value(ss(cb->currentText()));
        // A fixed combo answers the 1-based index, so no current item gives 0; an editable one
        // answers the typed text.
        return Value(cb->currentIndex() + 1);
    }
    case EditorKind::None:
        break;
    }
    return {};
}

void setWindowIcon(QDialog &dlg, QWidget *iconWindow, const std::string *iconPath) {
    if (iconWindow)
        dlg.setWindowIcon(iconWindow->windowIcon());
    else if (iconPath && !iconPath->empty())
        dlg.setWindowIcon(QIcon(qs(*iconPath)));
}

bool runSq(const List &fields, QWidget *iconWindow, const std::string *iconPath,
           const std::optional<QFont> &font, const std::string &title, const List &keys) {
    initUiResources();
    // The dialog has no parent; it is deleted through the guard after exec.
    auto *dlg = new SqDialog;
    setWindowIcon(*dlg, iconWindow, iconPath);
    if (font)
        dlg->setFont(*font);
    dlg->setWindowTitle(qs(title));
    auto *grid = new QGridLayout(dlg);

    const size_t n = fields.size();
    std::vector<FieldWidgets> widgets(n);
    List labels(n), editors(n), buttons(n);
    // Only the first Number, Text or MultiText editor gets its content selected, so typing
    // replaces it at once.
    bool selected = false;
    int row = 0, col = 0;

    for (size_t i = 0; i < n; ++i) {
        const List &field = asList(fields[i]);
        const std::string pos = std::to_string(i + 1);
        FieldWidgets &fw = widgets[i];

        auto *label = new QLabel(qs(VAR2STR(element(field, 1))), dlg);
        labels[i] = widgetHandle(label);

        // A descriptor with fewer than two elements has Nil as its value and so no editor, only a
        // label.
        const Value value = field.size() >= 2 ? element(field, 2).call() : Value();
        const Value &option = element(field, 3);
        QPushButton *button = nullptr;
        fw.kind = kindOf(value, option);
        fw.editor = makeEditor(fw.kind, value, option, dlg, fw);
        if (!fw.editor)
            fw.kind = EditorKind::None;

        if (fw.editor) {
            if (!selected && fw.kind == EditorKind::Number) {
                static_cast<QLineEdit *>(fw.editor)->selectAll();
                selected = true;
            } else if (!selected && fw.kind == EditorKind::Text) {
                static_cast<QLineEdit *>(fw.editor)->selectAll();
                selected = true;
            } else if (!selected && fw.kind == EditorKind::MultiText) {
                static_cast<QPlainTextEdit *>(fw.editor)->selectAll();
                selected = true;
            }

            const bool clearButton = fw.kind == EditorKind::Date && isTrue(option);
            if (clearButton) {
                auto *edit = static_cast<QDateTimeEdit *>(fw.editor);
                edit->setSpecialValueText(QStringLiteral(" "));
                button = new QPushButton(dlg);
                button->setIcon(QIcon(QStringLiteral(":/res/clear_left.png")));
                // The click passes all editor handles to FUNC_BUTTON, which acts on whichever
                // field has focus; editors is held by reference and lives until runSq returns,
                // after the dialog is deleted.
                QObject::connect(button, &QPushButton::clicked, dlg,
                                 [&editors] { FUNC_BUTTON(editors); });
            } else if (element(field, 6).isList()) {
                // A list in element 6 gives a custom button: text from its element 1, icon path
                // from element 2, and its element 3 callback is reached through BTN_BLOCK.
                const List &spec = element(field, 6).list();
                button = new QPushButton(dlg);
                const std::string text = VAR2STR(element(spec, 1));
                const std::string icon = VAR2STR(element(spec, 2));
                if (!text.empty())
                    button->setText(qs(text));
                if (!icon.empty())
                    button->setIcon(QIcon(qs(icon)));
                QObject::connect(button, &QPushButton::clicked, dlg,
                                 [&editors, &fields] { BTN_BLOCK(editors, fields); });
            }
            if (button) {
                button->setObjectName(qs("BUTTON_" + pos));
                buttons[i] = widgetHandle(button);
            }
            applyOptions(fw, field, dlg);
            editors[i] = widgetHandle(fw.editor);
        }

        // Element 8 true keeps the field on the current row, right of the last widget; otherwise
        // it starts a new row at column 0. Example: fields A and B with only B marked put A's
        // label and editor in row 1, columns 0 and 1, and B's in columns 2 and 3.
        if (!isTrue(element(field, 8))) {
            ++row;
            col = 0;
        }
        grid->addWidget(label, row, col++);
        if (fw.editor) {
            // The field position comes first, which focusedFieldPosition reads, then the row and
            // the editor's own column, e.g. "EDIT_1_1_1" for A above.
            fw.editor->setObjectName(
                qs("EDIT_" + pos + "_" + std::to_string(row) + "_" + std::to_string(col)));
            grid->addWidget(fw.editor, row, col++);
        }
        if (button)
            grid->addWidget(button, row, col++);
    }

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dlg);
    auto *ok = new QPushButton(QStringLiteral("Ok"), dlg);
    ok->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    grid->addWidget(cancel, row + 1, 0);
    grid->addWidget(ok, row + 1, 1);

    // keyPressEvent reads these through pointers that stay valid only while this call runs.
    dlg->keys = &keys;
    dlg->editors = &editors;
    MGLOBAL(kLabels, Value(labels));
    MGLOBAL(kEditors, Value(editors));
    MGLOBAL(kButtons, Value(buttons));

    QPointer<SqDialog> guard(dlg);
    // The guard turns null if the dialog was destroyed during exec, and then nothing is written
    // back.
    const bool confirmed = dlg->exec() == QDialog::Accepted && guard;

    if (confirmed) {
        for (size_t i = 0; i < n; ++i) {
            const List &field = asList(fields[i]);
            if (field.size() < 2)
                continue;
            // The value is read again after the dialog, so a field that became Nil is skipped, and
            // check-list key types follow this current value.
            const Value current = element(field, 2).call();
            // A field that had no editor has nothing to give back, whatever it holds now.
            if (current.isNil() || widgets[i].kind == EditorKind::None)
                continue;
            element(field, 2).call({editorValue(widgets[i], current)});
        }
    }
    // Deleting through a null guard does nothing, so a dialog already destroyed is not deleted
    // twice.
    delete guard.data();
    MGLOBAL(kLabels, Value(""));
    MGLOBAL(kEditors, Value(""));
    MGLOBAL(kButtons, Value(""));
    return confirmed;
}

}   // namespace

bool SQ(const List &fields, QWidget *iconWindow, const std::optional<QFont> &font,
        const std::string &title, const List &keys) {
    return runSq(fields, iconWindow, nullptr, font, title, keys);
}

bool SQ(const List &fields, const std::string &iconPath, const std::optional<QFont> &font,
        const std::string &title, const List &keys) {
    return runSq(fields, nullptr, &iconPath, font, title, keys);
}

void FUNC_BUTTON(const List &editors) {
    const int pos = focusedFieldPosition();
    if (pos < 1 || pos > int(editors.size()))
        return;
    // Only a date editor at the focused position is changed; any other editor is left alone.
    if (auto *edit = qobject_cast<QDateTimeEdit *>(widgetFromHandle(editors[pos - 1])))
        edit->setDate(
            QDate::fromString(QStringLiteral("01/01/0001"), QStringLiteral("dd/MM/yyyy")));
}

void BTN_BLOCK(const List &editors, const List &fields) {
    const int pos = focusedFieldPosition();
    if (pos < 1 || pos > int(fields.size()))
        return;
    // The callback is element 3 of the field's element 6 list, called with all editor handles and
    // the field position.
    const Value &spec = element(asList(fields[pos - 1]), 6);
    const Value &callback = element(asList(spec), 3);
    if (callback.isCallback())
        callback.call({Value(editors), Value(pos)});
}

bool DLG_FUNC_KEY(QKeyEvent *event, const List &keys, const List &editors) {
    if (!event)
        return false;
    // The first pair with a matching key code decides; later pairs with the same code are never
    // tried, and only a logical true result counts as handled.
    for (const Value &pair : keys) {
        const List &kp = asList(pair);
        const Value &code = element(kp, 1);
        if (!code.isNumber() || (long long)code.num() != event->key())
            continue;
        QWidget *focus = QApplication::focusWidget();
        // With no focus widget the key is left to the dialog.
        if (!focus)
            return false;
        return isTrue(element(kp, 2).call({Value(ss(focus->objectName())), Value(editors)}));
    }
    return false;
}

}   // namespace veldra
