// A picture of a batch, open for the length of its processing.
//
// It is opened the way it was found: a picture of a walked folder through the same real folders
// below the same dropped folder, never through a link (engine/batch_files.h); one named by itself
// (a dropped file, a file on the command line) as named. Everything that reads it afterwards (the
// engine, the soft blend, the metadata reader) gets readPath(): a symbolic link in the private
// temporary folder to this process's open descriptor (/proc/<pid>/fd/<n>), named like a temporary
// picture ("sysimg.<n>.png"; ".tga" for a TGA picture, the one format known by its suffix). So
// they all read exactly the file that was checked, whatever becomes of its name meanwhile, and
// the engine's command line carries a name that any name's bytes can stand behind.
#pragma once

#include <QString>
#include <stdexcept>

#include "engine/batch_files.h"

namespace engine {

// Why a picture of a batch could not be opened; what() is the reason alone (the caller names the
// picture): the system's reason, "not a regular file", or a changed dropped folder.
class PictureNotOpened : public std::runtime_error {
  public:
    explicit PictureNotOpened(const QString& reason) : std::runtime_error(reason.toStdString()) {}
};

class OpenedPicture {
  public:
    OpenedPicture(OpenedPicture&& other) noexcept;
    OpenedPicture& operator=(OpenedPicture&&) = delete;
    OpenedPicture(const OpenedPicture&) = delete;
    OpenedPicture& operator=(const OpenedPicture&) = delete;
    // Removes the link and its temporary name, and closes the file.
    ~OpenedPicture();

    // The name to read the picture by while this object lives.
    const QString& readPath() const { return m_readPath; }
    // `text` (a reader's or the engine's message) with readPath() replaced by `name`, the picture
    // as the user knows it.
    QString naming(const QString& text, const QString& name) const;

  private:
    friend OpenedPicture openBatchPicture(const QString& path, const PictureOrigin& origin);
    OpenedPicture(int fd, QString reservation, QString readPath);

    int m_fd = -1;
    QString m_reservation;  // the temporary name held for the link
    QString m_readPath;
};

// Opens the picture `path` that came with `origin` (an empty origin: named by itself). Throws
// PictureNotOpened when it is missing, not a regular file, no longer below the same dropped
// folder, or reached through a link to another user's file; EngineError when no temporary name
// can be made.
OpenedPicture openBatchPicture(const QString& path, const PictureOrigin& origin);

}  // namespace engine
