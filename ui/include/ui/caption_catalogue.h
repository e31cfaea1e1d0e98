// Every English text of the main window that a language file can translate: the captions of its
// object tree (found by the translator's own rules) and the message texts built at run time.
// The captions tool prints them; tests check each language file against them.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace ui {

struct CaptionEntry {
    QString key;    // TextKey of the English text
    QString text;   // the English text, line breaks as CR LF
    QString where;  // object name path, e.g. "Form1/TabSheet6/Label1", or "message"
};

// The message texts the window and the workflows pass through TranslateText.
const QStringList& messageTexts();

// The captions under `root` (root included) as the translator sees them, followed by the
// message texts; empty captions and the device names under GpuCheck are left out (they come
// from the hardware). Each text appears once, in the order first met.
QList<CaptionEntry> collectCaptions(QObject* root);

// The entries that `languageFile` (a path) has no translation for. Throws what the language
// file reader throws when the file cannot be read.
QList<CaptionEntry> untranslatedCaptions(const QList<CaptionEntry>& entries, const QString& languageFile);

}  // namespace ui
