/*
 * Connects the controls of the repaint page to the repaint editor. Buttons, shortcuts, wheel and
 * pointer input call the editor, and the editor's callbacks bring the undo and redo buttons and
 * the zoom label up to date. Brush width takes a detour through the spin box: keys and wheel
 * change its value, and its change signal passes the width on, so the box and the editor agree.
 */
#include "ui/repaint_comforts.h"

#include <QEvent>
#include <QKeySequence>
#include <QShortcut>

#include "ui/error_report.h"
#include "ui/pages.h"
#include "ui/zoom_controls.h"
#include "workflows/repaint_editor.h"

namespace ui {
namespace {

constexpr int kIndicatorMargin = 6;

}  // namespace

RepaintComforts::RepaintComforts(RepaintPage* page, workflows::RepaintEditor& editor, QObject* parent)
    : QObject(parent), m_page(page), m_editor(editor) {
    // Filled from the editor before the signal is connected below, so this first value is not sent
    // back to it.
    page->brushSize->setValue(editor.brushWidth());
    page->undoButton->setToolTip(QKeySequence(Qt::CTRL | Qt::Key_Z).toString(QKeySequence::NativeText));
    page->redoButton->setToolTip(
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z).toString(QKeySequence::NativeText));

    connectGuarded(m_page->brushSize, &QSpinBox::valueChanged, this,
                   [this](int width) { m_editor.setBrushWidth(width); });
    connectGuarded(m_page->undoButton, &QPushButton::clicked, this, [this] { m_editor.undo(); });
    connectGuarded(m_page->redoButton, &QPushButton::clicked, this, [this] { m_editor.redo(); });
    connectGuarded(m_page->clearButton, &QPushButton::clicked, this, [this] { m_editor.clearMarks(); });

    // Page shortcuts: live only while the repaint page is shown.
    const auto shortcut = [this](QKeySequence keys, auto action) {
        // The page is the shortcut's parent and deletes it with itself.
        auto* key = new QShortcut(keys, m_page);
        connectGuarded(key, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { m_editor.undo(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { m_editor.redo(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { m_editor.zoomToFit(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_1), [this] { m_editor.zoomToActualSize(); });
    shortcut(QKeySequence(Qt::Key_BracketLeft), [this] { stepBrush(-1); });
    shortcut(QKeySequence(Qt::Key_BracketRight), [this] { stepBrush(1); });

    PaintBox* view = page->paintBox;
    // The brush circle follows the pointer also between strokes.
    view->setMouseTracking(true);
    ZoomActions actions;
    actions.zoomIn = [this](QPointF at) { m_editor.zoomIn(at); };
    actions.zoomOut = [this](QPointF at) { m_editor.zoomOut(at); };
    actions.pan = [this](QPointF delta) { m_editor.panBy(delta); };
    // Shares stepBrush with the bracket keys, so both ways of changing the brush follow the same
    // series of widths.
    actions.ctrlWheel = [this](int steps) { stepBrush(steps); };
    actions.pointerEntered = [this] { m_editor.pointerEntered(); };
    actions.pointerLeft = [this] { m_editor.pointerLeft(); };
    m_input = new ZoomPanInput(view, {view}, actions, this);

    // Both callbacks capture this object, so the editor must not call them once it is gone.
    m_editor.setHistoryChanged([this] { refreshHistory(); });
    m_editor.setZoomChanged([this] { refreshZoom(); });
    // A resize of the panel can move or resize the paint box inside it, and the indicator's
    // position is derived from that box.
    page->viewPanel->installEventFilter(this);
    // Sets the buttons from the editor's present state instead of waiting for the first change.
    refreshHistory();
    // A picture opened from the command line is there before the comforts are.
    refreshZoom();
}

bool RepaintComforts::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_page->viewPanel && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeIndicator();
    // Returning false lets the panel and any other filters still handle the event.
    return false;
}

void RepaintComforts::stepBrush(int steps) {
    int width = m_page->brushSize->value();
    // Each pass feeds the last width into the next call, so steps of -3 makes three calls, each
    // given -3. With 0 the width stays as it is.
    for (int i = 0; i < std::abs(steps); ++i) width = workflows::nextBrushWidth(width, steps);
    // The spin box limits the width to its own range and, if the value changes, signals it to the
    // editor through the constructor's connection.
    m_page->brushSize->setValue(width);
}

void RepaintComforts::refreshHistory() {
    m_page->undoButton->setEnabled(m_editor.canUndo());
    m_page->redoButton->setEnabled(m_editor.canRedo());
}

void RepaintComforts::refreshZoom() {
    const workflows::ZoomView& zoom = m_editor.zoom();
    // Shown once there is a picture drawn; the placeholder before the first is 1 x 1.
    m_page->zoomLabel->setLevel(zoom.fitted(), zoom.percent());
    m_page->zoomLabel->setVisible(zoom.pictureSize().width() >= workflows::kMinimumDrawnWidth);
    placeIndicator();
}

void RepaintComforts::placeIndicator() {
    const QWidget* view = m_page->paintBox;
    // Both widgets are placed in parent coordinates, so this needs the label and the paint box to
    // share a parent. With the box at 0, 0 and 400 high and a label 20 high, the label goes to 6,
    // 374.
    m_page->zoomLabel->move(view->x() + kIndicatorMargin,
                            view->y() + view->height() - m_page->zoomLabel->height() - kIndicatorMargin);
    // Siblings can overlap, so the label is lifted above the paint box to stay visible.
    m_page->zoomLabel->raise();
}

}  // namespace ui
