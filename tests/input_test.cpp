/*
 * Drives the two real dialogs on a headless platform and checks the position parser behind the
 * Go-to dialog. A dialog test hands a script to its fixture's run, which installs it as
 * platform.onDialogShown and then opens the dialog; the script sends key events to the widgets and
 * copies out what it needs while the dialog is up. Afterwards the test compares those copies, the
 * messages recorded by the platform and the ViewGeometry the dialog writes to on confirmation. The
 * PositionText tests need no dialog: they call readPosition and describePosition directly on
 * tables of texts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "input/data_input_template.h"
#include "input/go_to_dialog.h"
#include "input/input_dialog.h"
#include "input/position_text.h"
#include "places/gazetteer.h"
#include "platform/dialog_window.h"
#include "platform/headless_platform.h"

namespace veldan {
namespace {

using Messages = std::vector<std::pair<std::string, std::string>>;  // text, caption

// OkCheck pairs this array with OkCase::fields by index, so the order here fixes the meaning of
// each column in okCases. Reordering it without the table would put, say, latitude minutes into
// the length field.
constexpr int fieldIds[] = {lonDegreesId,    lonHemisphereId, lonMinutesId, latDegreesId,
                            latHemisphereId, latMinutesId,    lengthId};

// The id has to name a line edit: qobject_cast gives null for any other widget, and the result is
// dereferenced at once.
QLineEdit& field(QWidget& window, int id) { return *qobject_cast<QLineEdit*>(dialogControl(window, id)); }

// Typing as a keyboard delivers it: printable ASCII through QTest, anything
// else as a key event that carries the character, as a keyboard layout with
// that letter sends it.
void type(QWidget& widget, const QString& text) {
    // Goes by UTF-16 unit, which is one character for the texts used here. A character that needs
    // a surrogate pair would arrive as two separate key events.
    for (const QChar c : text) {
        // The range is the blank up to the tilde. A tab or another control character, as the
        // random test draws them, takes the path below with Qt::Key_unknown, so it arrives as text
        // and does not act as the Tab key, which would move the focus.
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            QTest::keyClick(&widget, static_cast<char>(c.unicode()));
            continue;
        }
        // The events may live on the stack because sendEvent delivers them before it returns and
        // takes no ownership. postEvent would need them on the heap.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&widget, &press);
        QApplication::sendEvent(&widget, &release);
    }
}

// The whole text reaches the field as one change, while type() makes one change per character.
// That difference decides results: "a1234" pasted into longitude degrees is too long at once,
// whereas typed it would be stopped at the "a".
void paste(QLineEdit& edit, const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
}

// runInputDialog on a headless platform with DATA_INPUT, the script typing
// into the real dialog. The view starts with values no entry gives, so that
// an untouched view shows.
class InputDialog : public testing::Test {
protected:
    // The template has to be registered before run is called. Without it runInputDialog reports
    // that DATA_INPUT was not found and does not return, which MissingTemplateIsReportedAndStops
    // checks on a bare platform.
    InputDialog() {
        registerDataInputTemplate(platform);
        view.centreLon = 999.0;
        view.centreLat = 999.0;
        view.displayLength = -1;
    }

    // Returns what runInputDialog returns: true when the entry was confirmed. The script runs
    // inside that call, so it may fill locals of the test by reference. It may also end with the
    // dialog still open, as the change checks do, and run comes back all the same.
    bool run(const std::function<void(QWidget&)>& script) {
        // Expectations inside a script that is never called cannot fail, so the flag turns a
        // dialog that did not show into a failure.
        bool ran = false;
        // The lambda refers to ran and script, which belong to this call, so it is valid only
        // until run returns. Another run installs its own.
        platform.onDialogShown = [&](QWidget& w) {
            ran = true;
            script(w);
        };
        // The blank in front belongs to the version text: the keyboard test expects the label to
        // read "V    1.01", with four blanks after the V.
        const bool confirmed = runInputDialog(platform, " 1.01", view);
        EXPECT_TRUE(ran) << "the dialog never ran the script";
        return confirmed;
    }

    // Gives the recorded messages in their order as plain pairs, so that a test compares the
    // complete list at once. An extra message fails such a comparison just as a missing one does.
    Messages messages() const {
        Messages m;
        for (const RecordedMessage& r : platform.messages()) m.emplace_back(r.text, r.caption);
        return m;
    }

    HeadlessPlatform platform;
    ViewGeometry view;
};

// --- change checks ---

struct Step {
    // The enumerators type and paste share their names with the helper functions above. They stay
    // apart because the enumerators are scoped to Step and written as Step::type and Step::paste.
    enum Kind { type, paste, erase, home } kind;
    std::string text;  // UTF-8; unused for erase and home
};

// One row describes the edits made to a single field, the messages they must raise in order, and
// the text left afterwards. The text is cut from the first offending character on: "12.5" pasted
// into the length leaves "12", and a blank typed before "5" leaves nothing. When the text is too
// long only the length is dealt with, so "a1234" becomes "a12" with the letter still in it.
struct ChangeCase {
    const char* name;
    int id;
    std::vector<Step> steps;
    // An empty list means that the edits must raise no message.
    Messages expected;
    const char* shown;  // UTF-8
};

constexpr const char* onlyNumbers = "Only numbers are permissible!";

// clang-format off
const std::vector<ChangeCase> changeCases = {
    {"fourth digit of longitude degrees", lonDegreesId, {{Step::type, "1234"}},
     {{"Only 3 numbers are permissible!", "Longitude degrees"}}, "123"},
    {"latitude degrees hold two", latDegreesId, {{Step::type, "123"}},
     {{"Only 2 numbers are permissible!", "Latitude degrees"}}, "12"},
    {"length holds four", lengthId, {{Step::type, "12345"}},
     {{"Only 4 numbers are permissible!", "Length of display area"}}, "1234"},
    {"letter after a digit", latMinutesId, {{Step::type, "4x"}}, {{onlyNumbers, "Latitude minutes"}}, "4"},
    {"blank typed in front", lonMinutesId, {{Step::type, "5"}, {Step::home, ""}, {Step::type, " "}},
     {{onlyNumbers, "Longitude minutes"}}, ""},
    // Only characters up to the last non-blank one count.
    {"a lone blank is no character", lonMinutesId, {{Step::type, " "}}, {}, " "},
    {"too long wins over non-digits", lonDegreesId, {{Step::paste, "a1234"}},
     {{"Only 3 numbers are permissible!", "Longitude degrees"}}, "a12"},
    {"non-digit inside a paste", lengthId, {{Step::paste, "12.5"}}, {{onlyNumbers, "Length of display area"}}, "12"},
    {"300 characters", lengthId, {{Step::paste, std::string(300, '9')}},
     {{"Only 4 numbers are permissible!", "Length of display area"}}, "9999"},
    {"non-ASCII letter", latDegreesId, {{Step::paste, "\xc3\xa4"}}, {{onlyNumbers, "Latitude degrees"}}, ""},
    {"lower case becomes a capital", lonHemisphereId, {{Step::type, "w"}}, {}, "W"},
    {"other letter", lonHemisphereId, {{Step::type, "X"}},
     {{"Only 'E' or 'W' is permissible!", "Co-ordinates E/W"}}, ""},
    {"second letter", lonHemisphereId, {{Step::type, "EW"}},
     {{"Only one letter is permissible!", "Co-ordinates E/W"}}, "E"},
    {"letter deleted", lonHemisphereId, {{Step::type, "E"}, {Step::erase, ""}},
     {{"Only 'E' or 'W' is permissible!", "Co-ordinates E/W"}}, ""},
    {"south", latHemisphereId, {{Step::type, "s"}}, {}, "S"},
    {"east is no latitude", latHemisphereId, {{Step::type, "e"}},
     {{"Only 'N' or 'S' is permissible!", "Co-ordinates N/S"}}, ""},
    {"paste of two keeps the first unchecked", latHemisphereId, {{Step::paste, "xn"}},
     {{"Only one letter is permissible!", "Co-ordinates N/S"}}, "X"},
    {"sharp s stays one letter", lonHemisphereId, {{Step::paste, "\xc3\x9f"}},
     {{"Only 'E' or 'W' is permissible!", "Co-ordinates E/W"}}, ""},
};
// clang-format on

class ChangeCheck : public InputDialog, public testing::WithParamInterface<int> {};

TEST_P(ChangeCheck, ReportsAndCutsBack) {
    // The parameter is an index into the table, so a new row becomes a test of its own without
    // further changes. Since the test's name shows just that index, the expectations print c.name.
    const ChangeCase& c = changeCases[GetParam()];
    QString shown;
    bool open = false;
    run([&](QWidget& w) {
        QLineEdit& edit = field(w, c.id);
        for (const Step& step : c.steps) {
            if (step.kind == Step::type) type(edit, QString::fromStdString(step.text));
            if (step.kind == Step::paste) paste(edit, QString::fromStdString(step.text));
            if (step.kind == Step::erase) QTest::keyClick(&edit, Qt::Key_Backspace);
            if (step.kind == Step::home) QTest::keyClick(&edit, Qt::Key_Home);
        }
        // Copied inside the script, while the dialog is known to be up. The references w and edit
        // must not be used after run has returned.
        shown = edit.text();
        // A refused character must cost the user only that character, so the dialog has to be
        // still open after the message.
        open = w.isVisible();
    });
    EXPECT_EQ(messages(), c.expected) << c.name;
    EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.name;
    EXPECT_TRUE(open) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Edits, ChangeCheck, testing::Range(0, static_cast<int>(changeCases.size())));

// --- OK check ---

struct OkCase {
    // Printed with each failure, because the test itself is named only by its index.
    const char* name;
    // The seven fields in the order of fieldIds, as the change checks can
    // leave them.
    std::vector<const char*> fields;
    // Also chooses the branch in OkCheck: null expects a confirmed dialog and a changed view, a
    // text expects this one message and an untouched view.
    const char* message;  // null: accepted
    const char* caption;
    // Signed degrees, with west and south negative and the minutes added before the sign is
    // applied: 7 W 30 gives -(7 + 30/60) = -7.5, and 51 S 15 gives -51.25. An empty or unknown
    // hemisphere letter counts as east or north.
    double lon, lat;  // when accepted
    // An empty, unreadable or one-character length becomes 20 without a message, so "9" is
    // accepted as 20. From two characters on the number itself is checked, and "19" is refused.
    int length;
    // The minutes fields as the check leaves them. Empty minutes are filled with "0" once the
    // degrees before them have passed, so these two values show how far the check got: with the
    // latitude missing they are "0" and "", while longitude 181 stops earlier and leaves both
    // empty.
    const char* minutesAfter[2];  // longitude, latitude
};

constexpr const char* missing = "Co-ordinates are missing";
constexpr const char* wrong = "Error in co-ordinates";
// The minutes count towards the range: 180 with 0 minutes passes and 180 with 1 minute is refused,
// likewise latitude 90 with 30 minutes. This text and the next are keys of messageField as well as
// expected messages, so they have to match the dialog's wording letter for letter.
constexpr const char* lonRange = "Only longitudes from 0 to 180 degrees are permissible!";
constexpr const char* latRange = "Only latitudes from 0 to 90 degreees are permissible!";

// clang-format off
const std::vector<OkCase> okCases = {
    {"all empty", {"", "", "", "", "", "", ""}, "Longitude (degrees) is missing!", missing, 0, 0, 0, {"", ""}},
    {"defaults", {"7", "", "", "51", "", "", ""}, nullptr, nullptr, 7, 51, 20, {"0", "0"}},
    {"west and south", {"7", "W", "30", "51", "S", "15", "500"}, nullptr, nullptr, -7.5, -51.25, 500, {"30", "15"}},
    {"latitude missing", {"7", "", "", "", "", "", ""}, "Latitude (degrees) is missing!", missing, 0, 0, 0, {"0", ""}},
    {"longitude unreadable", {"a12", "", "", "51", "", "", ""},
     "Error in longitude (degrees)!", wrong, 0, 0, 0, {"", ""}},
    {"a sign is read", {"+12", "", "", "51", "", "", ""}, nullptr, nullptr, 12, 51, 20, {"0", "0"}},
    {"180 and 90", {"180", "E", "0", "90", "N", "0", "20"}, nullptr, nullptr, 180, 90, 20, {"0", "0"}},
    {"longitude 181", {"181", "", "", "51", "", "", ""}, lonRange, wrong, 0, 0, 0, {"", ""}},
    {"longitude 180 and minutes", {"180", "", "1", "51", "", "", ""}, lonRange, wrong, 0, 0, 0, {"1", ""}},
    {"negative longitude", {"-50", "", "", "51", "", "", ""}, lonRange, wrong, 0, 0, 0, {"", ""}},
    {"minutes 59", {"0", "W", "59", "0", "", "59", ""}, nullptr, nullptr, -59.0 / 60, 59.0 / 60, 20, {"59", "59"}},
    {"longitude minutes 60", {"7", "", "60", "51", "", "", ""},
     "Only longitude minutes from 0 to 59 are permissible!", wrong, 0, 0, 0, {"60", ""}},
    {"longitude minutes unreadable", {"7", "", "1x", "51", "", "", ""},
     "Error in longitude (minutes)!", wrong, 0, 0, 0, {"1x", ""}},
    {"latitude unreadable", {"7", "", "", "5-", "", "", ""}, "Error in latitude (degrees)!", wrong, 0, 0, 0, {"0", ""}},
    {"latitude 91", {"7", "", "", "91", "", "", ""}, latRange, wrong, 0, 0, 0, {"0", ""}},
    {"latitude 90 and minutes", {"7", "", "", "90", "", "30", ""}, latRange, wrong, 0, 0, 0, {"0", "30"}},
    {"latitude minutes 60", {"7", "", "", "51", "", "60", ""},
     "Only latitude minutes from 0 to 59 are permissible!", wrong, 0, 0, 0, {"0", "60"}},
    {"latitude minutes a sign alone", {"7", "", "", "51", "", "+", ""},
     "Error in latitude (minutes)!", wrong, 0, 0, 0, {"0", "+"}},
    {"other hemisphere letters", {"7", "X", "", "51", "Q", "", ""}, nullptr, nullptr, 7, 51, 20, {"0", "0"}},
    {"length of one character", {"7", "", "", "51", "", "", "9"}, nullptr, nullptr, 7, 51, 20, {"0", "0"}},
    {"length unreadable", {"7", "", "", "51", "", "", "1x"}, nullptr, nullptr, 7, 51, 20, {"0", "0"}},
    {"length 19", {"7", "", "", "51", "", "", "19"},
     "The minimum display area length is 20 km!", "Error", 0, 0, 0, {"0", "0"}},
    {"length negative", {"7", "", "", "51", "", "", "-50"},
     "The minimum display area length is 20 km!", "Error", 0, 0, 0, {"0", "0"}},
    {"length 20", {"7", "", "", "51", "", "", "20"}, nullptr, nullptr, 7, 51, 20, {"0", "0"}},
    {"length 3000", {"7", "", "", "51", "", "", "3000"}, nullptr, nullptr, 7, 51, 3000, {"0", "0"}},
    {"length 3001", {"7", "", "", "51", "", "", "3001"},
     "The maximum display area length is 3000 km!", "Error", 0, 0, 0, {"0", "0"}},
};
// clang-format on

// The field that each message of the OK check is about, where the focus
// goes after it.
const std::map<std::string, int> messageField = {
    {"Longitude (degrees) is missing!", lonDegreesId},
    {"Error in longitude (degrees)!", lonDegreesId},
    {lonRange, lonDegreesId},
    {"Only longitude minutes from 0 to 59 are permissible!", lonMinutesId},
    {"Error in longitude (minutes)!", lonMinutesId},
    {"Latitude (degrees) is missing!", latDegreesId},
    {"Error in latitude (degrees)!", latDegreesId},
    {latRange, latDegreesId},
    {"Only latitude minutes from 0 to 59 are permissible!", latMinutesId},
    {"Error in latitude (minutes)!", latMinutesId},
    {"The minimum display area length is 20 km!", lengthId},
    {"The maximum display area length is 3000 km!", lengthId},
};

// GoogleTest builds a new fixture for every test, so each row starts with no messages and with the
// marker values in the view.
class OkCheck : public InputDialog, public testing::WithParamInterface<int> {};

TEST_P(OkCheck, ChecksInOrderAndConverts) {
    const OkCase& c = okCases[GetParam()];
    QString lonMinutes, latMinutes;
    bool open = false;
    QWidget* focus = nullptr;
    QWidget* about = nullptr;
    QString selected, shown;
    const bool confirmed = run([&](QWidget& w) {
        // setText puts in values that typing would not let through, such as "-50" or "a12". The
        // test relies on it raising no change message, since the recorded list must hold the
        // message of the OK check alone. QLineEdit emits textEdited only for edits by the user,
        // not for setText. A row may give at most seven values, one for each entry of fieldIds.
        for (std::size_t i = 0; i < c.fields.size(); ++i) field(w, fieldIds[i]).setText(c.fields[i]);
        // On OK, so that a focus left where it was shows.
        dialogControl(w, okButtonId)->setFocus();
        // The key goes straight to the length field without moving the focus there, so a focus
        // found later in a field was put there by the check.
        QTest::keyClick(&field(w, lengthId), Qt::Key_Return);
        open = w.isVisible();
        lonMinutes = field(w, lonMinutesId).text();
        latMinutes = field(w, latMinutesId).text();
        focus = w.focusWidget();
        // The null test comes first because a std::string key cannot be made from a null pointer.
        // The count keeps at() from throwing inside the script; a message without an entry leaves
        // about null, which the ASSERT_NE below reports.
        if (c.message && messageField.count(c.message)) {
            QLineEdit& edit = field(w, messageField.at(c.message));
            about = &edit;
            selected = edit.selectedText();
            shown = edit.text();
        }
    });
    // Compared for refused entries too, because the "0" is filled in as the check goes along and
    // stays there when a later step fails.
    EXPECT_EQ(lonMinutes, c.minutesAfter[0]) << c.name;
    EXPECT_EQ(latMinutes, c.minutesAfter[1]) << c.name;
    if (!c.message) {
        EXPECT_TRUE(messages().empty()) << c.name;
        EXPECT_TRUE(confirmed) << c.name;
        EXPECT_FALSE(open) << c.name;
        EXPECT_DOUBLE_EQ(view.centreLon, c.lon) << c.name;
        EXPECT_DOUBLE_EQ(view.centreLat, c.lat) << c.name;
        EXPECT_EQ(view.displayLength, c.length) << c.name;
    } else {
        // Exactly one message is expected, as the check stops at the first failure. The row "all
        // empty" lacks the latitude too, yet only the longitude is reported.
        EXPECT_EQ(messages(), (Messages{{c.message, c.caption}})) << c.name;
        EXPECT_TRUE(open) << c.name << ": a failed check leaves the dialog open";
        ASSERT_NE(about, nullptr) << c.name << ": no field for the message";
        EXPECT_EQ(focus, about) << c.name << ": the focus is in the field of the message";
        // For an empty field both sides are empty, so the rows with missing degrees pass here as
        // well.
        EXPECT_EQ(selected, shown) << c.name << ": its text selected, to be typed over";
        EXPECT_FALSE(confirmed) << c.name;
        EXPECT_EQ(view.centreLon, 999.0) << c.name;
        EXPECT_EQ(view.displayLength, -1) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, OkCheck, testing::Range(0, static_cast<int>(okCases.size())));

// Both clicks happen within one run, which shows that a refused OK leaves the same dialog usable.
// The first finds empty degrees and raises the single message; the second finds 9 and 48 and
// confirms.
TEST_F(InputDialog, AfterAFailedOkTheEntryIsCorrectedAndConfirmed) {
    const bool confirmed = run([&](QWidget& w) {
        auto* ok = qobject_cast<QPushButton*>(dialogControl(w, okButtonId));
        ok->click();
        QTest::keyClicks(&field(w, lonDegreesId), "9");
        QTest::keyClicks(&field(w, latDegreesId), "48");
        ok->click();
    });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(messages(), (Messages{{"Longitude (degrees) is missing!", "Co-ordinates are missing"}}));
    EXPECT_DOUBLE_EQ(view.centreLon, 9.0);
    EXPECT_DOUBLE_EQ(view.centreLat, 48.0);
}

// What the user types after the message lands in the field it named, over
// what was there.
TEST_F(InputDialog, TypingAfterAFailedOkGoesToTheFieldOfTheMessage) {
    const bool confirmed = run([&](QWidget& w) {
        // QApplication::focusWidget() is null as long as no window of the application is active,
        // and the keys below are sent to whatever it returns.
        w.activateWindow();
        // A failed ASSERT returns from the lambda only. The test body goes on after run and its
        // own expectations are still evaluated.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        field(w, lonDegreesId).setText("9");
        field(w, latDegreesId).setText("48");
        // 15 is below the minimum of 20, so the first Return is refused and the focus should go to
        // the length field.
        field(w, lengthId).setText("15");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The "50" has to replace the selected "15". Added behind it, it would make 1550, which
        // lies between 20 and 3000 and would be confirmed without a message, so only the
        // comparison of displayLength with 50 tells the two apart.
        QTest::keyClicks(QApplication::focusWidget(), "50");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(messages(), (Messages{{"The minimum display area length is 20 km!", "Error"}}));
    EXPECT_EQ(view.displayLength, 50);
}

// Names no field while typing, so the texts end up in the right places only if Tab visits the
// fields in the order longitude, latitude, length. The letters are typed in lower case and rely on
// the change check to make them capitals.
TEST_F(InputDialog, KeyboardAloneFollowsTheTabOrder) {
    QString version;
    const bool confirmed = run([&](QWidget& w) {
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        version = qobject_cast<QLabel*>(dialogControl(w, versionLabelId))->text();
        // Field by field from the first, as the user goes with Tab.
        for (const char* text : {"13", "e", "24", "52", "n", "31", "150"}) {
            // The focus widget is asked for again before every key sequence, because the Tab at
            // the end of the previous round has moved it.
            QTest::keyClicks(QApplication::focusWidget(), text);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        EXPECT_EQ(QApplication::focusWidget(), dialogControl(w, okButtonId));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialogControl(w, cancelButtonId));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialogControl(w, lonDegreesId)) << "round to the first";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(version, "V    1.01");
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(messages().empty());
    // 13 degrees and 24 minutes east: 13 + 24/60 = 13.4.
    EXPECT_DOUBLE_EQ(view.centreLon, 13.4);
    EXPECT_DOUBLE_EQ(view.centreLat, 52.0 + 31.0 / 60);
    EXPECT_EQ(view.displayLength, 150);
}

// One way of leaving the dialog without confirming it. The action gets the dialog's window and has
// to close it before it returns, since the test looks at the visibility right afterwards.
struct CancelCase {
    const char* name;
    std::function<void(QWidget&)> action;
};

class Cancel : public InputDialog, public testing::WithParamInterface<int> {
public:
    // Public because the instantiation below calls it from outside the class. The table is a local
    // static, built on the first call and shared by the later ones, so the size used for the range
    // and the rows used by the tests cannot differ.
    static const std::vector<CancelCase>& cases() {
        static const std::vector<CancelCase> all = {
            {"button", [](QWidget& w) { qobject_cast<QPushButton*>(dialogControl(w, cancelButtonId))->click(); }},
            {"Escape", [](QWidget& w) { QTest::keyClick(&field(w, lengthId), Qt::Key_Escape); }},
            {"close box", [](QWidget& w) { w.close(); }},
        };
        return all;
    }
};

TEST_P(Cancel, ChecksNothingAndLeavesTheViewAlone) {
    const CancelCase& c = cases()[GetParam()];
    bool closed = false;
    // Empty degrees fields would fail an OK check.
    const bool confirmed = run([&](QWidget& w) {
        c.action(w);
        // Taken straight after the action and still inside the script, so it shows that the action
        // closed the dialog and not the end of run.
        closed = !w.isVisible();
    });
    EXPECT_FALSE(confirmed) << c.name;
    EXPECT_TRUE(closed) << c.name;
    EXPECT_TRUE(messages().empty()) << c.name;
    EXPECT_EQ(view.centreLon, 999.0) << c.name;
    EXPECT_EQ(view.displayLength, -1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Ways, Cancel, testing::Range(0, static_cast<int>(Cancel::cases().size())));

// Uses a platform of its own because the InputDialog fixture would register the template. The
// suite also needs its own name, as GoogleTest does not allow TEST and TEST_F under the same one.
TEST(InputDialogTemplate, MissingTemplateIsReportedAndStops) {
    HeadlessPlatform platform;  // nothing registered
    ViewGeometry view;
    bool returned = false;
    // runInputDialog does not come back to the lambda when the template is missing. runHeadless
    // then returns true, and returned keeps its false because the line that sets it is not
    // reached.
    const bool stopped = runHeadless(platform, [&] {
        runInputDialog(platform, " 1.01", view);
        returned = true;
    });
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(returned);
    // An ASSERT, as the lines below index the first message and must not run on an empty list.
    ASSERT_EQ(platform.messages().size(), 1u);
    EXPECT_EQ(platform.messages()[0].text, "Dialog: 'DATA_INPUT' not found!");
    EXPECT_EQ(platform.messages()[0].caption, "Error");
}

// --- bad input ---

// Any mix of keys, pastes, cuts and undos leaves every field within its
// limit and the dialog open.
TEST_F(InputDialog, RandomEditingKeepsEveryFieldWithinItsRule) {
    // Field id and the number of characters it may hold. The figures are the same as in the
    // messages of the change checks, with one letter for a hemisphere.
    const std::vector<std::pair<int, int>> limits = {{lonDegreesId, 3}, {lonHemisphereId, 1}, {lonMinutesId, 2},
                                                     {latDegreesId, 2}, {latHemisphereId, 1}, {latMinutesId, 2},
                                                     {lengthId, 4}};
    // Digits, signs, both cases of the hemisphere letters, control characters and some non-ASCII
    // ones. Neither Return nor Escape is among them, since those could close the dialog and the
    // test requires it to stay open.
    const QString alphabet = QString::fromUtf8("0123456789 +-.eEwWnNsSxX\t\x01\x7f\xc3\xa4\xc3\x9f\xe2\x82\xac");
    // A fixed seed makes the same build repeat the same edits, so the step number in a failure
    // message leads to the same state again.
    std::mt19937 random(20260101);
    run([&](QWidget& w) {
        for (int i = 0; i < 1500; ++i) {
            const auto [id, limit] = limits[random() % limits.size()];
            QLineEdit& edit = field(w, id);
            QString text;
            // One text in eight or so may have up to 299 characters, the others have at most 3.
            // Short ones stay near the limits of 1 to 4, long ones go far beyond them. A length of
            // 0 is possible and gives an empty text to type or paste.
            for (unsigned k = random() % (random() % 8 == 0 ? 300 : 4); k > 0; --k)
                text += alphabet[static_cast<int>(random() % alphabet.size())];
            switch (random() % 6) {
                case 0:
                    type(edit, text);
                    break;
                case 1:
                    paste(edit, text);
                    break;
                case 2:
                    QTest::keyClick(&edit, Qt::Key_Backspace);
                    break;
                case 3:
                    // Cutting everything empties the field in one change and leaves the text on
                    // the clipboard. That does not influence a later paste, which sets the
                    // clipboard first.
                    edit.selectAll();
                    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
                    break;
                case 4:
                    // Undo changes the text by another route than typing or pasting, and the limit
                    // has to hold after it as well.
                    QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
                    break;
                case 5:
                    QTest::keyClick(&edit, Qt::Key_Home);
                    QTest::keyClick(&edit, Qt::Key_Delete);
                    break;
            }
            // Trailing blanks are not counted, by the same rule as in the change checks: "12  "
            // counts as 2 characters, and a field of blanks as 0.
            const QString shown = edit.text();
            int n = static_cast<int>(shown.size());
            while (n > 0 && shown[n - 1] == u' ') --n;
            ASSERT_LE(n, limit) << "field " << id << " after step " << i << ": " << shown.toStdString();
            ASSERT_TRUE(w.isVisible()) << "step " << i;
        }
    });
    // Shows that the random edits did run into the change checks. Without a single message the
    // limits would have been kept by harmless input alone.
    EXPECT_FALSE(messages().empty());
    EXPECT_EQ(view.centreLon, 999.0);
}

}  // namespace
}  // namespace veldan

namespace veldan {
namespace {

TEST(PositionText, ReadsTheFormsPeoplePaste) {
    // Where a link holds two positions, the rows expect the marked place and not the centre of the
    // map: mlat and mlon win over #map=, and the pair behind !3d and !4d wins over the one behind
    // @, so the result is 55.458 and not 55.4.
    struct Case {
        const char* text;
        double lat, lon;
        // 0 means that the text gave no length.
        int length;
    };
    // 55 degrees 40 minutes 34 seconds is about 55.67611, and 12 degrees 34 minutes 6 seconds
    // about 12.56833. The divisors are written as doubles, since 40 / 60 in integers would be 0.
    const double dmsLat = 55 + 40 / 60.0 + 34 / 3600.0, dmsLon = 12 + 34 / 60.0 + 6 / 3600.0;
    // Literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: "\xB0" directly before "40" would be read as one long number. Without letters the
    // latitude comes first; letters override the order. "N 55 40.5 W 3 12" is 55 + 40.5/60 =
    // 55.675 and -(3 + 12/60) = -3.2. In "55,6761,12,5683" the outer commas are decimal and the
    // middle one divides.
    const Case cases[] = {
        {"55.6761, 12.5683", 55.6761, 12.5683, 0},
        {"12.5683E 55.6761N", 55.6761, 12.5683, 0},
        {"-33.86 151.21", -33.86, 151.21, 0},
        {"55\xC2\xB0"
         "40'34\"N 12\xC2\xB0"
         "34'06\"E",
         dmsLat, dmsLon, 0},
        {"55\xC2\xB0"
         "40\xE2\x80\xB2"
         "34\xE2\x80\xB3 N, 12\xC2\xB0"
         "34\xE2\x80\xB2"
         "06\xE2\x80\xB3 E",
         dmsLat, dmsLon, 0},
        {"55 40 34 12 34 06", dmsLat, dmsLon, 0},
        {"N 55 40.5 W 3 12", 55.675, -3.2, 0},
        {"33.86S 151.21e", -33.86, 151.21, 0},
        {"12 E 34  55 N 40", 55 + 40 / 60.0, 12 + 34 / 60.0, 0},  // the dialog's degrees, letter, minutes
        {"55.6761, 12.5683 200 km", 55.6761, 12.5683, 200},
        {"  -33.86; 151.21   3000KM ", -33.86, 151.21, 3000},
        {"90, -180", 90.0, -180.0, 0},
        {"55\xC2\xB0"
         "40' 12\xC2\xB0"
         "34'",
         55 + 40 / 60.0, 12 + 34 / 60.0, 0},
        // Decimal commas where the text has no decimal point.
        {"55,6761 12,5683", 55.6761, 12.5683, 0},
        {"55,6761; 12,5683 200 km", 55.6761, 12.5683, 200},
        {"55,6761,12,5683", 55.6761, 12.5683, 0},
        {"12,5683E 55,6761N", 55.6761, 12.5683, 0},
        {"55,12", 55.0, 12.0, 0},  // one comma between two whole numbers divides them
        // geo: addresses.
        {"geo:55.6761,12.5683", 55.6761, 12.5683, 0},
        {"GEO:-33.86,151.21,40;u=35 300 km", -33.86, 151.21, 300},
        {"geo:0,0?q=55.6761,12.5683(Home)", 55.6761, 12.5683, 0},
        // Web maps' links.
        {"https://www.openstreetmap.org/#map=12/55.6761/12.5683", 55.6761, 12.5683, 0},
        {"https://www.openstreetmap.org/?mlat=55.7&mlon=12.6#map=12/55.6761/12.5683&layers=C", 55.7, 12.6, 0},
        {"https://www.google.com/maps/@55.6761,12.5683,12z", 55.6761, 12.5683, 0},
        {"https://www.google.com/maps/place/K%C3%B8ge/@55.4,12.0,11z/"
         "data=!3m1!4b1!4m6!3m5!1s0x0:0x0!8m2!3d55.458!4d12.182",
         55.458, 12.182, 0},
        {"https://maps.google.com/?q=-33.86,151.21 50 km", -33.86, 151.21, 50},
        {"https://www.google.com/maps/search/?api=1&query=55.6761%2C12.5683", 55.6761, 12.5683, 0},
    };
    for (const Case& c : cases) {
        // Adds the text being read to every failure of this round, as the whole table runs within
        // a single test.
        SCOPED_TRACE(c.text);
        const PositionEntry entry = readPosition(c.text);
        // A refused text ends the test here, with the parser's own reason printed; the rows after
        // it are then not tried.
        ASSERT_TRUE(entry.ok) << entry.refusal;
        // Leaves room for rounding in the sums of degrees, minutes and seconds. A billionth of a
        // degree is about a tenth of a millimetre on the ground.
        EXPECT_NEAR(entry.lat, c.lat, 1e-9);
        EXPECT_NEAR(entry.lon, c.lon, 1e-9);
        EXPECT_EQ(entry.length, c.length);
    }
}

TEST(PositionText, RefusesWithOneMessageNamingThePart) {
    struct Case {
        const char* text;
        const char* refusal;
    };
    // Which rule applies depends on how many numbers there are. Four are two pairs of degrees and
    // minutes, so 61 in "55 61 12 30" is refused as minutes; three without a comma or letters
    // cannot be divided between latitude and longitude. A number left over after a complete
    // position is taken for a length without its unit.
    const Case cases[] = {
        {"",
         "Nothing to read: a position is written like 55.6761, 12.5683 or 55\xC2\xB0"
         "40'34\"N 12\xC2\xB0"
         "34'06\"E."},
        {"55.6x, 12.5", "Cannot read \"55.6x\": not a number, a mark (\xC2\xB0 ' \") or a letter N, S, E or W."},
        {"95, 12", "Cannot read \"95\": a latitude lies within 90 degrees of the equator."},
        {"151.21 -33.86", "Cannot read \"151.21\": a latitude lies within 90 degrees of the equator."},
        {"55 61 12 30", "Cannot read \"61\" in \"55 61\": minutes run from 0 to 59."},
        {"55N 12N", "Cannot read the letters \"N N\": a position takes one of N and S and one of E and W."},
        {"55N 12", "Cannot read the letters \"N\": a position takes one of N and S and one of E and W."},
        {"-33.86S 151.21E", "Cannot read \"-33.86 S\": a sign and a hemisphere letter together."},
        {"1 2 3",
         "Cannot read \"1 2 3\" as a latitude and a longitude: give 2, 4 or 6 numbers, a comma between the two, "
         "or the letters N or S and E or W."},
        {"55.6761, 12.5683 5000 km", "Cannot read \"5000 km\": the length runs from 20 to 3000 km."},
        {"55.6761, 12.5683 20.5 km", "Cannot read \"20.5 km\": the length is a whole number of km."},
        {"55.5 30, 12", "Cannot read \"55.5\" in \"55.5 30\": only the last part may have decimals."},
        {"30' 10\xC2\xB0, 12",
         "Cannot read \"10\xC2\xB0\" in \"30' 10\xC2\xB0\": the parts go degrees, minutes, seconds."},
        // A length without its unit is named as that, not as a part of the position.
        {"12 E 34 55 N 40 500",
         "Cannot read \"500\" after the position: a length is written with its unit, \"500 km\"."},
        {"55.6761,12.5683,200",
         "Cannot read \"200\" after the position: a length is written with its unit, \"200 km\"."},
        {"55,6761 12,5683 200",
         "Cannot read \"200\" after the position: a length is written with its unit, \"200 km\"."},
        {"geo:95,12", "Cannot read \"95\": a latitude lies within 90 degrees of the equator."},
        {"geo:55.6761", "Cannot read \"geo:55.6761\": a geo: address is geo:latitude,longitude."},
        {"geo:55.6761,12.5683,high",
         "Cannot read \"high\" in \"geo:55.6761,12.5683,high\": the third number of a geo: "
         "address is its altitude in metres."},
        {"https://www.openstreetmap.org/#map=12/55.6761",
         "Cannot read \"12/55.6761\" in "
         "\"https://www.openstreetmap.org/#map=12/55.6761\": a map link's #map= is zoom/latitude/longitude."},
        {"https://www.google.com/maps/@55.6761,east,12z",
         "Cannot read \"east\" in "
         "\"https://www.google.com/maps/@55.6761,east,12z\": not a longitude in degrees."},
        {"https://maps.app.goo.gl/xyz",
         "Cannot read the short link \"https://maps.app.goo.gl/xyz\": it leads to its "
         "position over the network; open it and copy the address it shows."},
        {"https://example.org/",
         "Cannot read the link \"https://example.org\": no position in it (OpenStreetMap's has "
         "#map=zoom/latitude/longitude, Google Maps' @latitude,longitude)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PositionEntry entry = readPosition(c.text);
        EXPECT_FALSE(entry.ok);
        EXPECT_EQ(entry.refusal, c.refusal);
    }
}

TEST(PositionText, ReadsPlacesByName) {
    // The rows below depend on the built-in data, including which Paris comes first for "par".
    // When that data changes, names and co-ordinates here may have to follow.
    const Gazetteer& places = Gazetteer::builtIn();
    struct Case {
        const char* text;
        const char* place;
        double lat, lon;
        int length;
    };
    const Case cases[] = {
        {"Copenhagen", "Copenhagen, Capital Region, Denmark", 55.67594, 12.56553, 0},
        {"Paris, Texas", "Paris, Texas, United States of America", 33.66094, -95.55551, 0},
        {"sao paulo 500 km", "S\xC3\xA3o Paulo, Brazil", -23.5475, -46.63611, 500},
        {"par", "Paris, \xC3\x8Ele-de-France Region, France", 48.85341, 2.3488, 0},  // the first, as Enter takes it
        {"geo:0,0?q=K%C3%B8ge", "K\xC3\xB8ge, Region Zealand, Denmark", 55.45802, 12.18214, 0},
        {"https://maps.google.com/?q=Copenhagen 40 km", "Copenhagen, Capital Region, Denmark", 55.67594, 12.56553, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PositionEntry entry = readPosition(c.text, places);
        ASSERT_TRUE(entry.ok) << entry.refusal;
        EXPECT_EQ(entry.place, c.place);
        // Wider than in the test of plain co-ordinates, as the rows give the places' positions to
        // five decimals at most.
        EXPECT_NEAR(entry.lat, c.lat, 1e-5);
        EXPECT_NEAR(entry.lon, c.lon, 1e-5);
        EXPECT_EQ(entry.length, c.length);
    }
    // Co-ordinates read as without the gazetteer, hemisphere letters too.
    EXPECT_TRUE(readPosition("55.6N 12.5E", places).ok);
    EXPECT_TRUE(readPosition("55.6N 12.5E", places).place.empty());
    // Hemisphere letters alone are still taken as an attempt at co-ordinates, so the gazetteer
    // must not turn the refusal into one about an unknown place.
    EXPECT_EQ(readPosition("N E", places).refusal, readPosition("N E").refusal);

    // A name that is found can still be refused for its region or its length. "Copenhagen 5 km"
    // fails on the range of 20 to 3000 km, and the entry then carries no place at all.
    const std::pair<const char*, const char*> refusals[] = {
        {"Xqzzy",
         "Cannot read \"Xqzzy\": no place's name starts so (GeoNames' towns of 15,000 people or more), nor is "
         "it a position."},
        {"Paris, Atlantis", "Cannot read \"Atlantis\": no \"Paris\" in a region or country of that name."},
        {"Copenhagen 5 km", "Cannot read \"5 km\": the length runs from 20 to 3000 km."},
    };
    for (const auto& [text, refusal] : refusals) {
        SCOPED_TRACE(text);
        const PositionEntry entry = readPosition(text, places);
        EXPECT_FALSE(entry.ok);
        EXPECT_TRUE(entry.place.empty());
        EXPECT_EQ(entry.refusal, refusal);
    }
    // Without a gazetteer a name is what it always was: not a number.
    EXPECT_EQ(readPosition("Copenhagen").refusal,
              "Cannot read \"Copenhagen\": not a number, a mark (\xC2\xB0 ' \") or a letter N, S, E or W.");
    // The seconds are rounded to the nearest: 0.56553 degrees is 33.9318 minutes, and 0.9318
    // minutes is 55.9 seconds, shown as 33'56". The 100 is the length in use at present; it does
    // not appear because the text gives its own 200 km.
    EXPECT_EQ(describePosition(readPosition("Copenhagen 200 km", places), 100),
              "Copenhagen, Capital Region, Denmark: 55.67594 N, 12.56553 E (55 N 40'33\", 012 E 33'56\"), 200 km.");
}

// Without a place the sentence opens with "Latitude, longitude" where the name would stand. The
// sign turns into a letter, and the degrees are padded to two digits for latitude and three for
// longitude, as in "012 W".
TEST(PositionText, SaysWhatItRead) {
    EXPECT_EQ(describePosition(readPosition("55\xC2\xB0"
                                            "40'34\"N 12\xC2\xB0"
                                            "34'06\"W 200 km"),
                               100),
              "Latitude, longitude 55.67611 N, 12.56833 W (55 N 40'34\", 012 W 34'06\"), 200 km.");
    // The text has no length, so the 100 passed in is shown with "as now". 0.86 degrees is 51.6
    // minutes, which gives 51'36".
    EXPECT_EQ(describePosition(readPosition("-33.86 151.21"), 100),
              "Latitude, longitude 33.86000 S, 151.21000 E (33 S 51'36\", 151 E 12'36\"), 100 km as now.");
}

}  // namespace
}  // namespace veldan

namespace veldan {
namespace {

// Takes the longitude before the latitude, the reverse of the order in which positions are written
// in the texts. Swapped values would compile without a word.
Place place(const char* name, const char* region, const char* country, double lon, double lat,
            std::uint32_t population) {
    Place p;
    p.name = name;
    p.region = region;
    p.country = country;
    p.lon = lon;
    p.lat = lat;
    p.population = population;
    return p;
}

// The Go-to dialog on a headless platform with a gazetteer of four places,
// the script typing into the real dialog.
class GoToDialog : public testing::Test {
protected:
    // The places are deliberately not listed by population: Parma comes last of the three that
    // start with "Par" but has more people than Paris in Texas, so the order of the candidates
    // shows whether they were sorted.
    GoToDialog()
        : places({place("Paris", "\xC3\x8Ele-de-France", "France", 2.35, 48.85, 2138551),
                  place("Paris", "Texas", "United States of America", -95.56, 33.66, 24782),
                  place("Parma", "Emilia-Romagna", "Italy", 10.33, 44.8, 146299),
                  place("\xC5\x81"
                        "\xC3\xB3"
                        "d\xC5\xBA",
                        "\xC5\x81"
                        "\xC3\xB3"
                        "dzkie",
                        "Poland", 19.47, 51.77, 768755)}) {
        registerGoToTemplate(platform);
        // A position that none of the four places has, and a length that the reading repeats as
        // "100 km as now" when the text gives none.
        view.centreLon = 12.0;
        view.centreLat = 55.0;
        view.displayLength = 100;
    }

    // Returns true when the dialog was confirmed. A script that did not run shows in the tests
    // through the variables it should have filled, which would keep their starting values.
    bool run(const std::function<void(QWidget&)>& script) {
        platform.onDialogShown = script;
        return runGoToDialog(platform, view, places);
    }

    // Copies the candidates' texts from top to bottom as they stand at the moment of the call.
    // Typing changes the list, so a script has to call it again after further keys.
    static QStringList lines(QWidget& w) {
        QStringList out;
        auto* list = qobject_cast<QListWidget*>(dialogControl(w, goToCandidatesId));
        for (int k = 0; k < list->count(); ++k) out << list->item(k)->text();
        return out;
    }
    static QString reading(QWidget& w) { return qobject_cast<QLabel*>(dialogControl(w, goToReadingId))->text(); }

    HeadlessPlatform platform;
    Gazetteer places;
    ViewGeometry view;
};

TEST_F(GoToDialog, CandidatesShowAsYouTypeAndEnterTakesTheFirst) {
    QStringList shown;
    QString read, credit;
    bool creditWhole = false, creditUnderTheList = false;
    EXPECT_TRUE(run([&](QWidget& w) {
        QLineEdit& edit = field(w, goToFieldId);
        // Starts from an empty field, whatever the dialog has put there on opening.
        edit.clear();
        type(edit, "par");
        // List and reading are taken before Return, which confirms and closes the dialog.
        shown = lines(w);
        read = reading(w);
        // The places' credit, whole and under the candidates.
        const auto* label = qobject_cast<QLabel*>(dialogControl(w, goToCreditId));
        const QWidget* list = dialogControl(w, goToCandidatesId);
        credit = label->text();
        // A label no narrower than its size hint shows its text without cutting it off.
        creditWhole = label->isVisible() && label->sizeHint().width() <= label->width();
        creditUnderTheList = label->geometry().top() > list->geometry().bottom();
        QTest::keyClick(&edit, Qt::Key_Return);
    }));
    // Sorted by population, from 2,138,551 down to 24,782, although the fixture lists the two
    // places called Paris first.
    EXPECT_EQ(shown, (QStringList{QString::fromUtf8("Paris, \u00CEle-de-France, France  (2,138,551)"),
                                  "Parma, Emilia-Romagna, Italy  (146,299)",
                                  "Paris, Texas, United States of America  (24,782)"}));
    EXPECT_EQ(read, QString::fromLatin1("Paris, \xCEle-de-France, France: 48.85000 N, 2.35000 E (48 N 51'00\", 002 E "
                                        "21'00\"), 100 km as now."));
    // Compared exactly: the place's own co-ordinates are expected in the view, not values read
    // back from the rounded text.
    EXPECT_EQ(view.centreLat, 48.85);
    EXPECT_EQ(view.centreLon, 2.35);
    EXPECT_EQ(view.displayLength, 100);
    EXPECT_EQ(credit, "Place names: GeoNames (geonames.org), CC BY 4.0");
    EXPECT_TRUE(creditWhole);
    EXPECT_TRUE(creditUnderTheList);
}

TEST_F(GoToDialog, ArrowsPickACandidateAndItsLengthIsKept) {
    QString read;
    // Differs from -1, which currentRow() gives when no row is selected, so a script that never
    // ran can be told from a missing pick.
    int picked = -2;
    EXPECT_TRUE(run([&](QWidget& w) {
        QLineEdit& edit = field(w, goToFieldId);
        edit.clear();
        // The length is not part of the name: "paris" alone finds the two candidates, and the 300
        // km must survive the picking.
        type(edit, "paris 300 km");
        QTest::keyClick(&edit, Qt::Key_Down);
        QTest::keyClick(&edit, Qt::Key_Down);
        QTest::keyClick(&edit, Qt::Key_Down);  // stays on the last
        QTest::keyClick(&edit, Qt::Key_Up);
        // Two candidates have the rows 0 and 1. The third Down is held at 1, Up goes to 0 and this
        // Down returns to 1. Had the third one wrapped round or moved past the end, the result
        // would differ.
        QTest::keyClick(&edit, Qt::Key_Down);
        picked = qobject_cast<QListWidget*>(dialogControl(w, goToCandidatesId))->currentRow();
        read = reading(w);
        QTest::keyClick(&edit, Qt::Key_Return);
    }));
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(read,
              "Paris, Texas, United States of America: 33.66000 N, 95.56000 W (33 N 39'36\", 095 W 33'36\"), 300 km.");
    EXPECT_EQ(view.centreLat, 33.66);
    EXPECT_EQ(view.centreLon, -95.56);
    EXPECT_EQ(view.displayLength, 300);
}

// Goes through three entries in one dialog, so that a pick or a list left over from an earlier
// entry would show in the later one.
TEST_F(GoToDialog, TypingAgainDropsThePickAndCoordinatesShowNoCandidates) {
    QStringList shownForCoordinates;
    QString lodz;
    EXPECT_TRUE(run([&](QWidget& w) {
        QLineEdit& edit = field(w, goToFieldId);
        edit.clear();
        type(edit, "par");
        QTest::keyClick(&edit, Qt::Key_Down);
        QTest::keyClick(&edit, Qt::Key_Down);
        edit.clear();
        type(edit, "l");
        // value(0) gives an empty string when there are no candidates, so a failed search ends in
        // a failed comparison and not in an index out of range. The plain "l" has to find a name
        // that starts with a barred L.
        lodz = lines(w).value(0);
        edit.clear();
        type(edit, "51.5, -0.1");
        shownForCoordinates = lines(w);
        QTest::keyClick(&edit, Qt::Key_Down);  // nothing to pick
        // With no candidates Return takes the typed position itself. If the pick from "par" were
        // still alive, the view would get that place's co-ordinates and not 51.5 and -0.1.
        QTest::keyClick(&edit, Qt::Key_Return);
    }));
    EXPECT_EQ(lodz, QString::fromUtf8("\u0141\u00F3d\u017A, \u0141\u00F3dzkie, Poland  (768,755)"));
    EXPECT_TRUE(shownForCoordinates.isEmpty());
    EXPECT_EQ(view.centreLat, 51.5);
    EXPECT_EQ(view.centreLon, -0.1);
}

}  // namespace
}  // namespace veldan
