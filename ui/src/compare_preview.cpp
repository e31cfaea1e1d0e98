#include "ui/compare_preview.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/error_report.h"
#include "ui/picture_conversion.h"
#include "ui/preview_geometry.h"
#include "workflows/bitmaps.h"

namespace ui {
namespace {

constexpr QSize kDesignSize(496, 410);
constexpr std::uint32_t kDividerThrottleMs = 40;

}  // namespace

ComparePreview::ComparePreview(std::function<std::uint32_t()> tickCounter, QWidget* parent)
    : CaptionPanel(parent), m_tickCounter(std::move(tickCounter)) {
    setObjectName(QStringLiteral("Panel1"));
    setText(QStringLiteral("drag & drop image here"));
    resize(kDesignSize);
    m_image1 = new PictureControl(this);
    m_image1->setObjectName(QStringLiteral("Image1"));
    m_image1->setGeometry(QRect(QPoint(0, 0), kDesignSize));
    m_image1->hide();
    m_image2 = new DividerImage(this);
    m_image2->setObjectName(QStringLiteral("Image2"));
    m_image2->setPicture(QImage(QStringLiteral(":/divider.png")));
    m_image2->setTag(-1);
    m_image2->hide();
    connectGuarded(m_image2, &DividerImage::pressed, this, [this](int x) { Image2MouseDown(x); });
    connectGuarded(m_image2, &DividerImage::moved, this, [this](int x) { Image2MouseMove(x); });
    connectGuarded(m_image2, &DividerImage::released, this, [this](int) { Image2MouseUp(); });
}

void ComparePreview::setPicture(const imaging::Image& picture) {
    setCaptionColor(Qt::black);
    // The screen's size in its own pixels: on a scaled screen the logical size is smaller.
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize screen = (QSizeF(primary->size()) * primary->devicePixelRatio()).toSize();
    m_previewSource =
        imaging::resample(picture, screen.width(), screen.height(), imaging::Filter::HalfCosine);
    m_pictureWidth = picture.width;
    m_pictureHeight = picture.height;
    m_hasPicture = true;
    FitPreview();
    BuildBeforeView();
    m_image2->hide();
    ShowImage();
}

void ComparePreview::setResult(std::shared_ptr<const imaging::Image> result) {
    m_result = result ? std::move(result) : std::make_shared<const imaging::Image>();
    BuildAfterView();
    m_image2->show();
    m_image2->raise();
    centreDivider();
}

bool ComparePreview::dividerShown() const { return !m_image2->isHidden(); }

int ComparePreview::dividerPosition() const { return m_image2->x() + m_image2->width() / 2; }

void ComparePreview::setDividerPosition(int x) {
    const int left =
        clampDividerLeft(x - m_image2->width() / 2, m_image2->width(), m_image1->x(), m_image1->width());
    m_image2->move(left, m_image2->y());
    ShowImage();
}

void ComparePreview::relayout() {
    FitPreview();
    centreDivider();
    if (!m_hasPicture) return;
    BuildBeforeView();
    if (dividerShown()) BuildAfterView();
    ShowImage();
}

void ComparePreview::FitPreview() {
    const Placement placed = fitPreview(m_hasPicture, m_pictureWidth, m_pictureHeight, width(), height(),
                                        {m_image1->x(), m_image1->y(), 0, 0});
    m_image1->setGeometry(placed.left, placed.top, placed.width, placed.height);
}

QSize ComparePreview::previewPixels() const {
    // The views are built at the screen's resolution: on a scaled screen (device pixel ratio 2)
    // the preview's size in screen pixels is twice its size in window units.
    return (QSizeF(m_image1->size()) * m_image1->devicePixelRatioF()).toSize();
}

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
    const int width = m_beforeView.width();
    const int height = m_beforeView.height();
    if (m_previewBitmap.size() != m_beforeView.size()) {
        m_previewBitmap = QImage(m_beforeView.size(), QImage::Format_ARGB32);
        m_previewBitmap.setDevicePixelRatio(m_beforeView.devicePixelRatio());
        m_previewBitmap.fill(Qt::black);
    }
    int split = width;
    if (dividerShown()) split = splitColumn(width, dividerPosition() - m_image1->x(), m_image1->width());
    copyColumns(m_beforeView, m_previewBitmap, 0, split, height);
    if (split < width) copyColumns(m_afterView, m_previewBitmap, split, width, height);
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
    m_lastDividerUpdate = now();
}

void ComparePreview::Image2MouseUp() { m_image2->setTag(-1); }

}  // namespace ui
