/*
 * Draws a picture, and once there is a result a before/after comparison split at a draggable
 * divider, with zooming and panning. Fitted, FitPreview sizes the picture control, the Build
 * functions resample cached before and after views to that size, and ShowImage joins their columns
 * at the divider. Zoomed, ShowImage hands over to showZoomed, which samples the full pictures
 * through the tables of m_zoom and leaves the cached views alone; m_fitViewsStale records that
 * they must be rebuilt on the way back. setPicture comes before setResult, because the after view
 * takes its size from the picture already placed.
 */
#include "ui/compare_preview.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>

#include "ui/error_report.h"
#include "ui/picture_conversion.h"
#include "ui/preview_geometry.h"
#include "ui/zoom_controls.h"
#include "workflows/bitmaps.h"

namespace ui {
namespace {

constexpr QSize kDesignSize(496, 410);
// Shortest pause between two divider redraws during a drag: 40 ms allows at most 25 a second.
constexpr std::uint32_t kDividerThrottleMs = 40;
constexpr int kIndicatorMargin = 6;

// Copies the columns [from, to) of a view from `source` (straight RGBA) into `target` (ARGB32):
// each view pixel takes the source pixel the tables name, black where they name none.
void sampleColumns(const imaging::Image& source, const std::vector<int>& columns,
                   const std::vector<int>& rows, int from, int to, QImage& target) {
    for (int y = 0; y < target.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y));
        const int row = rows[std::size_t(y)];
        if (row < 0 || row >= source.height) {
            // Only [from, to) is painted, even for a row outside the picture, so that a second
            // call can fill the other side of the divider in the same image.
            std::fill(out + from, out + to, qRgba(0, 0, 0, 255));
            continue;
        }
        const std::uint8_t* in = source.row(row);
        for (int x = from; x < to; ++x) {
            const int column = columns[std::size_t(x)];
            if (column < 0 || column >= source.width) {
                out[x] = qRgba(0, 0, 0, 255);
                continue;
            }
            // Four bytes per pixel: column 3 starts at byte 12 of the row. The alpha byte is
            // carried over as it is, so transparency survives into the view.
            const std::uint8_t* p = in + std::size_t(column) * 4;
            out[x] = qRgba(p[0], p[1], p[2], p[3]);
        }
    }
}

}  // namespace

ComparePreview::ComparePreview(std::function<std::uint32_t()> tickCounter, QWidget* parent)
    : CaptionPanel(parent), m_tickCounter(std::move(tickCounter)) {
    setObjectName(QStringLiteral("Panel1"));
    setText(QStringLiteral("drag & drop image here"));
    resize(kDesignSize);
    m_image1 = new PictureControl(this);
    m_image1->setObjectName(QStringLiteral("Image1"));
    m_image1->setCheckerboardBehindTransparency(true);
    m_image1->setGeometry(QRect(QPoint(0, 0), kDesignSize));
    m_image1->hide();
    m_image2 = new DividerImage(this);
    m_image2->setObjectName(QStringLiteral("Image2"));
    m_image2->setPicture(QImage(QStringLiteral(":/divider.png")));
    // The tag holds the x at which the divider was grabbed; -1 means that no drag is going on, and
    // Image2MouseMove then ignores movements.
    m_image2->setTag(-1);
    m_image2->hide();
    connectGuarded(m_image2, &DividerImage::pressed, this, [this](int x) { Image2MouseDown(x); });
    connectGuarded(m_image2, &DividerImage::moved, this, [this](int x) { Image2MouseMove(x); });
    connectGuarded(m_image2, &DividerImage::released, this, [this](int) { Image2MouseUp(); });

    m_zoomIndicator = new ZoomIndicator(this);
    m_zoomIndicator->setObjectName(QStringLiteral("ZoomLabel"));
    m_zoomIndicator->hide();
    ZoomActions actions;
    actions.zoomIn = [this](QPointF at) { zoomIn(at); };
    actions.zoomOut = [this](QPointF at) { zoomOut(at); };
    actions.pan = [this](QPointF delta) { panBy(delta); };
    // The panel is watched as well as the picture because a fitted picture may leave part of it
    // uncovered. Positions are relative to the panel, the same area syncZoomSizes gives m_zoom as
    // its view. ctrlWheel stays unset, so the wheel zooms with Ctrl held too.
    m_zoomInput = new ZoomPanInput(this, {this, m_image1}, actions, this);
    // Window-wide, but live only while the preview is visible (the upscale and noise pages).
    auto* fit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), this);
    connectGuarded(fit, &QShortcut::activated, this, [this] { zoomToFit(); });
    auto* actual = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_1), this);
    connectGuarded(actual, &QShortcut::activated, this, [this] { zoomToActualSize(); });
}

// Only the zoom label follows a resize here; the picture, its views and the divider are brought up
// to date by relayout.
void ComparePreview::resizeEvent(QResizeEvent* event) {
    CaptionPanel::resizeEvent(event);
    m_zoomIndicator->move(kIndicatorMargin, height() - m_zoomIndicator->height() - kIndicatorMargin);
}

// The panel's size in screen pixels, the unit m_zoom works in: 496 x 410 window units at a device
// pixel ratio of 1.5 give 744 x 615.
QSize ComparePreview::panelPixels() const { return (QSizeF(size()) * devicePixelRatioF()).toSize(); }

// Gives m_zoom the current sizes before it is used, since the panel or the picture shown may have
// changed. While comparing, the result's size counts, so the zoom level refers to the result's
// pixels and not to the original's.
void ComparePreview::syncZoomSizes() {
    const bool comparing = dividerShown() && !m_result->empty();
    const imaging::Image& shown = comparing ? *m_result : *m_original;
    m_zoom.setViewSize(panelPixels());
    m_zoom.setPictureSize(QSize(shown.width, shown.height));
}

void ComparePreview::zoomIn(QPointF at) {
    if (!m_hasPicture) return;
    syncZoomSizes();
    // Pointer positions arrive in window units and m_zoom expects screen pixels: at ratio 2, (100,
    // 50) becomes (200, 100).
    m_zoom.zoomIn(at * devicePixelRatioF());
    zoomChanged();
}

void ComparePreview::zoomOut(QPointF at) {
    if (!m_hasPicture) return;
    syncZoomSizes();
    m_zoom.zoomOut(at * devicePixelRatioF());
    zoomChanged();
}

void ComparePreview::zoomToFit() {
    if (!m_hasPicture) return;
    syncZoomSizes();
    m_zoom.fit();
    zoomChanged();
}

void ComparePreview::zoomToActualSize() {
    if (!m_hasPicture) return;
    syncZoomSizes();
    const QSize view = panelPixels();
    // A shortcut has no pointer position to zoom around, so the middle of the view is used.
    m_zoom.zoomTo(1.0, QPointF(view.width() / 2.0, view.height() / 2.0));
    zoomChanged();
}

// Does nothing while the picture is fitted. Panning changes neither the level nor the layout, so a
// redraw is enough and zoomChanged is not needed.
void ComparePreview::panBy(QPointF delta) {
    if (!m_hasPicture || !zoomed()) return;
    syncZoomSizes();
    m_zoom.panBy(delta * devicePixelRatioF());
    ShowImage();
}

// Follows every change of level. FitPreview must run first: the rebuilt views take their size from
// m_image1, and the divider is clamped to its edges. Coming back from a zoomed view that filled
// the panel, the fitted picture can be narrower, and the divider might otherwise lie beside it.
void ComparePreview::zoomChanged() {
    const int dividerAt = dividerPosition();
    FitPreview();
    if (!zoomed() && m_fitViewsStale) {
        BuildBeforeView();
        if (dividerShown()) BuildAfterView();
        m_fitViewsStale = false;
    }
    // The divider stays where the user left it, kept over the picture shown.
    if (dividerShown())
        m_image2->move(clampDividerLeft(dividerAt - m_image2->width() / 2, m_image2->width(), m_image1->x(),
                                        m_image1->width()),
                       m_image2->y());
    m_zoomIndicator->setLevel(!zoomed(), m_zoom.percent());
    m_zoomIndicator->move(kIndicatorMargin, height() - m_zoomIndicator->height() - kIndicatorMargin);
    m_zoomIndicator->raise();
    ShowImage();
}

// The original resampled to the result's size, so that one set of column and row tables serves
// both sides of the divider: a 500 x 400 original with a 1000 x 800 result is enlarged to 1000 x
// 800. It is made at the first zoomed comparison and then kept. Comparing sizes alone is enough
// because setPicture, setResult and clearResult each empty it.
const imaging::Image& ComparePreview::enlargedBefore() {
    const imaging::Image& result = *m_result;
    if (m_enlargedBefore.width != result.width || m_enlargedBefore.height != result.height)
        m_enlargedBefore =
            m_original->empty() || result.empty()
                ? imaging::Image()
                : imaging::resample(*m_original, result.width, result.height, imaging::Filter::HalfCosine);
    return m_enlargedBefore;
}

// Composes the zoomed view at screen resolution. The image starts uninitialised, but the ranges
// [0, split) and [split, width) together write every pixel. Without a comparison split stays at
// the full width and only the original is drawn.
void ComparePreview::showZoomed() {
    syncZoomSizes();
    const QSize view = panelPixels();
    QImage composed(view, QImage::Format_ARGB32);
    composed.setDevicePixelRatio(devicePixelRatioF());
    if (composed.isNull()) return;
    const std::vector<int> columns = m_zoom.columnSources();
    const std::vector<int> rows = m_zoom.rowSources();
    const bool comparing = dividerShown() && !m_result->empty();
    int split = view.width();
    if (comparing) split = splitColumn(view.width(), dividerPosition() - m_image1->x(), m_image1->width());
    sampleColumns(comparing ? enlargedBefore() : *m_original, columns, rows, 0, split, composed);
    if (split < view.width()) sampleColumns(*m_result, columns, rows, split, view.width(), composed);
    m_previewBitmap = composed;
    m_image1->setPicture(m_previewBitmap);
}

void ComparePreview::setPicture(const imaging::Image& picture) {
    setCaptionColor(Qt::black);
    // The screen's size in its own pixels: on a scaled screen the logical size is smaller.
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize screen = (QSizeF(primary->size()) * primary->devicePixelRatio()).toSize();
    // A screen-sized copy from which the fitted views are made, so a relayout need not resample
    // the whole picture. It takes the screen's proportions; the picture's own are kept in
    // m_pictureWidth and m_pictureHeight, which FitPreview uses.
    m_previewSource =
        imaging::resample(picture, screen.width(), screen.height(), imaging::Filter::HalfCosine);
    m_pictureWidth = picture.width;
    m_pictureHeight = picture.height;
    m_hasPicture = true;
    // Kept whole for the zoomed views; a new picture starts fitted.
    m_original = std::make_shared<const imaging::Image>(picture);
    m_enlargedBefore = imaging::Image();
    m_zoom = workflows::ZoomView(workflows::ZoomView::Anchor::Centre);
    m_fitViewsStale = false;
    m_zoomIndicator->setLevel(true, m_zoom.percent());
    m_zoomIndicator->show();
    m_zoomIndicator->raise();
    FitPreview();
    BuildBeforeView();
    m_image2->hide();
    syncZoomSizes();
    ShowImage();
}

void ComparePreview::setResult(std::shared_ptr<const imaging::Image> result) {
    // A null result is replaced by an empty image, so later code can dereference m_result without
    // a check.
    m_result = result ? std::move(result) : std::make_shared<const imaging::Image>();
    m_enlargedBefore = imaging::Image();
    if (zoomed())
        m_fitViewsStale = true;  // the after view is built when the preview is fitted again
    else
        BuildAfterView();
    // The divider has to be shown before syncZoomSizes runs, which takes the result's size only
    // while dividerShown() is true.
    m_image2->show();
    m_image2->raise();
    m_zoomIndicator->raise();
    centreDivider();
    syncZoomSizes();
    if (zoomed()) m_zoomIndicator->setLevel(false, m_zoom.percent());
}

void ComparePreview::clearResult() {
    m_result = std::make_shared<const imaging::Image>();
    m_enlargedBefore = imaging::Image();
    m_afterView = QImage();
    m_image2->hide();
    if (!m_hasPicture) return;
    // A zoom measured on the result means nothing for the picture alone: it starts fitted again.
    m_zoom = workflows::ZoomView(workflows::ZoomView::Anchor::Centre);
    m_fitViewsStale = false;
    m_zoomIndicator->setLevel(true, m_zoom.percent());
    FitPreview();
    BuildBeforeView();
    syncZoomSizes();
    ShowImage();
}

// Asks for the divider's own hidden flag and not isVisible(), which would also be false while the
// page around the preview is not showing.
bool ComparePreview::dividerShown() const { return !m_image2->isHidden(); }

int ComparePreview::dividerPosition() const { return m_image2->x() + m_image2->width() / 2; }

void ComparePreview::setDividerPosition(int x) {
    const int left =
        clampDividerLeft(x - m_image2->width() / 2, m_image2->width(), m_image1->x(), m_image1->width());
    m_image2->move(left, m_image2->y());
    ShowImage();
}

// Puts the divider back in the middle, wherever the user had left it. While zoomed, the fitted
// views are only marked stale, which saves resampling pictures that are not on screen.
void ComparePreview::relayout() {
    FitPreview();
    centreDivider();
    if (!m_hasPicture) return;
    syncZoomSizes();
    if (zoomed()) {
        m_fitViewsStale = true;
    } else {
        BuildBeforeView();
        if (dividerShown()) BuildAfterView();
    }
    ShowImage();
}

void ComparePreview::FitPreview() {
    if (zoomed()) {
        // Zoomed, the picture may fill the whole panel.
        m_image1->setGeometry(rect());
        return;
    }
    const Placement placed = fitPreview(m_hasPicture, m_pictureWidth, m_pictureHeight, width(), height(),
                                        {m_image1->x(), m_image1->y(), 0, 0});
    m_image1->setGeometry(placed.left, placed.top, placed.width, placed.height);
}

QSize ComparePreview::previewPixels() const {
    // The views are built at the screen's resolution: on a scaled screen (device pixel ratio 2)
    // the preview's size in screen pixels is twice its size in window units.
    return (QSizeF(m_image1->size()) * m_image1->devicePixelRatioF()).toSize();
}

// Call after FitPreview, whose geometry decides previewPixels(). The control, hidden since
// construction, first appears here.
void ComparePreview::BuildBeforeView() {
    const QSize pixels = previewPixels();
    m_beforeView = workflows::BitmapFromImage(
        imaging::resample(m_previewSource, pixels.width(), pixels.height(), imaging::Filter::HalfCosine));
    m_beforeView.setDevicePixelRatio(m_image1->devicePixelRatioF());
    m_previewBitmap = QImage(m_beforeView.size(), QImage::Format_ARGB32);
    m_previewBitmap.setDevicePixelRatio(m_image1->devicePixelRatioF());
    m_previewBitmap.fill(Qt::black);
    m_image1->show();
}

void ComparePreview::BuildAfterView() {
    const QSize pixels = previewPixels();
    // BitmapFromImage copies the colour channels as they are, without blending against alpha.
    m_afterView = workflows::BitmapFromImage(
        imaging::resample(*m_result, pixels.width(), pixels.height(), imaging::Filter::HalfCosine));
    m_afterView.setDevicePixelRatio(m_image1->devicePixelRatioF());
}

void ComparePreview::ShowImage() {
    if (zoomed()) {
        showZoomed();
        return;
    }
    // Both fitted views have the size previewPixels() gave and are rebuilt together after a layout
    // change, so a column number means the same place in each. m_previewBitmap may still have the
    // panel's size from a zoomed view, hence the check below.
    const int width = m_beforeView.width();
    const int height = m_beforeView.height();
    if (m_previewBitmap.size() != m_beforeView.size()) {
        m_previewBitmap = QImage(m_beforeView.size(), QImage::Format_ARGB32);
        m_previewBitmap.setDevicePixelRatio(m_beforeView.devicePixelRatio());
        m_previewBitmap.fill(Qt::black);
    }
    int split = width;
    // The divider's position is in panel coordinates and the split is counted from the picture's
    // left edge: with the picture at x 48 and the divider's centre at 248, the offset is 200.
    if (dividerShown()) split = splitColumn(width, dividerPosition() - m_image1->x(), m_image1->width());
    copyColumns(m_beforeView, m_previewBitmap, 0, split, height);
    if (split < width) copyColumns(m_afterView, m_previewBitmap, split, width, height);
    // A deep copy, so the next redraw can write into m_previewBitmap without sharing pixels with
    // the picture on display.
    m_image1->setPicture(m_previewBitmap.copy());
}

void ComparePreview::centreDivider() {
    m_image2->move((width() - m_image2->width()) / 2, (height() - m_image2->height()) / 2);
}

void ComparePreview::Image2MouseDown(int x) { m_image2->setTag(x); }

void ComparePreview::Image2MouseMove(int x) {
    if (m_image2->tag() < 0) return;
    // Unsigned difference: correct across the counter's wrap-around.
    if (now() - m_lastDividerUpdate < kDividerThrottleMs) return;
    // The grabbed point follows the pointer.
    setDividerPosition(dividerPosition() + x - m_image2->tag());
    // The clock is read again after the redraw, so the pause counts from its end and a slow redraw
    // does not use it up.
    m_lastDividerUpdate = now();
}

void ComparePreview::Image2MouseUp() { m_image2->setTag(-1); }

}  // namespace ui
