// The user guide that ships with the application: one HTML page per language of lang/, named after
// the language code ("<guide folder>/DE.html"), and the English page "EN.html" for a language that
// has no page of its own. Help, Website and the About window's link open it.
#pragma once

#include <QString>

namespace ui {

// The page for `languageCode` in `guideFolder`, or the English one when the code has no page (or
// is not two letters: the code comes from config.txt and must not lead elsewhere).
QString UserGuidePath(const QString& guideFolder, const QString& languageCode);

}  // namespace ui
