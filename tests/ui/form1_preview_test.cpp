// Opening pictures and the before/after preview: LoadImage and its notice, the decoding paths, a
// file that cannot be decoded, the fitted placement, the divider (drag, throttle, clamping), the
// resize handler and drops on each page.
#include <QImageWriter>
#include <QListWidget>
#include <QMimeData>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "test_support.h"
#include "ui/form1.h"
#include "ui/picture_conversion.h"
#include "ui/workflow_wiring.h"
#include "workflows/bitmaps.h"
#include "workflows/repaint_editor.h"
#include "workflows/repaint_run.h"

using namespace ui;

// The tests follow one path: makeWindow, a picture written to `m_files`, LoadImage, and where an
// after side is needed ShowResult with a plain coloured picture, so no engine runs. Before and
// after get different colours, which lets a single pixel tell which side of the divider it is on.
class Form1PreviewTest : public QObject {
    Q_OBJECT

  private slots:
    void noticeAboveThreeMillionPixels_data();
    void noticeAboveThreeMillionPixels();
    void loadResetsRepaintAndRecordsPicture();
    void decodeErrorLeavesStateUnchanged();
    void emptyNameDoesNothing();
    void decodingFollowsContent_data();
    void decodingFollowsContent();
    void tiffOrientationMatchesTheEngine();
    void pictureIsFittedIntoPanel_data();
    void pictureIsFittedIntoPanel();
    void resultShowsCentredDividerAndSplitsPreview();
    void dividerDragFollowsGrabOffsetAndIsThrottled();
    void dividerIsClampedToPreview();
    void anyMouseButtonStartsDrag();
    void secondPictureHidesDividerKeepsResult();
    void widerWindowRecentresDivider();
    void resizeOnNoisePageFitsSharedPreview();
    void dropsOpenFirstOrFillBatchList();
    void dropEventTurnsUrlsIntoPaths();
    void sharedControlsMoveToShownPage();

  private:
    std::unique_ptr<TForm1> makeWindow();
    test::LanguageFolder m_language;
    QTemporaryDir m_files;
    // Shared with the windows through their environment, so a test sets the time by writing `now`.
    // It outlives a single test and keeps the value the previous one left.
    std::shared_ptr<test::FakeClock> m_clock = std::make_shared<test::FakeClock>();
};

std::unique_ptr<TForm1> Form1PreviewTest::makeWindow() {
    auto window = std::make_unique<TForm1>(QStringList{}, test::quietEnvironment(m_clock));
    window->show();
    // Lets the pending show and resize events run, so that geometry read by the tests is settled.
    QCoreApplication::processEvents();
    return window;
}

void Form1PreviewTest::noticeAboveThreeMillionPixels_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("notice");
    // The limit itself is still quiet: 2000 x 1500 is exactly 3000000 pixels, while 2001 x 1500 is
    // 3001500 and brings the notice.
    QTest::newRow("exactly 3000000") << 2000 << 1500 << false;
    QTest::newRow("one column more") << 2001 << 1500 << true;
    QTest::newRow("small") << 640 << 480 << false;
}

void Form1PreviewTest::noticeAboveThreeMillionPixels() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, notice);
    auto window = makeWindow();
    const QString path = test::writePicture(m_files, QStringLiteral("big.png"), width, height);
    window->LoadImage(path);
    QCOMPARE(window->noticeStrip()->panel->isVisible(), notice);
    // The strip's timer has to run exactly when the notice is shown.
    QCOMPARE(window->noticeStrip()->timer->isActive(), notice);
    if (notice)
        QCOMPARE(window->noticeStrip()->panel->text(),
                 QStringLiteral("You opened a high-resolution. Upscaling it might take a lot of time"));
    // The load went on either way.
    QCOMPARE(window->document().imageWidth, width);
    QCOMPARE(window->document().sourceFile, path);
}

void Form1PreviewTest::loadResetsRepaintAndRecordsPicture() {
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    const QString path = test::writePicture(m_files, QStringLiteral("photo.png"), 640, 480, 10, 200, 30);
    // A picture of the same size, marked on the Repaint page before the next one is opened.
    window->LoadImage(test::writePicture(m_files, QStringLiteral("marked.png"), 640, 480));
    // Has to come before workflowsOf, which hands out the editor used below.
    connectWorkflows(*window);
    workflows::RepaintEditor* editor = workflowsOf(*window).repaint;
    // The stroke runs from x 310 to 330 at y 240 and so crosses 320, 240, the pixel checked before
    // and after the second load.
    editor->PaintBox1MouseDown(Qt::LeftButton, 310, 240);
    editor->PaintBox1MouseMove(330, 240);
    editor->PaintBox1MouseUp();
    // Proves that the stroke left a mark; without this the black pixel expected later could come
    // from a stroke that never landed.
    QVERIFY(workflows::IsMarked(window->document().repaintMask.pixel(320, 240)));
    window->LoadImage(path);
    QVERIFY(!window->document().noImage);
    QVERIFY(preview->hasPicture());
    QCOMPARE(preview->captionColor(), QColor(Qt::black));
    QCOMPARE(window->repaintPage()->viewPanel->text(), QString());
    QCOMPARE(window->document().repaintPicture.size(), QSize(640, 480));
    QCOMPARE(QColor(window->document().repaintPicture.pixel(5, 5)), QColor(10, 200, 30));
    QCOMPARE(window->document().repaintMask.size(), QSize(640, 480));
    QCOMPARE(QColor(window->document().repaintMask.pixel(320, 240)), QColor(Qt::black));
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The preview source has the primary screen's width and height, not the picture's 640 x 480.
    QCOMPARE(preview->previewSource().width, screen.width());
    QCOMPARE(preview->previewSource().height, screen.height());
    // The upscale page announces four times each side, 640 to 2560 and 480 to 1920, while the
    // noise page below keeps the size.
    QCOMPARE(window->upscalePage()->resLabel->text(),
             QString::fromUtf8("640 x 480 px \u2192 2560 x 1920 px"));
    QCOMPARE(window->noisePage()->resLabel->text(), QString::fromUtf8("640 x 480 px \u2192 640 x 480 px"));
    QVERIFY(preview->pictureControl()->isVisible());
    QVERIFY(preview->divider()->isHidden());
    // The bitmap has exactly the size of its control, so it is shown one pixel to one.
    QCOMPARE(preview->pictureControl()->picture().size(), preview->pictureControl()->size());
}

void Form1PreviewTest::decodeErrorLeavesStateUnchanged() {
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    const QString good = test::writePicture(m_files, QStringLiteral("good.png"), 120, 80);
    window->LoadImage(good);
    // Gives the window a result and a visible divider as well, so that the failed load has more
    // state it could damage.
    window->ShowResult(test::solidPicture(240, 160, 0, 0, 255));
    // A QImage held by value keeps these pixels even if the preview paints a new bitmap later.
    const QImage previewBefore = preview->previewBitmap();
    const QString broken = m_files.filePath(QStringLiteral("broken.png"));
    {
        // The inner block closes the file, and so flushes it, before LoadImage reads it.
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A genuine PNG signature followed by plain text: the content is recognised as PNG and the
        // failure comes from decoding it.
        file.write("\x89PNG\r\n\x1a\n this is not a picture");
    }
    bool threw = false;
    try {
        // The error leaves LoadImage as an exception, so whoever calls it has to catch it. The
        // message names the file.
        window->LoadImage(broken);
    } catch (const imaging::ImageError& error) {
        threw = true;
        QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("broken.png")));
    }
    QVERIFY(threw);
    // From here on the state is compared with the good picture: its 120 x 80 size, the 240 x 160
    // result, the divider and the preview pixels. A load that stored anything before decoding had
    // succeeded would show up here.
    QCOMPARE(window->document().sourceFile, good);
    QCOMPARE(window->document().imageWidth, 120);
    QCOMPARE(window->document().imageHeight, 80);
    QCOMPARE(window->document().repaintPicture.size(), QSize(120, 80));
    QCOMPARE(window->document().resultImage->width, 240);
    QVERIFY(!preview->divider()->isHidden());
    QCOMPARE(preview->previewBitmap(), previewBefore);
}

void Form1PreviewTest::emptyNameDoesNothing() {
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    window->LoadImage(QString());
    QVERIFY(window->document().noImage);
    QVERIFY(!preview->hasPicture());
    // White is the caption colour before a picture is open; a successful load turns it black.
    QCOMPARE(preview->captionColor(), QColor(Qt::white));
}

void Form1PreviewTest::decodingFollowsContent_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("writtenAs");
    // `writtenAs` is the true format and the name only a label. The rows cover upper and mixed
    // case, a double extension, a wrong one and an unknown one.
    QTest::newRow(".TIF") << "upper.TIF" << QByteArray("tiff");
    QTest::newRow(".Tiff") << "mixed.Tiff" << QByteArray("tiff");
    QTest::newRow("PNG named .tif") << "png.tif" << QByteArray("png");
    QTest::newRow(".tif.png") << "double.tif.png" << QByteArray("png");
    QTest::newRow("PNG named .jpg") << "liar.jpg" << QByteArray("png");
    QTest::newRow("PNG named .xyz") << "odd.xyz" << QByteArray("png");
}

void Form1PreviewTest::decodingFollowsContent() {
    QFETCH(QString, name);
    QFETCH(QByteArray, writtenAs);
    const QString path = m_files.filePath(name);
    QImage source(37, 21, QImage::Format_RGB32);
    source.fill(QColor(12, 34, 56));
    // The format given here decides what is written, whatever extension the path has.
    QImageWriter writer(path, writtenAs);
    QVERIFY2(writer.write(source), qPrintable(writer.errorString()));
    const imaging::Image decoded = decodePicture(path);
    QCOMPARE(decoded.width, 37);
    QCOMPARE(decoded.height, 21);
    // Four bytes per pixel in the order red, green, blue, alpha. Both formats are lossless here,
    // so the values must match exactly, and the source has no transparency, hence alpha 255.
    const std::uint8_t* pixel = decoded.at(20, 10);
    QCOMPARE(int(pixel[0]), 12);
    QCOMPARE(int(pixel[1]), 34);
    QCOMPARE(int(pixel[2]), 56);
    QCOMPARE(int(pixel[3]), 255);
}

namespace {

// An uncompressed 8-bit RGB TIFF whose stored rows are red above blue, with orientation tag
// `orientation` (4: the first stored row is the bottom one, so upright the picture is blue above
// red).
QByteArray orientedTiff(int width, int height, std::uint16_t orientation) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Must agree with the "II" mark written below, which declares the numbers in the file as
    // little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    // Has to equal the number of entry() calls below, because both offsets are worked out from it.
    const std::uint16_t entries = 11;
    // Header 8, entry count 2, 11 entries of 12 bytes and the 4-byte link to the next directory: 8
    // + 2 + 132 + 4 = 146. The three 2-byte sample sizes stand there, so the pixels start at 152.
    const std::uint32_t bitsOffset = 8 + 2 + entries * 12 + 4;
    const std::uint32_t dataOffset = bitsOffset + 6;
    // Written raw, because streaming a char pointer into QDataStream would put a length in front
    // of it.
    out.writeRawData("II", 2);
    out << std::uint16_t(42) << std::uint32_t(8) << entries;
    const auto entry = [&out](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                              std::uint32_t value) {
        out << tag << type << count;
        // Type 3 is a 16-bit number. A single one sits in the first two bytes of the 4-byte value
        // field and is padded with zeros; other entries fill the field with a 32-bit value or an
        // offset.
        if (type == 3 && count == 1)
            out << std::uint16_t(value) << std::uint16_t(0);
        else
            out << value;
    };
    // TIFF wants the entries in ascending tag order, so a new one has to go in its numeric place.
    entry(256, 3, 1, std::uint32_t(width));
    entry(257, 3, 1, std::uint32_t(height));
    // Three 16-bit values take 6 bytes and do not fit the 4-byte field, so the entry holds their
    // offset instead.
    entry(258, 3, 3, bitsOffset);
    entry(259, 3, 1, 1);  // no compression
    entry(262, 3, 1, 2);  // RGB
    // The whole picture is one strip: it starts at `dataOffset`, has `height` rows and, for 40 x
    // 30, 3600 bytes.
    entry(273, 4, 1, dataOffset);
    entry(274, 3, 1, orientation);
    entry(277, 3, 1, 3);
    entry(278, 3, 1, std::uint32_t(height));
    entry(279, 4, 1, std::uint32_t(width * height * 3));
    entry(284, 3, 1, 1);
    // A zero link ends the chain of directories.
    out << std::uint32_t(0);
    out << std::uint16_t(8) << std::uint16_t(8) << std::uint16_t(8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With 30 rows, stored rows 0 to 14 are red and 15 to 29 blue.
            const bool upper = y < height / 2;
            // Green grows by 5 per column, so a picture mirrored left to right can be told apart.
            // At 40 columns the highest value is 195, which still fits a byte.
            out << std::uint8_t(upper ? 220 : 10) << std::uint8_t(x * 5) << std::uint8_t(upper ? 10 : 230);
        }
    return bytes;
}

}  // namespace

void Form1PreviewTest::tiffOrientationMatchesTheEngine() {
    const QString path = m_files.filePath(QStringLiteral("bottom-left.tif"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(orientedTiff(40, 30, 4));
    }
    auto window = makeWindow();
    window->LoadImage(path);
    // The picture the window shows and repaints is the one the engine reads: upright.
    const imaging::Image engineView = imaging::readImage(QFile::encodeName(path).toStdString());
    const imaging::Image shown = workflows::ImageFromBitmap(window->document().repaintPicture);
    QCOMPARE(shown.width, 40);
    QCOMPARE(shown.height, 30);
    QVERIFY(shown.pixels == engineView.pixels);
    // Upright row 2 is stored row 27, in the blue half; upright row 27 is stored row 2, in the red
    // half.
    QCOMPARE(int(shown.at(3, 2)[2]), 230);   // blue on top
    QCOMPARE(int(shown.at(3, 27)[0]), 220);  // red below
    // Column 7 gives 7 * 5 = 35. Mirrored, column 32 would stand here with 160.
    QCOMPARE(int(shown.at(7, 2)[1]), 35);    // columns keep their order
}

void Form1PreviewTest::pictureIsFittedIntoPanel_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QRect>("placed");
    // In the 500 x 400 panel the smaller of the two ratios wins: 500 / 800 = 0.625 gives 500 x
    // 250, and half of the 150 rows left over puts the top at 75. The tall picture is limited by
    // its height: 400 / 800 gives 200 x 400 at left 150.
    QTest::newRow("wide") << 800 << 400 << QRect(0, 75, 500, 250);
    QTest::newRow("tall") << 400 << 800 << QRect(150, 0, 200, 400);
    QTest::newRow("same ratio") << 1000 << 800 << QRect(0, 0, 500, 400);
}

void Form1PreviewTest::pictureIsFittedIntoPanel() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QRect, placed);
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    // A fixed panel size makes the expected rectangles independent of the window's layout. It is
    // set before the load, which does the fitting.
    preview->resize(500, 400);
    window->LoadImage(test::writePicture(m_files, QStringLiteral("fit.png"), width, height));
    QCOMPARE(preview->pictureControl()->geometry(), placed);
    QCOMPARE(preview->beforeView().size(), placed.size());
}

void Form1PreviewTest::resultShowsCentredDividerAndSplitsPreview() {
    auto window = makeWindow();
    window->upscalePage()->preview->resize(500, 400);
    window->LoadImage(test::writePicture(m_files, QStringLiteral("before.png"), 500, 400, 255, 0, 0));
    // Twice the size of the opened picture, so the after view has to be scaled down to the same
    // 500 x 400 as the before view.
    window->ShowResult(test::solidPicture(1000, 800, 0, 0, 255));
    window->upscalePage()->preview->ShowImage();
    DividerImage* divider = window->upscalePage()->preview->divider();
    QVERIFY(!divider->isHidden());
    QCOMPARE(divider->size(), QSize(55, 2000));
    // Left is 445 / 2 = 222 and top is -800: the divider is far taller than the panel and reaches
    // beyond it above and below.
    QCOMPARE(divider->pos(), QPoint((500 - 55) / 2, (400 - 2000) / 2));
    QCOMPARE(window->upscalePage()->preview->afterView().size(), QSize(500, 400));
    // Centre column 222 + 27 = 249: before up to 248, after from 249.
    const QImage& preview = window->upscalePage()->preview->previewBitmap();
    QCOMPARE(QColor(preview.pixel(248, 200)), QColor(255, 0, 0));
    QCOMPARE(QColor(preview.pixel(249, 200)), QColor(0, 0, 255));
    QCOMPARE(window->upscalePage()->preview->pictureControl()->picture(), preview);
}

void Form1PreviewTest::dividerDragFollowsGrabOffsetAndIsThrottled() {
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    preview->resize(500, 400);
    window->LoadImage(test::writePicture(m_files, QStringLiteral("drag.png"), 500, 400, 255, 0, 0));
    window->ShowResult(test::solidPicture(500, 400, 0, 0, 255));
    preview->ShowImage();
    DividerImage* divider = preview->divider();
    const int start = divider->x();

    m_clock->now = 1000;
    // The argument is the x inside the divider at which it is grabbed. The divider's tag keeps it
    // for the whole drag.
    preview->Image2MouseDown(20);
    QCOMPARE(divider->tag(), 20);
    // Move positions are relative to the divider too, so the step is position minus grab offset:
    // 30 - 20 = 10.
    preview->Image2MouseMove(30);  // grabbed point 10 px to the right
    QCOMPARE(divider->x(), start + 10);
    QCOMPARE(preview->lastDividerUpdate(), 1000u);
    // The split lies 27 px into the divider. The column just left of it still shows the before
    // picture.
    QCOMPARE(QColor(preview->previewBitmap().pixel(start + 10 + 27 - 1, 100)), QColor(255, 0, 0));

    m_clock->now = 1039;  // within 40 ms: dropped
    preview->Image2MouseMove(50);
    QCOMPARE(divider->x(), start + 10);
    m_clock->now = 1040;  // the next accepted move brings the grabbed point under the pointer
    // The divider already stands at start + 10, so 50 - 20 = 30 more brings it to start + 40.
    // Exactly 40 ms after the last accepted move is enough.
    preview->Image2MouseMove(50);
    QCOMPARE(divider->x(), start + 40);

    preview->Image2MouseUp();
    QCOMPARE(divider->tag(), -1);
    // Far beyond the throttle, so the ended drag is the one reason left for the divider to stay.
    m_clock->now = 5000;
    preview->Image2MouseMove(45);  // no drag in progress
    QCOMPARE(divider->x(), start + 40);

    // The tick counter wraps around: 32 ms later, past the wrap, is still within the throttle.
    preview->Image2MouseDown(20);
    m_clock->now = 0xFFFFFFF0u;
    // Accepted one step before the counter wraps: 21 - 20 moves the divider by 1, and this time
    // becomes the base of the next two checks.
    preview->Image2MouseMove(21);
    QCOMPARE(divider->x(), start + 41);
    m_clock->now = 0xFFFFFFF0u + 32u;  // 16 after the wrap
    preview->Image2MouseMove(30);
    QCOMPARE(divider->x(), start + 41);
    // The counter now reads 24, numerically far below the last update, yet the unsigned 32-bit
    // difference is 40 and the move counts. Comparing the two times directly would go wrong here.
    m_clock->now = 0xFFFFFFF0u + 40u;
    preview->Image2MouseMove(30);
    QCOMPARE(divider->x(), start + 51);
}

void Form1PreviewTest::dividerIsClampedToPreview() {
    auto window = makeWindow();
    window->upscalePage()->preview->resize(500, 400);
    window->LoadImage(test::writePicture(m_files, QStringLiteral("clamp.png"), 400, 800, 255, 0, 0));
    window->ShowResult(test::solidPicture(400, 800, 0, 0, 255));
    window->upscalePage()->preview->ShowImage();
    const QRect preview =
        window->upscalePage()->preview->pictureControl()->geometry();  // 200 x 400 at left 150
    QCOMPARE(preview, QRect(150, 0, 200, 400));
    DividerImage* divider = window->upscalePage()->preview->divider();

    m_clock->now = 100;
    // Grabbed at 27, half of the divider's 55 px in whole numbers, so the grabbed point is the
    // split itself.
    window->upscalePage()->preview->Image2MouseDown(27);
    window->upscalePage()->preview->Image2MouseMove(27 + 5000);
    // QRect::right() is the last column inside, 349, so the limit is 350, one past the picture.
    // With the split there even the last column is still before.
    QCOMPARE(divider->x() + divider->width() / 2, preview.right() + 1);
    const QImage right = window->upscalePage()->preview->previewBitmap();
    QCOMPARE(QColor(right.pixel(0, 10)), QColor(255, 0, 0));
    QCOMPARE(QColor(right.pixel(199, 10)), QColor(255, 0, 0));

    // 100 ms after the previous move, so the throttle lets this one through.
    m_clock->now = 200;
    window->upscalePage()->preview->Image2MouseMove(27 - 5000);
    // At the left limit, 150, the first column already belongs to the after side. The pixels below
    // are counted inside the bitmap, 0 to 199, not in panel coordinates.
    QCOMPARE(divider->x() + divider->width() / 2, preview.left());
    const QImage left = window->upscalePage()->preview->previewBitmap();
    QCOMPARE(QColor(left.pixel(0, 10)), QColor(0, 0, 255));
    QCOMPARE(QColor(left.pixel(199, 10)), QColor(0, 0, 255));
}

void Form1PreviewTest::anyMouseButtonStartsDrag() {
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    window->LoadImage(test::writePicture(m_files, QStringLiteral("button.png"), 300, 200));
    window->ShowResult(test::solidPicture(300, 200, 0, 0, 255));
    preview->ShowImage();
    DividerImage* divider = preview->divider();
    const QPoint handle(17, divider->height() / 2);
    // Sent as a real mouse event, so the path from the divider widget to the drag code is tested
    // too, not just the handler. The x of the press, 17, arrives as the tag.
    QTest::mousePress(divider, Qt::RightButton, {}, handle);
    QCOMPARE(divider->tag(), 17);
    QTest::mouseRelease(divider, Qt::RightButton, {}, handle);
    QCOMPARE(divider->tag(), -1);
    // Pressed 3 px further right, so the tag of 20 cannot be a leftover of the first drag.
    QTest::mousePress(divider, Qt::MiddleButton, {}, handle + QPoint(3, 0));
    QCOMPARE(divider->tag(), 20);
}

void Form1PreviewTest::secondPictureHidesDividerKeepsResult() {
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    window->LoadImage(test::writePicture(m_files, QStringLiteral("one.png"), 300, 200));
    window->ShowResult(test::solidPicture(600, 400, 0, 0, 255));
    preview->ShowImage();
    window->LoadImage(test::writePicture(m_files, QStringLiteral("two.png"), 90, 60));
    // The result kept in the document belongs to the first picture, so it must not be shown
    // against the second one. Hiding the divider ends the comparison while the 600 x 400 result
    // stays available.
    QVERIFY(preview->divider()->isHidden());
    QCOMPARE(window->document().resultImage->width, 600);
    QCOMPARE(window->document().resultImage->height, 400);
    QCOMPARE(window->document().imageWidth, 90);
}

void Form1PreviewTest::widerWindowRecentresDivider() {
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    window->LoadImage(test::writePicture(m_files, QStringLiteral("wide.png"), 300, 200, 255, 0, 0));
    window->ShowResult(test::solidPicture(300, 200, 0, 0, 255));
    preview->ShowImage();
    // Advanced from whatever value an earlier test left, so that the move below is not throttled.
    m_clock->now += 1000;
    preview->Image2MouseDown(27);
    // Moves the divider 60 - 27 = 33 px off centre, so that the centred position after the resize
    // is not simply the old one.
    preview->Image2MouseMove(60);
    preview->Image2MouseUp();
    const QSize before = preview->size();

    window->resize(window->width() + 200, window->height() + 100);
    QCoreApplication::processEvents();
    CaptionPanel* panel = preview;
    // The panel takes the whole growth of the window, 200 px across and 100 down.
    QCOMPARE(panel->width(), before.width() + 200);
    QCOMPARE(panel->height(), before.height() + 100);
    // The panel reaches the page's right and bottom edges.
    QCOMPARE(panel->x() + panel->width(), window->upscalePage()->width());
    QCOMPARE(panel->y() + panel->height(), window->upscalePage()->height());
    QCOMPARE(preview->divider()->pos(), QPoint((panel->width() - 55) / 2, (panel->height() - 2000) / 2));
    QCOMPARE(preview->beforeView().size(), preview->pictureControl()->size());
    QCOMPARE(preview->afterView().size(), preview->pictureControl()->size());
    QCOMPARE(window->upscalePage()->resLabel->width(), panel->width());
}

void Form1PreviewTest::resizeOnNoisePageFitsSharedPreview() {
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    window->LoadImage(test::writePicture(m_files, QStringLiteral("noise.png"), 300, 200));
    window->pageControl()->setCurrentWidget(window->noisePage());
    // The page change moves the shared preview to the noise page; the resize has to find it there.
    QCoreApplication::processEvents();
    window->resize(window->width() + 150, window->height() + 60);
    QCoreApplication::processEvents();
    CaptionPanel* panel = preview;
    QCOMPARE(panel->parentWidget(), window->noisePage());
    QCOMPARE(panel->x() + panel->width(), window->noisePage()->width());
    QCOMPARE(panel->y() + panel->height(), window->noisePage()->height());
    QCOMPARE(preview->beforeView().size(), preview->pictureControl()->size());
}

void Form1PreviewTest::dropsOpenFirstOrFillBatchList() {
    auto window = makeWindow();
    const QString a = test::writePicture(m_files, QStringLiteral("a.png"), 50, 40);
    const QString b = test::writePicture(m_files, QStringLiteral("b.png"), 60, 40);
    const QString notes = m_files.filePath(QStringLiteral("notes.txt"));
    // Creates an empty file: the temporary QFile closes it at the end of the statement.
    QFile(notes).open(QIODevice::WriteOnly);

    // Outside the batch pages the first name is opened and the rest ignored; nothing goes to the
    // batch list.
    window->FormDropFiles({a, b, notes});
    QCOMPARE(window->document().sourceFile, a);
    QCOMPARE(window->batchUpscalePage()->batchList->count(), 0);

    window->pageControl()->setCurrentWidget(window->settingsPage());
    window->FormDropFiles({b, a});
    QCOMPARE(window->document().sourceFile, b);

    // Both batch pages use the one list reached through batchUpscalePage(). It is therefore
    // cleared at the start of each round, and read through the same page in both.
    for (QWidget* page : {static_cast<QWidget*>(window->batchUpscalePage()),
                          static_cast<QWidget*>(window->batchNoisePage())}) {
        window->batchUpscalePage()->batchList->clear();
        window->pageControl()->setCurrentWidget(page);
        window->FormDropFiles({a, b, notes});
        // A second drop adds to the list and does not replace it. The name that is already there
        // is listed again, and the text file is not filtered out.
        window->FormDropFiles({a});
        QStringList listed;
        for (int i = 0; i < window->batchUpscalePage()->batchList->count(); ++i)
            listed.append(window->batchUpscalePage()->batchList->item(i)->text());
        QCOMPARE(listed, (QStringList{a, b, notes, a}));
        QCOMPARE(window->document().sourceFile, b);  // nothing opened from a batch page
    }
}

void Form1PreviewTest::dropEventTurnsUrlsIntoPaths() {
    const QString a = m_files.filePath(QStringLiteral("dropped one.png"));
    const QString b = m_files.filePath(QStringLiteral("zwei.jpg"));
    QMimeData data;
    // The web address in the middle has no local path and is skipped; the other two keep their
    // order, and the space in the first name comes through as a plain space.
    data.setUrls(
        {QUrl::fromLocalFile(a), QUrl(QStringLiteral("https://example.org/x.png")), QUrl::fromLocalFile(b)});
    QCOMPARE(droppedFileNames(data), (QStringList{a, b}));
    QMimeData text;
    // Text that looks like a path is not enough: names are taken from URLs only.
    text.setText(QStringLiteral("/not/a/url.png"));
    QVERIFY(droppedFileNames(text).isEmpty());
}

void Form1PreviewTest::sharedControlsMoveToShownPage() {
    auto window = makeWindow();
    ComparePreview* const preview = window->upscalePage()->preview;
    window->pageControl()->setCurrentWidget(window->noisePage());
    QCoreApplication::processEvents();
    QCOMPARE(preview->parentWidget(), window->noisePage());
    QCOMPARE(window->upscalePage()->bar1->parentWidget(), window->noisePage());
    QCOMPARE(window->upscalePage()->stopButton->parentWidget(), window->noisePage());
    // The page's own Start button sets the height at which the shared Stop button is placed.
    QCOMPARE(window->upscalePage()->stopButton->y(), window->noisePage()->start->y());
    // Qt hides a widget when its parent changes, so it has to be shown again after the move.
    QVERIFY(preview->isVisible());

    // Goes straight from one noise page to the other, so Stop moves on without passing through its
    // first page.
    window->pageControl()->setCurrentWidget(window->batchNoisePage());
    QCoreApplication::processEvents();
    QCOMPARE(window->batchUpscalePage()->batchList->parentWidget(), window->batchNoisePage());
    QCOMPARE(window->batchUpscalePage()->bar3->parentWidget(), window->batchNoisePage());
    QCOMPARE(window->upscalePage()->stopButton->parentWidget(), window->batchNoisePage());
    QCOMPARE(window->upscalePage()->stopButton->y(), window->batchNoisePage()->start->y());

    window->pageControl()->setCurrentWidget(window->upscalePage());
    QCoreApplication::processEvents();
    QCOMPARE(preview->parentWidget(), window->upscalePage());
    QCOMPARE(window->upscalePage()->stopButton->y(), window->upscalePage()->start->y());
}

int main(int argc, char** argv) {
    ui::NorvaleApplication application(argc, argv);
    Form1PreviewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "form1_preview_test.moc"
