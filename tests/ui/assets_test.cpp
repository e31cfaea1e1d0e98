// The pictures the window uses: the divider checked pixel by pixel against its description, the
// ten flags, the toolbar icons, the notice icon and the About picture.
#include <QImage>
#include <QtTest>

#include "ui/form1.h"
#include "ui/lang_form.h"

// Loads the pictures by resource path and checks their sizes and pixels. Qt Test calls
// initTestCase once before the other slots, and the slots ending in _data supply the rows for the
// tests they are named after. The divider is checked twice: every pixel against expectedDivider,
// then chosen points against literal answers, which do not depend on that function.
class AssetsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void dividerMatchesItsDescription();
    void dividerArrowHeads_data();
    void dividerArrowHeads();
    void flagsAreDrawnAt115x70();
    void iconsArePresent_data();
    void iconsArePresent();
};

// The window is gone when this slot returns; the later tests need only the resources it loaded.
void AssetsTest::initTestCase() {
    // Building a window loads the resources.
    ui::TForm1 window({}, ui::StartupEnvironment{});
}

namespace {
const QRgb kGreen = qRgb(34, 177, 76);
const QRgb kWhite = qRgb(255, 255, 255);

// The colour a pixel of the divider must have, from the picture's description.
QRgb expectedDivider(int x, int y, bool& transparent) {
    transparent = false;
    // Outside the handle's rows, 978 to 1022, the picture is a line three columns wide: white at
    // 27 with green on both sides.
    if (y < 978 || y > 1022) {
        if (x == 26 || x == 28) return kGreen;
        if (x == 27) return kWhite;
        transparent = true;
        return 0;
    }
    // The handle is green with a white frame one pixel inside its edge. On the two outermost rows
    // only column 27 is white, which joins the line to the frame.
    if ((y == 978 || y == 1022) && x == 27) return kWhite;
    if ((y == 979 || y == 1021) && x >= 1 && x <= 53) return kWhite;
    if ((x == 1 || x == 53) && y >= 979 && y <= 1021) return kWhite;
    if (y >= 984 && y <= 1014) {
        // A head widens by one row up and down for each column away from its tip. At column 12 the
        // left head allows a reach of 3, so row 1002 is white and row 1003 is green.
        const int reach = std::abs(y - 999);
        if (x >= 9 && x <= 24 && reach <= x - 9) return kWhite;    // left head, tip at column 9
        if (x >= 31 && x <= 46 && reach <= 46 - x) return kWhite;  // right head, tip at column 46
    }
    return kGreen;
}
}  // namespace

void AssetsTest::dividerMatchesItsDescription() {
    const QImage divider = QImage(":/divider.png").convertToFormat(QImage::Format_ARGB32);
    // A picture that failed to load has size 0 x 0, so the test stops here before any pixel is
    // read.
    QCOMPARE(divider.size(), QSize(55, 2000));
    for (int y = 0; y < divider.height(); ++y) {
        for (int x = 0; x < divider.width(); ++x) {
            bool transparent = false;
            const QRgb expected = expectedDivider(x, y, transparent);
            const QRgb actual = divider.pixel(x, y);
            if (transparent) {
                // Only alpha counts here, since the colour stored under a transparent pixel is
                // never seen.
                QVERIFY2(qAlpha(actual) == 0, qPrintable(QString("(%1, %2) not transparent").arg(x).arg(y)));
            } else {
                QVERIFY2(actual == (expected | 0xFF000000u),
                         qPrintable(QString("(%1, %2) is %3").arg(x).arg(y).arg(actual, 8, 16)));
            }
        }
    }
}

void AssetsTest::dividerArrowHeads_data() {
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<bool>("white");
    // Points on the edge of a head are paired with neighbours just outside, such as columns 9 and
    // 8 at the left tip, so a shift by one pixel fails.
    QTest::newRow("left tip") << QPoint(9, 999) << true;
    QTest::newRow("before left tip") << QPoint(8, 999) << false;
    QTest::newRow("left back top") << QPoint(24, 984) << true;
    QTest::newRow("left back bottom") << QPoint(24, 1014) << true;
    QTest::newRow("above left back") << QPoint(24, 983) << false;
    QTest::newRow("right back top") << QPoint(31, 984) << true;
    QTest::newRow("right tip") << QPoint(46, 999) << true;
    QTest::newRow("after right tip") << QPoint(47, 999) << false;
    QTest::newRow("centre column in handle") << QPoint(27, 999) << false;
    QTest::newRow("centre column outer row") << QPoint(27, 978) << true;
}

void AssetsTest::dividerArrowHeads() {
    QFETCH(QPoint, pixel);
    QFETCH(bool, white);
    const QImage divider = QImage(":/divider.png").convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(divider.pixel(pixel) == (kWhite | 0xFF000000u), white);
}

void AssetsTest::flagsAreDrawnAt115x70() {
    QStringList distinct;
    // The codes come from the language form, so a language added there needs a flag of its own.
    for (const QString& code : ui::TLangForm::languageCodes()) {
        const QImage flag(":/flags/" + code + ".png");
        QVERIFY2(!flag.isNull(), qPrintable(code));
        QCOMPARE(flag.size(), QSize(115, 70));
        // Every flag is its own picture.
        const QString signature =
            QString::number(flag.pixel(5, 5)) + "/" + QString::number(flag.pixel(57, 35)) + "/" +
            QString::number(flag.pixel(110, 65)) + "/" + QString::number(flag.pixel(5, 65));
        QVERIFY2(!distinct.contains(signature), qPrintable(code));
        distinct.append(signature);
    }
    // "NO" shows the Netherlands: red, white and blue bands from the top.
    const QImage dutch(":/flags/NO.png");
    // Rows 5, 35 and 65 of 70 fall well inside the three bands, away from their borders.
    QCOMPARE(QColor(dutch.pixel(57, 5)), QColor(174, 28, 40));
    QCOMPARE(QColor(dutch.pixel(57, 35)), QColor(Qt::white));
    QCOMPARE(QColor(dutch.pixel(57, 65)), QColor(33, 70, 139));
}

void AssetsTest::iconsArePresent_data() {
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QSize>("size");
    for (const char* name : {"open", "save", "quicksave", "copy", "language", "settings", "help"})
        QTest::newRow(name) << QString(":/icons/%1.png").arg(name) << QSize(48, 48);
    QTest::newRow("notice") << ":/notice.png" << QSize(60, 60);
    QTest::newRow("about") << ":/about.png" << QSize(168, 492);
}

void AssetsTest::iconsArePresent() {
    QFETCH(QString, resource);
    QFETCH(QSize, size);
    const QImage picture(resource);
    QCOMPARE(picture.size(), size);
    // Drawn, not blank: more than one colour.
    QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = argb.pixel(0, 0);
    // Both loop conditions test this flag, so the scan ends at the first pixel that differs from
    // the top left one.
    bool varied = false;
    for (int y = 0; y < argb.height() && !varied; ++y)
        for (int x = 0; x < argb.width() && !varied; ++x) varied = argb.pixel(x, y) != first;
    QVERIFY(varied);
}

QTEST_MAIN(AssetsTest)
#include "assets_test.moc"
