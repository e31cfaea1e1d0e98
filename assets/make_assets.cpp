// Draws every picture of the application into a folder: toolbar icons, the ten flags, the
// divider, the notice icon, the About picture and the application icon (also in the desktop's
// icon sizes, app-icon/). Run by hand after a
// change (`norvale_make_assets <assets folder>`); the results are committed beside this file.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <cstdio>

namespace {

// The divider, the quick save icon and the help icon read this constant; the About picture and the
// application icon repeat 34, 177, 76 as literals, so a new shade must be set there too.
const QColor kGreen(34, 177, 76);
const QColor kInk(45, 62, 80);

// A new QImage holds undefined pixels, so the transparent fill is what makes everything left
// unpainted see-through. The functions that construct their QImage directly cover every pixel
// themselves, with a fill, bands or a gradient.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Reports a failed write and returns false instead of ending the program, so main can go on with
// the other pictures.
bool save(const QImage& image, const QString& path) {
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// ---------------------------------------------------------------- divider

// 55 x 2000, transparent except the split line and the handle; drawn pixel by pixel.
QImage divider() {
    QImage image = canvas(55, 2000);
    const QRgb green = kGreen.rgb();
    const QRgb white = qRgb(255, 255, 255);
    // Both ends belong to the handle, which makes it 1022 - 978 + 1 = 45 rows tall. The first loop
    // skips these rows because the second one sets all 55 columns of each.
    const int handleTop = 978, handleBottom = 1022;
    for (int y = 0; y < 2000; ++y) {
        if (y >= handleTop && y <= handleBottom) continue;
        image.setPixel(26, y, green);
        image.setPixel(27, y, white);
        image.setPixel(28, y, green);
    }
    for (int y = handleTop; y <= handleBottom; ++y) {
        for (int x = 0; x < 55; ++x) {
            // Each pixel starts green and any matching test below turns it white, so the order of
            // the tests does not matter. The frame lies one pixel inside the edge, leaving a green
            // border around it.
            QRgb colour = green;
            const bool frameRow = (y == 979 || y == 1021) && x >= 1 && x <= 53;
            const bool frameColumn = (x == 1 || x == 53) && y >= 979 && y <= 1021;
            if (frameRow || frameColumn) colour = white;
            // The split line continues through the handle's outer rows.
            if ((y == handleTop || y == handleBottom) && x == 27) colour = white;
            // Arrow heads: the half height grows by one row per column from the tip.
            const int offset = std::abs(y - 999);
            // The left head has its tip at column 9, on row 999 alone, and reaches offset 15 at
            // column 24, rows 984 to 1014. The next line mirrors it, from the tip at column 46
            // back to column 31.
            if (x >= 9 && x <= 24 && offset <= x - 9) colour = white;
            if (x >= 31 && x <= 46 && offset <= 46 - x) colour = white;
            image.setPixel(x, y, colour);
        }
    }
    return image;
}

// ---------------------------------------------------------------- toolbar icons (48 x 48)

QImage openIcon() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(176, 122, 16), 2));
    p.setBrush(QColor(240, 180, 40));
    QPainterPath back;
    back.moveTo(4, 12);
    back.lineTo(18, 12);
    back.lineTo(22, 16);
    back.lineTo(42, 16);
    back.lineTo(42, 40);
    back.lineTo(4, 40);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(255, 212, 90));
    p.drawPolygon(QPolygonF({QPointF(4, 40), QPointF(10, 22), QPointF(46, 22), QPointF(42, 40)}));
    return image;
}

// Insets across the width are fixed pixels, while heights are shares of r: in saveIcon's 36-pixel
// square the shutter is 36 - 16 = 20 wide and 36 * 0.32 = 11.52 tall. The label ends on the bottom
// edge because 0.55 + 0.45 = 1. The painter keeps the last pen and brush set here, so callers set
// their own before drawing more.
void drawFloppy(QPainter& p, QRectF r, QColor body) {
    p.setPen(QPen(kInk, 2));
    p.setBrush(body);
    QPainterPath disk;
    disk.moveTo(r.left(), r.top());
    disk.lineTo(r.right() - 7, r.top());
    disk.lineTo(r.right(), r.top() + 7);
    disk.lineTo(r.right(), r.bottom());
    disk.lineTo(r.left(), r.bottom());
    disk.closeSubpath();
    p.drawPath(disk);
    p.setBrush(QColor(235, 240, 245));
    p.drawRect(QRectF(r.left() + 6, r.top(), r.width() - 16, r.height() * 0.32));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(r.left() + 5, r.top() + r.height() * 0.55, r.width() - 10, r.height() * 0.45));
}

QImage saveIcon() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawFloppy(p, QRectF(6, 6, 36, 36), QColor(52, 120, 200));
    return image;
}

QImage quickSaveIcon() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawFloppy(p, QRectF(4, 8, 32, 32), kGreen);
    p.setPen(QPen(QColor(150, 90, 0), 1.5));
    p.setBrush(QColor(255, 200, 0));
    p.drawPolygon(QPolygonF({QPointF(36, 2), QPointF(26, 24), QPointF(34, 24), QPointF(29, 44),
                             QPointF(46, 18), QPointF(37, 18), QPointF(43, 2)}));
    return image;
}

QImage copyIcon() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 2));
    p.setBrush(QColor(220, 228, 236));
    p.drawRoundedRect(QRectF(6, 4, 24, 30), 3, 3);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(18, 14, 24, 30), 3, 3);
    p.setPen(QPen(QColor(120, 140, 160), 2));
    for (int y = 22; y <= 36; y += 7) p.drawLine(QPointF(23, y), QPointF(37, y));
    return image;
}

QImage languageIcon() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 90, 160), 2));
    p.setBrush(QColor(110, 180, 240));
    p.drawEllipse(QRectF(5, 5, 38, 38));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(15, 5, 18, 38));
    p.drawLine(QPointF(24, 5), QPointF(24, 43));
    p.drawLine(QPointF(5, 24), QPointF(43, 24));
    // Ten pixels from the centre, a circle of radius 19 reaches about 16.2 to each side, from 7.8
    // to 40.2, so lines from 9 to 39 end just inside the outline.
    p.drawLine(QPointF(9, 14), QPointF(39, 14));
    p.drawLine(QPointF(9, 34), QPointF(39, 34));
    return image;
}

QImage settingsIcon() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath gear;
    const QPointF centre(24, 24);
    const int teeth = 8;
    // Sixteen steps of 180 / 8 = 22.5 degrees go round the gear, even ones on a tooth and odd ones
    // in a gap. Step 0 runs from -6.75 to 6.75 degrees at radius 21 and step 1 from 15.75 to 29.25
    // at radius 15; the 9 degrees between them become the sloping side.
    for (int i = 0; i < teeth * 2; ++i) {
        // Each tooth is a step out and back; two points per edge keep its sides straight.
        const double a0 = (i - 0.3) * M_PI / teeth, a1 = (i + 0.3) * M_PI / teeth;
        const double radius = (i % 2 == 0) ? 21 : 15;
        const QPointF p0 = centre + radius * QPointF(std::cos(a0), std::sin(a0));
        const QPointF p1 = centre + radius * QPointF(std::cos(a1), std::sin(a1));
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, 7, 7);
    p.setPen(QPen(QColor(60, 70, 80), 2));
    p.setBrush(QColor(140, 150, 160));
    p.drawPath(gear.subtracted(hole));
    return image;
}

QImage helpIcon() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 110, 60), 2));
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(5, 5, 38, 38));
    // If DejaVu Sans is not installed where this runs, Qt picks another family and the picture
    // changes; aboutPicture depends on it as well. A size in pixels keeps the text independent of
    // the screen's resolution.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(5, 5, 38, 38), Qt::AlignCenter, QStringLiteral("?"));
    return image;
}

// ---------------------------------------------------------------- notice icon (60 x 60, shown 30 x 30)

QImage noticeIcon() {
    QImage image = canvas(60, 60);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 100, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 200, 30));
    p.drawPolygon(QPolygonF({QPointF(30, 4), QPointF(57, 54), QPointF(3, 54)}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 30, 0));
    p.drawRoundedRect(QRectF(27, 20, 6, 20), 3, 3);
    p.drawEllipse(QRectF(26.5, 43, 7, 7));
    return image;
}

// ---------------------------------------------------------------- flags (115 x 70)

QImage stripes(const QList<QColor>& colours, bool vertical) {
    // The bands below cover every pixel, so there is no fill first. This relies on at least one
    // colour: an empty list draws nothing and leaves the pixels undefined.
    QImage image(115, 70, QImage::Format_ARGB32);
    QPainter p(&image);
    const int n = int(colours.size());
    for (int i = 0; i < n; ++i) {
        if (vertical) {
            // Each band ends where the next begins, so rounding leaves no gap and the last edge is
            // exactly 115. Three colours give the edges 0, 38, 76 and 115, so widths of 38, 38 and
            // 39.
            const int x0 = 115 * i / n, x1 = 115 * (i + 1) / n;
            p.fillRect(x0, 0, x1 - x0, 70, colours[i]);
        } else {
            const int y0 = 70 * i / n, y1 = 70 * (i + 1) / n;
            p.fillRect(0, y0, 115, y1 - y0, colours[i]);
        }
    }
    return image;
}

QImage unitedKingdom() {
    QImage image(115, 70, QImage::Format_ARGB32);
    image.fill(QColor(1, 33, 105));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The painting order builds the flag: white diagonals, thinner red ones on top, then the
    // upright cross over both, again white before red. The red diagonals keep (14 - 5) / 2 = 4.5
    // pixels of white on each side.
    p.setPen(QPen(Qt::white, 14));
    p.drawLine(0, 0, 115, 70);
    p.drawLine(0, 70, 115, 0);
    p.setPen(QPen(QColor(200, 16, 46), 5));
    p.drawLine(0, 0, 115, 70);
    p.drawLine(0, 70, 115, 0);
    p.fillRect(QRectF(0, 23, 115, 24), Qt::white);
    p.fillRect(QRectF(45.5, 0, 24, 70), Qt::white);
    p.fillRect(QRectF(0, 28, 115, 14), QColor(200, 16, 46));
    p.fillRect(QRectF(50.5, 0, 14, 70), QColor(200, 16, 46));
    return image;
}

QImage spain() {
    // Yellow is listed twice to get a middle band of double height from four bands: the edges fall
    // at 0, 17, 35, 52 and 70, so yellow fills 35 of the 70 rows.
    QImage image =
        stripes({QColor(170, 21, 27), QColor(241, 191, 0), QColor(241, 191, 0), QColor(170, 21, 27)}, false);
    return image;
}

QImage czechia() {
    QImage image = stripes({Qt::white, QColor(215, 20, 26)}, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(17, 69, 126));
    p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(57.5, 35), QPointF(0, 70)}));
    return image;
}

QImage slovakia() {
    QImage image = stripes({Qt::white, QColor(11, 78, 162), QColor(238, 28, 37)}, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The coat of arms: a red shield edged in white, a white double cross on blue hills.
    QPainterPath shield;
    shield.moveTo(22, 14);
    shield.lineTo(50, 14);
    shield.lineTo(50, 40);
    shield.quadTo(50, 55, 36, 60);
    shield.quadTo(22, 55, 22, 40);
    shield.closeSubpath();
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(238, 28, 37));
    p.drawPath(shield);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(11, 78, 162));
    // Saving and restoring confines the clip to the hills, whose ellipses reach past the shield:
    // the left one starts at x = 19, the shield at 22.
    p.save();
    p.setClipPath(shield);
    p.drawEllipse(QPointF(28, 56), 9, 7);
    p.drawEllipse(QPointF(44, 56), 9, 7);
    p.drawEllipse(QPointF(36, 52), 9, 7);
    p.restore();
    p.setBrush(Qt::white);
    // The upright ends at y = 49, below the middle hill's top at 52 - 7 = 45, so it must be
    // painted after the hills to stand in front of them.
    p.drawRect(QRectF(34.5, 19, 3, 30));
    p.drawRect(QRectF(29, 24, 14, 3));
    p.drawRect(QRectF(27, 32, 18, 3));
    return image;
}

QImage sweden() {
    QImage image(115, 70, QImage::Format_ARGB32);
    image.fill(QColor(0, 106, 167));
    QPainter p(&image);
    p.fillRect(QRectF(36, 0, 14, 70), QColor(254, 204, 0));
    p.fillRect(QRectF(0, 28, 115, 14), QColor(254, 204, 0));
    return image;
}

// ---------------------------------------------------------------- About picture (168 x 492)

QImage aboutPicture() {
    QImage image(168, 492, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 492);
    sky.setColorAt(0, QColor(24, 58, 92));
    sky.setColorAt(1, QColor(22, 120, 80));
    p.fillRect(image.rect(), sky);
    // A small picture enlarged: coarse pixels on the left melting into a smooth curve.
    const int cell = 14;
    // Cells repeat every 14 pixels but are painted 12 wide, leaving 2-pixel gaps; the last column
    // ends at 14 + 56 + 12 = 82, just before the green line at x = 84. t runs from 0 to 39 / 40,
    // so the hue goes from 0.33, green, to 0.135, yellow.
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 5; ++column) {
            const double t = (row * 5 + column) / 40.0;
            p.fillRect(QRectF(14 + column * cell, 150 + row * cell, cell - 2, cell - 2),
                       QColor::fromHsvF(0.33 - 0.2 * t, 0.55, 0.95));
        }
    }
    p.setPen(QPen(QColor(255, 255, 255, 220), 4));
    p.setBrush(Qt::NoBrush);
    QPainterPath wave;
    wave.moveTo(90, 150);
    wave.cubicTo(150, 180, 100, 230, 150, 262);
    p.drawPath(wave);
    p.setPen(QPen(QColor(34, 177, 76), 3));
    p.drawLine(84, 130, 84, 290);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 330, 168, 40), Qt::AlignCenter, QStringLiteral("Norvale"));
    font.setPixelSize(16);
    font.setBold(false);
    p.setFont(font);
    p.drawText(QRectF(0, 370, 168, 24), Qt::AlignCenter, QStringLiteral("2\u00d7 \u00b7 4\u00d7"));
    return image;
}

// Drawn on a 128-pixel grid and scaled as vectors, so every size of the desktop icon is sharp.
QImage applicationIcon(int size = 128) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling the painter before anything is drawn shrinks pen widths along with the shapes: at
    // size 16 the factor is 0.125 and the 5-unit line becomes 0.625 pixels wide.
    p.scale(size / 128.0, size / 128.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(24, 58, 92));
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 22, 22);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 2; ++column)
            p.fillRect(QRectF(20 + column * 20, 24 + row * 20, 18, 18),
                       QColor::fromHsvF(0.3 - 0.04 * row, 0.6, 0.9));
    p.setPen(QPen(QColor(34, 177, 76), 5));
    p.drawLine(64, 16, 64, 112);
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    QPainterPath curve;
    curve.moveTo(72, 28);
    curve.cubicTo(118, 44, 76, 84, 110, 100);
    p.drawPath(curve);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any text is drawn, since fonts need it. Built before argc is checked, it
    // also removes options Qt itself understands, such as -platform offscreen, so those do not
    // count as extra arguments.
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvale_make_assets <assets folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also succeeds when the folder exists, so the program can be run again over old
    // results. QImage::save does not create folders, so they have to be there first.
    if (!folder.mkpath(QStringLiteral("icons")) || !folder.mkpath(QStringLiteral("flags"))) {
        std::fprintf(stderr, "cannot create folders under %s\n", argv[1]);
        return 1;
    }
    const QList<QPair<QString, QImage>> pictures = {
        {"divider.png", divider()},
        {"notice.png", noticeIcon()},
        {"about.png", aboutPicture()},
        {"norvale.png", applicationIcon()},
        {"icons/open.png", openIcon()},
        {"icons/save.png", saveIcon()},
        {"icons/quicksave.png", quickSaveIcon()},
        {"icons/copy.png", copyIcon()},
        {"icons/language.png", languageIcon()},
        {"icons/settings.png", settingsIcon()},
        {"icons/help.png", helpIcon()},
        {"flags/EN.png", unitedKingdom()},
        {"flags/DE.png", stripes({Qt::black, QColor(221, 0, 0), QColor(255, 206, 0)}, false)},
        {"flags/FR.png", stripes({QColor(0, 38, 84), Qt::white, QColor(206, 17, 38)}, true)},
        {"flags/IT.png", stripes({QColor(0, 146, 70), Qt::white, QColor(206, 43, 55)}, true)},
        {"flags/ES.png", spain()},
        {"flags/PL.png", stripes({Qt::white, QColor(220, 20, 60)}, false)},
        {"flags/CS.png", czechia()},
        {"flags/SK.png", slovakia()},
        {"flags/NO.png", stripes({QColor(174, 28, 40), Qt::white, QColor(33, 70, 139)}, false)},
        {"flags/SV.png", sweden()},
    };
    bool ok = folder.mkpath(QStringLiteral("app-icon"));
    // save stands before && ok so that it runs for each picture even after a failure; with ok
    // first, one bad write would skip the rest. The loop over the icon sizes keeps the same order.
    for (const auto& [name, picture] : pictures) ok = save(picture, folder.filePath(name)) && ok;
    // The desktop icon in the sizes desktops ask for (installed under share/icons/hicolor).
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        ok = save(applicationIcon(size),
                  folder.filePath(QStringLiteral("app-icon/norvale-%1.png").arg(size))) &&
             ok;
    return ok ? 0 : 1;
}
