#include "ui/caption_catalogue.h"

#include <QSet>

#include "i18n/caption.h"
#include "i18n/language_file.h"
#include "i18n/text_key.h"
#include "i18n/translator.h"

namespace ui {
namespace {

void collect(QObject* object, bool isRoot, const QString& parentPath, QSet<QString>& seen,
             QList<CaptionEntry>& entries) {
    const QString name = object->objectName().isEmpty()
                             ? QString::fromLatin1(object->metaObject()->className())
                             : object->objectName();
    const QString path = parentPath.isEmpty() ? name : parentPath + QLatin1Char('/') + name;
    if (const char* property = i18n::captionProperty(object, isRoot)) {
        // The caption as designed: what the translator recorded at its first translation, when it
        // has translated this object, else the current one.
        const QString recorded = i18n::Translator::instance().sourceCaption(object);
        const QString caption = recorded.isNull() ? i18n::readCaption(object, property) : recorded;
        if (!caption.isEmpty() && !seen.contains(caption)) {
            seen.insert(caption);
            entries.append({i18n::TextKey(caption), caption, path});
        }
    }
    // The device entries carry the names the engine reports, not texts of ours.
    if (object->objectName() == QStringLiteral("GpuCheck")) return;
    for (QObject* child : object->children()) collect(child, false, path, seen, entries);
}

}  // namespace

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
    };
    return texts;
}

QList<CaptionEntry> collectCaptions(QObject* root) {
    QList<CaptionEntry> entries;
    QSet<QString> seen;
    collect(root, true, QString(), seen, entries);
    for (const QString& text : messageTexts()) {
        if (seen.contains(text)) continue;
        seen.insert(text);
        entries.append({i18n::TextKey(text), text, QStringLiteral("message")});
    }
    return entries;
}

QList<CaptionEntry> untranslatedCaptions(const QList<CaptionEntry>& entries, const QString& languageFile) {
    const i18n::Translations translations = i18n::readLanguageFile(languageFile);
    QList<CaptionEntry> missing;
    for (const CaptionEntry& entry : entries)
        if (translations.find(entry.key).isEmpty()) missing.append(entry);
    return missing;
}

}  // namespace ui
