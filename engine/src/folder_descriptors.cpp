#include "folder_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace engine::descriptors {
namespace {

// The signatures of every format lie in this many first bytes (the sniffer reads as many).
constexpr std::size_t kHeadBytes = 4096;

QList<QByteArray> componentsOf(const QByteArray& path) {
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty() && part != ".") parts.append(part);
    return parts;
}

// Whether `folders`, from the root down, are all real folders.
bool realFolders(int root, const QList<QByteArray>& folders) {
    fileio::UniqueFd current;
    int at = root;
    for (const QByteArray& name : folders) {
        current = openFolderIn(at, name);
        if (!current.valid()) return false;
        at = current.get();
    }
    return true;
}

}  // namespace

fileio::UniqueFd openFolderIn(int folder, const QByteArray& name) {
    return fileio::UniqueFd(
        ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

fileio::UniqueFd openFileIn(int folder, const QByteArray& name) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; it changes nothing for regular files.
    return fileio::UniqueFd(
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

fileio::UniqueFd openBelow(int root, const QByteArray& inside) {
    const QList<QByteArray> parts = componentsOf(inside);
    if (parts.isEmpty() || parts.contains("..")) {
        errno = EINVAL;
        return {};
    }
    fileio::UniqueFd folder;
    int at = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder = openFolderIn(at, parts[i]);
        if (!folder.valid()) return {};
        at = folder.get();
    }
    return openFileIn(at, parts.last());
}

std::optional<QByteArray> resolveBelow(int root, const QByteArray& linkFolder, const QByteArray& target,
                                       const QList<QByteArray>& rootPaths) {
    QList<QByteArray> folders;
    QByteArray rest = target;
    if (target.startsWith('/')) {
        bool found = false;
        for (const QByteArray& rootPath : rootPaths) {
            if (rootPath.isEmpty()) continue;
            const QByteArray prefix = rootPath.endsWith('/') ? rootPath : rootPath + '/';
            if (target.startsWith(prefix)) {
                rest = target.mid(prefix.size());
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    } else {
        folders = componentsOf(linkFolder);
    }
    for (const QByteArray& part : componentsOf(rest)) {
        if (part != "..") {
            folders.append(part);
            continue;
        }
        // The kernel climbs out of the folder a name leads to, which for a link is not the one
        // holding it: ".." is taken only after a real folder, checked where it lies.
        if (folders.isEmpty() || !realFolders(root, folders)) return std::nullopt;
        folders.removeLast();
    }
    if (folders.isEmpty()) return std::nullopt;
    return folders.join('/');
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

std::optional<std::string> headOf(int fd) {
    std::string head(kHeadBytes, '\0');
    const long long got = fileio::readAt(fd, head.data(), head.size(), 0);
    if (got < 0) return std::nullopt;
    head.resize(std::size_t(got));
    return head;
}

}  // namespace engine::descriptors
