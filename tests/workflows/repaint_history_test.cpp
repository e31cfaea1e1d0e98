// The repaint page's comforts without the window: the brush size series and its strokes, undo and
// redo of strokes, cleared marks and repaint runs down to the exact pixels, the history's bounds
// in steps and bytes, and marking a zoomed view.
#include "workflows/repaint_history.h"

#include <QPainter>
#include <QtTest>

#include "workflow_test_support.h"
#include "workflows/repaint_editor.h"
#include "workflows/repaint_run.h"

using namespace workflows;
using namespace workflow_test;

namespace {

QImage blackMask(int width, int height) {
    QImage mask(width, height, QImage::Format_ARGB32);
    mask.fill(Qt::black);
    return mask;
}

// A picture whose every pixel differs from its neighbours, so a misplaced restore shows.
QImage noisyPicture(int width, int height, int seed = 1) {
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y,
                             qRgba((x * 7 + seed) & 255, (y * 13 + seed) & 255, (x * y + seed) & 255, 255));
    return picture;
}

bool marked(const QImage& mask, int x, int y) { return IsMarked(mask.pixel(x, y)); }

int markedCount(const QImage& mask) {
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) count += marked(mask, x, y) ? 1 : 0;
    return count;
}

// An editor over a picture of its own, with a blank mask, in a view of the given size.
struct Rig {
    Controls c;
    TestWindow window;
    QImage picture;
    QImage mask;
    RepaintEditor editor;
    Rig(QImage shown, QSize view)
        : picture(std::move(shown)),
          mask(blackMask(picture.width(), picture.height())),
          editor(window, picture, mask, {c.paintBox1, c.scrollBar1, c.scrollBar2, c.bar4}) {
        c.paintBox1->resize(view);
    }
};

void stroke(RepaintEditor& editor, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton) {
    editor.PaintBox1MouseDown(button, from.x(), from.y());
    editor.PaintBox1MouseMove(to.x(), to.y());
    editor.PaintBox1MouseUp();
}

}  // namespace

class RepaintHistoryTest : public QObject {
    Q_OBJECT

  private slots:
    void changedRectHoldsEveryDifference_data();
    void changedRectHoldsEveryDifference();
    void brushSizesStepThroughTheSeries_data();
    void brushSizesStepThroughTheSeries();
    void aWiderBrushMarksAWiderBand();
    void strokesUndoAndRedoToTheExactMask();
    void aLongStrokeOverOldMarksUndoesExactly();
    void aNewStrokeDropsWhatCouldBeRedone();
    void clearingTheMarksIsOneStep();
    void aRepaintRunUndoesToTheExactPictureAndMarks();
    void aPictureOfAnotherSizeIsKeptWhole();
    void theHistoryKeepsAtMostItsStepsAndDropsTheOldest();
    void theHistoryStaysWithinItsBytes();
    void aStepLargerThanTheLimitEmptiesTheHistory();
    void anOpenedPictureEndsTheHistoryAndTheZoom();
    void aZoomedStrokeLandsUnderThePointer();
    void aZoomedViewShowsEachPicturePixelAsASquare();
};

void RepaintHistoryTest::changedRectHoldsEveryDifference_data() {
    QTest::addColumn<QList<QPoint>>("changed");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("none") << QList<QPoint>{} << QRect();
    QTest::newRow("one pixel") << QList<QPoint>{{5, 6}} << QRect(5, 6, 1, 1);
    QTest::newRow("corners") << QList<QPoint>{{0, 0}, {39, 29}} << QRect(0, 0, 40, 30);
    QTest::newRow("spread") << QList<QPoint>{{12, 3}, {2, 20}, {30, 9}}
                            << QRect(QPoint(2, 3), QPoint(30, 20));
}

void RepaintHistoryTest::changedRectHoldsEveryDifference() {
    QFETCH(QList<QPoint>, changed);
    QFETCH(QRect, expected);
    const QImage a = noisyPicture(40, 30);
    QImage b = a.copy();
    for (QPoint p : changed) b.setPixel(p, qRgb(1, 2, 3));
    QCOMPARE(changedRect(a, b), expected);
    // Looking only inside a rectangle finds only what is inside it.
    QCOMPARE(changedRect(a, b, QRect(0, 0, 40, 30)), expected);
    if (!expected.isNull()) QCOMPARE(changedRect(a, b, QRect(expected.right() + 1, 0, 1, 1)), QRect());
}

void RepaintHistoryTest::brushSizesStepThroughTheSeries_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("down");
    QTest::newRow("default") << 20 << 25 << 15;
    QTest::newRow("between steps") << 21 << 25 << 20;
    QTest::newRow("smallest") << 1 << 2 << 1;
    QTest::newRow("largest") << 500 << 500 << 400;
    QTest::newRow("beyond the range") << 9000 << 500 << 400;
}

void RepaintHistoryTest::brushSizesStepThroughTheSeries() {
    QFETCH(int, width);
    QFETCH(int, up);
    QFETCH(int, down);
    QCOMPARE(nextBrushWidth(width, 1), up);
    QCOMPARE(nextBrushWidth(width, -1), down);
}

void RepaintHistoryTest::aWiderBrushMarksAWiderBand() {
    Rig rig(noisyPicture(200, 120), QSize(300, 200));
    QImage& mask = rig.mask;
    RepaintEditor& editor = rig.editor;
    QCOMPARE(editor.brushWidth(), 20);
    editor.setBrushWidth(60);
    stroke(editor, QPoint(40, 60), QPoint(150, 60));
    // 60 pixels high: 30 either side of the line.
    QVERIFY(marked(mask, 100, 60 - 28));
    QVERIFY(marked(mask, 100, 60 + 28));
    QVERIFY(!marked(mask, 100, 60 - 32));
    QVERIFY(!marked(mask, 100, 60 + 32));
    editor.setBrushWidth(0);
    QCOMPARE(editor.brushWidth(), kMinimumBrushWidth);
}

void RepaintHistoryTest::strokesUndoAndRedoToTheExactMask() {
    Rig rig(noisyPicture(160, 100), QSize(200, 120));
    QImage& picture = rig.picture;
    QImage& mask = rig.mask;
    RepaintEditor& editor = rig.editor;
    const QImage empty = mask.copy();
    const QImage pictureAtStart = picture.copy();
    QVERIFY(!editor.canUndo());
    // A stroke paints into the mask in place: no copy of the whole mask is made for it.
    const uchar* pixels = mask.constBits();
    stroke(editor, QPoint(10, 10), QPoint(90, 40));
    QCOMPARE(mask.constBits(), pixels);
    const QImage afterFirst = mask.copy();
    stroke(editor, QPoint(60, 80), QPoint(140, 20));
    stroke(editor, QPoint(80, 50), QPoint(100, 50), Qt::RightButton);  // erasing is a step too
    const QImage afterThird = mask.copy();
    QCOMPARE(editor.history().undoCount(), 3);

    QVERIFY(editor.undo());
    QVERIFY(editor.undo());
    QCOMPARE(mask, afterFirst);
    QVERIFY(editor.undo());
    QCOMPARE(mask, empty);
    QVERIFY(!editor.undo());
    QCOMPARE(mask, empty);
    QVERIFY(editor.redo());
    QCOMPARE(mask, afterFirst);
    QVERIFY(editor.redo());
    QVERIFY(editor.redo());
    QCOMPARE(mask, afterThird);
    QVERIFY(!editor.redo());
    // Strokes never touch the picture.
    QCOMPARE(picture, pictureAtStart);
    // Only each stroke's rectangle is kept: three steps hold less than two whole masks.
    QVERIFY(editor.history().bytes() < 2 * mask.sizeInBytes());
}

void RepaintHistoryTest::aLongStrokeOverOldMarksUndoesExactly() {
    // A zigzag erasing across marks made before: every segment reaches new parts of the mask, and
    // what they held before the stroke must come back, not what an earlier segment left.
    Rig rig(noisyPicture(600, 400), QSize(700, 500));
    QImage& mask = rig.mask;
    for (int y = 0; y < 400; y += 7) QPainter(&mask).fillRect(QRect(0, y, 600, 3), Qt::white);
    const QImage before = mask.copy();
    rig.editor.setBrushWidth(40);
    rig.editor.PaintBox1MouseDown(Qt::RightButton, 20, 20);
    for (int i = 1; i <= 12; ++i) rig.editor.PaintBox1MouseMove(20 + i * 45, i % 2 ? 380 : 20);
    rig.editor.PaintBox1MouseUp();
    const QImage after = mask.copy();
    QVERIFY(after != before);
    QCOMPARE(rig.editor.history().undoCount(), 1);
    QVERIFY(rig.editor.undo());
    QCOMPARE(mask, before);
    QVERIFY(rig.editor.redo());
    QCOMPARE(mask, after);
}

void RepaintHistoryTest::aNewStrokeDropsWhatCouldBeRedone() {
    Rig rig(noisyPicture(100, 60), QSize(120, 80));
    QImage& mask = rig.mask;
    RepaintEditor& editor = rig.editor;
    stroke(editor, QPoint(10, 10), QPoint(50, 10));
    stroke(editor, QPoint(10, 40), QPoint(50, 40));
    QVERIFY(editor.undo());
    QVERIFY(editor.canRedo());
    stroke(editor, QPoint(70, 30), QPoint(90, 30));
    QVERIFY(!editor.canRedo());
    QCOMPARE(editor.history().undoCount(), 2);
    QVERIFY(!marked(mask, 30, 40));
    QVERIFY(marked(mask, 80, 30));
    // Pressing without moving marks nothing and records nothing.
    editor.PaintBox1MouseDown(Qt::LeftButton, 5, 5);
    editor.PaintBox1MouseUp();
    QCOMPARE(editor.history().undoCount(), 2);
}

void RepaintHistoryTest::clearingTheMarksIsOneStep() {
    Rig rig(noisyPicture(100, 60), QSize(120, 80));
    QImage& mask = rig.mask;
    RepaintEditor& editor = rig.editor;
    int changes = 0;
    editor.setHistoryChanged([&] { ++changes; });
    stroke(editor, QPoint(10, 10), QPoint(80, 50));
    const QImage marks = mask.copy();
    editor.clearMarks();
    QCOMPARE(markedCount(mask), 0);
    QCOMPARE(mask.size(), QSize(100, 60));
    QCOMPARE(editor.history().undoCount(), 2);
    QVERIFY(editor.undo());
    QCOMPARE(mask, marks);
    QVERIFY(changes >= 3);
    QVERIFY(editor.redo());
    QCOMPARE(markedCount(mask), 0);
    // Clearing an unmarked picture is no step.
    editor.clearMarks();
    QCOMPARE(editor.history().undoCount(), 2);
    QVERIFY(editor.canRedo() == false);
}

void RepaintHistoryTest::aRepaintRunUndoesToTheExactPictureAndMarks() {
    // The step a run records: the picture changes where it was marked (and, as an inpainting
    // network may, a little elsewhere), the marks are cleared.
    RepaintHistory history;
    QImage picture = noisyPicture(120, 80, 3);
    QImage mask = blackMask(120, 80);
    QPainter(&mask).fillRect(QRect(30, 20, 25, 15), Qt::white);
    const QImage pictureBefore = picture.copy();
    const QImage maskBefore = mask.copy();
    QImage repainted = picture.copy();
    QPainter(&repainted).fillRect(QRect(30, 20, 25, 15), QColor(9, 99, 199));
    repainted.setPixel(100, 70, qRgb(1, 1, 1));
    const QImage cleared = blackMask(120, 80);
    history.record(picture, mask, repainted, cleared);
    picture = repainted;
    mask = cleared;
    // Only the changed rectangle is kept, for the picture and the marks.
    QVERIFY(history.bytes() < 2 * (picture.sizeInBytes() + mask.sizeInBytes()));

    QVERIFY(history.undo(picture, mask));
    QCOMPARE(picture, pictureBefore);
    QCOMPARE(mask, maskBefore);
    QVERIFY(history.redo(picture, mask));
    QCOMPARE(picture, repainted);
    QCOMPARE(mask, cleared);
}

void RepaintHistoryTest::aPictureOfAnotherSizeIsKeptWhole() {
    RepaintHistory history;
    QImage picture = noisyPicture(40, 30);
    QImage mask = blackMask(40, 30);
    const QImage pictureBefore = picture.copy();
    const QImage bigger = noisyPicture(44, 32, 9);
    history.record(picture, mask, bigger, blackMask(44, 32));
    picture = bigger;
    mask = blackMask(44, 32);
    QVERIFY(history.undo(picture, mask));
    QCOMPARE(picture, pictureBefore);
    QCOMPARE(mask.size(), QSize(40, 30));
    QVERIFY(history.redo(picture, mask));
    QCOMPARE(picture, bigger);
    // A step that no longer fits the pictures (another was opened) is not applied.
    QImage other = noisyPicture(10, 10);
    QImage otherMask = blackMask(10, 10);
    QVERIFY(!history.undo(other, otherMask));
    QCOMPARE(other, noisyPicture(10, 10));
    QVERIFY(!history.canUndo());
}

void RepaintHistoryTest::theHistoryKeepsAtMostItsStepsAndDropsTheOldest() {
    RepaintHistory history(HistoryLimits{20, qint64(64) << 20});
    QImage picture = noisyPicture(64, 64);
    QImage mask = blackMask(64, 64);
    std::vector<QImage> states{mask.copy()};
    for (int i = 0; i < 25; ++i) {
        const QImage before = mask.copy();
        mask.setPixel(i, i, qRgb(255, 255, 255));
        history.record(picture, before, picture, mask);
        states.push_back(mask.copy());
    }
    QCOMPARE(history.undoCount(), 20);
    for (int i = 0; i < 20; ++i) QVERIFY(history.undo(picture, mask));
    QVERIFY(!history.canUndo());
    // The five oldest steps are gone: undoing stops at the state after them.
    QCOMPARE(mask, states[5]);
    QCOMPARE(history.redoCount(), 20);
}

void RepaintHistoryTest::theHistoryStaysWithinItsBytes() {
    const qint64 limit = 200 * 1024;
    RepaintHistory history(HistoryLimits{1000, limit});
    QImage picture = noisyPicture(300, 300);
    QImage mask = blackMask(300, 300);
    for (int i = 0; i < 40; ++i) {
        // Each step changes a 50 x 50 block: 2 x 10000 bytes.
        const QImage before = mask.copy();
        QPainter(&mask).fillRect(QRect((i * 7) % 250, (i * 11) % 250, 50, 50), i % 2 ? Qt::black : Qt::white);
        history.record(picture, before, picture, mask);
        QVERIFY(history.bytes() <= limit);
    }
    QVERIFY(history.undoCount() >= 9);
    QVERIFY(history.undoCount() < 40);
    const int kept = history.undoCount();
    int undone = 0;
    while (history.undo(picture, mask)) ++undone;
    QCOMPARE(undone, kept);
}

void RepaintHistoryTest::aStepLargerThanTheLimitEmptiesTheHistory() {
    RepaintHistory history(HistoryLimits{50, 4096});
    QImage picture = noisyPicture(100, 100);
    QImage mask = blackMask(100, 100);
    QImage before = mask.copy();
    mask.setPixel(1, 1, qRgb(255, 255, 255));
    history.record(picture, before, picture, mask);
    QCOMPARE(history.undoCount(), 1);
    before = mask.copy();
    mask.fill(Qt::white);  // 40000 bytes before and after: more than the limit
    history.record(picture, before, picture, mask);
    QCOMPARE(history.undoCount(), 0);
    QCOMPARE(history.bytes(), 0);
    QVERIFY(!history.undo(picture, mask));
}

void RepaintHistoryTest::anOpenedPictureEndsTheHistoryAndTheZoom() {
    Rig rig(noisyPicture(400, 300), QSize(200, 100));
    QImage& picture = rig.picture;
    QImage& mask = rig.mask;
    RepaintEditor& editor = rig.editor;
    stroke(editor, QPoint(10, 10), QPoint(50, 50));
    editor.zoomIn(QPointF(20, 20));
    QCOMPARE(editor.zoom().percent(), 200);
    // What opening a picture does to the page's picture and marks, of the same size.
    picture = noisyPicture(400, 300, 5);
    mask = blackMask(400, 300);
    const QImage opened = picture.copy();
    QVERIFY(!editor.undo());
    QCOMPARE(picture, opened);
    QCOMPARE(markedCount(mask), 0);
    QCOMPARE(editor.zoom().percent(), 100);
    QVERIFY(!editor.zoom().fitted());
}

void RepaintHistoryTest::aZoomedStrokeLandsUnderThePointer() {
    Rig rig(noisyPicture(800, 600), QSize(200, 100));
    QImage& mask = rig.mask;
    RepaintEditor& editor = rig.editor;
    editor.UpdateRepaintScrollRanges();
    rig.c.scrollBar1->setValue(300);
    rig.c.scrollBar2->setValue(200);
    // At 100 % view (20, 30) is picture (320, 230); zooming there keeps it under the pointer.
    editor.zoomIn(QPointF(20, 30));
    editor.zoomIn(QPointF(20, 30));
    QCOMPARE(editor.zoom().percent(), 400);
    editor.setBrushWidth(1);
    stroke(editor, QPoint(20, 30), QPoint(24, 30));
    QVERIFY(marked(mask, 320, 230));
    QVERIFY(marked(mask, 321, 230));
    QCOMPARE(markedCount(mask), 2);
    // The scroll bars follow the zoom: at 400 % the 200-pixel view holds 50 picture columns.
    QCOMPARE(rig.c.scrollBar1->maximum(), 800 - 50);
    QCOMPARE(rig.c.scrollBar1->value(), 320 - 5);
    // Fitted, the whole picture is in the view: nothing to scroll.
    editor.zoomToFit();
    QVERIFY(editor.zoom().fitted());
    QCOMPARE(rig.c.scrollBar1->maximum(), 0);
    QCOMPARE(rig.c.scrollBar2->maximum(), 0);
    editor.zoomToActualSize();
    QCOMPARE(editor.zoom().percent(), 100);
    QCOMPARE(rig.c.scrollBar1->maximum(), 600);
}

void RepaintHistoryTest::aZoomedViewShowsEachPicturePixelAsASquare() {
    Rig rig(noisyPicture(30, 20), QSize(40, 30));
    QImage& picture = rig.picture;
    QImage& mask = rig.mask;
    RepaintEditor& editor = rig.editor;
    mask.setPixel(3, 2, qRgb(255, 255, 255));
    editor.zoomIn(QPointF(0, 0));
    QCOMPARE(editor.zoom().percent(), 200);
    QImage view(40, 30, QImage::Format_RGB32);
    view.fill(Qt::blue);
    {
        QPainter painter(&view);
        editor.PaintBox1Paint(painter);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) QCOMPARE(view.pixel(2 * x + 1, 2 * y), picture.pixel(x, y));
    QCOMPARE(view.pixel(6, 4), kScreenMarkColour);
    QCOMPARE(view.pixel(7, 5), kScreenMarkColour);
}

QTEST_MAIN(RepaintHistoryTest)
#include "repaint_history_test.moc"
