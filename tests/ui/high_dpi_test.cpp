// A screen that scales windows by 2 (QT_SCALE_FACTOR=2): the compare preview is built at the
// screen's resolution and the repaint view shows one picture pixel per screen pixel, so neither is
// blown up and blurred.
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include "test_support.h"
#include "ui/form1.h"
#include "ui/preview_widgets.h"
#include "ui/workflow_wiring.h"

using namespace ui;

namespace {

// Columns alternately black and white: any enlargement shows as pairs of equal columns.
QString writeStripes(const QTemporaryDir& dir, int width, int height) {
    // Columns with an even x are black and those with an odd x are white, all fully opaque. The
    // colour at any x is therefore known without reading the file back.
    imaging::Image picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.at(x, y);
            p[0] = p[1] = p[2] = x % 2 ? 255 : 0;
            p[3] = 255;
        }
    const QString path = dir.filePath(QStringLiteral("stripes.png"));
    imaging::writePng(picture, QFile::encodeName(path).toStdString());
    return path;
}

}  // namespace

// Sizes of widgets are in window units and sizes of pictures in screen pixels, two to a unit here.
// The tests check that preview, scroll ranges and mouse positions convert between them.
class HighDpiTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void previewIsBuiltInScreenPixels();
    void repaintViewShowsOnePicturePixelPerScreenPixel();
    void marksLandUnderThePointer();

  private:
    test::LanguageFolder m_language;
    QTemporaryDir m_files;
};

// Makes sure the scale factor took effect. If this fails, Qt Test skips the other tests, whose
// numbers assume a ratio of 2.
void HighDpiTest::initTestCase() { QCOMPARE(qApp->devicePixelRatio(), 2.0); }

void HighDpiTest::previewIsBuiltInScreenPixels() {
    TForm1 window({}, test::quietEnvironment());
    ComparePreview* const preview = window.upscalePage()->preview;
    window.show();
    QCoreApplication::processEvents();
    // A fixed size gives round numbers: 1600 x 800 fitted into 500 x 400 becomes 500 x 250, with
    // (400 - 250) / 2 = 75 units free above. In screen pixels that is 1000 x 500.
    preview->resize(500, 400);
    window.LoadImage(test::writePicture(m_files, QStringLiteral("wide.png"), 1600, 800));
    QCOMPARE(preview->pictureControl()->geometry(), QRect(0, 75, 500, 250));
    QCOMPARE(preview->beforeView().size(), QSize(1000, 500));
    window.ShowResult(test::solidPicture(3200, 1600, 0, 0, 255));
    preview->ShowImage();
    QCOMPARE(preview->afterView().size(), QSize(1000, 500));
    QCOMPARE(preview->previewBitmap().size(), QSize(1000, 500));
    // The divider's centre splits the screen pixels where it stands in window units.
    const int centre =
        preview->divider()->x() + preview->divider()->width() / 2 - preview->pictureControl()->x();
    // The centre is in window units and the bitmap in screen pixels, hence the factor 2. Two
    // pixels to either side keep clear of the boundary: the original's red on the left, the
    // result's blue on the right.
    QCOMPARE(qRed(preview->previewBitmap().pixel(2 * centre - 2, 100)), 200);
    QCOMPARE(qBlue(preview->previewBitmap().pixel(2 * centre + 2, 100)), 255);
}

void HighDpiTest::repaintViewShowsOnePicturePixelPerScreenPixel() {
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    window.pageControl()->setCurrentWidget(window.repaintPage());
    QCoreApplication::processEvents();
    window.LoadImage(writeStripes(m_files, 3000, 2000));
    PaintBox* view = window.repaintPage()->paintBox;
    QVERIFY(view->width() > 100);
    // The scroll range counts picture pixels, and each view unit shows two. A view 800 units wide
    // would show 1600 of the 3000 columns and leave a maximum of 1400.
    QCOMPARE(window.repaintPage()->hScroll->maximum(), 3000 - 2 * view->width());
    QCOMPARE(window.repaintPage()->vScroll->maximum(), 2000 - 2 * view->height());

    window.repaintPage()->hScroll->setValue(7);  // an odd offset: column 0 shows picture column 7
    const QImage shown = view->grab().toImage();
    QCOMPARE(shown.size(), view->size() * 2);
    // Screen column 0 shows picture column 7, which is odd and so white. With enlargement,
    // neighbouring columns would be equal and the comparison would fail.
    for (int x = 0; x < 40; ++x) QCOMPARE(qRed(shown.pixel(x, 10)), (x + 7) % 2 ? 255 : 0);
}

void HighDpiTest::marksLandUnderThePointer() {
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    window.pageControl()->setCurrentWidget(window.repaintPage());
    QCoreApplication::processEvents();
    window.LoadImage(writeStripes(m_files, 3000, 2000));
    PaintBox* view = window.repaintPage()->paintBox;
    // Scrolled down so that the test covers the offset as well as the scale.
    window.repaintPage()->vScroll->setValue(100);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    QTest::mouseMove(view, QPoint(51, 40));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(51, 40));
    // View point (50, 40) is screen pixel (100, 80), picture pixel (100, 180).
    QCOMPARE(window.document().repaintMask.pixel(100, 180), qRgb(255, 255, 255));
    // Where the mark would land if view units were taken for picture pixels: x 50, y 40 + 100.
    QCOMPARE(window.document().repaintMask.pixel(50, 140), qRgb(0, 0, 0));
}

int main(int argc, char** argv) {
    // Set before the application is constructed, because Qt reads the variable at that point.
    qputenv("QT_SCALE_FACTOR", "2");
    ui::NorvaleApplication application(argc, argv);
    HighDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "high_dpi_test.moc"
