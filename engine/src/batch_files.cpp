/*
 * Computes where each batch result goes and prepares the disk for it. Naming works on text alone:
 * batchOutputName builds a name ending in "-out" and the format's suffix, mirroredOutputName first
 * adds the source's subfolder, and batchResultNames takes such a name apart again, so both must
 * keep the same ending. The functions that touch the disk turn names into bytes with
 * encodeFileName first.
 */
#include "engine/batch_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/file_names.h"
#include "fileio/atomic_writer.h"
#include "imaging/codecs.h"

namespace engine {

QString batchFormatSuffix(imaging::Format format) {
    const imaging::Codec* codec = imaging::codecOf(format);
    return codec ? QString::fromStdString(imaging::suffixList(codec->suffixes).front()) : QString();
}

// The folder is cut off before the dot is sought, so in "a.b/pic" the dot does not count and the
// stem is "pic". An empty directory gives a name relative to the current folder.
QString batchOutputName(const QString& source, const QString& directory, imaging::Format format) {
    const QString base = directory.isEmpty() ? QString() : directory + QLatin1Char('/');
    const QString name = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden file, not an extension: ".hidden" keeps its whole name.
    const QString stem = dot > 0 ? name.left(dot) : name;
    return base + stem + QStringLiteral("-out") + batchFormatSuffix(format);
}

QStringList batchResultNames(const QString& output) {
    for (const imaging::Format format : kBatchFormats) {
        const QString ending = QStringLiteral("-out") + batchFormatSuffix(format);
        if (!output.endsWith(ending)) continue;
        // Only the format's suffix is cut; the stem keeps its "-out".
        const QString stem = output.left(output.size() - batchFormatSuffix(format).size());
        QStringList names;
        for (const imaging::Format other : kBatchFormats) names << stem + batchFormatSuffix(other);
        return names;
    }
    return {output};
}

QString mirroredOutputName(const QString& source, const QString& directory, const QString& relativeFolder,
                           imaging::Format format) {
    if (relativeFolder.isEmpty()) return batchOutputName(source, directory, format);
    const QString base = directory.isEmpty() ? relativeFolder : directory + QLatin1Char('/') + relativeFolder;
    return batchOutputName(source, base, format);
}

bool outputExists(const QString& path) {
    struct stat info {};
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat(encodeFileName(path).constData(), &info) == 0;
}

bool makeFolders(const QString& path) {
    const QByteArray bytes = encodeFileName(path);
    // Each prefix ending before a "/", then the whole path: parents first.
    for (qsizetype end = 1; end <= bytes.size(); ++end) {
        // For "out/a/b" this makes "out", "out/a" and "out/a/b"; starting at 1 skips the empty
        // prefix before a leading "/".
        if (end < bytes.size() && bytes[end] != '/') continue;
        const QByteArray prefix = bytes.left(end);
        if (::mkdir(prefix.constData(), 0777) == 0 || errno == EEXIST) continue;
        return false;
    }
    struct stat info {};
    if (::stat(bytes.constData(), &info) != 0) return false;
    // mkdir reports EEXIST for a plain file too, so the type is checked here. errno is set by hand
    // because the caller builds its message from it.
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void removeStaleResultTemporaries(const QStringList& outputs) {
    std::vector<std::string> paths;
    paths.reserve(std::size_t(outputs.size()));
    for (const QString& output : outputs) paths.push_back(encodeFileName(output).toStdString());
    fileio::removeStaleTemporariesOf(paths);
}

}  // namespace engine
