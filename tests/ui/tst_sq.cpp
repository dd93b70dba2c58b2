// ctest-label: locale
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "base/globals.h"
#include "modal_driver.h"
#include "ui/libqt.h"
#include "ui/sq.h"

using namespace veldra;
using testing::buttonNamed;
using testing::clickOk;
using testing::whenModal;

namespace {

// Looks up the first grid layout among the dialog's children and returns the widget's cell as a
// point, with x the column and y the row, so a test can write QPoint(column, row). If there is no
// grid or the widget is not in it, the point stays (-1, -1).
QPoint gridPos(QWidget *dlg, QWidget *w) {
    auto *grid = dlg->findChild<QGridLayout *>();
    int r = -1, c = -1, rs, cs;
    const int idx = grid ? grid->indexOf(w) : -1;
    if (idx >= 0)
        grid->getItemPosition(idx, &r, &c, &rs, &cs);
    return {c, r};   // x = column, y = row
}

// Wraps the given elements in a list value, which is how each row of the dialog is described to
// SQ. The tests pass them by position: label, get/set block, option, width, text or mask, button
// list, enabled flag, same-row flag and finish callback.
Value field(std::initializer_list<Value> elements) { return Value(List(elements)); }

}   // namespace

// Each slot arms a whenModal handler before calling SQ, because SQ blocks while its dialog runs.
// The handler inspects and drives the dialog, and SQ then returns whether it was confirmed and
// writes the values back through the get/set blocks.
class TestSq : public QObject {
    Q_OBJECT
private slots:
    void tinFieldLayoutAndResult_data();
    void tinFieldLayoutAndResult();
    void labelOnlyRowsAreSkipped();
    void sameRowPlacement();
    void checkLists_data();
    void checkLists();
    void checkListUserEdits();
    void comboBoxes();
    void numberTypedWithDecimalComma();
    void functionKeys();
    void publishedWidgetLists();
    void dateWithClearButton();
    void otherEditorsAndOptions();
    void extraButtonCallsBack();
};

// Five ways of leaving the dialog. Only the two that confirm (the Ok button and Enter) store the
// typed text.
void TestSq::tinFieldLayoutAndResult_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("stored");
    QTest::newRow("ok") << "ok" << true;
    QTest::newRow("enter") << "enter" << true;
    QTest::newRow("cancel") << "cancel" << false;
    QTest::newRow("escape") << "escape" << false;
    QTest::newRow("close") << "close" << false;
}

// For one row, the label sits in cell (0,1) and the editor in (1,1). The buttons take the row
// after the last field, with Cancel in column 0 and the default Ok in column 1.
void TestSq::tinFieldLayoutAndResult() {
    QFETCH(QString, how);
    QFETCH(bool, stored);
    Value name("Stara firma d.o.o.");
    bool checked = false;
    whenModal([&](QWidget *dlg) {
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Naziv firme"));
        auto *label = dlg->findChild<QLabel *>();
        QCOMPARE(label->text(), QStringLiteral("Naziv firme za PIB 101234567"));
        auto *edit = dlg->findChild<QLineEdit *>("EDIT_1_1_1");
        QVERIFY(edit);
        QCOMPARE(edit->text(), QStringLiteral("Stara firma d.o.o."));
        QCOMPARE(edit->selectedText(), edit->text());
        QCOMPARE(gridPos(dlg, label), QPoint(0, 1));
        QCOMPARE(gridPos(dlg, edit), QPoint(1, 1));
        QCOMPARE(gridPos(dlg, buttonNamed(dlg, "Cancel")), QPoint(0, 2));
        QCOMPARE(gridPos(dlg, buttonNamed(dlg, "Ok")), QPoint(1, 2));
        QVERIFY(buttonNamed(dlg, "Ok")->isDefault());
        if (how == "ok")
            testing::screenshot(dlg, "sq_naziv_firme");
        edit->setFocus();
        // Each character is sent as its own key event carrying the text and no key code, so
        // letters such as Đ reach the editor. The whole old text is selected at this point, so the
        // first key replaces it.
        for (const QChar ch : QStringLiteral("Nova firma Đurić"))
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        if (how == "ok")
            clickOk(dlg);
        else if (how == "enter")
            QTest::keyClick(edit, Qt::Key_Return);
        else if (how == "cancel")
            QTest::mouseClick(buttonNamed(dlg, "Cancel"), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(edit, Qt::Key_Escape);
        else
            dlg->close();
        // Set last on purpose: a failing QCOMPARE above returns only from this lambda, which
        // leaves checked false so that the check after SQ fails.
        checked = true;
    });
    // The arguments after the field list are an icon (none), a font (none) and the window title.
    const bool result = SQ({field({"Naziv firme za PIB 101234567", getSetOf(name)})}, nullptr,
                           std::nullopt, "Naziv firme");
    QVERIFY(checked);
    QCOMPARE(result, stored);
    QCOMPARE(name.text(), std::string(stored ? "Nova firma Đurić" : "Stara firma d.o.o."));
}

// Three rows: a label alone, a text field, and a field whose get/set callback yields nil. All
// three get labels, but only the text field gets an editor. Its name EDIT_2_2_1 reads as field 2,
// grid row 2, grid column 1, and the buttons land in row 4.
void TestSq::labelOnlyRowsAreSkipped() {
    Value text("abc");
    int nilCalls = 0;
    // The callback is called with no arguments to read and with one argument to store. The qFatal
    // proves the nil field is never written back.
    Value nilField(Callback([&nilCalls](List &args) -> Value {
        ++nilCalls;
        if (!args.empty())
            qFatal("a field without value must not be stored");
        return {};
    }));
    whenModal([&](QWidget *dlg) {
        QCOMPARE(dlg->findChildren<QLabel *>().size(), 3);
        QVERIFY(dlg->findChild<QLineEdit *>("EDIT_2_2_1"));
        QCOMPARE(dlg->findChildren<QLineEdit *>().size(), 1);
        QCOMPARE(gridPos(dlg, buttonNamed(dlg, "Ok")), QPoint(1, 4));
        clickOk(dlg);
    });
    QVERIFY(SQ({field({"Samo natpis"}), field({"Tekst", getSetOf(text)}),
                field({"Bez vrednosti", nilField})},
               nullptr, std::nullopt, "Natpisi"));
    QCOMPARE(nilCalls, 2);   // built, then read again on Ok and skipped
    // Stays "abc" because Ok stores the unedited text back.
    QCOMPARE(text.text(), std::string("abc"));
}

// B carries the same-row flag, so it joins A's row 1 in columns 2 and 3 (hence EDIT_2_1_3). C
// starts row 2, and the buttons move to row 3.
void TestSq::sameRowPlacement() {
    Value a("prvi"), b("drugi"), c("treci");
    whenModal([&](QWidget *dlg) {
        const auto labels = dlg->findChildren<QLabel *>();
        auto *e1 = dlg->findChild<QLineEdit *>("EDIT_1_1_1");
        auto *e2 = dlg->findChild<QLineEdit *>("EDIT_2_1_3");
        auto *e3 = dlg->findChild<QLineEdit *>("EDIT_3_2_1");
        QVERIFY(e1 && e2 && e3);
        QCOMPARE(gridPos(dlg, labels[0]), QPoint(0, 1));
        QCOMPARE(gridPos(dlg, e1), QPoint(1, 1));
        QCOMPARE(gridPos(dlg, labels[1]), QPoint(2, 1));
        QCOMPARE(gridPos(dlg, e2), QPoint(3, 1));
        QCOMPARE(gridPos(dlg, labels[2]), QPoint(0, 2));
        QCOMPARE(gridPos(dlg, buttonNamed(dlg, "Cancel")), QPoint(0, 3));
        // Only the first text editor has its text selected.
        QCOMPARE(e1->selectedText(), QStringLiteral("prvi"));
        QVERIFY(!e2->hasSelectedText());
        clickOk(dlg);
    });
    QVERIFY(SQ({field({"A", getSetOf(a)}), field({"B", getSetOf(b), {}, {}, {}, {}, {}, true}),
                field({"C", getSetOf(c)})},
               nullptr, std::nullopt, "Red"));

    // A first field marked same-row sits in row 0.
    whenModal([&](QWidget *dlg) {
        // With no earlier row to join, the first field takes row 0 and the buttons follow in row
        // 1. Closing the window makes SQ return false.
        QVERIFY(dlg->findChild<QLineEdit *>("EDIT_1_0_1"));
        QCOMPARE(gridPos(dlg, buttonNamed(dlg, "Ok")), QPoint(1, 1));
        dlg->close();
    });
    QVERIFY(!SQ({field({"A", getSetOf(a), {}, {}, {}, {}, {}, true})}, nullptr, std::nullopt, "0"));
}

// For three-state items, every entry comes back as {key, state}, and an item with no state comes
// back as 0. For plain items, only the keys of checked items come back.
void TestSq::checkLists_data() {
    QTest::addColumn<bool>("threeState");
    QTest::addColumn<QString>("expected");   // written with X2STR
    QTest::newRow("three-state untouched") << true << "{{1, 1}, {2, 0}, {3, 0}}";
    QTest::newRow("plain untouched") << false << "{1}";
}

// Renders a value as text for comparison. Lists become braces with ", " between elements, numbers
// go through QString::number (so 2.5 gives "2.5" and 1 gives "1"), and texts are quoted. Anything
// else shows as "?".
static QString show(const Value &v) {
    if (v.isList()) {
        QStringList parts;
        for (const Value &e : v.list())
            parts << show(e);
        return "{" + parts.join(", ") + "}";
    }
    if (v.isNumber())
        return QString::number(v.num());
    if (v.isText())
        return "\"" + QString::fromStdString(v.text()) + "\"";
    return "?";
}

// Items are {key, label, state}. The list widget shows the label, keeps the key as text in
// whatsThis and sets the check state from the third element. The result is checked against the
// X2STR-style string from the data row.
void TestSq::checkLists() {
    QFETCH(bool, threeState);
    QFETCH(QString, expected);
    Value items = threeState ? Value(List{List{1, "A", 1}, List{2, "B", 0}, List{3, "C"}})
                             : Value(List{List{1, "A", true}, List{2, "B"}});
    whenModal([&](QWidget *dlg) {
        auto *lw = dlg->findChild<QListWidget *>("EDIT_1_1_1");
        QVERIFY(lw);
        QCOMPARE(lw->item(0)->text(), QStringLiteral("A"));
        QCOMPARE(lw->item(0)->whatsThis(), QStringLiteral("1"));
        QCOMPARE(lw->item(0)->checkState(), Qt::Checked);
        QCOMPARE(lw->item(1)->checkState(), Qt::Unchecked);
        // The third three-state item has no state element, so no check-state data is set on it.
        if (threeState)
            QVERIFY(!lw->item(2)->data(Qt::CheckStateRole).isValid());
        clickOk(dlg);
    });
    QVERIFY(SQ({field({"Stavke", getSetOf(items), threeState ? Value(false) : Value()})}, nullptr,
               std::nullopt, "Lista"));
    QCOMPARE(show(items), expected);
}

void TestSq::checkListUserEdits() {
    // Text keys stay texts, number keys come back as numbers; partial state is -1.
    Value items(List{List{"x1", "Prva", 0}, List{7, "Druga", 1}, List{"z", "Treća", 1}});
    whenModal([&](QWidget *dlg) {
        auto *lw = dlg->findChild<QListWidget *>();
        // A partially checked item is stored as -1. Unchecking "z" stores 0 while it stays a {key,
        // state} pair.
        lw->item(0)->setCheckState(Qt::PartiallyChecked);
        lw->item(2)->setCheckState(Qt::Unchecked);
        clickOk(dlg);
    });
    QVERIFY(SQ({field({"Stavke", getSetOf(items), true})}, nullptr, std::nullopt, "Lista"));
    QCOMPARE(show(items), QStringLiteral("{{\"x1\", -1}, {7, 1}, {\"z\", 0}}"));

    // Plain items: the key 2.5 is a number given with one decimal, and its whatsThis shows "2.5".
    // The result lists the keys of checked items in item order: "a" and 2.5 checked here, plus 3,
    // which started checked.
    Value plain(List{List{"a", "A"}, List{Value(2.5, 1), "B"}, List{3, "C", true}});
    whenModal([&](QWidget *dlg) {
        auto *lw = dlg->findChild<QListWidget *>();
        QCOMPARE(lw->item(1)->whatsThis(), QStringLiteral("2.5"));
        lw->item(0)->setCheckState(Qt::Checked);
        lw->item(1)->setCheckState(Qt::Checked);
        clickOk(dlg);
    });
    QVERIFY(SQ({field({"Stavke", getSetOf(plain)})}, nullptr, std::nullopt, "Lista"));
    QCOMPARE(show(plain), QStringLiteral("{\"a\", 2.5, 3}"));
}

// A plain list with option 2 opens a non-editable combo box on the second entry, "b", with each
// entry's text as item data. On Ok the list variable is replaced by the position as a number, 2.
void TestSq::comboBoxes() {
    Value byPos(List{"a", "b", "c"});
    whenModal([&](QWidget *dlg) {
        auto *cb = dlg->findChild<QComboBox *>("EDIT_1_1_1");
        QCOMPARE(cb->currentText(), QStringLiteral("b"));
        QCOMPARE(cb->itemData(2).toString(), QStringLiteral("c"));
        QVERIFY(!cb->isEditable());
        clickOk(dlg);
    });
    QVERIFY(SQ({field({"Izbor", getSetOf(byPos), 2})}, nullptr, std::nullopt, "Combo"));
    QVERIFY(byPos.isNumber());
    QCOMPARE(byPos.num(), 2.0);

    // Option true makes the combo box editable, and element five ("x") is its starting text. The
    // typed text replaces the list variable as text.
    Value editable(List{"a", "b", "c"});
    whenModal([&](QWidget *dlg) {
        auto *cb = dlg->findChild<QComboBox *>("EDIT_1_1_1");
        QVERIFY(cb->isEditable());
        QCOMPARE(cb->currentText(), QStringLiteral("x"));
        cb->lineEdit()->selectAll();
        QTest::keyClicks(cb->lineEdit(), "novo");
        clickOk(dlg);
    });
    QVERIFY(
        SQ({field({"Izbor", getSetOf(editable), true, {}, "x"})}, nullptr, std::nullopt, "Combo"));
    QCOMPARE(editable.text(), std::string("novo"));

    // Nothing selected (position out of range) stores 0; the empty list is a combo box too.
    Value none(List{"a"}), empty(List{});
    whenModal([&](QWidget *dlg) {
        QCOMPARE(dlg->findChild<QComboBox *>("EDIT_1_1_1")->currentIndex(), -1);
        QVERIFY(dlg->findChild<QComboBox *>("EDIT_2_2_1"));
        clickOk(dlg);
    });
    QVERIFY(SQ({field({"A", getSetOf(none), 5}), field({"B", getSetOf(empty)})}, nullptr,
               std::nullopt, "Combo"));
    QCOMPARE(none.num(), 0.0);
    QCOMPARE(empty.num(), 0.0);
}

// A number with two decimals shows as "12.50", right-aligned and fully selected. Typing "1.234,50"
// over it is read with a dot grouping thousands and a comma as the decimal mark, giving 1234.5.
void TestSq::numberTypedWithDecimalComma() {
    Value amount(Number{12.5, 2});
    whenModal([&](QWidget *dlg) {
        auto *edit = dlg->findChild<QLineEdit *>("EDIT_1_1_1");
        QCOMPARE(edit->text(), QStringLiteral("12.50"));
        QCOMPARE(edit->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        QCOMPARE(edit->selectedText(), QStringLiteral("12.50"));
        edit->setFocus();
        QTest::keyClicks(edit, "1.234,50");
        clickOk(dlg);
    });
    QVERIFY(SQ({field({"Iznos", getSetOf(amount)})}, nullptr, std::nullopt, "Broj"));
    QVERIFY(amount.isNumber());
    QCOMPARE(amount.num(), 1234.5);
}

// The last argument pairs a key code with a callback. The callback gets the focused editor's name
// and the list of editor handles, and returning true consumes the key. onReturn returns false, so
// Enter falls through and confirms the dialog.
void TestSq::functionKeys() {
    Value a("tekst"), b("drugi");
    QStringList seen;
    List seenEditors;
    Value onF2(Callback([&](List &args) -> Value {
        seen << QString::fromStdString(args.at(0).text());
        seenEditors = args.at(1).list();
        return true;
    }));
    Value onReturn(Callback([&](List &) -> Value { return false; }));
    whenModal([&](QWidget *dlg) {
        auto *e2 = dlg->findChild<QLineEdit *>("EDIT_2_1_3");
        e2->setFocus();
        QTest::keyClick(e2, Qt::Key_F2);
        QVERIFY(dlg->isVisible());   // consumed, nothing else happened
        QCOMPARE(seen, QStringList{"EDIT_2_1_3"});
        QCOMPARE(seenEditors.size(), size_t(2));
        // Handle 1 is the second field's editor, the one that had focus.
        QCOMPARE(widgetFromHandle(seenEditors[1]), static_cast<QWidget *>(e2));
        QTest::keyClick(e2, Qt::Key_F2, Qt::ShiftModifier);   // modifiers do not matter
        QCOMPARE(seen.size(), 2);
        QTest::keyClick(e2, Qt::Key_Return);   // callback says false: Enter confirms
    });
    const bool ok =
        SQ({field({"A", getSetOf(a)}), field({"B", getSetOf(b), {}, {}, {}, {}, {}, true})},
           nullptr, std::nullopt, "Tasteri",
           List{List{int(Qt::Key_F2), onF2}, List{int(Qt::Key_Return), onReturn}});
    QVERIFY(ok);
}

// While the dialog is open, SQ publishes the labels, editors and buttons as lists, one entry per
// field, with nil where a field has none. The global starts as "staro" to show that SQ overwrites
// it. After SQ returns, all three are empty texts.
void TestSq::publishedWidgetLists() {
    Value text("t"), flag(true);
    MGLOBAL("_SQ_oEDIT", Value("staro"));
    whenModal([&](QWidget *dlg) {
        const Value labels = MGLOBAL("_SQ_oLABEL");
        const Value editors = MGLOBAL("_SQ_oEDIT");
        const Value buttons = MGLOBAL("_SQ_oBUTTON");
        QVERIFY(labels.isList() && editors.isList() && buttons.isList());
        QCOMPARE(editors.list().size(), size_t(3));
        QCOMPARE(widgetFromHandle(editors.list()[0]), dlg->findChild<QWidget *>("EDIT_1_1_1"));
        QVERIFY(editors.list()[1].isNil());   // label-only row
        QCOMPARE(widgetFromHandle(editors.list()[2]), dlg->findChild<QWidget *>("EDIT_3_3_1"));
        // The third field's button list creates BUTTON_3, which appears third in the published
        // button list.
        QCOMPARE(widgetFromHandle(buttons.list()[2]), dlg->findChild<QWidget *>("BUTTON_3"));
        QVERIFY(buttons.list()[0].isNil());
        QVERIFY(qobject_cast<QLabel *>(widgetFromHandle(labels.list()[1])));
        clickOk(dlg);
    });
    Value noop(Callback([](List &) -> Value { return {}; }));
    QVERIFY(SQ({field({"T", getSetOf(text)}), field({"Natpis"}),
                field({"L", getSetOf(flag), {}, {}, {}, List{"Dugme", "", noop}})},
               nullptr, std::nullopt, "Liste"));
    for (const char *name : {"_SQ_oLABEL", "_SQ_oEDIT", "_SQ_oBUTTON"}) {
        const Value after = MGLOBAL(name);
        QVERIFY(after.isText() && after.text().empty());
    }
}

// Option true on a date adds a clear button with an icon in column 2, named after its field. The
// field's own button list is then not shown. The plain date shows its "Y" button as BUTTON_2. The
// finish callback belongs to the second date field.
void TestSq::dateWithClearButton() {
    Value clearable(Date::fromYmd(2021, 3, 5));
    Value plainDate(Date::fromYmd(2022, 12, 31));
    int finished = 0;
    Value onFinished(Callback([&finished](List &) -> Value {
        ++finished;
        return {};
    }));
    whenModal([&](QWidget *dlg) {
        auto *d1 = dlg->findChild<QDateTimeEdit *>("EDIT_1_1_1");
        auto *d2 = dlg->findChild<QDateTimeEdit *>("EDIT_2_2_1");
        QVERIFY(d1 && d2);
        QCOMPARE(d1->date(), QDate(2021, 3, 5));
        QCOMPARE(d1->displayFormat(), QStringLiteral("dd.MM.yyyy"));
        QVERIFY(d1->calendarPopup());
        auto *clear = dlg->findChild<QPushButton *>("BUTTON_1");
        QVERIFY(clear);
        QVERIFY(!clear->icon().isNull());
        QCOMPARE(gridPos(dlg, clear), QPoint(2, 1));
        // Element 6 is ignored next to a clear button; the plain date honours it.
        QVERIFY(!buttonNamed(dlg, "X"));
        QVERIFY(dlg->findChild<QPushButton *>("BUTTON_2"));
        testing::screenshot(dlg, "sq_datumi");
        // Clearing sets the date to the editor's minimum and shows a single space. Moving focus
        // into and out of d2 calls the finish callback once.
        QTest::mouseClick(clear, Qt::LeftButton);
        testing::screenshot(dlg, "sq_datumi_obrisan");
        QCOMPARE(d1->date(), d1->minimumDate());
        QCOMPARE(d1->text(), QStringLiteral(" "));
        d2->setFocus();
        clear->setFocus();   // leaving the editor finishes the edit
        QCOMPARE(finished, 1);
        clickOk(dlg);
    });
    Value noop(Callback([](List &) -> Value { return {}; }));
    QVERIFY(SQ(
        {field({"Od", getSetOf(clearable), true, {}, {}, List{"X", "", noop}}),
         field(
             {"Do", getSetOf(plainDate), false, {}, {}, List{"Y", "", noop}, {}, {}, onFinished})},
        nullptr, std::nullopt, "Datumi"));
    int y, m, d;
    clearable.date().toYmd(y, m, d);
    QCOMPARE(QDate(y, m, d), QDate(1752, 9, 14));   // the toolkit's minimum, as documented
    plainDate.date().toYmd(y, m, d);
    QCOMPARE(QDate(y, m, d), QDate(2022, 12, 31));
}

// The font argument sets the dialog to 15 points. A logical value gets a checkbox without text.
// Option true with width 20 gets a multi-line editor at least 20 times NPOINTSIZE wide. Element
// seven false disables the editor, and element five is used as the input mask.
void TestSq::otherEditorsAndOptions() {
    Value flag(false), memo("red 1"), locked("ne menja se"), masked("AB");
    QFont font(QApplication::font().family(), 15);
    whenModal([&](QWidget *dlg) {
        QCOMPARE(dlg->font().pointSize(), 15);
        auto *cb = dlg->findChild<QCheckBox *>("EDIT_1_1_1");
        QVERIFY(cb && cb->text().isEmpty() && !cb->isChecked());
        cb->setFocus();
        QTest::keyClick(cb, Qt::Key_Space);
        auto *memoEdit = dlg->findChild<QPlainTextEdit *>("EDIT_2_2_1");
        QVERIFY(memoEdit->tabChangesFocus());
        QCOMPARE(memoEdit->textCursor().selectedText(), QStringLiteral("red 1"));
        QCOMPARE(memoEdit->minimumWidth(), int(20 * NPOINTSIZE(dlg)));
        memoEdit->setFocus();
        QTest::keyClicks(memoEdit, "prvi");
        // Inside the multi-line editor, Return starts a new line instead of confirming, so the
        // stored text is "prvi\ndrugi". The typing replaced the selected "red 1".
        QTest::keyClick(memoEdit, Qt::Key_Return);
        QTest::keyClicks(memoEdit, "drugi");
        auto *lockedEdit = dlg->findChild<QLineEdit *>("EDIT_3_3_1");
        QVERIFY(!lockedEdit->isEnabled());
        QVERIFY(!lockedEdit->hasSelectedText());   // only the first text editor is selected
        auto *maskedEdit = dlg->findChild<QLineEdit *>("EDIT_4_4_1");
        QCOMPARE(maskedEdit->inputMask(), QStringLiteral(">AA"));
        testing::screenshot(dlg, "sq_razno");
        clickOk(dlg);
    });
    QVERIFY(SQ({field({"Štampa", getSetOf(flag)}), field({"Napomena", getSetOf(memo), true, 20}),
                field({"Zaključano", getSetOf(locked), {}, {}, {}, {}, false}),
                field({"Oznaka", getSetOf(masked), {}, {}, ">AA"})},
               std::string(":/res/clear_left.png"), font, "Razno"));
    QVERIFY(flag.logical());
    QCOMPARE(memo.text(), std::string("prvi\ndrugi"));
    QCOMPARE(locked.text(), std::string("ne menja se"));   // disabled editors are stored too
    QCOMPARE(masked.text(), std::string("AB"));
}

// A row's button list {"...", "", callback} adds a button in column 2 of that row. Clicking it
// passes the editor handles and the field's position, 2, to the callback. A text the callback puts
// into an editor is stored on Ok like typed text.
void TestSq::extraButtonCallsBack() {
    Value text("x");
    int position = 0;
    size_t editorCount = 0;
    Value onClick(Callback([&](List &args) -> Value {
        editorCount = args.at(0).list().size();
        position = int(args.at(1).num());
        // The callback reaches the editors through the handles and changes one.
        if (auto *e = qobject_cast<QLineEdit *>(widgetFromHandle(args.at(0).list()[1])))
            e->setText("iz dugmeta");
        return {};
    }));
    whenModal([&](QWidget *dlg) {
        auto *btn = dlg->findChild<QPushButton *>("BUTTON_2");
        QCOMPARE(btn->text(), QStringLiteral("..."));
        QCOMPARE(gridPos(dlg, btn), QPoint(2, 2));
        QTest::mouseClick(btn, Qt::LeftButton);
        QCOMPARE(position, 2);
        QCOMPARE(editorCount, size_t(2));
        clickOk(dlg);
    });
    QVERIFY(SQ(
        {field({"Natpis"}), field({"Put", getSetOf(text), {}, {}, {}, List{"...", "", onClick}})},
        nullptr, std::nullopt, "Dugme"));
    QCOMPARE(text.text(), std::string("iz dugmeta"));
}

// QTEST_MAIN builds the application object and runs every private slot of TestSq, including the
// data-driven rows.
QTEST_MAIN(TestSq)
#include "tst_sq.moc"
