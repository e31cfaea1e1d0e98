// Pure arithmetic of the preview: where the fitted picture sits and where the before/after split
// falls. Kept free of widgets so every rounding rule can be tested on its own.
#pragma once

namespace ui {

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
int roundHalfEven(double value);

struct Placement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Places a picture of imageWidth x imageHeight inside a panel, keeping its aspect ratio: full panel
// width when the picture is relatively wider (or a ratio is not a number), else full height; the
// other side is centred. Without a loaded picture the placement keeps `current`'s position and
// takes the panel's size.
Placement fitPreview(bool imageLoaded, int imageWidth, int imageHeight, int panelWidth, int panelHeight,
                     Placement current);

// The column of the views where the after view starts: viewWidth * (dividerX / previewWidth),
// rounded half to even, then kept within 0..viewWidth so no copy rectangle gets a negative width.
int splitColumn(int viewWidth, int dividerX, int previewWidth);

// Keeps the divider's left edge so that its centre column (left + dividerWidth / 2) stays within
// the preview's columns previewLeft .. previewLeft + previewWidth.
int clampDividerLeft(int left, int dividerWidth, int previewLeft, int previewWidth);

}  // namespace ui
