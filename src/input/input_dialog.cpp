#include "input/input_dialog.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "input/data_input_template.h"

namespace veldan {

namespace {

// A field is read into this many characters; the rest is not seen.
constexpr std::size_t workingLength = 256;

constexpr const char* missingCaption = "Co-ordinates are missing";
constexpr const char* errorCaption = "Error in co-ordinates";

struct FieldRule {
    int id;
    int limit;  // characters up to the last non-blank one
    const char* caption;
    const char* limitMessage;
    const char* letters;  // the two letters of a hemisphere field; null for digits
    const char* letterMessage;
};

constexpr FieldRule fieldRules[] = {
    {lonDegreesId, 3, "Longitude degrees", "Only 3 numbers are permissible!", nullptr, nullptr},
    {lonHemisphereId, 1, "Co-ordinates E/W", "Only one letter is permissible!", "EW",
     "Only 'E' or 'W' is permissible!"},
    {lonMinutesId, 2, "Longitude minutes", "Only 2 numbers are permissible!", nullptr, nullptr},
    {latDegreesId, 2, "Latitude degrees", "Only 2 numbers are permissible!", nullptr, nullptr},
    {latHemisphereId, 1, "Co-ordinates N/S", "Only one letter is permissible!", "NS",
     "Only 'N' or 'S' is permissible!"},
    {latMinutesId, 2, "Latitude minutes", "Only 2 numbers are permissible!", nullptr, nullptr},
    {lengthId, 4, "Length of display area", "Only 4 numbers are permissible!", nullptr, nullptr},
};

const FieldRule* ruleOf(int id) {
    for (const FieldRule& rule : fieldRules)
        if (rule.id == id) return &rule;
    return nullptr;
}

// The field's text up to its last non-blank character.
std::string readField(Platform& platform, Dialog& dialog, int id) {
    std::string buffer(workingLength, ' ');
    platform.dialogGetText(dialog, id, buffer);
    const auto end = buffer.find_last_not_of(' ');
    buffer.resize(end == std::string::npos ? 0 : end + 1);
    return buffer;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void checkDigitField(Platform& platform, Dialog& dialog, const FieldRule& rule) {
    const std::string text = readField(platform, dialog, rule.id);
    const std::size_t limit = static_cast<std::size_t>(rule.limit);
    if (text.size() > limit) {
        // The characters kept are not looked at again in this event.
        platform.messageBox(rule.limitMessage, rule.caption, messageOk);
        platform.dialogSetText(dialog, rule.id, std::string_view(text).substr(0, limit));
        return;
    }
    const auto bad = std::find_if_not(text.begin(), text.end(), isDigit);
    if (bad == text.end()) return;
    platform.messageBox("Only numbers are permissible!", rule.caption, messageOk);
    platform.dialogSetText(dialog, rule.id,
                           std::string_view(text).substr(0, static_cast<std::size_t>(bad - text.begin())));
}

void checkHemisphereField(Platform& platform, Dialog& dialog, const FieldRule& rule) {
    const std::string text = readField(platform, dialog, rule.id);
    if (text.size() > 1) {
        platform.messageBox(rule.limitMessage, rule.caption, messageOk);
        platform.dialogSetText(dialog, rule.id, std::string_view(text).substr(0, 1));
        return;
    }
    if (text.size() == 1 && (text[0] == rule.letters[0] || text[0] == rule.letters[1])) return;
    platform.messageBox(rule.letterMessage, rule.caption, messageOk);
    platform.dialogSetText(dialog, rule.id, "");
}

// An optional sign, then digits only. Long texts saturate far outside every
// range instead of overflowing.
bool readNumber(std::string_view text, long long& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i])) return false;
        v = std::min(v * 10 + (text[i] - '0'), 1'000'000'000LL);
    }
    value = negative ? -v : v;
    return true;
}

struct Failure {
    const char* message;
    const char* caption;
};

// A failed OK check: its message, then the focus in the field it is about,
// so that what the user types next goes where the fault is.
void refuse(Platform& platform, Dialog& dialog, int id, Failure failure) {
    platform.messageBox(failure.message, failure.caption, messageOk);
    platform.dialogSetFocus(dialog, id);
}

// A degrees field of the OK check; false after its message.
bool readDegrees(Platform& platform, Dialog& dialog, int id, long long maximum, Failure missing, Failure error,
                 Failure range, long long& degrees) {
    const std::string text = readField(platform, dialog, id);
    if (text.empty()) {
        refuse(platform, dialog, id, missing);
        return false;
    }
    if (!readNumber(text, degrees)) {
        refuse(platform, dialog, id, error);
        return false;
    }
    if (degrees < 0 || degrees > maximum) {
        refuse(platform, dialog, id, range);
        return false;
    }
    return true;
}

// A minutes field of the OK check: empty is 0, and the field then shows it.
bool readMinutes(Platform& platform, Dialog& dialog, int id, Failure error, Failure range, long long& minutes) {
    const std::string text = readField(platform, dialog, id);
    if (text.empty()) {
        minutes = 0;
        platform.dialogSetText(dialog, id, "0");
        return true;
    }
    if (!readNumber(text, minutes)) {
        refuse(platform, dialog, id, error);
        return false;
    }
    if (minutes < 0 || minutes > 59) {
        refuse(platform, dialog, id, range);
        return false;
    }
    return true;
}

char readHemisphere(Platform& platform, Dialog& dialog, int id, char omitted) {
    const std::string text = readField(platform, dialog, id);
    return text.empty() ? omitted : text[0];
}

void okCheck(Platform& platform, ViewGeometry& view, Dialog& dialog) {
    const Failure lonRange{"Only longitudes from 0 to 180 degrees are permissible!", errorCaption};
    const Failure latRange{"Only latitudes from 0 to 90 degreees are permissible!", errorCaption};

    long long lonDegrees = 0;
    if (!readDegrees(platform, dialog, lonDegreesId, 180, {"Longitude (degrees) is missing!", missingCaption},
                     {"Error in longitude (degrees)!", errorCaption}, lonRange, lonDegrees))
        return;
    const char lonHemisphere = readHemisphere(platform, dialog, lonHemisphereId, 'E');
    long long lonMinutes = 0;
    if (!readMinutes(platform, dialog, lonMinutesId, {"Error in longitude (minutes)!", errorCaption},
                     {"Only longitude minutes from 0 to 59 are permissible!", errorCaption}, lonMinutes))
        return;
    // 180 degrees and some minutes lies past the 180th meridian: a wrong
    // entry, not a place. The message is the degrees' range.
    if (lonDegrees == 180 && lonMinutes > 0) {
        refuse(platform, dialog, lonDegreesId, lonRange);
        return;
    }

    long long latDegrees = 0;
    if (!readDegrees(platform, dialog, latDegreesId, 90, {"Latitude (degrees) is missing!", missingCaption},
                     {"Error in latitude (degrees)!", errorCaption}, latRange, latDegrees))
        return;
    const char latHemisphere = readHemisphere(platform, dialog, latHemisphereId, 'N');
    long long latMinutes = 0;
    if (!readMinutes(platform, dialog, latMinutesId, {"Error in latitude (minutes)!", errorCaption},
                     {"Only latitude minutes from 0 to 59 are permissible!", errorCaption}, latMinutes))
        return;
    // Likewise past the pole.
    if (latDegrees == 90 && latMinutes > 0) {
        refuse(platform, dialog, latDegreesId, latRange);
        return;
    }

    // One character (2, not 1) and an unreadable text both mean the default.
    long long length = shortestDisplayLength;
    const std::string lengthText = readField(platform, dialog, lengthId);
    if (lengthText.size() >= 2 && !readNumber(lengthText, length)) length = shortestDisplayLength;
    if (length < shortestDisplayLength) {
        refuse(platform, dialog, lengthId, {"The minimum display area length is 20 km!", "Error"});
        return;
    }
    if (length > longestDisplayLength) {
        refuse(platform, dialog, lengthId, {"The maximum display area length is 3000 km!", "Error"});
        return;
    }

    double lon = static_cast<double>(lonDegrees) + static_cast<double>(lonMinutes) / 60.0;
    if (lonHemisphere == 'W') lon = -lon;
    double lat = static_cast<double>(latDegrees) + static_cast<double>(latMinutes) / 60.0;
    if (latHemisphere == 'S') lat = -lat;
    view.centreLon = lon;
    view.centreLat = lat;
    view.displayLength = static_cast<std::int32_t>(length);

    platform.dialogSetReturn(dialog, okButtonId);
    platform.dialogClose(dialog);
}

// Degrees and minutes of one co-ordinate, as the user would type them.
void showAngle(Platform& platform, Dialog& dialog, double angle, int degreesId, int hemisphereId, int minutesId,
               const char* letters) {
    const long totalMinutes = std::lround(std::fabs(angle) * 60.0);
    platform.dialogSetText(dialog, degreesId, std::to_string(totalMinutes / 60));
    platform.dialogSetText(dialog, hemisphereId, std::string(1, angle < 0.0 ? letters[1] : letters[0]));
    platform.dialogSetText(dialog, minutesId, std::to_string(totalMinutes % 60));
}

}  // namespace

void inputDialogCallback(Platform& platform, ViewGeometry& view, Dialog& dialog, int controlId, int /*eventKind*/) {
    if (controlId == okButtonId) {
        okCheck(platform, view, dialog);
        return;
    }
    const FieldRule* rule = ruleOf(controlId);
    if (!rule) return;
    if (rule->letters)
        checkHemisphereField(platform, dialog, *rule);
    else
        checkDigitField(platform, dialog, *rule);
}

bool runInputDialog(Platform& platform, const std::string& versionText, ViewGeometry& view, bool showView) {
    Dialog dialog;
    if (!platform.dialogInit(dataInputTemplateNumber, dialog)) {
        platform.messageBox("Dialog: 'DATA_INPUT' not found!", "Error", messageOk);
        platform.stopProgram();
    }
    platform.dialogSetText(dialog, versionLabelId, "V   " + versionText);
    if (showView) {
        showAngle(platform, dialog, view.centreLon, lonDegreesId, lonHemisphereId, lonMinutesId, "EW");
        showAngle(platform, dialog, view.centreLat, latDegreesId, latHemisphereId, latMinutesId, "NS");
        platform.dialogSetText(dialog, lengthId, std::to_string(view.displayLength));
    }
    const DialogCallback callback = [&platform, &view](Dialog& d, int id, int kind) {
        inputDialogCallback(platform, view, d, id, kind);
    };
    for (const int id : {lonDegreesId, lonHemisphereId, lonMinutesId, latDegreesId, latHemisphereId, latMinutesId,
                         lengthId, okButtonId})
        platform.dialogSetCallback(dialog, id, callback);
    const int result = platform.dialogRunModal(dialog);
    platform.dialogRelease(dialog);
    // Only OK's own return means the results are set: Cancel returns 2, and
    // a dialog that could not run is no confirmation either.
    return result == okButtonId;
}

}  // namespace veldan
