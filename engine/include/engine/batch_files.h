// The files of a batch: the pictures of a folder tree, and where their results go. Shared by the
// batch pages and the headless norvale-batch, so both name and find the same files.
//
// A dropped, added or named folder is walked depth first, each folder's entries in natural order
// ("img2" before "img10"). A file counts as a picture by its first bytes (the codec table's
// signatures; a format without one, TGA, also needs its suffix), never by its name alone.
// Hidden entries (names starting with ".": thumbnail caches, version control) are left out, as
// the file manager the folder came from hides them too; so is the batch's output folder when it
// lies in the tree, as it holds results, not pictures.
//
// The walk goes by descriptor: each folder is opened relative to the one holding it without
// following a link (O_NOFOLLOW | O_DIRECTORY), and its entries are examined and opened relative to
// that descriptor. So someone who can write to the tree cannot lead the walk elsewhere by swapping
// a folder for a symbolic link while it runs. Links to folders are never followed, so the walk
// never leaves the dropped tree nor runs in a circle, and a folder met twice (a bind mount of its
// own parent) is walked once. A link to a file is followed only when it leads, through real
// folders, to a file inside the dropped folder that belongs to the user running the walk: a link
// planted to another user's picture is not read. Entries that cannot be read, links not followed
// and folders deeper than kMaxFolderDepth each get a note: nothing is left out without the user
// being told.
//
// Names are kept as their bytes (engine/file_names.h), so a name that is not UTF-8 still leads to
// its file.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>

#include "imaging/image.h"

namespace engine {

// The formats a batch can write its results in, in the order the batch pages and norvale-batch's
// --format offer them; PNG, the first, unless the user picks another.
inline constexpr std::array kBatchFormats = {imaging::Format::Png, imaging::Format::Jpeg,
                                             imaging::Format::WebP};

// What a result in `format` ends in after "-out": the format's first suffix in the codec table
// (".png", ".jpg", ".webp").
QString batchFormatSuffix(imaging::Format format);

// The output name of source path `source` in output directory text `directory`:
//   base := directory + "/" when the directory is not empty, else "" (a bare name, written
//   relative to the current directory; a directory already ending in "/" gets a second one);
//   name := the part of `source` after its last "/";
//   the name's extension (from its last "." on) is replaced by "-out" and the format's suffix
//   ("-out.png" for PNG); a name without a ".", or whose only "." is its first character, gets
//   them appended.
// "/pics/cat.jpg", "/out" -> "/out/cat-out.png" (WebP: "/out/cat-out.webp"); "archive.tar.gz" ->
// "archive.tar-out.png"; "README" -> "README-out.png"; ".hidden" -> ".hidden-out.png".
QString batchOutputName(const QString& source, const QString& directory,
                        imaging::Format format = imaging::Format::Png);

// The names the result `output` (a name batchOutputName gave) has in every format of
// kBatchFormats, `output` itself among them: an earlier batch may have written its picture's
// result in another format than this one does. A name that does not end in "-out" and a batch
// format's suffix answers itself alone.
QStringList batchResultNames(const QString& output);

inline constexpr int kMaxFolderDepth = 64;

// Which file a path is, whatever its name: its device and inode.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Where a picture of a batch is opened from when its turn comes (openBatchPicture), so that it is
// the file the walk found there, never one a link swapped in meanwhile leads to.
struct PictureOrigin {
    QString root;               // the dropped folder as given; empty: the picture was named itself
    FileIdentity rootIdentity;  // the folder the walk went through
    QString inside;             // the file below `root` through real folders only ("sub/a.png")
    bool throughLink = false;   // found through a symbolic link: its owner is checked again
    bool operator==(const PictureOrigin&) const = default;
};

// A picture found under a dropped folder.
struct FolderPicture {
    QString path;            // the full path, as the batch list shows it
    QString relativeFolder;  // the folder holding it, relative to the dropped one; "" at its top
    PictureOrigin origin;
};

struct FolderScan {
    QList<FolderPicture> pictures;
    // "<path>: <reason>" for every entry left out that might have held pictures.
    QStringList notes;
};

// The pictures under `root` by the rules above; `outputFolder` (when not empty, and a folder
// inside the tree) is not walked. A root that cannot be read gives a note only.
FolderScan scanFolder(const QString& root, const QString& outputFolder = {});

// The output of `source` when it came from `relativeFolder` under a dropped folder: the name the
// batch pages give it (batchOutputName), in that same folder under `directory`. The relative
// folder comes from the walk and never climbs out ("..") of the output folder.
QString mirroredOutputName(const QString& source, const QString& directory, const QString& relativeFolder,
                           imaging::Format format = imaging::Format::Png);

// Whether something is at `path` already (a file, a link, even a broken one): with "skip existing
// outputs" on, its picture is not processed again.
bool outputExists(const QString& path);

// Creates the folder `path` and the folders above it that are missing (mode 0777 less the umask).
// Answers false with errno set when one cannot be made or is not a folder.
bool makeFolders(const QString& path);

// Removes the hidden temporaries that a writer killed outright (SIGKILL, a crash, the power) left
// beside these results: the file layer's own names for exactly these files, of this user, whose
// process is gone. A run that then skips an existing result would otherwise leave such a complete
// copy beside it for good. Each folder is read once. Never throws.
void removeStaleResultTemporaries(const QStringList& outputs);

}  // namespace engine

Q_DECLARE_METATYPE(engine::PictureOrigin)
