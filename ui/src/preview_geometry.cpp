/*
 * Computes the integer layout of a picture preview: the rectangle that fits a picture into a
 * panel, the view column that matches a divider position, and the limits of the divider's travel.
 * Scaled sizes go through one rounding helper, which turns non-finite results into 0.
 */
#include "ui/preview_geometry.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

namespace ui {

int roundHalfEven(double value) {
    if (!std::isfinite(value)) return 0;
    const double limit = std::numeric_limits<int>::max();
    // Converting a double outside the int range is undefined, so the value is limited before the
    // cast.
    value = std::clamp(value, -limit, limit);
    // std::nearbyint rounds in the current mode; the default, FE_TONEAREST, sends halves to even.
    const int savedMode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    // The rounding mode belongs to the whole thread, so the caller's mode is put back.
    std::fesetround(savedMode);
    return static_cast<int>(rounded);
}

Placement fitPreview(bool imageLoaded, int imageWidth, int imageHeight, int panelWidth, int panelHeight,
                     Placement current) {
    if (!imageLoaded) return {current.left, current.top, panelWidth, panelHeight};
    const double pictureRatio = double(imageWidth) / double(imageHeight);
    const double panelRatio = double(panelWidth) / double(panelHeight);
    Placement fitted;
    if (pictureRatio >= panelRatio || std::isnan(pictureRatio) || std::isnan(panelRatio)) {
        fitted.width = panelWidth;
        // An 800 x 400 picture in a 400 x 300 panel gets height 400 * 400 / 800 = 200 and top 50.
        // A 0 x 0 picture gives NaN here, which rounds to 0.
        fitted.height = roundHalfEven(double(panelWidth) * imageHeight / imageWidth);
        fitted.top = (panelHeight - fitted.height) / 2;  // C++ division truncates toward zero
        fitted.left = 0;
    } else {
        fitted.height = panelHeight;
        fitted.width = roundHalfEven(double(panelHeight) * imageWidth / imageHeight);
        fitted.top = 0;
        fitted.left = (panelWidth - fitted.width) / 2;
    }
    return fitted;
}

int splitColumn(int viewWidth, int dividerX, int previewWidth) {
    if (viewWidth <= 0) return 0;
    if (previewWidth <= 0) return dividerX < 0 ? 0 : viewWidth;
    // With a view of 1000, a divider at 150 and a preview of 400, the split is 375.
    const int split = roundHalfEven(double(viewWidth) * (double(dividerX) / double(previewWidth)));
    return std::clamp(split, 0, viewWidth);
}

int clampDividerLeft(int left, int dividerWidth, int previewLeft, int previewWidth) {
    const int centreOffset = dividerWidth / 2;
    const int lowest = previewLeft - centreOffset;
    // The divider's centre may travel from the preview's left edge to its right edge. Treating a
    // negative width as 0 keeps highest from falling below lowest, which std::clamp requires.
    const int highest = previewLeft + std::max(previewWidth, 0) - centreOffset;
    return std::clamp(left, lowest, highest);
}

}  // namespace ui
