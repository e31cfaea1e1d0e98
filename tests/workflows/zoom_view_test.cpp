// The zoom arithmetic of the picture views: the steps of the wheel, zooming around the pointer,
// how far the picture can be panned, and the mapping between view and picture positions.
#include "workflows/zoom_view.h"

#include <QtTest>
#include <cmath>

using workflows::ZoomView;

namespace {

ZoomView sized(QSize picture, QSize view, ZoomView::Anchor anchor = ZoomView::Anchor::Centre) {
    ZoomView zoom(anchor);
    zoom.setViewSize(view);
    zoom.setPictureSize(picture);
    return zoom;
}

bool near(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6; }

}  // namespace

class ZoomViewTest : public QObject {
    Q_OBJECT

  private slots:
    void wheelStepsThroughTheLevelsAndBackToFit_data();
    void wheelStepsThroughTheLevelsAndBackToFit();
    void zoomKeepsThePointUnderThePointer_data();
    void zoomKeepsThePointUnderThePointer();
    void panIsClampedToThePicture_data();
    void panIsClampedToThePicture();
    void viewAndPictureCoordinatesMapBothWays();
    void sourceTablesPickThePixelUnderEachScreenPixel();
    void aLargerPictureKeepsTheDetailInView();
    void badScalesAndEmptySizesAreHarmless();
};

void ZoomViewTest::wheelStepsThroughTheLevelsAndBackToFit_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QList<int>>("inward");   // percentages after each step in, from fit
    QTest::addColumn<QList<int>>("outward");  // then after each step out
    // A 4000 x 3000 result in a 500 x 400 view fits at 12.5 %.
    QTest::newRow("large") << QSize(4000, 3000) << QList<int>{100, 200, 400, 800, 800}
                           << QList<int>{400, 200, 100, 13, 13};
    // A picture that fits at 125 %: the first step in is 200 %, out of 200 % is fit again.
    QTest::newRow("small") << QSize(400, 250) << QList<int>{200, 400, 800} << QList<int>{400, 200, 125};
    // Exactly 100 % when fitted: 100 % is not a step above it.
    QTest::newRow("exact") << QSize(500, 400) << QList<int>{200, 400} << QList<int>{200, 100};
    // So small that fitting is above every step: the wheel has nothing to add.
    QTest::newRow("tiny") << QSize(20, 10) << QList<int>{2500} << QList<int>{2500};
}

void ZoomViewTest::wheelStepsThroughTheLevelsAndBackToFit() {
    QFETCH(QSize, picture);
    QFETCH(QList<int>, inward);
    QFETCH(QList<int>, outward);
    ZoomView zoom = sized(picture, QSize(500, 400));
    QVERIFY(zoom.fitted());
    const QPointF pointer(120, 80);
    for (int expected : inward) {
        zoom.zoomIn(pointer);
        QCOMPARE(zoom.percent(), expected);
    }
    for (int expected : outward) {
        zoom.zoomOut(pointer);
        QCOMPARE(zoom.percent(), expected);
    }
    // Out of every level the way ends fitted.
    QVERIFY(zoom.fitted());
}

void ZoomViewTest::zoomKeepsThePointUnderThePointer_data() {
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<int>("steps");
    QTest::newRow("middle, fit to 100 %") << QPointF(250, 200) << 1;
    QTest::newRow("off centre, to 800 %") << QPointF(37.5, 311) << 4;
    QTest::newRow("near a corner, to 200 %") << QPointF(490, 10) << 2;
}

void ZoomViewTest::zoomKeepsThePointUnderThePointer() {
    QFETCH(QPointF, pointer);
    QFETCH(int, steps);
    ZoomView zoom = sized(QSize(4000, 3000), QSize(500, 400));
    // Away from the edges, so no clamping moves the picture.
    zoom.zoomTo(1.0, QPointF(250, 200));
    zoom.setOrigin(QPointF(1700, 1300));
    for (int i = 0; i < steps; ++i) {
        const QPointF held = zoom.toPicture(pointer);
        zoom.zoomIn(pointer);
        QVERIFY2(near(zoom.toView(held), pointer), qPrintable(QStringLiteral("step %1").arg(i)));
    }
    for (int i = 0; i < steps; ++i) {
        const QPointF held = zoom.toPicture(pointer);
        zoom.zoomOut(pointer);
        if (zoom.fitted()) break;  // fitting places the whole picture, wherever the pointer is
        QVERIFY(near(zoom.toView(held), pointer));
    }
}

void ZoomViewTest::panIsClampedToThePicture_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QPointF>("wanted");
    QTest::addColumn<QPointF>("kept");
    const int centre = int(ZoomView::Anchor::Centre);
    const int topLeft = int(ZoomView::Anchor::TopLeft);
    // A 500 x 400 view: at 100 % a 4000 x 3000 picture can start anywhere up to 3500, 2600.
    QTest::newRow("beyond the far corner")
        << centre << QSize(4000, 3000) << 1.0 << QPointF(9000, 9000) << QPointF(3500, 2600);
    QTest::newRow("before the start")
        << centre << QSize(4000, 3000) << 1.0 << QPointF(-50, -1) << QPointF(0, 0);
    QTest::newRow("inside at 800 %") << centre << QSize(4000, 3000) << 8.0 << QPointF(12.25, 7)
                                     << QPointF(12.25, 7);
    QTest::newRow("far corner at 800 %")
        << centre << QSize(4000, 3000) << 8.0 << QPointF(4000, 3000) << QPointF(4000 - 62.5, 3000 - 50);
    // A picture narrower than the view stays centred along x (or at the left for the repaint
    // view); along y it pans as usual.
    QTest::newRow("narrow, centred") << centre << QSize(300, 1000) << 1.0 << QPointF(40, 2000)
                                     << QPointF(-100, 600);
    QTest::newRow("narrow, top-left")
        << topLeft << QSize(300, 1000) << 1.0 << QPointF(40, 2000) << QPointF(0, 600);
}

void ZoomViewTest::panIsClampedToThePicture() {
    QFETCH(int, anchor);
    QFETCH(QSize, picture);
    QFETCH(double, scale);
    QFETCH(QPointF, wanted);
    QFETCH(QPointF, kept);
    ZoomView zoom = sized(picture, QSize(500, 400), ZoomView::Anchor(anchor));
    zoom.zoomTo(scale, QPointF());
    zoom.setOrigin(wanted);
    QVERIFY2(near(zoom.origin(), kept),
             qPrintable(QStringLiteral("%1,%2").arg(zoom.origin().x()).arg(zoom.origin().y())));
    // A pan the same way cannot go further.
    zoom.panBy(QPointF(-1e6, -1e6));
    zoom.panBy(QPointF(1e6, 1e6));
    QCOMPARE(zoom.origin().x() <= zoom.maximumOrigin().x() + 1e-9, true);
    QCOMPARE(zoom.origin().y() <= zoom.maximumOrigin().y() + 1e-9, true);
}

void ZoomViewTest::viewAndPictureCoordinatesMapBothWays() {
    ZoomView zoom = sized(QSize(4000, 3000), QSize(500, 400));
    zoom.zoomTo(4.0, QPointF());
    zoom.setOrigin(QPointF(100, 50));
    QVERIFY(near(zoom.toPicture(QPointF(0, 0)), QPointF(100, 50)));
    QVERIFY(near(zoom.toPicture(QPointF(40, 8)), QPointF(110, 52)));
    QVERIFY(near(zoom.toView(QPointF(110, 52)), QPointF(40, 8)));
    // A drag of 8 screen pixels to the right at 400 % shows 2 picture pixels more of the left.
    zoom.panBy(QPointF(8, 0));
    QVERIFY(near(zoom.origin(), QPointF(98, 50)));
    // Fitted and centred: a 4000 x 3000 picture in 500 x 400 is 500 x 375 at 12.5 %, 12.5 pixels
    // of black above it.
    zoom.fit();
    QCOMPARE(zoom.scale(), 0.125);
    QVERIFY(near(zoom.toView(QPointF(0, 0)), QPointF(0, 12.5)));
    QVERIFY(near(zoom.toView(QPointF(4000, 3000)), QPointF(500, 387.5)));
}

void ZoomViewTest::sourceTablesPickThePixelUnderEachScreenPixel() {
    ZoomView zoom = sized(QSize(10, 4), QSize(8, 6), ZoomView::Anchor::TopLeft);
    zoom.zoomTo(2.0, QPointF());
    zoom.setOrigin(QPointF(3, 0));
    // Each picture column covers two screen columns; the view holds columns 3..6.
    QCOMPARE(zoom.columnSources(), (std::vector<int>{3, 3, 4, 4, 5, 5, 6, 6}));
    // The six screen rows show picture rows 0 to 2, two each.
    QCOMPARE(zoom.rowSources(), (std::vector<int>{0, 0, 1, 1, 2, 2}));
    // At 100 % and a whole-pixel origin, screen pixel i shows picture pixel origin + i.
    zoom.zoomTo(1.0, QPointF());
    zoom.setOrigin(QPointF(2, 0));
    QCOMPARE(zoom.columnSources(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(zoom.rowSources(), (std::vector<int>{0, 1, 2, 3, -1, -1}));
    // Centred, a picture smaller than the view has no picture beside it.
    ZoomView centred = sized(QSize(4, 2), QSize(8, 2));
    centred.zoomTo(1.0, QPointF());
    QCOMPARE(centred.columnSources(), (std::vector<int>{-1, -1, 0, 1, 2, 3, -1, -1}));
}

void ZoomViewTest::aLargerPictureKeepsTheDetailInView() {
    // The preview switches from the opened picture to a result twice its size: the same detail
    // stays in the view's centre, at the same level.
    ZoomView zoom = sized(QSize(2000, 1500), QSize(500, 400));
    zoom.zoomTo(2.0, QPointF(250, 200));
    zoom.setOrigin(QPointF(600, 500));
    const QPointF centre = zoom.toPicture(QPointF(250, 200));
    zoom.setPictureSize(QSize(4000, 3000));
    QCOMPARE(zoom.percent(), 200);
    QVERIFY(near(zoom.toPicture(QPointF(250, 200)), centre * 2));
    // A view that grows keeps its centre too.
    const QPointF before = zoom.toPicture(QPointF(250, 200));
    zoom.setViewSize(QSize(700, 600));
    QVERIFY(near(zoom.toPicture(QPointF(350, 300)), before));
}

void ZoomViewTest::badScalesAndEmptySizesAreHarmless() {
    ZoomView zoom;
    QCOMPARE(zoom.scale(), 1.0);
    zoom.zoomIn(QPointF(5, 5));
    zoom.panBy(QPointF(3, 3));
    QVERIFY(zoom.columnSources().empty());
    zoom = sized(QSize(100, 100), QSize(50, 50));
    zoom.zoomTo(2.0, QPointF());
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        zoom.zoomTo(bad, QPointF(1, 1));
        QCOMPARE(zoom.scale(), 2.0);
    }
    zoom.setOrigin(QPointF(std::nan(""), 10));
    QVERIFY(std::isfinite(zoom.origin().x()));
}

QTEST_APPLESS_MAIN(ZoomViewTest)
#include "zoom_view_test.moc"
