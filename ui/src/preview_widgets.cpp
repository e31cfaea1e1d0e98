/*
 * Small widgets that show pictures and pass on what the mouse does, leaving the decisions to
 * whoever is connected to their signals. The picture widgets keep the image they were given and
 * draw it in paintEvent, so setting a new one only has to store it and ask for a repaint. PaintBox
 * holds no content at all and asks for it by signal each time it is painted.
 */
#include "ui/preview_widgets.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

CaptionPanel::CaptionPanel(QWidget* parent) : QLabel(parent) {
    // Without this the label would not fill its background, and the black set below would not
    // show.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    setAlignment(Qt::AlignCenter);
    QFont captionFont = font();
    captionFont.setPixelSize(21);
    setFont(captionFont);
}

void CaptionPanel::setCaptionColor(const QColor& color) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    setPalette(colours);
}

QColor CaptionPanel::captionColor() const { return palette().color(QPalette::WindowText); }

void CaptionPanel::resizeEvent(QResizeEvent* event) {
    // The base class goes first, so that receivers of the signal find the label already adjusted
    // to its new size.
    QLabel::resizeEvent(event);
    emit resized();
}

PictureControl::PictureControl(QWidget* parent) : QWidget(parent) {}

void PictureControl::setPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

namespace {

// Squares of 8 by 8 in two light greys, the usual sign for "nothing here".
const QBrush& checkerboard() {
    // Built on first use and then kept. The tile is 16 by 16, and a pixel is grey when just one of
    // its coordinates is below 8: (3, 10) is grey, (3, 3) and (10, 10) stay white.
    static const QBrush brush = [] {
        constexpr int kSquare = 8;
        QImage tile(2 * kSquare, 2 * kSquare, QImage::Format_RGB32);
        tile.fill(QColor(255, 255, 255));
        const QColor grey(204, 204, 204);
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x)
                if ((x < kSquare) != (y < kSquare)) tile.setPixelColor(x, y, grey);
        return QBrush(tile);
    }();
    return brush;
}

}  // namespace

void PictureControl::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) return;
    QPainter painter(this);
    // Has to be drawn before the picture, whose transparent parts then let it show through.
    if (m_checkerboard && m_picture.hasAlphaChannel()) painter.fillRect(rect(), checkerboard());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretches the picture to the whole widget, so the proportions are right only if the widget
    // has those of the picture.
    painter.drawImage(rect(), m_picture);
}

void PictureControl::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    emit clicked();
}

DividerImage::DividerImage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void DividerImage::setPicture(const QImage& picture) {
    m_picture = picture;
    // With the widget as large as its picture, paintEvent can use the same rectangle for source
    // and target.
    resize(picture.size());
    update();
}

void DividerImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawImage(event->rect(), m_picture, event->rect());
}

// The x position is taken in the divider's own coordinates; any button starts and ends a drag.
void DividerImage::mousePressEvent(QMouseEvent* event) { emit pressed(int(event->position().x())); }
void DividerImage::mouseMoveEvent(QMouseEvent* event) { emit moved(int(event->position().x())); }
void DividerImage::mouseReleaseEvent(QMouseEvent* event) { emit released(int(event->position().x())); }

PaintBox::PaintBox(QWidget* parent) : QWidget(parent) {}

void PaintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The painter exists only during this call, so slots must be connected directly and must not
    // keep it.
    emit painting(painter);
}

void PaintBox::mousePressEvent(QMouseEvent* event) {
    emit mousePressed(event->button(), int(event->position().x()), int(event->position().y()));
}

void PaintBox::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved(int(event->position().x()), int(event->position().y()));
}

void PaintBox::mouseReleaseEvent(QMouseEvent* event) {
    emit mouseReleased(event->button(), int(event->position().x()), int(event->position().y()));
}

}  // namespace ui
