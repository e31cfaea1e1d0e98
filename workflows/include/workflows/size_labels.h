// The size labels of the upscale page (ResLabel) and the noise page (ResLabel2).
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>

namespace workflows {

// "%d x %d px → %d x %d px" (the arrow is U+2192) filled with the four numbers.
QString SizeLabelText(int width, int height, int resultWidth, int resultHeight);

// The factor the label uses: 2 when the zoom entry is exactly "x2", else 4. The method chosen does
// not enter into it.
int LabelZoomFactor(const QString& zoomEntry);

// UpdateZoomLabel: ResLabel shows the opened picture's size and f times that size, f from ZoomCombo.
void UpdateZoomLabel(QLabel* resLabel, const QComboBox* zoomCombo, int imageWidth, int imageHeight);

// UpdateNoiseLabel: ResLabel2 shows the opened picture's size twice (noise removal keeps the size).
void UpdateNoiseLabel(QLabel* resLabel2, int imageWidth, int imageHeight);

// The caption of Label4 on the noise page.
inline constexpr const char* kNoiseSoftHint = "Option \"soft\" only works with first 2 methods.";

}  // namespace workflows
