// The compare preview on its own, without a main window: the divider appears centred with a
// result, its position is kept over the fitted picture, and a relayout follows the panel's size.
#include "ui/compare_preview.h"

#include <QtTest>
#include <memory>

#include "test_support.h"

static void initAssets() { Q_INIT_RESOURCE(assets); }

using ui::ComparePreview;

namespace {

constexpr QRgb kBefore = 0xFFC80000u;  // (200, 0, 0)
constexpr QRgb kAfter = 0xFF0000FFu;   // (0, 0, 255)

// A 400 x 300 panel showing a `width` x `height` picture in the before colour.
std::unique_ptr<ComparePreview> previewOf(int width, int height) {
    auto preview = std::make_unique<ComparePreview>(nullptr);
    preview->resize(400, 300);
    preview->show();
    QCoreApplication::processEvents();
    preview->setPicture(test::solidPicture(width, height, 200, 0, 0));
    return preview;
}

std::shared_ptr<const imaging::Image> afterPicture(int width, int height) {
    return std::make_shared<const imaging::Image>(test::solidPicture(width, height, 0, 0, 255));
}

}  // namespace

class ComparePreviewTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { initAssets(); }
    void resultShowsCentredDividerAndSplits();
    void dividerIsKeptOverThePicture_data();
    void dividerIsKeptOverThePicture();
    void relayoutFollowsTheNewSize();
};

void ComparePreviewTest::resultShowsCentredDividerAndSplits() {
    auto preview = previewOf(400, 200);
    QVERIFY(preview->hasPicture());
    QVERIFY(!preview->dividerShown());
    QCOMPARE(preview->pictureControl()->geometry(), QRect(0, 50, 400, 200));
    QCOMPARE(QColor(preview->previewBitmap().pixel(399, 100)), QColor(kBefore));

    preview->setResult(afterPicture(800, 400));
    preview->ShowImage();
    QVERIFY(preview->dividerShown());
    QVERIFY(preview->divider()->width() > 0);
    const int centre = (400 - preview->divider()->width()) / 2 + preview->divider()->width() / 2;
    QCOMPARE(preview->dividerPosition(), centre);
    const QImage shown = preview->previewBitmap();
    QCOMPARE(QColor(shown.pixel(centre - 2, 100)), QColor(kBefore));
    QCOMPARE(QColor(shown.pixel(centre + 2, 100)), QColor(kAfter));
    QCOMPARE(preview->pictureControl()->picture(), shown);

    // A new picture hides the divider; the result is kept for the next time it shows.
    preview->setPicture(test::solidPicture(400, 200, 200, 0, 0));
    QVERIFY(!preview->dividerShown());
    QCOMPARE(QColor(preview->previewBitmap().pixel(399, 100)), QColor(kBefore));
}

void ComparePreviewTest::dividerIsKeptOverThePicture_data() {
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("position");
    QTest::addColumn<QRgb>("lastColumn");
    // A 100 x 200 picture fills the 300 rows: 150 columns wide, from column 125 to 275.
    QTest::newRow("inside") << 200 << 200 << kAfter;
    QTest::newRow("left of the picture") << 10 << 125 << kAfter;
    QTest::newRow("far left") << -500 << 125 << kAfter;
    QTest::newRow("right of the picture") << 390 << 275 << kBefore;
    QTest::newRow("far right") << 5000 << 275 << kBefore;
}

void ComparePreviewTest::dividerIsKeptOverThePicture() {
    QFETCH(int, requested);
    QFETCH(int, position);
    QFETCH(QRgb, lastColumn);
    auto preview = previewOf(100, 200);
    QCOMPARE(preview->pictureControl()->geometry(), QRect(125, 0, 150, 300));
    preview->setResult(afterPicture(200, 400));
    preview->setDividerPosition(requested);
    QCOMPARE(preview->dividerPosition(), position);
    // The redraw happened: the split follows the divider over the picture's own columns.
    const QImage shown = preview->previewBitmap();
    QCOMPARE(QColor(shown.pixel(shown.width() - 1, 150)), QColor(lastColumn));
    if (position > 125) QCOMPARE(QColor(shown.pixel(0, 150)), QColor(kBefore));
}

void ComparePreviewTest::relayoutFollowsTheNewSize() {
    auto preview = previewOf(400, 200);
    preview->setResult(afterPicture(800, 400));
    preview->setDividerPosition(50);
    preview->resize(600, 300);
    preview->relayout();
    QCOMPARE(preview->pictureControl()->geometry(), QRect(0, 0, 600, 300));
    QCOMPARE(preview->beforeView().size(), QSize(600, 300));
    QCOMPARE(preview->afterView().size(), QSize(600, 300));
    QCOMPARE(preview->previewBitmap().size(), QSize(600, 300));
    const int centre = (600 - preview->divider()->width()) / 2 + preview->divider()->width() / 2;
    QCOMPARE(preview->dividerPosition(), centre);
    QCOMPARE(QColor(preview->previewBitmap().pixel(centre + 2, 150)), QColor(kAfter));
}

QTEST_MAIN(ComparePreviewTest)
#include "compare_preview_test.moc"
