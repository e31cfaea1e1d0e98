// The file dialogs' lists of picture formats, built from the codec table (imaging/codecs.h), so
// that a new format shows in them without touching the dialogs.
#pragma once

#include <QString>
#include <QStringList>

#include "imaging/codecs.h"

namespace workflows {

// The open dialog's filter: "All supported (<every suffix, by summaryRank>)", then one entry
// "<name> (<its suffixes>)" per format in table order, separated by ";;"; suffixes as "*.jpg".
QString OpenPictureFilter();

// The save dialog's entries (index 1, 2, ...): "<name> (*<first suffix>)" for each format offered
// there, by saveRank.
QStringList SavePictureFilters();

// The format of the save dialog's entry `filterIndex` (1-based); an index outside the list gives
// BMP.
const imaging::Codec& SavedCodecForFilterIndex(int filterIndex);

}  // namespace workflows
