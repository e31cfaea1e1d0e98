/*
 * Turns raw wheel, key and mouse events of the watched widgets into zoom and pan callbacks, and
 * paints a small label with the current zoom level. The input part is an event filter that keeps
 * wheel remainders, the space key and a running drag between events, shared by all watched
 * widgets. The label resizes itself whenever its text may have changed.
 */
#include "ui/zoom_controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace ui {
namespace {

// One notch of an ordinary wheel; fine-stepping wheels and touchpads send parts of it.
constexpr int kWheelStep = 120;

}  // namespace

ZoomPanInput::ZoomPanInput(QWidget* coordinates, const QList<QWidget*>& watched, ZoomActions actions,
                           QObject* parent)
    : QObject(parent), m_coordinates(coordinates), m_actions(std::move(actions)) {
    for (QWidget* widget : watched) {
        widget->installEventFilter(this);
        // Key events go only to the focused widget, so without a focus policy the space key might
        // never arrive.
        widget->setFocusPolicy(Qt::ClickFocus);
    }
}

// Zoom points are given in the units of `m_coordinates` when it is set, otherwise in those of the
// widget under the pointer.
bool ZoomPanInput::wheel(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) return false;
    const QPointF at =
        m_coordinates ? m_coordinates->mapFromGlobal(event->globalPosition()) : event->position();
    // Without a `ctrlWheel` callback, Ctrl makes no difference and the wheel zooms.
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier) && m_actions.ctrlWheel;
    int& rest = ctrl ? m_ctrlWheelRest : m_wheelRest;
    rest += delta;
    // Division rounds toward zero and the remainder is kept. Three events of 50 add up to 150: one
    // step, 30 left; -150 gives -1 and -30.
    const int steps = rest / kWheelStep;
    rest -= steps * kWheelStep;
    if (ctrl) {
        if (steps != 0) m_actions.ctrlWheel(steps);
        // Consumed even without a full step, so the widget does not scroll meanwhile.
        return true;
    }
    for (int i = 0; i < std::abs(steps); ++i) {
        if (steps > 0 && m_actions.zoomIn) m_actions.zoomIn(at);
        if (steps < 0 && m_actions.zoomOut) m_actions.zoomOut(at);
    }
    return true;
}

bool ZoomPanInput::eventFilter(QObject* object, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(object);
    switch (event->type()) {
        case QEvent::Wheel:
            return wheel(static_cast<QWheelEvent*>(event));
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier) return false;
            // A held key repeats as presses and releases; skipping those keeps `m_space` steady,
            // yet they are still consumed.
            if (!key->isAutoRepeat()) m_space = event->type() == QEvent::KeyPress;
            return true;
        }
        case QEvent::FocusOut:
            // The release would go to another widget, leaving the key stuck as held.
            m_space = false;
            return false;
        case QEvent::Enter:
            if (m_actions.pointerEntered) m_actions.pointerEntered();
            // Only within the active window: the focus must not jump out of another window.
            if (widget && widget->isActiveWindow() && !widget->hasFocus())
                widget->setFocus(Qt::MouseFocusReason);
            return false;
        case QEvent::Leave:
            if (m_actions.pointerLeft) m_actions.pointerLeft();
            return false;
        case QEvent::MouseButtonPress:
        // Qt sends a double click in place of the second press, so a quick second drag must start
        // here too.
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const bool pan =
                mouse->button() == Qt::MiddleButton || (mouse->button() == Qt::LeftButton && m_space);
            if (!pan) return false;
            if (widget) widget->setFocus(Qt::MouseFocusReason);
            m_panning = true;
            m_panButton = mouse->button();
            // Global positions, so the distance stays right even if the widget moves under the
            // pointer.
            m_panLast = mouse->globalPosition();
            return true;
        }
        case QEvent::MouseMove: {
            if (!m_panning) return false;
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPointF delta = mouse->globalPosition() - m_panLast;
            m_panLast = mouse->globalPosition();
            if (m_actions.pan && !delta.isNull()) m_actions.pan(delta);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // During a drag, releasing another button is swallowed and the drag goes on; without
            // one, the release passes through.
            if (!m_panning || mouse->button() != m_panButton) return m_panning;
            m_panning = false;
            m_panButton = Qt::NoButton;
            return true;
        }
        default:
            return false;
    }
}

ZoomIndicator::ZoomIndicator(QWidget* parent) : QWidget(parent), m_caption(QStringLiteral("Fit")) {
    // Clicks and wheel turns reach the widget beneath the label.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    refit();
}

void ZoomIndicator::setCaption(const QString& caption) {
    m_caption = caption;
    refit();
}

void ZoomIndicator::setLevel(bool fitted, int percent) {
    m_fitted = fitted;
    m_percent = percent;
    refit();
}

// Fitted shows the caption whatever the percentage; otherwise 150 reads "150 %".
QString ZoomIndicator::shownText() const {
    return m_fitted ? m_caption : QStringLiteral("%1 %").arg(m_percent);
}

QSize ZoomIndicator::sizeHint() const {
    const QFontMetrics metrics(font());
    // Leaves 6 pixels either side and 3 above and below the centred text.
    return {metrics.horizontalAdvance(shownText()) + 12, metrics.height() + 6};
}

void ZoomIndicator::refit() {
    resize(sizeHint());
    // A new text of equal size causes no resize, hence the explicit repaint.
    update();
}

void ZoomIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 160));
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, shownText());
}

}  // namespace ui
