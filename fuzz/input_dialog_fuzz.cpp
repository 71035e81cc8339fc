// The centre-point dialog's change checks and OK check over any sequence of
// edits, on the real dialog widgets of the offscreen platform: texts replaced,
// inserted, deleted, undone, with letters outside Latin-1 and texts past the
// 256 characters that are read. After every change the field is in a state
// its check allows, with at most one message in the field's caption; OK
// either converts exactly what the fields hold or leaves everything but the
// minutes defaults as it was, with one message.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_reader.h"
#include "input/data_input_template.h"
#include "input/input_dialog.h"
#include "platform/dialog.h"
#include "platform/dialog_window.h"
#include "platform/headless_platform.h"

namespace {

using namespace veldan;

struct FieldSpec {
    int id;
    std::size_t limit;
    const char* caption;
    const char* letters;  // null for a digit field
};

constexpr FieldSpec fields[] = {
    {lonDegreesId, 3, "Longitude degrees", nullptr},  {lonHemisphereId, 1, "Co-ordinates E/W", "EW"},
    {lonMinutesId, 2, "Longitude minutes", nullptr},  {latDegreesId, 2, "Latitude degrees", nullptr},
    {latHemisphereId, 1, "Co-ordinates N/S", "NS"},   {latMinutesId, 2, "Latitude minutes", nullptr},
    {lengthId, 4, "Length of display area", nullptr},
};

// Characters a keyboard or a paste may bring beyond Latin-1: some become
// capitals of ASCII letters, some are digits of other scripts, one needs two
// UTF-16 units.
constexpr char32_t unusual[] = {U'\u20ac', U'\u0131', U'\u017f', U'\ufb00', U'\U0001F600', U'\u0301',
                                U'\u2007', U'\uff11', U'\u0663', U'\u00a0', U'\u00df',     U'\u00ff'};

using Reader = FuzzReader;

QString text(Reader& in) {
    const std::uint8_t n = in.byte();
    // Mostly short; sometimes past the working length of 256.
    const int length = n < 240 ? n % 8 : 250 + (n - 240) * 4;
    QString s;
    for (int i = 0; i < length && in.more(); ++i) {
        const std::uint8_t c = in.byte();
        if (c >= 0x80 && c < 0x80 + std::size(unusual))
            s += QString::fromUcs4(&unusual[c - 0x80], 1);
        else
            s += QChar(c);
    }
    return s;
}

// Messages kept per input and emptied at its end, so that an input frees
// what it allocates and libFuzzer's leak check stays for the inputs that do
// not.
class FuzzPlatform : public HeadlessPlatform {
public:
    using HeadlessPlatform::HeadlessPlatform;
    int messageBox(std::string_view text, std::string_view caption, int) override {
        shown.push_back({std::string(text), std::string(caption)});
        return 1;
    }
    std::vector<RecordedMessage> shown;
};

std::unique_ptr<FuzzPlatform> platform;
std::unique_ptr<Dialog> dialog;
ViewGeometry view;
int callbacks = 0;  // calls of inputDialogCallback so far
const ViewGeometry untouched{.centreLon = 999.0, .centreLat = 999.0, .displayLength = -1};

QLineEdit& edit(int id) { return *qobject_cast<QLineEdit*>(dialog->windowForTests()->control(id)); }

// What the program sees of a field: the first 256 characters, trailing
// blanks dropped.
std::string seen(int id) {
    std::string buffer(256, ' ');
    platform->dialogGetText(*dialog, id, buffer);
    const auto end = buffer.find_last_not_of(' ');
    buffer.resize(end == std::string::npos ? 0 : end + 1);
    return buffer;
}

void require(bool holds, const char* what, int id, const std::string& detail = {}) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s (field %d) %s\n", what, id, detail.c_str());
    for (const FieldSpec& f : fields) std::fprintf(stderr, "  %d: \"%s\"\n", f.id, seen(f.id).c_str());
    for (const RecordedMessage& m : platform->shown)
        std::fprintf(stderr, "  message \"%s\" / \"%s\"\n", m.text.c_str(), m.caption.c_str());
    std::abort();
}

bool digits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void checkChange(const FieldSpec& f, std::size_t messagesBefore) {
    const std::size_t shown = platform->shown.size() - messagesBefore;
    require(shown <= 1, "more than one message for one change", f.id);
    const std::string s = seen(f.id);
    const std::string message = shown ? platform->shown.back().text : "";
    if (shown) require(platform->shown.back().caption == f.caption, "a message in another caption", f.id);
    require(s.size() <= f.limit, "a field longer than its limit", f.id, s);
    if (f.letters) {
        const bool letter = s.size() == 1 && (s[0] == f.letters[0] || s[0] == f.letters[1]);
        // Cut to its first character, which is not looked at again.
        if (message == "Only one letter is permissible!") return;
        require(letter || s.empty(), "a hemisphere field holds something else", f.id, s);
        require(letter == !shown, "a message for a letter, or none for no letter", f.id, s);
        return;
    }
    // The characters kept by a cut to the limit are not looked at again.
    if (message.rfind("Only ", 0) == 0 && message != "Only numbers are permissible!") return;
    require(digits(s), "a digit field holds something else", f.id, s);
}

// A digits-only decimal with an optional sign, as the OK check reads it.
bool number(const std::string& s, long long& v) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size() || !digits(s.substr(i)) || s.size() - i > 9) return false;
    v = std::stoll(s.substr(i));
    if (negative) v = -v;
    return true;
}

void checkOk(std::size_t messagesBefore, const std::string (&before)[7]) {
    const std::size_t shown = platform->shown.size() - messagesBefore;
    const bool closed = view.displayLength != -1;
    require(closed == (dialog->windowForTests()->result() == okButtonId),
            "closed without its return value, or the reverse", okButtonId);
    if (!closed) {
        require(shown == 1, "a refused OK without exactly one message", okButtonId);
        require(view.centreLon == 999.0 && view.centreLat == 999.0, "a refused OK changed the centre", okButtonId);
        for (int i = 0; i < 7; ++i) {
            const std::string now = seen(fields[i].id);
            const bool minutes = fields[i].id == lonMinutesId || fields[i].id == latMinutesId;
            require(now == before[i] || (minutes && before[i].empty() && now == "0"), "a refused OK changed a field",
                    fields[i].id, now);
        }
        return;
    }
    require(shown == 0, "an accepted OK with a message", okButtonId);
    long long lonDegrees = -1, lonMinutes = -1, latDegrees = -1, latMinutes = -1;
    require(number(before[0], lonDegrees) && lonDegrees >= 0 && lonDegrees <= 180, "longitude accepted", lonDegreesId);
    require(before[2].empty() ? seen(lonMinutesId) == "0" : number(before[2], lonMinutes), "longitude minutes accepted",
            lonMinutesId);
    if (before[2].empty()) lonMinutes = 0;
    require(number(before[3], latDegrees) && latDegrees >= 0 && latDegrees <= 90, "latitude accepted", latDegreesId);
    require(before[5].empty() ? seen(latMinutesId) == "0" : number(before[5], latMinutes), "latitude minutes accepted",
            latMinutesId);
    if (before[5].empty()) latMinutes = 0;
    require(lonMinutes >= 0 && lonMinutes <= 59 && latMinutes >= 0 && latMinutes <= 59, "minutes accepted", okButtonId);

    double lon = lonDegrees + lonMinutes / 60.0;
    if (!before[1].empty() && before[1][0] == 'W') lon = -lon;
    double lat = latDegrees + latMinutes / 60.0;
    if (!before[4].empty() && before[4][0] == 'S') lat = -lat;
    require(view.centreLon == lon && view.centreLat == lat, "the centre is not the entry", okButtonId);
    require(std::fabs(lon) <= 180.0 && std::fabs(lat) <= 90.0, "a centre off the globe", okButtonId);
    long long length = 20;
    if (before[6].size() >= 2 && !number(before[6], length)) length = 20;
    require(view.displayLength == length && length >= 20 && length <= 3000, "the length is not the entry", lengthId);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: the dialog outlives every static of this file.
    new QApplication(*argc, *argv);
    platform = std::make_unique<FuzzPlatform>(16, 16);
    platform->shown.reserve(4096);
    registerDataInputTemplate(*platform);
    dialog = std::make_unique<Dialog>();
    if (!platform->dialogInit(dataInputTemplateNumber, *dialog)) std::abort();
    // As runInputDialog sets them; the dialog is driven without its modal
    // loop, which the callbacks do not need.
    const DialogCallback callback = [](Dialog& d, int id, int kind) {
        ++callbacks;
        inputDialogCallback(*platform, view, d, id, kind);
    };
    for (const FieldSpec& f : fields) platform->dialogSetCallback(*dialog, f.id, callback);
    platform->dialogSetCallback(*dialog, okButtonId, callback);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const FieldSpec& f : fields) platform->dialogSetText(*dialog, f.id, "");
    dialog->windowForTests()->setResult(0);
    view = untouched;

    Reader in{data, size};
    while (in.more()) {
        const std::uint8_t op = in.byte();
        const std::size_t before = platform->shown.size();
        if (op % 8 == 7) {
            std::string fieldsBefore[7];
            for (int i = 0; i < 7; ++i) fieldsBefore[i] = seen(fields[i].id);
            qobject_cast<QPushButton*>(dialog->windowForTests()->control(okButtonId))->click();
            checkOk(before, fieldsBefore);
            if (view.displayLength != -1) break;  // the dialog has closed
            continue;
        }
        const FieldSpec& f = fields[op % 8];
        QLineEdit& e = edit(f.id);
        const QString textBefore = e.text();
        const int callbacksBefore = callbacks;
        const int pos = in.byte();
        switch (op / 8 % 5) {
            case 0:
                e.selectAll();
                e.insert(text(in));
                break;
            case 1:
                e.setCursorPosition(pos % (e.text().size() + 1));
                e.insert(text(in));
                break;
            case 2:
                e.setSelection(pos % (e.text().size() + 1), in.byte() % 4);
                e.del();
                break;
            case 3:
                e.setCursorPosition(pos % (e.text().size() + 1));
                e.backspace();
                break;
            default:
                if (pos & 1)
                    e.redo();
                else
                    e.undo();
                break;
        }
        if (callbacks == callbacksBefore) {
            // No change the user made, so nothing to check: nothing changes.
            require(e.text() == textBefore && platform->shown.size() == before, "a change without its check", f.id);
            continue;
        }
        require(callbacks == callbacksBefore + 1, "one change checked more than once", f.id);
        checkChange(f, before);
    }
    platform->shown.clear();
    return 0;
}
