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
        QStringLiteral("The clipboard holds no picture"),
        QStringLiteral("%1 is no longer there and was taken off the list"),
        QStringLiteral("No pictures opened yet"),
        QStringLiteral("Clear the list"),
        QStringLiteral("Saved as %1"),
        QStringLiteral("%1 entries of the folder were left out, the first: %2"),
        QStringLiteral("%1 of %2 pictures done"),
        QStringLiteral("%1 of %2 pictures done, about %3 left"),
        QStringLiteral("%1 of %2 pictures done, %3 skipped as their result exists"),
        QStringLiteral("%1 of %2 pictures done, %3 failed, the first: %4"),
        QStringLiteral("%1 of %2 pictures done, %3 skipped as their result exists, %4 failed, the first: %5"),
        QStringLiteral("Choose an output folder first"),
        QStringLiteral("The output folder %1 cannot be used: %2"),
        QStringLiteral("About %1 left"),
        QStringLiteral("No pictures were found in %1"),
        QStringLiteral("Saved as %1 without the colour profile, which this file format cannot hold"),
        QStringLiteral("Stopped"),
        QStringLiteral("Stopped: %1 of %2 pictures done"),
        QStringLiteral("The run on %1 has ended; its result is kept for that picture"),
        QStringLiteral("Another picture was opened during the repaint of %1; its result was dropped"),
        QStringLiteral("%1 already exists. Do you want to replace it?"),
        QStringLiteral("%1 is the opened picture. Do you want to replace it?"),
    };
    return texts;
}

QList<CaptionEntry> collectCaptions(QObject* root) {
    // The device entries carry the names the engine reports, the recent menu the paths of
    // pictures, the time-left label numbers: none is a text of ours (their fixed words are
    // messages above).
    return i18n::collectCaptions(root, messageTexts(),
                                 {QStringLiteral("GpuCheck"), QStringLiteral("RecentMenu"),
                                  QStringLiteral("TimeLeftLabel")});
}

}  // namespace ui
