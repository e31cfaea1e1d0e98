#include "ui/caption_catalogue.h"

#include "i18n/messages.h"

namespace ui {

QList<CaptionEntry> collectCaptions(QObject* root) {
    // The device entries carry the names the engine reports, the recent menu the paths of
    // pictures, the time-left label numbers: none is a text of ours (their fixed words are
    // messages of the table).
    return i18n::collectCaptions(
        root, i18n::MessageTexts(),
        {QStringLiteral("GpuCheck"), QStringLiteral("RecentMenu"), QStringLiteral("TimeLeftLabel")});
}

}  // namespace ui
