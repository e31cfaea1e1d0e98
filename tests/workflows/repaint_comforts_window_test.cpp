// The repaint page's comforts in the real window with the real engine: the brush size by keys,
// box and Ctrl+wheel with its circle under the pointer, undo and redo of strokes and of a repaint
// run by keys and buttons, clearing the marks, and marking a zoomed view.
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QSpinBox>
#include <QTabWidget>
#include <QWheelEvent>
#include <QtTest>
#include <memory>

#include "engine/provision.h"
#include "test_support/input_events.h"
#include "ui/error_report.h"
#include "ui/form1.h"
#include "ui/workflow_wiring.h"
#include "ui/zoom_controls.h"
#include "window_test_support.h"
#include "workflow_test_support.h"
#include "workflows/repaint_editor.h"
#include "workflows/repaint_run.h"

using namespace workflow_test;
using test_support::sendDrag;
using test_support::sendMouse;
using test_support::sendWheel;

namespace {

int markedCount(const QImage& mask) {
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) count += workflows::IsMarked(mask.pixel(x, y)) ? 1 : 0;
    return count;
}

}  // namespace

class RepaintComfortsWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void brushSizeByKeysBoxAndWheelShowsItsCircle();
    void strokesAndARepaintRunUndoAndRedoExactly();
    void clearMarksAndAZoomedStroke();

  private:
    ui::RepaintPage* openOnRepaintPage(const imaging::Image& picture);
    WindowSuite m_window;
};

void RepaintComfortsWindowTest::initTestCase() { m_window.initTestCase(); }

void RepaintComfortsWindowTest::cleanupTestCase() { m_window.cleanupTestCase(); }

void RepaintComfortsWindowTest::init() {
    m_window.init();
    if (QTest::currentTestFailed()) return;
    // The page's keys are window shortcuts: they need the window active.
    m_window.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.form.get()));
}

void RepaintComfortsWindowTest::cleanup() { m_window.cleanup(); }

ui::RepaintPage* RepaintComfortsWindowTest::openOnRepaintPage(const imaging::Image& picture) {
    const QString source = m_window.pictures + QStringLiteral("/sky.png");
    writePicture(picture, source);
    m_window.form->LoadImage(source);
    m_window.form->pageControl()->setCurrentWidget(m_window.form->repaintPage());
    QCoreApplication::processEvents();
    return m_window.form->repaintPage();
}

void RepaintComfortsWindowTest::brushSizeByKeysBoxAndWheelShowsItsCircle() {
    imaging::Image flat(200, 150);
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4)
        flat.pixels[i] = 30, flat.pixels[i + 1] = 160, flat.pixels[i + 2] = 220, flat.pixels[i + 3] = 255;
    ui::RepaintPage* page = openOnRepaintPage(flat);
    workflows::RepaintEditor& editor = *ui::workflowsOf(*m_window.form).repaint;
    // The view's corner tells the level, 100 % for a newly opened picture.
    QVERIFY(page->zoomLabel->isVisible());
    QCOMPARE(page->zoomLabel->shownText(), QStringLiteral("100 %"));
    QCOMPARE(page->brushSize->value(), 20);
    QCOMPARE(editor.brushWidth(), 20);
    QTest::keyClick(m_window.form.get(), Qt::Key_BracketRight);
    QTest::keyClick(m_window.form.get(), Qt::Key_BracketRight);
    QCOMPARE(page->brushSize->value(), 30);
    QTest::keyClick(m_window.form.get(), Qt::Key_BracketLeft);
    QCOMPARE(editor.brushWidth(), 25);
    // Ctrl+wheel steps the size, the plain wheel zooms instead.
    sendWheel(page->paintBox, QPoint(50, 50), 120, Qt::ControlModifier);
    QCOMPARE(editor.brushWidth(), 30);
    QCOMPARE(editor.zoom().percent(), 100);
    page->brushSize->setValue(60);
    QCOMPARE(editor.brushWidth(), 60);

    // The pointer over the view shows a circle of the brush's size: on the flat picture, a dark
    // and a light ring about 30 pixels from the pointer, nothing at the pointer or well inside.
    QEnterEvent enter(QPointF(80, 70), QPointF(80, 70), page->paintBox->mapToGlobal(QPointF(80, 70)));
    QCoreApplication::sendEvent(page->paintBox, &enter);
    sendMouse(page->paintBox, QEvent::MouseMove, Qt::NoButton, QPoint(80, 70));
    const QImage shown = page->paintBox->grab().toImage();
    const int sky = qGray(qRgb(30, 160, 220));
    QCOMPARE(QColor(shown.pixel(80, 70)), QColor(30, 160, 220));
    QCOMPARE(QColor(shown.pixel(80 + 20, 70)), QColor(30, 160, 220));
    bool dark = false, light = false;
    for (int x = 80 + 27; x <= 80 + 33; ++x) {
        dark = dark || qGray(shown.pixel(x, 70)) < sky - 40;
        light = light || qGray(shown.pixel(x, 70)) > sky + 20;
    }
    QVERIFY(dark);
    QVERIFY(light);
    QCOMPARE(QColor(shown.pixel(80 + 45, 70)), QColor(30, 160, 220));
    // Once the pointer has left, the circle is gone.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(page->paintBox, &leave);
    QCOMPARE(QColor(page->paintBox->grab().toImage().pixel(80 + 30, 70)), QColor(30, 160, 220));
    // Moving without a button marks nothing.
    QCOMPARE(markedCount(m_window.form->document().repaintMask), 0);
    // The page's keys do nothing on another page.
    m_window.form->pageControl()->setCurrentWidget(m_window.form->upscalePage());
    QTest::keyClick(m_window.form.get(), Qt::Key_BracketRight);
    QCOMPARE(editor.brushWidth(), 60);
}

void RepaintComfortsWindowTest::strokesAndARepaintRunUndoAndRedoExactly() {
    const imaging::Image picture = pattern(64, 48);
    ui::RepaintPage* page = openOnRepaintPage(picture);
    QVERIFY(!page->undoButton->isEnabled());
    QVERIFY(!page->redoButton->isEnabled());
    const QImage opened = m_window.form->document().repaintPicture.copy();
    const QImage blank = m_window.form->document().repaintMask.copy();

    sendDrag(page->paintBox, QPoint(10, 10), QPoint(40, 12));
    const QImage oneStroke = m_window.form->document().repaintMask.copy();
    QVERIFY(markedCount(oneStroke) > 0);
    QVERIFY(page->undoButton->isEnabled());
    sendDrag(page->paintBox, QPoint(30, 35), QPoint(50, 30));
    const QImage twoStrokes = m_window.form->document().repaintMask.copy();
    QTest::keyClick(m_window.form.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_window.form->document().repaintMask, oneStroke);
    QVERIFY(page->redoButton->isEnabled());
    QTest::keyClick(m_window.form.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_window.form->document().repaintMask, twoStrokes);

    // The real engine fills the marks in; the run is one step.
    QTest::mouseClick(page->start, Qt::LeftButton);
    const QImage repainted = m_window.form->document().repaintPicture.copy();
    QVERIFY(repainted != opened);
    QCOMPARE(markedCount(m_window.form->document().repaintMask), 0);
    QVERIFY(page->undoButton->isEnabled());
    page->undoButton->click();
    QCOMPARE(m_window.form->document().repaintPicture, opened);
    QCOMPARE(m_window.form->document().repaintMask, twoStrokes);
    page->redoButton->click();
    QCOMPARE(m_window.form->document().repaintPicture, repainted);
    QCOMPARE(markedCount(m_window.form->document().repaintMask), 0);
    // Back past the run and both strokes: the picture as opened, no marks.
    for (int i = 0; i < 3; ++i) QTest::keyClick(m_window.form.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_window.form->document().repaintPicture, opened);
    QCOMPARE(m_window.form->document().repaintMask, blank);
    QVERIFY(!page->undoButton->isEnabled());
    // Quick save writes what the page shows now: the picture as opened.
    toolButton(*m_window.form, QStringLiteral("SpeedButton4"))->click();
    QCOMPARE(readPicture(m_window.pictures + QStringLiteral("/sky-repaint.png")).pixels, picture.pixels);
    // Opening a picture starts a new history.
    QTest::keyClick(m_window.form.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    openOnRepaintPage(picture);
    QVERIFY(!page->undoButton->isEnabled());
    QVERIFY(!page->redoButton->isEnabled());
}

void RepaintComfortsWindowTest::clearMarksAndAZoomedStroke() {
    // Larger than the view at every level, so no edge keeps the picture from the pointer.
    ui::RepaintPage* page = openOnRepaintPage(pattern(1200, 900));
    workflows::RepaintEditor& editor = *ui::workflowsOf(*m_window.form).repaint;
    sendDrag(page->paintBox, QPoint(20, 20), QPoint(120, 90));
    const QImage marks = m_window.form->document().repaintMask.copy();
    page->clearButton->click();
    QCOMPARE(markedCount(m_window.form->document().repaintMask), 0);
    page->undoButton->click();
    QCOMPARE(m_window.form->document().repaintMask, marks);
    page->clearButton->click();

    // Two wheel steps over picture pixel (60, 40) show it at 400 %, still under the pointer.
    const QPoint pointer(60, 40);
    sendWheel(page->paintBox, pointer, 120);
    sendWheel(page->paintBox, pointer, 120);
    QCOMPARE(editor.zoom().percent(), 400);
    QCOMPARE(page->zoomLabel->shownText(), QStringLiteral("400 %"));
    QVERIFY(page->zoomLabel->isVisible());
    page->brushSize->setValue(1);
    sendDrag(page->paintBox, pointer, pointer + QPoint(4, 0));
    const QImage& mask = m_window.form->document().repaintMask;
    QVERIFY(workflows::IsMarked(mask.pixel(60, 40)));
    QVERIFY(workflows::IsMarked(mask.pixel(61, 40)));
    QCOMPARE(markedCount(mask), 2);
    // A middle-button drag pans: 40 screen pixels are 10 picture pixels at 400 %.
    const int before = page->hScroll->value();
    sendDrag(page->paintBox, QPoint(100, 60), QPoint(60, 60), Qt::MiddleButton);
    QCOMPARE(page->hScroll->value(), before + 10);
    QCOMPARE(markedCount(mask), 2);
    QTest::keyClick(m_window.form.get(), Qt::Key_0, Qt::ControlModifier);
    QVERIFY(editor.zoom().fitted());
    QCOMPARE(page->zoomLabel->shownText(), QStringLiteral("Fit"));
    QTest::keyClick(m_window.form.get(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(editor.zoom().percent(), 100);
    // The compare preview on the hidden upscale page was not touched by the page's keys.
    QVERIFY(!m_window.form->upscalePage()->preview->zoomed());
}

QTEST_MAIN(RepaintComfortsWindowTest)
#include "repaint_comforts_window_test.moc"
