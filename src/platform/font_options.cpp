#include "platform/font_options.h"

#include <fontconfig/fontconfig.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <thread>

namespace veldan {

namespace {

bool readNumber(std::string_view s, std::size_t& i, int& value) {
    std::size_t start = i;
    long long v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v = std::min<long long>(v * 10 + (s[i] - '0'), 10000);
        ++i;
    }
    value = static_cast<int>(v);
    return i > start;
}

bool hasCacheFolder(FcConfig* config) {
    FcStrList* folders = FcConfigGetCacheDirs(config);
    const bool any = folders && FcStrListNext(folders);
    if (folders) FcStrListDone(folders);
    return any;
}

std::thread& fontConfigurationLoader() {
    static std::thread loader;
    return loader;
}

std::once_flag fontConfigurationAwaited;

bool faceInstalled(const QString& face) { return QFontDatabase::families().contains(face, Qt::CaseInsensitive); }

}  // namespace

// The faces the layout was made for are narrower than most, so a face is
// condensed only when it would be wider than asked.
QFont makeFont(const FontRequest& request) {
    // A face alone, without a size or a width, asks nothing of the database.
    if (!request.face.isEmpty() || request.height > 0 || request.width > 0) awaitFontConfiguration();
    QString face = request.face;
    if (face.isEmpty() || (!faceInstalled(face) && request.bestFit)) face = QString::fromLatin1(fallbackFace);
    QFont font(face);
    font.setStyleStrategy(static_cast<QFont::StyleStrategy>(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    // Unhinted outlines keep bold strokes bold at small sizes without antialiasing.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    font.setBold(request.bold);
    if (request.height > 0) {
        int pixels = request.height;
        font.setPixelSize(pixels);
        while (pixels > 1 && QFontMetrics(font).height() > request.height) font.setPixelSize(--pixels);
    }
    if (request.width > 0) {
        const int natural = QFontMetrics(font).averageCharWidth();
        if (natural > request.width) font.setStretch(std::clamp(100 * request.width / natural, 1, 100));
    }
    return font;
}

void loadFontConfiguration() {
    FcConfig* config = FcConfigCreate();
    if (!config) return;
    // Without a cache folder fontconfig would read every font file; its own
    // start knows the fallbacks for that.
    if (!FcConfigParseAndLoad(config, nullptr, FcTrue) || !hasCacheFolder(config) || !FcConfigBuildFonts(config) ||
        !FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
    }
    // Otherwise kept, as fontconfig keeps its own, for the process's life.
}

void startFontConfiguration() { fontConfigurationLoader() = std::thread(loadFontConfiguration); }

void awaitFontConfiguration() {
    std::call_once(fontConfigurationAwaited, [] {
        if (fontConfigurationLoader().joinable()) fontConfigurationLoader().join();
    });
}

QFont scaledFont(const QFont& font, double s) {
    awaitFontConfiguration();
    QFont scaled = font;
    scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(QFontInfo(font).pixelSize() * s))));
    return scaled;
}

FontRequest parseFontOptions(std::string_view options) {
    FontRequest request;
    std::size_t i = 0;
    while (i < options.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(options[i])));
        ++i;
        switch (c) {
            case 't':
                if (i < options.size() && options[i] == '\'') {
                    const std::size_t end = options.find('\'', i + 1);
                    const std::size_t stop = end == std::string_view::npos ? options.size() : end;
                    request.face = QString::fromLatin1(options.data() + i + 1, static_cast<qsizetype>(stop - i - 1));
                    i = end == std::string_view::npos ? options.size() : end + 1;
                }
                break;
            case 'h':
                readNumber(options, i, request.height);
                break;
            case 'w':
                readNumber(options, i, request.width);
                break;
            case 'e':
                request.bold = true;
                break;
            case 'b':
                request.bestFit = true;
                break;
            default:
                break;
        }
    }
    return request;
}

}  // namespace veldan
