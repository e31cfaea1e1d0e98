// Handing a finished picture on: "Save image" (a file the user names), "Quick save" (next to the
// opened file under a fixed suffix) and "Copy to clipbrd". On the Repaint page they act on
// RepaintPicture, on every other page on the window's result.
//
// An empty picture (no successful run yet since start) is not saved or copied: the handlers do
// nothing and report nothing, as before any picture was opened.
//
// The savers take the opened file's metadata: PNG and JPEG files carry its ICC profile and its
// Exif block (orientation reset, sizes those of the saved picture; see imaging/metadata.h), BMP
// files carry neither. Empty metadata adds nothing. A profile the file cannot hold (too large for a
// JPEG, refused by PNG) is left out; the savers tell their caller through `report`, when given, so
// that the user hears of it.
#pragma once

#include <QImage>
#include <QString>
#include <optional>

#include "imaging/image.h"

class QWidget;

namespace workflows {

// The pages of the page control, in their order.
enum class ActivePage { UpscaleImage, RemoveNoise, BatchUpscaling, BatchNoiseRemoval, Repaint, Settings };

// `path` with the extension of its file-name part (from the last "." on) replaced by `extension`;
// a name without one, or whose only "." is its first character, gets `extension` appended.
// A "." in a folder name is never taken for an extension.
QString ReplaceExtension(const QString& path, const QString& extension);

// The extension the save dialog's entry `filterIndex` imposes (picture_filters.h lists the
// entries): ".png" for index 1, ".jpg" for 2, ".bmp" for every other index.
QString ExtensionForFilterIndex(int filterIndex);

// The settings "Save image" and "Quick save" use for the window's result: truecolour without alpha
// (colour type 2, the alpha channel dropped), 8 bits per channel, zlib level 1.
inline constexpr imaging::PngOptions kResultPngOptions{2, 8, 1};
inline constexpr int kJpegQuality = 90;

// "Save image" for the window's result: writes `result` to `chosenName` with its extension
// replaced by the filter's: PNG with kResultPngOptions, JPEG at quality 90, or BMP (24-bit, 32-bit
// when some pixel is not fully opaque). Answers the name written; an empty result writes nothing
// and answers an empty text. Throws imaging::ImageError naming the file when it cannot be written
// (no half-written file is left under the name).
QString SaveResultImage(const imaging::Image& result, const QString& chosenName, int filterIndex,
                        const imaging::Metadata& metadata = {}, imaging::WriteReport* report = nullptr);

// SaveRepaintPicture: the same for RepaintPicture. JPEG at quality 90; PNG truecolour (with an
// alpha channel only when some pixel is not fully opaque) at zlib level 1; BMP as above.
QString SaveRepaintPicture(const QImage& picture, const QString& chosenName, int filterIndex,
                           const imaging::Metadata& metadata = {}, imaging::WriteReport* report = nullptr);

// The quick-save suffix of a page: "-repaint.png" on Repaint, "-denoise.png" on "Remove noise",
// "-upscale.png" on every other page.
QString QuickSaveSuffix(ActivePage page);

// "Quick save" on a page other than Repaint: `result` as PNG (kResultPngOptions) to `sourceFile`
// with its extension replaced by the page's suffix, replacing an existing file without asking.
// Answers the name written, or an empty text for an empty result.
QString QuickSave(const imaging::Image& result, const QString& sourceFile, ActivePage page,
                  const imaging::Metadata& metadata = {}, imaging::WriteReport* report = nullptr);

// QuickSaveRepaint: RepaintPicture to `sourceFile` with "-repaint.png" in place of its extension.
QString QuickSaveRepaint(const QImage& picture, const QString& sourceFile,
                         const imaging::Metadata& metadata = {}, imaging::WriteReport* report = nullptr);

// "Copy to clipbrd": puts the picture on the system clipboard, replacing what it held. An empty
// picture leaves the clipboard alone. Answers whether something was copied.
bool CopyToClipboard(const QImage& picture);
bool CopyToClipboard(const imaging::Image& picture);

// What the three toolbar buttons act on at the moment of the click.
struct SaveSources {
    bool noImage = true;                          // NoImage: no picture opened yet
    ActivePage page = ActivePage::UpscaleImage;   // the active page
    const imaging::Image* resultImage = nullptr;  // ResultImage
    const QImage* repaintPicture = nullptr;       // RepaintPicture
    QString sourceFile;                           // SourceFile
    // What "Save image" and "Quick save" attach; null when metadata is not kept.
    const imaging::Metadata* metadata = nullptr;
};

// Whether the three buttons have a picture to hand on: a picture was opened, and the picture of
// the page (RepaintPicture on Repaint, else the result) is not empty. When not, the window says
// so before anything else happens (no dialog is opened).
bool HasPictureToHandOn(const SaveSources& sources);

// The chosen file and filter entry of the save dialog.
struct SaveTarget {
    QString fileName;
    int filterIndex = 1;
};
// Runs the save dialog (default extension ".png", asks before overwriting); none when cancelled.
std::optional<SaveTarget> AskSaveTarget(QWidget* parent);

// SpeedButton3Click ("Save image"): nothing without a picture; otherwise asks for the name and
// saves by page. Answers the name written (empty when nothing was written); `report` as above.
QString SpeedButton3Click(QWidget* parent, const SaveSources& sources,
                          imaging::WriteReport* report = nullptr);
// SpeedButton4Click ("Quick save"). Answers the name written (empty when nothing was written).
QString SpeedButton4Click(const SaveSources& sources, imaging::WriteReport* report = nullptr);
// SpeedButton2Click ("Copy to clipbrd"). Answers whether something was copied.
bool SpeedButton2Click(const SaveSources& sources);

}  // namespace workflows
