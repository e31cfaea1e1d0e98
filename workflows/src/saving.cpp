#include "workflows/saving.h"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStringList>

#include "imaging/codecs.h"
#include "workflows/bitmaps.h"
#include "workflows/picture_filters.h"

namespace workflows {

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Answers what the writer said to a caller that asked.
void tell(imaging::WriteReport* report, const imaging::WriteReport& written) {
    if (report) *report = written;
}

// Writes `picture` in the format of the save dialog's entry `filterIndex`.
void writeAs(const imaging::Image& picture, const QString& name, int filterIndex,
             const imaging::PngOptions& pngOptions, const imaging::Metadata& metadata,
             imaging::WriteReport* report) {
    tell(report, imaging::writeImage(picture, localPath(name), SavedCodecForFilterIndex(filterIndex).format,
                                     imaging::WriteOptions{pngOptions, kJpegQuality, metadata}));
}

const imaging::Metadata& metadataOf(const SaveSources& sources) {
    static const imaging::Metadata kNone;
    return sources.metadata ? *sources.metadata : kNone;
}

// RepaintPicture's PNG layout: RGB unless the picture really carries transparency.
imaging::PngOptions repaintPngOptions(const imaging::Image& picture) {
    return {HasTransparency(picture) ? 6 : 2, 8, 1};
}

const QImage* repaintOf(const SaveSources& sources) {
    return sources.repaintPicture && !sources.repaintPicture->isNull() ? sources.repaintPicture : nullptr;
}

const imaging::Image* resultOf(const SaveSources& sources) {
    return sources.resultImage && !sources.resultImage->empty() ? sources.resultImage : nullptr;
}

}  // namespace

QString ReplaceExtension(const QString& path, const QString& extension) {
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Only a dot inside the file-name part, and not its first character (a hidden file's name).
    if (dot > nameStart) return path.left(dot) + extension;
    return path + extension;
}

QString ExtensionForFilterIndex(int filterIndex) {
    return QString::fromStdString(
        imaging::suffixList(SavedCodecForFilterIndex(filterIndex).suffixes).front());
}

QString SaveResultImage(const imaging::Image& result, const QString& chosenName, int filterIndex,
                        const imaging::Metadata& metadata, imaging::WriteReport* report) {
    if (result.empty()) return QString();
    const QString extension = ExtensionForFilterIndex(filterIndex);
    const QString name = ReplaceExtension(chosenName, extension);
    writeAs(result, name, filterIndex, kResultPngOptions, metadata, report);
    return name;
}

QString SaveRepaintPicture(const QImage& picture, const QString& chosenName, int filterIndex,
                           const imaging::Metadata& metadata, imaging::WriteReport* report) {
    if (picture.isNull()) return QString();
    const QString extension = ExtensionForFilterIndex(filterIndex);
    const QString name = ReplaceExtension(chosenName, extension);
    const imaging::Image image = ImageFromBitmap(picture);
    writeAs(image, name, filterIndex, repaintPngOptions(image), metadata, report);
    return name;
}

QString QuickSaveSuffix(ActivePage page) {
    if (page == ActivePage::Repaint) return QStringLiteral("-repaint.png");
    if (page == ActivePage::RemoveNoise) return QStringLiteral("-denoise.png");
    return QStringLiteral("-upscale.png");
}

QString QuickSave(const imaging::Image& result, const QString& sourceFile, ActivePage page,
                  const imaging::Metadata& metadata, imaging::WriteReport* report) {
    if (result.empty()) return QString();
    const QString name = ReplaceExtension(sourceFile, QuickSaveSuffix(page));
    tell(report, imaging::writePng(result, localPath(name), kResultPngOptions, metadata));
    return name;
}

QString QuickSaveRepaint(const QImage& picture, const QString& sourceFile, const imaging::Metadata& metadata,
                         imaging::WriteReport* report) {
    if (picture.isNull()) return QString();
    const QString name = ReplaceExtension(sourceFile, QuickSaveSuffix(ActivePage::Repaint));
    const imaging::Image image = ImageFromBitmap(picture);
    tell(report, imaging::writePng(image, localPath(name), repaintPngOptions(image), metadata));
    return name;
}

bool CopyToClipboard(const QImage& picture) {
    if (picture.isNull()) return false;
    QGuiApplication::clipboard()->setImage(picture);
    return true;
}

bool CopyToClipboard(const imaging::Image& picture) { return CopyToClipboard(BitmapFromImage(picture)); }

std::optional<SaveTarget> AskSaveTarget(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setSizeGripEnabled(true);
    const QStringList filters = SavePictureFilters();
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return SaveTarget{dialog.selectedFiles().first(), int(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

bool HasPictureToHandOn(const SaveSources& sources) {
    if (sources.noImage) return false;
    return sources.page == ActivePage::Repaint ? repaintOf(sources) != nullptr : resultOf(sources) != nullptr;
}

QString SpeedButton3Click(QWidget* parent, const SaveSources& sources, imaging::WriteReport* report) {
    if (sources.noImage) return QString();
    const std::optional<SaveTarget> target = AskSaveTarget(parent);
    if (!target) return QString();
    if (sources.page == ActivePage::Repaint) {
        const QImage* picture = repaintOf(sources);
        return picture ? SaveRepaintPicture(*picture, target->fileName, target->filterIndex,
                                            metadataOf(sources), report)
                       : QString();
    }
    const imaging::Image* result = resultOf(sources);
    return result
               ? SaveResultImage(*result, target->fileName, target->filterIndex, metadataOf(sources), report)
               : QString();
}

QString SpeedButton4Click(const SaveSources& sources, imaging::WriteReport* report) {
    if (sources.noImage) return QString();
    if (sources.page == ActivePage::Repaint) {
        const QImage* picture = repaintOf(sources);
        return picture ? QuickSaveRepaint(*picture, sources.sourceFile, metadataOf(sources), report)
                       : QString();
    }
    const imaging::Image* result = resultOf(sources);
    return result ? QuickSave(*result, sources.sourceFile, sources.page, metadataOf(sources), report)
                  : QString();
}

bool SpeedButton2Click(const SaveSources& sources) {
    if (sources.noImage) return false;
    if (sources.page == ActivePage::Repaint) {
        const QImage* picture = repaintOf(sources);
        return picture && CopyToClipboard(*picture);
    }
    const imaging::Image* result = resultOf(sources);
    return result && CopyToClipboard(*result);
}

}  // namespace workflows
