/*
 * Fills the labels that show a picture's size before and after a run.
 */
#include "workflows/size_labels.h"

namespace workflows {

QString SizeLabelText(int width, int height, int resultWidth, int resultHeight) {
    return QString::asprintf("%d x %d px \u2192 %d x %d px", width, height, resultWidth, resultHeight);
}

// Every entry other than "x2", an empty one included, counts as 4. With "x2" an 800 x 600 picture
// is labelled as becoming 1600 x 1200.
int LabelZoomFactor(const QString& zoomEntry) { return zoomEntry == QStringLiteral("x2") ? 2 : 4; }

void UpdateZoomLabel(QLabel* resLabel, const QComboBox* zoomCombo, int imageWidth, int imageHeight) {
    const int factor = LabelZoomFactor(zoomCombo->currentText());
    resLabel->setText(SizeLabelText(imageWidth, imageHeight, factor * imageWidth, factor * imageHeight));
}

void UpdateNoiseLabel(QLabel* resLabel2, int imageWidth, int imageHeight) {
    resLabel2->setText(SizeLabelText(imageWidth, imageHeight, imageWidth, imageHeight));
}

}  // namespace workflows
