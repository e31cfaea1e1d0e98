/*
 * Chooses the user guide page for a language and falls back to the English one.
 */
#include "ui/user_guide.h"

#include <QFileInfo>

namespace ui {

QString UserGuidePath(const QString& guideFolder, const QString& languageCode) {
    // Only two ASCII letters reach the file name: de gives DE.html, while pt-BR goes to the
    // fallback.
    const bool plainCode = languageCode.size() == 2 && languageCode[0].isLetter() &&
                           languageCode[1].isLetter() && languageCode[0].unicode() < 128 &&
                           languageCode[1].unicode() < 128;
    if (plainCode) {
        const QString page =
            guideFolder + QLatin1Char('/') + languageCode.toUpper() + QStringLiteral(".html");
        if (QFileInfo::exists(page)) return page;
    }
    // Returned without checking that the page exists.
    return guideFolder + QStringLiteral("/EN.html");
}

}  // namespace ui
