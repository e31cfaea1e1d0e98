/*
 * Walks an object tree depth first, listing each distinct caption with its key and the path where
 * it was first met, then adds the messages not already seen. That list can be checked against a
 * language file, read from disk for the purpose rather than taken from the translator.
 */
#include "i18n/caption_catalogue.h"

#include <QObject>
#include <QSet>

#include "i18n/caption.h"
#include "i18n/language_file.h"
#include "i18n/text_key.h"
#include "i18n/translator.h"

namespace i18n {
namespace {

void collect(QObject* object, bool isRoot, const QString& parentPath, const QStringList& skipped,
             QSet<QString>& seen, QList<CaptionEntry>& entries) {
    const QString name = object->objectName().isEmpty()
                             ? QString::fromLatin1(object->metaObject()->className())
                             : object->objectName();
    const QString path = parentPath.isEmpty() ? name : parentPath + QLatin1Char('/') + name;
    if (const char* property = captionProperty(object, isRoot)) {
        // The caption as designed: what the translator recorded at its first translation, when it
        // has translated this object, else the current one.
        const QString recorded = Translator::instance().sourceCaption(object);
        // Only a null string means that nothing was recorded; the live caption is the fallback
        // then, since after a translation it may be in another language.
        const QString caption = recorded.isNull() ? readCaption(object, property) : recorded;
        if (!caption.isEmpty() && !seen.contains(caption)) {
            seen.insert(caption);
            entries.append({TextKey(caption), caption, path});
        }
    }
    // Tested after the object's own caption is taken, so a skipped object is still listed and only
    // its descendants are left out.
    if (skipped.contains(object->objectName())) return;
    for (QObject* child : object->children()) collect(child, false, path, skipped, seen, entries);
}

}  // namespace

QList<CaptionEntry> collectCaptions(QObject* root, const QStringList& messages, const QStringList& skipped) {
    QList<CaptionEntry> entries;
    QSet<QString> seen;
    collect(root, true, QString(), skipped, seen, entries);
    for (const QString& text : messages) {
        if (seen.contains(text)) continue;
        seen.insert(text);
        entries.append({TextKey(text), text, QStringLiteral("message")});
    }
    return entries;
}

QList<CaptionEntry> untranslatedCaptions(const QList<CaptionEntry>& entries, const QString& languageFile) {
    const Translations translations = readLanguageFile(languageFile);
    QList<CaptionEntry> missing;
    // find() is empty both for an absent key and for a bare "KEY=" line, so both count as missing.
    for (const CaptionEntry& entry : entries)
        if (translations.find(entry.key).isEmpty()) missing.append(entry);
    return missing;
}

}  // namespace i18n
