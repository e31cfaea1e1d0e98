// Handing a finished picture on: "Save image" (a file the user names), "Quick save" (next to the
// picture it was made from, under a fixed suffix) and "Copy to clipbrd". On the Repaint page they
// act on RepaintPicture, on every other page on the window's result.
//
// An empty picture (no successful run yet since start) is not saved or copied: the handlers do
// nothing and report nothing, as before any picture was opened.
//
// The savers take the metadata of the picture the saved one was made from: PNG, JPEG and WebP
// files carry its ICC profile and its Exif block (orientation reset, sizes those of the saved
// picture; see imaging/metadata.h), BMP files carry neither. Empty metadata adds nothing. A profile the file
// cannot hold (too large for a JPEG, refused by PNG) is left out; the savers tell their caller
// through `report`, when given, so that the user hears of it.
//
// JPEG and WebP are written as the Settings page says (LossyQuality): JPEG at its quality, WebP
// lossless or lossy at that quality.
//
// Transparency: PNG, WebP and BMP files keep the alpha channel of a picture that has transparent
// pixels (an opaque picture is written without one); JPEG holds none, so the picture is laid
// over white first, as it shows on a page, never left as the black its colour channels may hold.
//
// No file is ever written over without the user's word: "Save image" asks before replacing any
// file that is there, naming the file it will write, and says so when it is the opened picture;
// "Quick save" replaces its own earlier file without asking, but asks before replacing the opened
// picture (or the one the result was made from).
#pragma once

#include <QImage>
#include <QString>
#include <optional>

#include "imaging/image.h"
#include "workflows/document.h"
#include "workflows/lossy_quality.h"

class QWidget;

namespace workflows {

// The pages of the page control, in their order.
enum class ActivePage { UpscaleImage, RemoveNoise, BatchUpscaling, BatchNoiseRemoval, Repaint, Settings };

// `path` with the extension of its file-name part (from the last "." on) replaced by `extension`;
// a name without one, or whose only "." is its first character, gets `extension` appended.
// A "." in a folder name is never taken for an extension.
QString ReplaceExtension(const QString& path, const QString& extension);

// The extension the save dialog's entry `filterIndex` imposes (picture_filters.h lists the
// entries): ".png" for index 1, ".jpg" for 2, ".webp" for 4, ".bmp" for 3 and every other index.
QString ExtensionForFilterIndex(int filterIndex);

// The name "Save image" writes for `chosenName` and the dialog's entry `filterIndex`: as typed
// when it ends in a suffix of the entry's format (any letter case, ".jpeg" for JPEG too); with
// that suffix in place of a suffix of another picture format ("photo.jpg" with the PNG entry gives
// "photo.png", and a bare dot at the end is replaced likewise); else with the entry's extension
// appended, since a part after a dot that names no picture format belongs to the name
// ("holiday.2024" gives "holiday.2024.png").
QString SavedFileName(const QString& chosenName, int filterIndex);

// The PNG settings for a saved picture: truecolour, with an alpha channel only when some pixel
// is not fully opaque (colour type 6, else 2); 8 bits per channel; zlib level 1.
imaging::PngOptions SavedPngOptions(const imaging::Image& picture);

// Writes `result` to SavedFileName(chosenName, filterIndex): PNG (SavedPngOptions), JPEG at
// `quality`'s JPEG quality over white, BMP (24-bit, 32-bit when some pixel is not fully opaque) or
// WebP (lossless, or lossy at the JPEG quality, as `quality` says). Asks nothing. Answers the name written;
// an empty result writes nothing and answers an empty text. Throws imaging::ImageError naming the file when
// it cannot be written (no half-written file is left under the name).
QString SaveResultImage(const imaging::Image& result, const QString& chosenName, int filterIndex,
                        const imaging::Metadata& metadata = {}, imaging::WriteReport* report = nullptr,
                        const LossyQuality& quality = {});

// SaveRepaintPicture: the same for RepaintPicture.
QString SaveRepaintPicture(const QImage& picture, const QString& chosenName, int filterIndex,
                           const imaging::Metadata& metadata = {}, imaging::WriteReport* report = nullptr,
                           const LossyQuality& quality = {});

// The quick-save suffix of a page: "-repaint.png" on Repaint, "-denoise.png" on "Remove noise",
// "-upscale.png" on every other page.
QString QuickSaveSuffix(ActivePage page);

// "Quick save" on a page other than Repaint: `result` as PNG (SavedPngOptions) to `sourceFile`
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
    QString sourceFile;                           // SourceFile, the opened picture
    // What "Save image" and "Quick save" attach, the metadata of the picture the page's picture
    // was made from; null when metadata is not kept.
    const imaging::Metadata* metadata = nullptr;
    // The picture the result was made from (another one may have been opened since); empty:
    // SourceFile.
    QString resultSource = {};
    // The kind of run that made the result.
    ResultRun resultRun = ResultRun::Upscale;
    // How "Save image" writes JPEG and WebP files.
    LossyQuality quality = {};
};

// The picture file the page's picture was made from, after which Quick save names it:
// SourceFile on the Repaint page, the result's own source on the others.
QString PictureSourceOf(const SaveSources& sources);

// Whether the two names are one file on disk (also through links); false when either is missing.
bool IsSameFile(const QString& a, const QString& b);

// Whether the three buttons have a picture to hand on: a picture was opened, and the picture of
// the page (RepaintPicture on Repaint, else the result) is not empty. When not, the window says
// so before anything else happens (no dialog is opened).
bool HasPictureToHandOn(const SaveSources& sources);

// The chosen file and filter entry of the save dialog.
struct SaveTarget {
    QString fileName;
    int filterIndex = 1;
};
// Runs the save dialog (default extension ".png"), showing `proposed` (a name and entry the user
// chose before) when it has a name; none when cancelled. The dialog itself does not ask about an
// existing file: the name written can differ from the one typed, so the question comes after.
std::optional<SaveTarget> AskSaveTarget(QWidget* parent, const SaveTarget& proposed = {});

// Asks whether `name`, which exists, may be replaced: the question says so when it is the opened
// picture. True for Yes.
bool AskReplace(QWidget* parent, const QString& name, bool openedPicture);

// The suffix that says what made the page's picture: "-repaint.png" on Repaint; elsewhere
// "-denoise.png" for a result of noise removal, "-upscale.png" for one of upscaling, whichever
// page shows it.
QString MadeBySuffix(const SaveSources& sources);

// What "Save image" first offers for the page's picture: `namedAfter` (the picture file it was
// made from) with MadeBySuffix in place of its extension, in that file's folder, PNG entry
// ("/pics/cat.jpg" gives "/pics/cat-upscale.png"). None when that folder is gone or no file is
// named: the dialog then opens as it would without.
SaveTarget ProposedSaveTarget(const SaveSources& sources, const QString& namedAfter);

// SpeedButton3Click ("Save image"): nothing without a picture; otherwise asks for the name,
// offering ProposedSaveTarget for `namedAfter` (empty: PictureSourceOf(sources)) and, when the
// file to be written exists, whether to replace it (No opens the dialog again with that name),
// and saves by page. Answers the name written (empty when nothing was written); `report` as
// above.
QString SpeedButton3Click(QWidget* parent, const SaveSources& sources, imaging::WriteReport* report = nullptr,
                          const QString& namedAfter = {});
// SpeedButton4Click ("Quick save"); asks first when the name is the opened picture's or the
// picture's own source's. Answers the name written (empty when nothing was written).
QString SpeedButton4Click(const SaveSources& sources, QWidget* parent = nullptr,
                          imaging::WriteReport* report = nullptr);
// SpeedButton2Click ("Copy to clipbrd"). Answers whether something was copied.
bool SpeedButton2Click(const SaveSources& sources);

}  // namespace workflows
