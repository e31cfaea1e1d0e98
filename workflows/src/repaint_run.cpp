#include "workflows/repaint_run.h"

#include <QFile>
#include <algorithm>

#include "engine/engine_run.h"
#include "engine/temp_names.h"
#include "workflows/bitmaps.h"

namespace workflows {

namespace {

// Straight colour over black: c * a / 255, rounded.
inline std::uint8_t overBlack(int channel, int alpha) { return std::uint8_t((channel * alpha + 127) / 255); }

}  // namespace

void ApplyMask(QImage& target, const QImage& picture, const QImage& mask, QRgb colour) {
    Q_ASSERT(target.format() == QImage::Format_RGB888);
    target.fill(Qt::black);
    const QImage source =
        picture.format() == QImage::Format_ARGB32 ? picture : picture.convertToFormat(QImage::Format_ARGB32);
    const int copyWidth = std::min(target.width(), source.width());
    const int copyHeight = std::min(target.height(), source.height());
    for (int y = 0; y < copyHeight; ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        std::uint8_t* out = target.scanLine(y);
        for (int x = 0; x < copyWidth; ++x) {
            const QRgb p = in[x];
            const int a = qAlpha(p);
            out[3 * x] = overBlack(qRed(p), a);
            out[3 * x + 1] = overBlack(qGreen(p), a);
            out[3 * x + 2] = overBlack(qBlue(p), a);
        }
    }
    // The mask is read through constScanLine of a 32-bit format: one byte test per pixel.
    const QImage marks = mask.format() == QImage::Format_ARGB32 || mask.format() == QImage::Format_RGB32
                             ? mask
                             : mask.convertToFormat(QImage::Format_ARGB32);
    const int markWidth = std::min(target.width(), marks.width());
    const int markHeight = std::min(target.height(), marks.height());
    for (int y = 0; y < markHeight; ++y) {
        const QRgb* m = reinterpret_cast<const QRgb*>(marks.constScanLine(y));
        std::uint8_t* out = target.scanLine(y);
        for (int x = 0; x < markWidth; ++x) {
            if (!IsMarked(m[x])) continue;
            out[3 * x] = std::uint8_t(qRed(colour));
            out[3 * x + 1] = std::uint8_t(qGreen(colour));
            out[3 * x + 2] = std::uint8_t(qBlue(colour));
        }
    }
}

std::optional<imaging::Image> RunRepaint(engine::EngineHost& host, const QImage& input) {
    // Two reservations, result first: each owns its number until this run is over.
    const engine::TempImageReservation resultName;
    const engine::TempImageReservation inputName;
    const QString out = resultName.withExtension(".ngg");
    const QString in = inputName.withExtension(".bmp");

    // The input is deleted however the run ends, also when the engine cannot be started.
    struct RemoveOnExit {
        QString path;
        ~RemoveOnExit() { QFile::remove(path); }
    } removeInput{in};

    // Every pixel of the 24-bit input is opaque, so the writer chooses 24 bits per pixel.
    imaging::Image picture = ImageFromBitmap(input.convertToFormat(QImage::Format_RGB888));
    imaging::writeBmp(picture, QFile::encodeName(in).toStdString());
    picture = imaging::Image();

    const bool ok = engine::RunEngine(host, in, out, QStringLiteral("inp"));
    if (!ok) return std::nullopt;
    imaging::Image result = imaging::readImage(QFile::encodeName(out).toStdString());
    QFile::remove(out);
    return result;
}

}  // namespace workflows
