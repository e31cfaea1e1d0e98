#include "ui/caption_catalogue.h"

namespace ui {

const QStringList& messageTexts() {
    static const QStringList texts = {
        QStringLiteral("You opened a high-resolution. Upscaling it might take a lot of time"),
        QStringLiteral("Cannot open the folder in the file manager: %1"),
        QStringLiteral("The engine failed without a message"),
        QStringLiteral("The graphics card check did not answer within %1 seconds and was ended"),
        QStringLiteral("There is nothing to save yet"),
        QStringLiteral("There is nothing to copy yet"),
        QStringLiteral("The settings cannot be saved: %1"),
        QStringLiteral("Cannot open the user guide: %1"),
        QStringLiteral("The engine was ended by signal %1 (%2) before it finished"),
        QStringLiteral("The settings cannot be read, the defaults are used: %1"),
        QStringLiteral("The picture was not saved: %1"),
    };
    return texts;
}

QList<CaptionEntry> collectCaptions(QObject* root) {
    // The device entries carry the names the engine reports, not texts of ours.
    return i18n::collectCaptions(root, messageTexts(), {QStringLiteral("GpuCheck")});
}

}  // namespace ui
