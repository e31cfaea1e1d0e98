// Every English text of the main window that a language file can translate: the captions of its
// object tree (found by the translator's own rules, i18n/caption_catalogue.h) and the message texts
// built at run time, which are the entries of the message table (i18n/messages.h). The captions
// tool prints them; tests check each language file against them.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "i18n/caption_catalogue.h"

namespace ui {

using i18n::CaptionEntry;
using i18n::untranslatedCaptions;

// The captions under `root` (root included) as the translator sees them, followed by the texts of
// every message in the table; empty captions and the device names under GpuCheck are left out
// (they come from the hardware). Each text appears once, in the order first met.
QList<CaptionEntry> collectCaptions(QObject* root);

}  // namespace ui
