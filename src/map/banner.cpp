#include <string>

#include "map/fonts.h"
#include "map/map.h"

namespace veldan {

void drawBanner(Platform& platform, const ViewGeometry& view, const std::string& version) {
    const int screenWidth = view.screenWidth;
    const std::string title = "VELDAN Viewer";
    platform.selectFont(titleFontOptions);
    platform.moveTo(screenWidth / 2 - platform.textWidth(title) / 2, 1);
    platform.drawText(title);

    // Always 21 characters, whatever the caller's version text holds.
    std::string shownVersion = version;
    shownVersion.resize(5, ' ');
    const std::string line = "V " + shownVersion + bannerCredit;
    platform.selectFont(textFontOptions);
    platform.moveTo(screenWidth - platform.textWidth(line) - 25, 5);
    platform.drawText(line);
}

}  // namespace veldan
