// Opening folders and files relative to a folder's descriptor without ever following a symbolic
// link: what the folder walk and the opening of a walked picture share, so a picture is opened
// when its turn comes exactly the way the walk reached it.
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>
#include <string>

#include "engine/batch_files.h"
#include "fileio/posix_file.h"

namespace engine::descriptors {

// The folder `name` inside the open folder `folder`, never through a link. Invalid with errno set
// on failure (ELOOP or ENOTDIR where `name` is a link).
fileio::UniqueFd openFolderIn(int folder, const QByteArray& name);

// The file `name` inside the open folder `folder`, for reading: never through a link, never
// waiting on a FIFO. Invalid with errno set on failure.
fileio::UniqueFd openFileIn(int folder, const QByteArray& name);

// The file `inside` ("/"-separated components) below the open folder `root`: every component but
// the last a real folder, the last a file that is not a link. Invalid with errno set on failure.
fileio::UniqueFd openBelow(int root, const QByteArray& inside);

// Where the symbolic link whose text is `target`, lying in the folder `linkFolder` below `root`
// ("" at its top), leads below `root`, with every folder on the way a real one: the path of its
// file below the root, or none when it leads out of the root (an absolute target counts as
// inside when it starts with one of `rootPaths`, the root's absolute spellings).
std::optional<QByteArray> resolveBelow(int root, const QByteArray& linkFolder, const QByteArray& target,
                                       const QList<QByteArray>& rootPaths);

// The identity of the open file `fd`, or none with errno set.
std::optional<FileIdentity> identityOf(int fd);

// The first bytes of the open file `fd`, enough for the format sniffer; none with errno set.
std::optional<std::string> headOf(int fd);

}  // namespace engine::descriptors
