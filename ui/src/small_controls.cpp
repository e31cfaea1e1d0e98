/*
 * Three small controls: a label that acts as a link, a pair of up and down arrows tied to a line
 * edit, and a notice box with an icon. The up-down control keeps a position of its own beside the
 * edit's text. Typing changes the position only while the text is a number in range, whereas
 * stepping and setPosition write the limited position back into the edit.
 */
#include "ui/small_controls.h"

#include <QIntValidator>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <algorithm>

namespace ui {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void LinkLabel::setFontColor(const QColor& color) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    setPalette(colours);
}

QColor LinkLabel::fontColor() const { return palette().color(QPalette::WindowText); }

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The place of release decides: dragging off the label before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void LinkLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    emit mouseEntered();
}

void LinkLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    emit mouseLeft();
}

UpDownControl::UpDownControl(QWidget* parent) : QWidget(parent) {}

void UpDownControl::setRange(int minimum, int maximum) {
    m_minimum = minimum;
    // std::clamp needs ordered bounds, so a maximum below the minimum is raised to it: 5 to 2
    // becomes 5 to 5.
    m_maximum = std::max(minimum, maximum);
    // Brings the present position into the new range and refreshes the edit's text.
    setPosition(m_position);
}

void UpDownControl::associate(QLineEdit* edit) {
    m_edit = edit;
    // textEdited is emitted for the user's typing but not for setText, so text written by
    // setPosition does not come back here.
    connect(edit, &QLineEdit::textEdited, this, &UpDownControl::takeTypedText);
    // Replaces whatever the edit held with the current position.
    setPosition(m_position);
}

void UpDownControl::setPosition(int position) {
    m_position = std::clamp(position, m_minimum, m_maximum);
    if (m_edit) m_edit->setText(QString::number(m_position));
}

void UpDownControl::stepBy(int steps) {
    // Start from what the field shows when it holds a number, as the user expects.
    int from = m_position;
    if (m_edit) {
        bool ok = false;
        const int typed = m_edit->text().trimmed().toInt(&ok);
        // With a range of 0 to 100, position 40 and 250 in the field, stepping starts from 100 and
        // not from 40. Text that is no number leaves the start at the position.
        if (ok) from = std::clamp(typed, m_minimum, m_maximum);
    }
    // The sum is formed in long long and limited before it is narrowed, so a large step ends at a
    // bound instead of overflowing.
    setPosition(int(std::clamp<long long>(from + 1LL * steps * m_increment, m_minimum, m_maximum)));
}

void UpDownControl::takeTypedText(const QString& text) {
    bool ok = false;
    const int typed = text.trimmed().toInt(&ok);
    // The text is left alone even when it is refused, so a number can be typed digit by digit:
    // with a range of 10 to 50, the 3 of 35 changes nothing yet.
    if (ok && typed >= m_minimum && typed <= m_maximum) m_position = typed;
}

void UpDownControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int half = height() / 2;
    const QRect upper(0, 0, width(), half);
    // The lower half takes the odd pixel: a height of 21 splits into 10 and 11. mousePressEvent
    // divides at the same height, so clicks match the drawn buttons.
    const QRect lower(0, half, width(), height() - half);
    for (const auto& [area, arrow] :
         {std::pair{upper, QStyle::PE_IndicatorArrowUp}, std::pair{lower, QStyle::PE_IndicatorArrowDown}}) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = area;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &button, &painter, this);
        QStyleOption arrowOption;
        arrowOption.initFrom(this);
        arrowOption.rect = area.adjusted(3, 2, -3, -2);
        style()->drawPrimitive(arrow, &arrowOption, &painter, this);
    }
}

void UpDownControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    stepBy(event->position().y() < height() / 2 ? 1 : -1);
}

NoticePanel::NoticePanel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    // paintEvent passes its own wrap flag, but this setting still lets QLabel work out its height
    // from its width.
    setWordWrap(true);
}

// Paints everything itself and does not call QLabel's version, which would draw the text a second
// time.
void NoticePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 213));
    // A raised yellow bevel: light edges top-left, darker ones bottom-right.
    const QRect inner = rect().adjusted(0, 0, -1, -1);
    painter.setPen(QColor(255, 240, 120));
    painter.drawLine(inner.topLeft(), inner.topRight());
    painter.drawLine(inner.topLeft(), inner.bottomLeft());
    painter.setPen(QColor(220, 190, 0));
    painter.drawLine(inner.bottomLeft(), inner.bottomRight());
    painter.drawLine(inner.topRight(), inner.bottomRight());
    const int iconSide = 30;
    const int iconLeft = 10;
    if (!m_icon.isNull())
        painter.drawImage(QRect(iconLeft, (height() - iconSide) / 2, iconSide, iconSide), m_icon);
    painter.setPen(Qt::black);
    painter.setFont(font());
    // Leaves 46 pixels free on both sides, not just beside the icon, so the text stays centred in
    // the panel; a width of 300 leaves 208 for it.
    const QRect textArea = rect().adjusted(iconLeft + iconSide + 6, 2, -(iconLeft + iconSide + 6), -2);
    painter.drawText(textArea, Qt::AlignCenter | Qt::TextWordWrap, text());
}

}  // namespace ui
