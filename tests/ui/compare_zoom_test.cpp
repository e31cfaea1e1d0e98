// The compare preview zoomed in the real window: the wheel around the pointer, the level label,
// Ctrl+0 and Ctrl+1, panning with the middle button and with Space, the divider at every level,
// and both sides drawn from full-size pictures that line up pixel for pixel.
#include <QLabel>
#include <QTabWidget>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>
#include <memory>

#include "imaging/image.h"
#include "test_support.h"
#include "test_support/input_events.h"
#include "ui/compare_preview.h"
#include "ui/form1.h"
#include "ui/zoom_controls.h"

using namespace ui;
using test_support::sendDrag;
using test_support::sendWheel;

namespace {

// Every pixel differs from its neighbours, so a shift by one shows.
imaging::Image busyPicture(int width, int height, int seed = 0) {
    imaging::Image picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.at(x, y);
            p[0] = std::uint8_t(x * 5 + seed), p[1] = std::uint8_t(y * 7 + seed);
            p[2] = std::uint8_t((x + y) * 3 + seed), p[3] = 255;
        }
    return picture;
}

QRgb pixelOf(const imaging::Image& picture, int x, int y) {
    const std::uint8_t* p = picture.at(x, y);
    return qRgba(p[0], p[1], p[2], p[3]);
}

void key(QWidget* widget, QEvent::Type type, int code) {
    QKeyEvent event(type, code, Qt::NoModifier, code == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QCoreApplication::sendEvent(widget, &event);
}

// What the zoomed preview must show at each screen pixel: the picture pixel its tables name,
// black elsewhere.
QImage expectedView(const workflows::ZoomView& zoom, const imaging::Image& left, const imaging::Image& right,
                    int split) {
    QImage out(zoom.viewSize(), QImage::Format_ARGB32);
    const std::vector<int> columns = zoom.columnSources();
    const std::vector<int> rows = zoom.rowSources();
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const imaging::Image& source = x < split ? left : right;
            const int column = columns[std::size_t(x)], row = rows[std::size_t(y)];
            out.setPixel(x, y, column < 0 || row < 0 ? qRgba(0, 0, 0, 255) : pixelOf(source, column, row));
        }
    return out;
}

}  // namespace

class CompareZoomTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void wheelZoomsAroundThePointerThroughTheLevels();
    void zoomedSidesLineUpPixelForPixel();
    void theDividerWorksWhenZoomed();
    void middleButtonAndSpaceDragsPan();
    void keysFitAndShowActualSize();
    void aResizeOrANewPictureKeepsThePreviewSound();

  private:
    void open(const imaging::Image& picture, const imaging::Image& result);
    QPoint onPicture() const;
    // Wheel steps in over the picture until the preview shows `percent`.
    void wheelTo(int percent);

    test::LanguageFolder m_language;
    QTemporaryDir m_files;
    std::shared_ptr<test::FakeClock> m_clock = std::make_shared<test::FakeClock>();
    std::unique_ptr<TForm1> m_window;
    ComparePreview* m_preview = nullptr;
};

void CompareZoomTest::init() {
    m_clock->now = 1000;  // past the divider's first 40 ms
    m_window = std::make_unique<TForm1>(QStringList{}, test::quietEnvironment(m_clock));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_preview = m_window->upscalePage()->preview;
}

void CompareZoomTest::cleanup() { m_window.reset(); }

void CompareZoomTest::open(const imaging::Image& picture, const imaging::Image& result) {
    const QString path = m_files.filePath(QStringLiteral("picture.png"));
    imaging::writePng(picture, QFile::encodeName(path).toStdString());
    m_window->LoadImage(path);
    if (!result.empty()) {
        m_window->ShowResult(result);
        m_preview->ShowImage();
    }
}

QPoint CompareZoomTest::onPicture() const {
    const QRect shown = m_preview->pictureControl()->geometry();
    return shown.topLeft() + QPoint(shown.width() * 3 / 4, shown.height() / 3);
}

void CompareZoomTest::wheelTo(int percent) {
    for (int i = 0; i < 5 && m_preview->zoom().percent() != percent; ++i)
        sendWheel(m_preview, onPicture(), 120);
    QCOMPARE(m_preview->zoom().percent(), percent);
}

void CompareZoomTest::wheelZoomsAroundThePointerThroughTheLevels() {
    // Larger than the panel at 100 %, so no edge stops the picture from following the pointer.
    const imaging::Image picture = busyPicture(400, 300);
    const imaging::Image result = busyPicture(1200, 900, 40);
    open(picture, result);
    ZoomIndicator* label = m_preview->zoomIndicator();
    QVERIFY(label->isVisible());
    QCOMPARE(label->shownText(), QStringLiteral("Fit"));

    // The result pixel under the pointer while fitted, from the fitted placement.
    const QPoint pointer = onPicture();
    const QRect fitted = m_preview->pictureControl()->geometry();
    const QPointF before((pointer.x() - fitted.x() + 0.5) * 1200.0 / fitted.width(),
                         (pointer.y() - fitted.y() + 0.5) * 900.0 / fitted.height());
    // Over the picture control: the wheel reaches the preview through it.
    sendWheel(m_preview->pictureControl(), pointer - fitted.topLeft(), 120);
    QVERIFY(m_preview->zoomed());
    QCOMPARE(m_preview->zoom().percent(), 100);
    QCOMPARE(label->shownText(), QStringLiteral("100 %"));
    const QPointF after = m_preview->zoom().toPicture(QPointF(pointer) + QPointF(0.5, 0.5));
    QVERIFY2(std::abs(after.x() - before.x()) < 1.5 && std::abs(after.y() - before.y()) < 1.5,
             qPrintable(QStringLiteral("%1,%2 became %3,%4")
                            .arg(before.x())
                            .arg(before.y())
                            .arg(after.x())
                            .arg(after.y())));
    // Zoomed, the picture control covers the panel and shows the full-size result at 1:1.
    QCOMPARE(m_preview->pictureControl()->geometry(), m_preview->rect());
    const QImage shown = m_preview->previewBitmap();
    QCOMPARE(shown.size(), m_preview->size());
    const QPoint held(int(std::floor(after.x())), int(std::floor(after.y())));
    if (pointer.x() >= m_preview->dividerPosition())
        QCOMPARE(shown.pixel(pointer), pixelOf(result, held.x(), held.y()));

    for (int expected : {200, 400, 800, 800}) {
        const QPointF under = m_preview->zoom().toPicture(QPointF(pointer));
        sendWheel(m_preview, pointer, 120);
        QCOMPARE(m_preview->zoom().percent(), expected);
        const QPointF back = m_preview->zoom().toView(under);
        QVERIFY(std::abs(back.x() - pointer.x()) < 1e-6 && std::abs(back.y() - pointer.y()) < 1e-6);
    }
    QCOMPARE(label->shownText(), QStringLiteral("800 %"));
    // Four steps out and the preview is fitted again, as it was.
    for (int i = 0; i < 4; ++i) sendWheel(m_preview, pointer, -120);
    QVERIFY(!m_preview->zoomed());
    QCOMPARE(label->shownText(), QStringLiteral("Fit"));
    QCOMPARE(m_preview->pictureControl()->geometry(), fitted);
    QCOMPARE(m_preview->previewBitmap().size(), fitted.size());
    // A fine-stepping wheel needs a whole notch before it zooms.
    sendWheel(m_preview, pointer, 60);
    QVERIFY(!m_preview->zoomed());
    sendWheel(m_preview, pointer, 60);
    QVERIFY(m_preview->zoomed());
}

void CompareZoomTest::zoomedSidesLineUpPixelForPixel() {
    // The result is the picture enlarged with the preview's own filter: zoomed, the before side is
    // then exactly the after side, and the composed preview shows no seam at the divider.
    const imaging::Image picture = busyPicture(150, 100);
    const imaging::Image same = imaging::resample(picture, 300, 200, imaging::Filter::HalfCosine);
    open(picture, same);
    wheelTo(200);
    QCOMPARE(m_preview->previewBitmap(), expectedView(m_preview->zoom(), same, same, 0));

    // Another result: left of the divider the enlarged picture, right of it the result, at the
    // same picture positions.
    const imaging::Image other = busyPicture(300, 200, 99);
    m_window->ShowResult(other);
    m_preview->ShowImage();
    QVERIFY(m_preview->zoomed());
    const int split = m_preview->dividerPosition();
    QCOMPARE(m_preview->previewBitmap(), expectedView(m_preview->zoom(), same, other, split));
}

void CompareZoomTest::theDividerWorksWhenZoomed() {
    const imaging::Image picture = busyPicture(150, 100);
    const imaging::Image result = busyPicture(300, 200, 77);
    const imaging::Image enlarged = imaging::resample(picture, 300, 200, imaging::Filter::HalfCosine);
    open(picture, result);
    wheelTo(200);
    QVERIFY(m_preview->dividerShown());
    // Dragged by its handle, as the user does.
    DividerImage* divider = m_preview->divider();
    const int start = m_preview->dividerPosition();
    sendDrag(divider, QPoint(27, 1000), QPoint(27 - 100, 1000), Qt::LeftButton);
    QCOMPARE(m_preview->dividerPosition(), start - 100);
    QCOMPARE(m_preview->previewBitmap(), expectedView(m_preview->zoom(), enlarged, result, start - 100));
    // Zoomed, the divider reaches the panel's edges: all result, then all picture.
    m_preview->setDividerPosition(-500);
    QCOMPARE(m_preview->previewBitmap(), expectedView(m_preview->zoom(), enlarged, result, 0));
    m_preview->setDividerPosition(5000);
    QCOMPARE(m_preview->previewBitmap(),
             expectedView(m_preview->zoom(), enlarged, result, m_preview->width()));
    // Back at fit the divider is kept over the fitted picture.
    m_preview->zoomToFit();
    const QRect fitted = m_preview->pictureControl()->geometry();
    QVERIFY(m_preview->dividerPosition() <= fitted.right() + 1);
}

void CompareZoomTest::middleButtonAndSpaceDragsPan() {
    open(busyPicture(400, 300), busyPicture(800, 600, 5));
    wheelTo(200);
    QWidget* picture = m_preview->pictureControl();
    const QPointF origin = m_preview->zoom().origin();
    // A middle-button drag 40 pixels to the right shows 20 result pixels more of the left.
    sendDrag(picture, QPoint(200, 150), QPoint(240, 150), Qt::MiddleButton);
    QCOMPARE(m_preview->zoom().origin(), origin - QPointF(20, 0));
    // A left drag alone does not pan; with Space held it does.
    const QPointF panned = m_preview->zoom().origin();
    sendDrag(picture, QPoint(200, 150), QPoint(200, 110), Qt::LeftButton);
    QCOMPARE(m_preview->zoom().origin(), panned);
    key(m_preview, QEvent::KeyPress, Qt::Key_Space);
    QVERIFY(m_preview->zoomInput()->spaceHeld());
    sendDrag(picture, QPoint(200, 150), QPoint(200, 110), Qt::LeftButton);
    key(m_preview, QEvent::KeyRelease, Qt::Key_Space);
    QVERIFY(!m_preview->zoomInput()->spaceHeld());
    QCOMPARE(m_preview->zoom().origin(), panned + QPointF(0, 20));
    // Panning stops at the result's edges.
    for (int i = 0; i < 20; ++i) m_preview->panBy(QPointF(500, 500));
    QCOMPARE(m_preview->zoom().origin(), QPointF(0, 0));
}

void CompareZoomTest::keysFitAndShowActualSize() {
    open(busyPicture(400, 300), busyPicture(800, 600, 5));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_1, Qt::ControlModifier);
    QVERIFY(m_preview->zoomed());
    QCOMPARE(m_preview->zoom().percent(), 100);
    // Centred on the result's middle.
    const QPointF middle =
        m_preview->zoom().toPicture(QPointF(m_preview->width() / 2.0, m_preview->height() / 2.0));
    QVERIFY(std::abs(middle.x() - 400) < 1 && std::abs(middle.y() - 300) < 1);
    QTest::keyClick(m_window.get(), Qt::Key_0, Qt::ControlModifier);
    QVERIFY(!m_preview->zoomed());
    // On the noise page the same keys work on the same preview.
    m_window->pageControl()->setCurrentWidget(m_window->noisePage());
    QTest::keyClick(m_window.get(), Qt::Key_1, Qt::ControlModifier);
    QVERIFY(m_preview->zoomed());
    // On another page they leave the preview alone.
    m_window->pageControl()->setCurrentWidget(m_window->settingsPage());
    QTest::keyClick(m_window.get(), Qt::Key_0, Qt::ControlModifier);
    QVERIFY(m_preview->zoomed());
}

void CompareZoomTest::aResizeOrANewPictureKeepsThePreviewSound() {
    const imaging::Image picture = busyPicture(150, 100);
    const imaging::Image result = busyPicture(300, 200, 11);
    const imaging::Image enlarged = imaging::resample(picture, 300, 200, imaging::Filter::HalfCosine);
    open(picture, result);
    wheelTo(200);
    m_window->resize(m_window->width() + 120, m_window->height() + 60);
    QCoreApplication::processEvents();
    QCOMPARE(m_preview->zoom().percent(), 200);
    QCOMPARE(m_preview->previewBitmap().size(), m_preview->size());
    QCOMPARE(m_preview->previewBitmap(),
             expectedView(m_preview->zoom(), enlarged, result, m_preview->dividerPosition()));
    // Back at fit after the resize, the views are rebuilt at the new fitted size.
    m_preview->zoomToFit();
    QCOMPARE(m_preview->previewBitmap().size(), m_preview->pictureControl()->size());
    QCOMPARE(m_preview->beforeView().size(), m_preview->pictureControl()->size());
    QCOMPARE(m_preview->afterView().size(), m_preview->pictureControl()->size());
    // A new picture starts fitted, without the divider, zoomable over the picture alone.
    m_preview->zoomToActualSize();
    const imaging::Image next = busyPicture(500, 400, 3);
    open(next, imaging::Image());
    QVERIFY(!m_preview->zoomed());
    QVERIFY(!m_preview->dividerShown());
    QCOMPARE(m_preview->zoomIndicator()->shownText(), QStringLiteral("Fit"));
    m_preview->zoomToActualSize();
    QCOMPARE(m_preview->zoom().pictureSize(), QSize(500, 400));
    QCOMPARE(m_preview->previewBitmap(), expectedView(m_preview->zoom(), next, next, m_preview->width()));
}

QTEST_MAIN(CompareZoomTest)
#include "compare_zoom_test.moc"
