/*
 * Saves the current page's picture under a name the user picks or a ready-made one, or puts it on
 * the clipboard. SaveSources carries the state these paths choose from. SpeedButton3Click asks for
 * a target, settles the real name with SavedFileName, confirms replacing and writes through
 * saveByPage; SpeedButton4Click builds the name itself and writes PNG; SpeedButton2Click copies.
 * An empty name, or false from the clipboard path, means nothing was handed on; what the writer
 * said goes to the optional report.
 */
#include "workflows/saving.h"

#include <sys/stat.h>

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStringList>
#include <algorithm>

#include "i18n/translator.h"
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
// JPEG, which holds no alpha channel, gets the picture laid over white (imaging::writeImage).
void writeAs(const imaging::Image& picture, const QString& name, int filterIndex,
             const imaging::Metadata& metadata, const LossyQuality& quality, imaging::WriteReport* report) {
    const imaging::Format format = SavedCodecForFilterIndex(filterIndex).format;
    const imaging::WriteOptions options{SavedPngOptions(picture), quality.jpegQuality, quality.webpLossless,
                                        metadata};
    tell(report, imaging::writeImage(picture, localPath(name), format, options));
}

const imaging::Metadata& metadataOf(const SaveSources& sources) {
    // Static, so the reference returned for missing metadata stays valid after the call.
    static const imaging::Metadata kNone;
    return sources.metadata ? *sources.metadata : kNone;
}

// A missing picture and a null QImage both come back as nullptr, so callers test only once.
const QImage* repaintOf(const SaveSources& sources) {
    return sources.repaintPicture && !sources.repaintPicture->isNull() ? sources.repaintPicture : nullptr;
}

const imaging::Image* resultOf(const SaveSources& sources) {
    return sources.resultImage && !sources.resultImage->empty() ? sources.resultImage : nullptr;
}

// The suffix of the file-name part as ReplaceExtension finds it, lower case with its dot; empty
// when there is none.
QString typedSuffix(const QString& path) {
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    // Without a slash nameStart is 0. In "/a.b/photo" the dot at 2 lies before nameStart 5, and in
    // ".hidden" both are 0, so neither has a suffix; "photo." yields just ".".
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > nameStart ? path.mid(dot).toLower() : QString();
}

bool isSuffixOf(const imaging::Codec& codec, const QString& suffix) {
    for (std::string_view list : {codec.suffixes, codec.moreSuffixes})
        for (const std::string& known : imaging::suffixList(list))
            if (suffix == QString::fromStdString(known)) return true;
    return false;
}

bool isPictureSuffix(const QString& suffix) {
    const auto formats = imaging::codecs();
    return std::any_of(formats.begin(), formats.end(),
                       [&](const imaging::Codec& codec) { return isSuffixOf(codec, suffix); });
}

// Whether `name` is the opened picture or the one the picture to be saved was made from: files
// the user may hold no other copy of.
bool isSourcePicture(const QString& name, const SaveSources& sources) {
    return IsSameFile(name, sources.sourceFile) || IsSameFile(name, PictureSourceOf(sources));
}

// Writes the page's picture under `name`, the one the user confirmed.
QString saveByPage(const SaveSources& sources, const QString& name, int filterIndex,
                   imaging::WriteReport* report) {
    // The name is used as it stands: SavedFileName must have been applied already, or the file
    // could differ from the one asked about.
    if (sources.page == ActivePage::Repaint) {
        const QImage* picture = repaintOf(sources);
        if (!picture) return QString();
        writeAs(ImageFromBitmap(*picture), name, filterIndex, metadataOf(sources), sources.quality, report);
        return name;
    }
    const imaging::Image* result = resultOf(sources);
    if (!result) return QString();
    writeAs(*result, name, filterIndex, metadataOf(sources), sources.quality, report);
    return name;
}

}  // namespace

// The extension is appended as given, so it needs its own dot and may carry more: "cat.jpg" with
// "-upscale.png" gives "cat-upscale.png".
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

// Keeps a typed suffix that suits the chosen entry, swaps one belonging to another format, and
// appends to anything else. If the entry's first suffix is ".png", "cat.jpg" becomes "cat.png" but
// "cat.v2" becomes "cat.v2.png", because ".v2" is taken as part of the name.
QString SavedFileName(const QString& chosenName, int filterIndex) {
    const QString typed = typedSuffix(chosenName);
    if (!typed.isEmpty() && isSuffixOf(SavedCodecForFilterIndex(filterIndex), typed)) return chosenName;
    const QString extension = ExtensionForFilterIndex(filterIndex);
    // A dot with nothing after it ends the name: "photo." means "photo".
    if (typed == QStringLiteral(".") || (!typed.isEmpty() && isPictureSuffix(typed)))
        return ReplaceExtension(chosenName, extension);
    return chosenName + extension;
}

imaging::PngOptions SavedPngOptions(const imaging::Image& picture) {
    return {HasTransparency(picture) ? 6 : 2, 8, 1};
}

// The returned name is the one written, which can differ from `chosenName`. An existing file is
// not asked about here; that is up to the caller.
QString SaveResultImage(const imaging::Image& result, const QString& chosenName, int filterIndex,
                        const imaging::Metadata& metadata, imaging::WriteReport* report,
                        const LossyQuality& quality) {
    if (result.empty()) return QString();
    const QString name = SavedFileName(chosenName, filterIndex);
    writeAs(result, name, filterIndex, metadata, quality, report);
    return name;
}

QString SaveRepaintPicture(const QImage& picture, const QString& chosenName, int filterIndex,
                           const imaging::Metadata& metadata, imaging::WriteReport* report,
                           const LossyQuality& quality) {
    if (picture.isNull()) return QString();
    const QString name = SavedFileName(chosenName, filterIndex);
    writeAs(ImageFromBitmap(picture), name, filterIndex, metadata, quality, report);
    return name;
}

QString QuickSaveSuffix(ActivePage page) {
    if (page == ActivePage::Repaint) return QStringLiteral("-repaint.png");
    if (page == ActivePage::RemoveNoise) return QStringLiteral("-denoise.png");
    return QStringLiteral("-upscale.png");
}

// The name depends only on the source and the page, so a second quick save of the same kind goes
// to the same file, without a question here.
QString QuickSave(const imaging::Image& result, const QString& sourceFile, ActivePage page,
                  const imaging::Metadata& metadata, imaging::WriteReport* report) {
    if (result.empty()) return QString();
    const QString name = ReplaceExtension(sourceFile, QuickSaveSuffix(page));
    tell(report, imaging::writePng(result, localPath(name), SavedPngOptions(result), metadata));
    return name;
}

QString QuickSaveRepaint(const QImage& picture, const QString& sourceFile, const imaging::Metadata& metadata,
                         imaging::WriteReport* report) {
    if (picture.isNull()) return QString();
    const QString name = ReplaceExtension(sourceFile, QuickSaveSuffix(ActivePage::Repaint));
    const imaging::Image image = ImageFromBitmap(picture);
    tell(report, imaging::writePng(image, localPath(name), SavedPngOptions(image), metadata));
    return name;
}

bool CopyToClipboard(const QImage& picture) {
    if (picture.isNull()) return false;
    QGuiApplication::clipboard()->setImage(picture);
    return true;
}

bool CopyToClipboard(const imaging::Image& picture) { return CopyToClipboard(BitmapFromImage(picture)); }

// The result may come from a file other than the one now open, so the result pages prefer
// `resultSource`; the repaint page always goes by the opened file.
QString PictureSourceOf(const SaveSources& sources) {
    if (sources.page == ActivePage::Repaint || sources.resultSource.isEmpty()) return sources.sourceFile;
    return sources.resultSource;
}

// Compares device and inode rather than text, so two spellings of a path, a symbolic link or a
// hard link count as the same file. If either cannot be examined, the answer is false.
bool IsSameFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    struct stat first {};
    struct stat second {};
    if (::stat(localPath(a).c_str(), &first) != 0 || ::stat(localPath(b).c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<SaveTarget> AskSaveTarget(QWidget* parent, const SaveTarget& proposed) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The dialog adds this to a name typed without a suffix: "cat" comes back as "cat.png", and
    // SavedFileName then swaps the suffix if another format was chosen.
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setSizeGripEnabled(true);
    // The dialog would ask about the name typed, which is not always the name written
    // (SavedFileName); the question is asked about the name written instead.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = SavePictureFilters();
    dialog.setNameFilters(filters);
    if (!proposed.fileName.isEmpty()) {
        if (proposed.filterIndex >= 1 && proposed.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[proposed.filterIndex - 1]);
        dialog.selectFile(proposed.fileName);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // The first filter is found at 0 and becomes 1; one not found gives -1 + 1 = 0, which
    // SavedCodecForFilterIndex answers with BMP.
    return SaveTarget{dialog.selectedFiles().first(), int(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

bool AskReplace(QWidget* parent, const QString& name, bool openedPicture) {
    const QString question = openedPicture ? i18n::TranslateText(i18n::Message::ReplaceOpenedPicture)
                                           : i18n::TranslateText(i18n::Message::ReplaceExistingFile);
    // No is the default button, and closing the box counts as no, so only an explicit Yes returns
    // true.
    return QMessageBox::question(parent, i18n::TranslateText(i18n::Message::SaveImageTitle),
                                 question.arg(name), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// Applies the same tests as the save and copy handlers, so true means they would find a picture.
bool HasPictureToHandOn(const SaveSources& sources) {
    if (sources.noImage) return false;
    return sources.page == ActivePage::Repaint ? repaintOf(sources) != nullptr : resultOf(sources) != nullptr;
}

// Off the repaint page the suffix follows the run that made the result, not the page shown: a
// noise removal result viewed on the upscale page still gets "-denoise.png".
QString MadeBySuffix(const SaveSources& sources) {
    if (sources.page == ActivePage::Repaint) return QuickSaveSuffix(ActivePage::Repaint);
    return QuickSaveSuffix(sources.resultRun == ResultRun::NoiseRemoval ? ActivePage::RemoveNoise
                                                                        : ActivePage::UpscaleImage);
}

// For "/p/cat.jpg" after an upscale this proposes "/p/cat-upscale.png" and entry 1. An empty
// target makes AskSaveTarget open without a suggested name.
SaveTarget ProposedSaveTarget(const SaveSources& sources, const QString& namedAfter) {
    if (namedAfter.isEmpty()) return {};
    const QFileInfo picture(namedAfter);
    // A folder removed since the picture was opened: the dialog would open somewhere else anyway.
    if (!picture.absoluteDir().exists()) return {};
    const QString name = ReplaceExtension(picture.fileName(), MadeBySuffix(sources));
    return SaveTarget{picture.absoluteDir().filePath(name), 1};
}

QString SpeedButton3Click(QWidget* parent, const SaveSources& sources, imaging::WriteReport* report,
                          const QString& namedAfter) {
    if (sources.noImage) return QString();
    SaveTarget proposed =
        ProposedSaveTarget(sources, namedAfter.isEmpty() ? PictureSourceOf(sources) : namedAfter);
    // Each round asks for a target and ends in a cancel, a write or another round. The name is
    // worked out once per round, so the file checked, the one in the question and the one written
    // are the same.
    for (;;) {
        const std::optional<SaveTarget> target = AskSaveTarget(parent, proposed);
        if (!target) return QString();
        const QString name = SavedFileName(target->fileName, target->filterIndex);
        // No goes back to the dialog, as the dialog's own question would, with the name it was
        // about, so that the user can change it.
        if (QFileInfo::exists(name) && !AskReplace(parent, name, isSourcePicture(name, sources))) {
            proposed = SaveTarget{name, target->filterIndex};
            continue;
        }
        return saveByPage(sources, name, target->filterIndex, report);
    }
}

// Writes without a save dialog. Only a source picture is asked about; an earlier quick save under
// this name is replaced without a question.
QString SpeedButton4Click(const SaveSources& sources, QWidget* parent, imaging::WriteReport* report) {
    if (sources.noImage) return QString();
    const QString source = PictureSourceOf(sources);
    // QuickSave and QuickSaveRepaint build this same name from `source`; the three must agree, or
    // the question would concern another file than the one written.
    const QString name = ReplaceExtension(source, QuickSaveSuffix(sources.page));
    // The opened picture can carry a quick-save name itself (an earlier result opened to look at
    // it); it is replaced only on the user's word.
    if (isSourcePicture(name, sources) && !AskReplace(parent, name, true)) return QString();
    if (sources.page == ActivePage::Repaint) {
        const QImage* picture = repaintOf(sources);
        return picture ? QuickSaveRepaint(*picture, source, metadataOf(sources), report) : QString();
    }
    const imaging::Image* result = resultOf(sources);
    return result ? QuickSave(*result, source, sources.page, metadataOf(sources), report) : QString();
}

bool SpeedButton2Click(const SaveSources& sources) {
    if (sources.noImage) return false;
    if (sources.page == ActivePage::Repaint) {
        const QImage* picture = repaintOf(sources);
        // A missing picture gives false before CopyToClipboard is reached, so the clipboard keeps
        // what it held.
        return picture && CopyToClipboard(*picture);
    }
    const imaging::Image* result = resultOf(sources);
    return result && CopyToClipboard(*result);
}

}  // namespace workflows
