// The preview's arithmetic: rounding halves to even, fitting a picture into the panel, the split
// column and the divider's limits.
#include "ui/preview_geometry.h"

#include <QtTest>

using ui::Placement;

Q_DECLARE_METATYPE(Placement)

class PreviewGeometryTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test pairs each slot with the one of the same name plus "_data" and runs it once per row,
    // so the two names must change together.
    void roundsHalvesToEven_data();
    void roundsHalvesToEven();
    void fitsPicture_data();
    void fitsPicture();
    void splitStaysWithinViews_data();
    void splitStaysWithinViews();
    void dividerLeftIsClamped_data();
    void dividerLeftIsClamped();
};

void PreviewGeometryTest::roundsHalvesToEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("rounded");
    QTest::newRow("2.5") << 2.5 << 2;
    QTest::newRow("3.5") << 3.5 << 4;
    QTest::newRow("-2.5") << -2.5 << -2;
    QTest::newRow("2.4999") << 2.4999 << 2;
    QTest::newRow("2.5001") << 2.5001 << 3;
    // NaN needs a fixed answer because converting it to int is undefined in C++; the expected
    // result is 0.
    QTest::newRow("nan") << std::nan("") << 0;
}

void PreviewGeometryTest::roundsHalvesToEven() {
    QFETCH(double, value);
    QFETCH(int, rounded);
    QCOMPARE(ui::roundHalfEven(value), rounded);
}

void PreviewGeometryTest::fitsPicture_data() {
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("imageWidth");
    QTest::addColumn<int>("imageHeight");
    QTest::addColumn<int>("panelWidth");
    QTest::addColumn<int>("panelHeight");
    QTest::addColumn<QRect>("expected");
    // The picture's ratio 800/400 = 2 exceeds the panel's 500/400 = 1.25, so the width fills the
    // panel: height 500 * 400 / 800 = 250, top (400 - 250) / 2 = 75.
    QTest::newRow("wide") << true << 800 << 400 << 500 << 400 << QRect(0, 75, 500, 250);
    // Ratio 0.5 is below 1.25, so the height fills the panel: width 400 * 400 / 800 = 200, left
    // (500 - 200) / 2 = 150.
    QTest::newRow("tall") << true << 400 << 800 << 500 << 400 << QRect(150, 0, 200, 400);
    QTest::newRow("same ratio") << true << 1000 << 800 << 500 << 400 << QRect(0, 0, 500, 400);
    // 500 * 3 / 4 = 375 exactly; 501 * 1 / 2 = 250.5 goes to the even 250.
    QTest::newRow("half to even") << true << 1002 << 500 << 501 << 400 << QRect(0, 75, 501, 250);
    // Panel of height 0: the panel ratio is infinite, so the picture takes the height branch.
    QTest::newRow("flat panel") << true << 100 << 100 << 200 << 0 << QRect(100, 0, 0, 0);
    // With no picture there is no ratio to fit: the left and top passed in, 7 and 9, are kept,
    // while the size becomes the panel's.
    QTest::newRow("not loaded") << false << 0 << 0 << 496 << 410 << QRect(7, 9, 496, 410);
}

void PreviewGeometryTest::fitsPicture() {
    QFETCH(bool, loaded);
    QFETCH(int, imageWidth);
    QFETCH(int, imageHeight);
    QFETCH(int, panelWidth);
    QFETCH(int, panelHeight);
    QFETCH(QRect, expected);
    const Placement placed =
        ui::fitPreview(loaded, imageWidth, imageHeight, panelWidth, panelHeight, {7, 9, 1, 1});
    QCOMPARE(QRect(placed.left, placed.top, placed.width, placed.height), expected);
}

void PreviewGeometryTest::splitStaysWithinViews_data() {
    QTest::addColumn<int>("viewWidth");
    QTest::addColumn<int>("dividerX");
    QTest::addColumn<int>("previewWidth");
    QTest::addColumn<int>("split");
    QTest::newRow("middle") << 500 << 250 << 500 << 250;
    // The divider's position is scaled from preview to view pixels: 50 * 200 / 400 = 25.
    QTest::newRow("scaled") << 200 << 50 << 400 << 25;
    QTest::newRow("half to even") << 5 << 1 << 2 << 2;  // 2.5 -> 2
    QTest::newRow("left of preview") << 500 << -30 << 500 << 0;
    QTest::newRow("right of preview") << 500 << 900 << 500 << 500;
    // A preview of width 0 leaves nothing to divide by; the split is then the full view width.
    QTest::newRow("no preview width") << 500 << 10 << 0 << 500;
    QTest::newRow("empty views") << 0 << 10 << 500 << 0;
}

void PreviewGeometryTest::splitStaysWithinViews() {
    QFETCH(int, viewWidth);
    QFETCH(int, dividerX);
    QFETCH(int, previewWidth);
    QFETCH(int, split);
    QCOMPARE(ui::splitColumn(viewWidth, dividerX, previewWidth), split);
}

void PreviewGeometryTest::dividerLeftIsClamped_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("clamped");
    // Divider 55 wide (centre 27) over a preview from 150 to 350.
    QTest::newRow("inside") << 200 << 200;
    // The limits apply to the divider's centre, not its edges: 123 + 27 = 150, the preview's left
    // edge.
    QTest::newRow("centre at left edge") << 123 << 123;
    QTest::newRow("too far left") << -400 << 123;
    // 323 + 27 = 350, the preview's right edge (150 + 200), so 323 is the largest left allowed.
    QTest::newRow("centre at right edge") << 323 << 323;
    QTest::newRow("too far right") << 5000 << 323;
}

void PreviewGeometryTest::dividerLeftIsClamped() {
    QFETCH(int, left);
    QFETCH(int, clamped);
    // The last argument is the preview's width, not its right edge.
    QCOMPARE(ui::clampDividerLeft(left, 55, 150, 200), clamped);
}

QTEST_MAIN(PreviewGeometryTest)
#include "preview_geometry_test.moc"
