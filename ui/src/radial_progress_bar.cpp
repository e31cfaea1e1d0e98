/*
 * Draws a progress ring with the percentage as text in its middle. The setters store the values as
 * given and ask for a repaint only on a change. The percentage is worked out and limited when it
 * is read, so value and maximum can be set in either order.
 */
#include "ui/radial_progress_bar.h"

#include <QPainter>
#include <algorithm>

namespace ui {

RadialProgressBar::RadialProgressBar(QWidget* parent) : QWidget(parent) {}

void RadialProgressBar::setValue(int value) {
    if (value == m_value) return;
    m_value = value;
    update();
}

void RadialProgressBar::setMaximum(int maximum) {
    if (maximum == m_maximum) return;
    m_maximum = maximum;
    update();
}

int RadialProgressBar::percent() const {
    if (m_maximum < 1) return 0;
    // The long long product cannot overflow, and the division truncates: 2 of 3 gives 66, and 100
    // appears only once the value reaches the maximum.
    const long long scaled = 100LL * m_value / m_maximum;
    return int(std::clamp<long long>(scaled, 0, 100));
}

void RadialProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const int ringWidth = std::max(4, side / 10);
    // The pen is centred on the outline, so an inset of half its width keeps the stroke inside the
    // widget. A side of 100 gives a ring width of 10 and a rectangle 90 wide.
    const QRectF ring(
        QPointF((width() - side) / 2.0 + ringWidth / 2.0, (height() - side) / 2.0 + ringWidth / 2.0),
        QSizeF(side - ringWidth, side - ringWidth));

    painter.setPen(QPen(QColor(225, 225, 225), ringWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);

    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock; the ring
    // fills clockwise from twelve o'clock.
    const int span = -percent() * 360 * 16 / 100;
    painter.setPen(QPen(QColor(34, 177, 76), ringWidth, Qt::SolidLine, Qt::FlatCap));
    // At 25 percent the span is -1440, a quarter turn clockwise that ends at three o'clock.
    painter.drawArc(ring, 90 * 16, span);

    QFont font = painter.font();
    // The lower limit keeps the pixel size above zero, as Qt requires, even when the widget has no
    // area.
    font.setPixelSize(std::max(8, side / 5));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, QString::number(percent()) + QLatin1Char('%'));
}

}  // namespace ui
