#include "engine/model_runners.h"

#include <QFile>

#include "engine/engine_run.h"
#include "engine/method_catalogue.h"
#include "engine/temp_names.h"

namespace engine {
namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A scratch file of one run, deleted when the scope ends however it ends: a failed or stopped
// engine, a result that cannot be read or an error thrown on the way never leave it behind.
class ScratchFile {
  public:
    explicit ScratchFile(QString path) : m_path(std::move(path)) {}
    ~ScratchFile() { QFile::remove(m_path); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const QString& path() const { return m_path; }

  private:
    QString m_path;
};

// Reads the engine's result and deletes its file (the result is PNG data under ".ngg"), also
// when it cannot be read.
imaging::Image takeResult(const QString& path) {
    const ScratchFile file(path);
    return imaging::readImage(localPath(path));
}

// Shrinks a picture that must keep at least one pixel; `name` is the file it came from.
imaging::Image shrinkNonEmpty(const imaging::Image& image, int factor, const QString& name) {
    imaging::Image small = ShrinkImage(image, factor);
    if (small.empty()) {
        throw imaging::ImageError(
            QStringLiteral("%1: the picture is %2 x %3 pixels; this method needs at least %4 x %4")
                .arg(name)
                .arg(image.width)
                .arg(image.height)
                .arg(factor)
                .toStdString());
    }
    return small;
}

}  // namespace

imaging::Image ShrinkImage(const imaging::Image& image, int factor) {
    if (factor <= 0) return {};
    return imaging::resample(image, image.width / factor, image.height / factor, imaging::Filter::Mitchell);
}

void SoftBlend(imaging::Image& result, const imaging::Image& source) {
    const imaging::Image enlarged =
        imaging::resample(source, result.width, result.height, imaging::Filter::Lanczos2);
    imaging::drawBlend(result, enlarged, 0, 0, 127);
}

MaybeImage upscaleRunner(EngineHost& host, const QString& model, int zoom, const QString& sourcePath) {
    // A zoom without an entry gives no image whatever the engine would return, so the engine is
    // not run for it at all.
    const int factor = upscaleShrinkFactor(outputScale(model), zoom);
    if (factor == 0) return std::nullopt;
    const TempImageReservation name;
    const QString out = name.withExtension(".ngg");
    if (!RunEngine(host, sourcePath, out, model)) return std::nullopt;
    imaging::Image image = takeResult(out);
    if (factor == 1) return image;
    return shrinkNonEmpty(image, factor, out);
}

MaybeImage shrinkFirstRunner(EngineHost& host, const QString& model, bool soft, const QString& sourcePath) {
    const int prepareFactor = soft ? 2 : 4;
    imaging::Image small;
    {
        const imaging::Image source = imaging::readImage(localPath(sourcePath));
        small = shrinkNonEmpty(source, prepareFactor, sourcePath);
    }
    const TempImageReservation inputName;
    const ScratchFile in(inputName.withExtension(".png"));
    imaging::PngOptions png;
    png.zlibLevel = 1;  // a scratch file read back at once: speed over size
    imaging::writePng(small, localPath(in.path()), png);
    small = {};

    const TempImageReservation outputName;
    const QString out = outputName.withExtension(".ngg");
    if (!RunEngine(host, in.path(), out, model)) return std::nullopt;
    imaging::Image image = takeResult(out);
    if (!soft) return image;
    return shrinkNonEmpty(image, 2, out);
}

MaybeImage jpegArtifactsRunner(EngineHost& host, const QString& sourcePath) {
    const TempImageReservation name;
    const QString out = name.withExtension(".ngg");
    if (!RunEngine(host, sourcePath, out, QStringLiteral("jpg1"))) return std::nullopt;
    return takeResult(out);
}

MaybeImage ditheringRunner(EngineHost& host, const QString& sourcePath) {
    const TempImageReservation name;
    const QString out = name.withExtension(".ngg");
    if (!RunEngine(host, sourcePath, out, QStringLiteral("gif4"))) return std::nullopt;
    return shrinkNonEmpty(takeResult(out), 4, out);
}

MaybeImage RunUpscaleMethod(EngineHost& host, const QString& entry, int zoom, bool soft,
                            const QString& sourcePath) {
    const UpscaleMethod* method = findUpscaleMethod(entry);
    if (!method) return std::nullopt;
    MaybeImage image = upscaleRunner(host, QLatin1String(method->model), zoom, sourcePath);
    if (!image) return std::nullopt;
    if (soft) {
        const imaging::Image source = imaging::readImage(localPath(sourcePath));
        SoftBlend(*image, source);
    }
    return image;
}

MaybeImage RunNoiseMethod(EngineHost& host, const QString& entry, bool soft, const QString& sourcePath) {
    const NoiseMethod* method = findNoiseMethod(entry);
    if (!method) return std::nullopt;
    const QString model = QLatin1String(method->model);
    switch (method->preparation) {
        case NoisePreparation::ShrinkFirst:
            return shrinkFirstRunner(host, model, soft, sourcePath);
        case NoisePreparation::Unchanged:
            return jpegArtifactsRunner(host, sourcePath);
        case NoisePreparation::UnchangedThen4:
            return ditheringRunner(host, sourcePath);
    }
    return std::nullopt;
}

}  // namespace engine
