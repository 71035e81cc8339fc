/*
 * Checks the platform's modal dialogs, from the conversion of dialog units to texts, callbacks,
 * focus, layout and the ways a dialog ends. The fixture registers a template, loads a dialog from
 * it and attaches a logging callback to some of its controls. A test hands run() a script that
 * plays the user while the modal loop is running, then compares the logged events and the returned
 * number. Widgets are reached through the window that run() stores, so edit() and button() belong
 * inside a script, while the platform's text calls also work before the dialog is shown.
 */
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/dialog_units.h"
#include "platform/dialog_window.h"
#include "platform/font_options.h"
#include "platform/headless_platform.h"

namespace veldan {
namespace {

// A horizontal unit is a quarter of the average character width and a vertical one an eighth of
// the height. With 8 and 16 both are 2 pixels, so (4, 8, 10, 12) becomes (8, 16, 20, 24).
TEST(DialogUnits, ConvertEdgesFromTheFontMetrics) {
    const DialogUnits units{8.0, 16};
    const PixelRect r = units.toPixels(4, 8, 10, 12);
    EXPECT_EQ(r.x, 8);
    EXPECT_EQ(r.y, 16);
    EXPECT_EQ(r.width, 20);
    EXPECT_EQ(r.height, 24);

    // With a width that does not divide evenly, controls whose edges meet in
    // dialog units still meet in pixels.
    const DialogUnits odd{6.5, 13};
    const PixelRect left = odd.toPixels(7, 3, 13, 5);
    // Both controls share the edge at 20 units, which is 32.5 pixels. Widths have to come from
    // converted edges: 13 units rounded alone are 21 pixels, which from 11 end at 32, while the
    // neighbour would start at 33 if halves round up.
    const PixelRect right = odd.toPixels(20, 3, 9, 5);
    EXPECT_EQ(left.x + left.width, right.x);
    EXPECT_EQ(odd.toPixelsX(7), 11);  // 11.375
    EXPECT_EQ(odd.toPixelsY(3), 5);   // 4.875
}

constexpr int templateNumber = 7;
constexpr int capitalsId = 10;
constexpr int plainId = 11;
constexpr int labelId = 20;
constexpr int actionId = 3;   // a button with a callback
constexpr int closingId = 4;  // a button without one

DialogTemplate fixtureTemplate() {
    DialogTemplate t;
    t.caption = "Fixture";
    // A face that is not installed, so that the layout test can see the fallback face being used.
    t.fontFace = "No Such Face";
    t.fontPoints = 12;
    t.width = 200;
    t.height = 100;
    auto control = [](int id, ControlKind kind, const char* text, int x, bool tabStop) {
        DialogControl c{id, kind, text, x, 10, 30, 12};
        c.tabStop = tabStop;
        return c;
    };
    DialogControl capitals = control(capitalsId, ControlKind::entryField, "", 10, true);
    capitals.capitals = true;
    DialogControl ok = control(1, ControlKind::pushButton, "OK", 150, true);
    ok.defaultButton = true;
    // The order of this list is the tab order, and it differs from the order of the x positions,
    // so a tab order taken from the layout would be noticed. The label and the Close button are no
    // tab stops.
    t.controls = {control(plainId, ControlKind::entryField, "start", 50, true),
                  capitals,
                  control(labelId, ControlKind::label, "label", 90, false),
                  ok,
                  control(2, ControlKind::pushButton, "Cancel", 10, true),
                  control(actionId, ControlKind::pushButton, "Act", 50, true),
                  control(closingId, ControlKind::pushButton, "Close", 90, false)};
    return t;
}

struct Event {
    int id;
    int kind;
    std::string text;  // of the control, as the callback sees it
};

// A loaded fixture dialog whose callbacks log what they see.
class DialogFixture : public testing::Test {
protected:
    DialogFixture() {
        platform.registerDialogTemplate(templateNumber, fixtureTemplate());
        EXPECT_TRUE(platform.dialogInit(templateNumber, dialog));
        // The other controls stay without a callback on purpose: a push button without one closes
        // the dialog, which the tests of the return value rely on.
        for (int id : {capitalsId, plainId, actionId})
            platform.dialogSetCallback(dialog, id, [this](Dialog& d, int id, int kind) {
                // Logged before onEvent runs, so the entry keeps the text as the callback found
                // it, even when onEvent then shortens the field.
                events.push_back({id, kind, text(d, id)});
                if (onEvent) onEvent(d, id);
            });
    }

    // The buffer starts full of '#', so a position that dialogGetText leaves unwritten stays
    // visible in the result. Only the padding blanks at the end are cut, and a text longer than
    // size comes back shortened.
    std::string text(Dialog& d, int id, std::size_t size = 16) {
        std::string buffer(size, '#');
        platform.dialogGetText(d, id, buffer);
        const auto end = buffer.find_last_not_of(' ');
        return buffer.substr(0, end == std::string::npos ? 0 : end + 1);
    }

    int run(std::function<void(QWidget&)> script) {
        // Cleared first, so that a run whose script is never called is caught below even after an
        // earlier run.
        window = nullptr;
        platform.onDialogShown = [this, script](QWidget& w) {
            // Stored before the script starts, because edit() and button() look their controls up
            // in this window.
            window = &w;
            script(w);
        };
        const int returned = platform.dialogRunModal(dialog);
        EXPECT_NE(window, nullptr) << "the script never ran";
        return returned;
    }

    // The id must name an entry field of the open dialog; for another kind of control the cast
    // gives null, and this dereferences it.
    QLineEdit& edit(int id) { return *qobject_cast<QLineEdit*>(dialogControl(*window, id)); }
    QPushButton& button(int id) { return *qobject_cast<QPushButton*>(dialogControl(*window, id)); }

    // Declared before the dialog and therefore destroyed after it.
    HeadlessPlatform platform;
    Dialog dialog;
    QWidget* window = nullptr;
    std::vector<Event> events;
    // Optional: while it is empty, events are only logged.
    std::function<void(Dialog&, int)> onEvent;
};

// A dialog that was never loaded can still be passed to the calls: setting a text reports false,
// and running it returns -1 at once instead of a button's id.
TEST_F(DialogFixture, MissingTemplateLoadsNothing) {
    Dialog other;
    EXPECT_FALSE(platform.dialogInit(templateNumber + 1, other));
    EXPECT_FALSE(other.loaded());
    EXPECT_FALSE(platform.dialogSetText(other, plainId, "x"));
    EXPECT_EQ(platform.dialogRunModal(other), -1);
}

TEST_F(DialogFixture, TextsSetBeforeTheRunAreShownWithoutCallbacks) {
    // Blanks inside a text are kept; only those at its end are dropped.
    EXPECT_TRUE(platform.dialogSetText(dialog, labelId, "V    1.01"));
    EXPECT_TRUE(platform.dialogSetText(dialog, plainId, "abc   "));
    EXPECT_TRUE(platform.dialogSetText(dialog, capitalsId, "   "));
    EXPECT_FALSE(platform.dialogSetText(dialog, 99, "x"));
    run([&](QWidget& w) {
        EXPECT_EQ(qobject_cast<QLabel*>(dialogControl(w, labelId))->text(), "V    1.01");
        EXPECT_EQ(edit(plainId).text(), "abc") << "trailing blanks are removed";
        EXPECT_EQ(edit(capitalsId).text(), "") << "a text of blanks empties the field";
        EXPECT_EQ(w.windowTitle(), "Fixture");
        EXPECT_TRUE(w.isModal());
    });
    EXPECT_TRUE(events.empty());
}

// The buffer's length decides the length of the result. Six characters are cut to "abc" in three
// positions and get two blanks in eight.
TEST_F(DialogFixture, GetTextPadsAndCutsToTheBuffer) {
    platform.dialogSetText(dialog, plainId, "abcdef");
    std::string small(3, '#');
    platform.dialogGetText(dialog, plainId, small);
    EXPECT_EQ(small, "abc");
    std::string large(8, '#');
    platform.dialogGetText(dialog, plainId, large);
    EXPECT_EQ(large, "abcdef  ");
    platform.dialogGetText(dialog, 99, large);
    EXPECT_EQ(large, "        ") << "a control that does not exist reads as blanks";
    run([&](QWidget&) {
        // The first character has the Latin-1 code E4 and fills one position although it is two
        // bytes in UTF-8. The euro sign has no Latin-1 code and becomes '?', and two blanks fill
        // the rest.
        edit(plainId).setText(QString::fromUtf8("\xc3\xa4\xe2\x82\xac"));  // a-umlaut, euro sign
        std::string buffer(4, '#');
        platform.dialogGetText(dialog, plainId, buffer);
        EXPECT_EQ(buffer, "\xe4?  ") << "Latin-1, one character per position";
    });
}

TEST_F(DialogFixture, EveryUserChangeCallsBackAndTheCallbacksOwnTextDoesNot) {
    // The callback cuts the field to two characters, as the input checks do.
    onEvent = [this](Dialog& d, int id) {
        // Setting the text here must not call back again; otherwise the log would hold an extra
        // "xy" after "xyz".
        if (id == plainId && text(d, id).size() > 2) platform.dialogSetText(d, id, text(d, id).substr(0, 2));
    };
    run([&](QWidget&) {
        QLineEdit& e = edit(plainId);
        e.clear();  // the program's change, not the user's
        QTest::keyClicks(&e, "xyz");
        EXPECT_EQ(e.text(), "xy");
        QTest::keyClick(&e, Qt::Key_Backspace);
        QApplication::clipboard()->setText("pq");
        // Pasting over the selection counts as one change, so the log gets "pq" without an empty
        // text before it.
        e.selectAll();
        QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
        e.selectAll();
        QTest::keyClick(&e, Qt::Key_X, Qt::ControlModifier);
        // The callback already sees "W": the field turns the letter into a capital before it
        // reports the change.
        QTest::keyClicks(&edit(capitalsId), "w");
    });
    const std::vector<std::pair<int, std::string>> expected = {{plainId, "x"},   {plainId, "xy"}, {plainId, "xyz"},
                                                               {plainId, "x"},   {plainId, "pq"}, {plainId, ""},
                                                               {capitalsId, "W"}};
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].id, expected[i].first) << i;
        EXPECT_EQ(events[i].text, expected[i].second) << i;
        EXPECT_EQ(events[i].kind, dialogTextChanged) << i;
    }
}

struct EndCase {
    const char* name;
    std::function<void(QWidget&)> action;
    int returned;
    bool closedByAction;  // rather than by the headless platform afterwards
};

// The test parameter is an index into cases(), not the case itself.
class DialogEnds : public DialogFixture, public testing::WithParamInterface<int> {
public:
    static const std::vector<EndCase>& cases() {
        // Built on the first call, so the list is ready when the suite's instantiation below asks
        // for its size during static initialisation.
        static const std::vector<EndCase> all = {
            {"Enter in a field presses the default button",
             [](QWidget& w) { QTest::keyClick(dialogControl(w, plainId), Qt::Key_Return); }, 1, true},
            {"Escape is Cancel", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Escape); }, 2, true},
            {"the close box is Cancel", [](QWidget& w) { w.close(); }, 2, true},
            {"a button without callback closes with its id",
             [](QWidget& w) { qobject_cast<QPushButton*>(dialogControl(w, closingId))->click(); }, closingId, true},
            {"nothing done is Cancel", [](QWidget&) {}, 2, false},
        };
        return all;
    }
};

TEST_P(DialogEnds, WithItsReturnValue) {
    const EndCase& c = cases()[GetParam()];
    bool stillOpen = true;
    const int returned = run([&](QWidget& w) {
        c.action(w);
        // Read straight after the action, before the headless platform closes a dialog that is
        // still open. That separates Escape from doing nothing, since both return 2.
        stillOpen = w.isVisible();
    });
    EXPECT_EQ(returned, c.returned) << c.name;
    EXPECT_EQ(stillOpen, !c.closedByAction) << c.name;
    EXPECT_TRUE(events.empty()) << c.name;
}

// The end of the range is exclusive and follows the list, so a case added to cases() is run
// without a change here.
INSTANTIATE_TEST_SUITE_P(Ways, DialogEnds, testing::Range(0, static_cast<int>(DialogEnds::cases().size())));

TEST_F(DialogFixture, ButtonWithCallbackRunsItInsteadOfClosing) {
    int calls = 0;
    onEvent = [&](Dialog& d, int id) {
        if (id != actionId) return;
        // The first click returns here and must leave the dialog open; the second sets the return
        // value and closes.
        if (++calls < 2) return;
        platform.dialogSetReturn(d, 42);
        platform.dialogClose(d);
        // Still open until the callback has returned.
        EXPECT_EQ(text(d, plainId), "start");
    };
    const int returned = run([&](QWidget& w) {
        button(actionId).click();
        EXPECT_TRUE(w.isVisible());
        button(actionId).click();
    });
    EXPECT_EQ(returned, 42);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, dialogClicked);
}

TEST_F(DialogFixture, TabStopsFollowTheTemplateOrder) {
    run([&](QWidget& w) {
        w.activateWindow();
        // Without an active window there is no focus widget to send keys to. A failed assertion
        // leaves only this script, not the whole test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        std::vector<QWidget*> order{QApplication::focusWidget()};
        // Five presses for five tab stops: the last one has to wrap round to the first field, so
        // the list has six entries.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.push_back(QApplication::focusWidget());
        }
        const std::vector<QWidget*> expected = {&edit(plainId),      &edit(capitalsId),          dialogControl(w, 1),
                                                dialogControl(w, 2), dialogControl(w, actionId), &edit(plainId)};
        EXPECT_EQ(order, expected);
    });
}

// From a callback, as a failed check moves it: the field gets the focus with
// its text selected; a label or an unknown id takes none.
TEST_F(DialogFixture, FocusMovesToAControlFromACallback) {
    // Both start as true, so the checks for false after the run also prove that the callback was
    // reached.
    bool toLabel = true, toUnknown = true;
    onEvent = [&](Dialog& d, int id) {
        if (id != actionId) return;
        EXPECT_TRUE(platform.dialogSetFocus(d, plainId));
        // These two refused moves come after the good one, so the focus check below also shows
        // that they leave the focus where it was.
        toLabel = platform.dialogSetFocus(d, labelId);
        toUnknown = platform.dialogSetFocus(d, 99);
    };
    run([&](QWidget& w) {
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        button(actionId).setFocus();
        QTest::keyClick(&button(actionId), Qt::Key_Space);
        EXPECT_EQ(QApplication::focusWidget(), &edit(plainId));
        EXPECT_EQ(edit(plainId).selectedText(), "start");
        QTest::keyClicks(QApplication::focusWidget(), "x");
        EXPECT_EQ(edit(plainId).text(), "x") << "typed over the selection";
    });
    EXPECT_FALSE(toLabel);
    EXPECT_FALSE(toUnknown);
}

TEST_F(DialogFixture, LayoutIsInDialogUnitsOfTheDialogFont) {
    run([&](QWidget& w) {
        // Measured from the font the window really got, so the expected sizes hold whichever
        // fallback font the machine has.
        const DialogUnits units = dialogUnitsOf(w.font());
        EXPECT_GT(units.averageCharWidth, 2.0);
        EXPECT_EQ(w.font().family(), QString::fromLatin1(fallbackFace)) << "a face that is not installed falls back";
        EXPECT_EQ(w.size(), QSize(units.toPixelsX(200), units.toPixelsY(100)));
        // The same four numbers as the plain field has in the fixture's template.
        const PixelRect r = units.toPixels(50, 10, 30, 12);
        EXPECT_EQ(edit(plainId).geometry(), QRect(r.x, r.y, r.width, r.height));
    });
}

// The button's click is still being handled when its callback releases the dialog, so the release
// may take effect only once the modal loop has ended; after the run the dialog must be unloaded.
TEST_F(DialogFixture, ReleaseFromInsideACallbackWaitsForTheLoop) {
    onEvent = [&](Dialog& d, int) { platform.dialogRelease(d); };
    run([&](QWidget&) { button(actionId).click(); });
    EXPECT_FALSE(dialog.loaded());
}

}  // namespace
}  // namespace veldan
