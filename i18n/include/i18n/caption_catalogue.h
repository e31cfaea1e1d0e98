// The translatable texts of an object tree as the translator sees them (caption.h), for checking
// language files against a window: the captions tool and the language tests.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QObject;

namespace i18n {

struct CaptionEntry {
    QString key;    // TextKey of the English text
    QString text;   // the English text, line breaks as CR LF
    QString where;  // object name path, e.g. "Form1/TabSheet6/Label1", or "message"
};

// The captions under `root` (root included), followed by `messages` (texts passed through
// TranslateText at run time). Empty captions are left out, and so is everything below an object
// named in `skipped` (its captions come from elsewhere, e.g. device names from the hardware). Each
// text appears once, in the order first met.
QList<CaptionEntry> collectCaptions(QObject* root, const QStringList& messages, const QStringList& skipped);

// The entries that `languageFile` (a path) has no translation for. Throws what the language file
// reader throws when the file cannot be read.
QList<CaptionEntry> untranslatedCaptions(const QList<CaptionEntry>& entries, const QString& languageFile);

}  // namespace i18n
