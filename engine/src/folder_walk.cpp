// scanFolder: the walk of a dropped folder by descriptor (engine/batch_files.h).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "engine/batch_files.h"
#include "engine/file_names.h"
#include "folder_descriptors.h"
#include "imaging/image.h"

namespace engine {
namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Natural order: runs of digits compare by their value ("img2" before "img10"), letters without
// regard to case, and names equal so far by their code points, so the order is total and the
// same in every locale.
bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit()) ++i;
            while (j < b.size() && b[j].isDigit()) ++j;
            // Leading zeros aside, the longer run is the larger number.
            QStringView numberA = QStringView(a).mid(startA, i - startA);
            QStringView numberB = QStringView(b).mid(startB, j - startB);
            while (numberA.size() > 1 && numberA.front() == QLatin1Char('0')) numberA = numberA.mid(1);
            while (numberB.size() > 1 && numberB.front() == QLatin1Char('0')) numberB = numberB.mid(1);
            if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
            if (const int order = numberA.compare(numberB); order != 0) return order < 0;
            continue;
        }
        const QChar lowerA = a[i].toLower();
        const QChar lowerB = b[j].toLower();
        if (lowerA != lowerB) return lowerA < lowerB;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Entry {
    QByteArray bytes;  // the name as the folder holds it
    QString name;      // and as text, for the order and the paths shown
};

// The entries of the open folder `folder` that are not hidden, in natural order. A read error
// after some entries is answered in `*error` (0: none), with the entries read so far.
QList<Entry> entriesOf(int folder, int* error) {
    *error = 0;
    QList<Entry> entries;
    // A descriptor of its own for the listing: fdopendir takes it over and moves its offset.
    fileio::UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, DirCloser> dir(listing.valid() ? ::fdopendir(listing.get()) : nullptr);
    if (!dir) {
        *error = errno;
        return entries;
    }
    listing.release();
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray bytes(entry->d_name);
        if (!bytes.startsWith('.')) entries.append({bytes, decodeFileName(bytes)});
        errno = 0;
    }
    *error = errno;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return naturalLess(a.name, b.name); });
    return entries;
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    return folder.isEmpty() ? name : folder + '/' + name;
}

class FolderWalker {
  public:
    FolderScan scan;

    FolderWalker(const QString& root, int rootFd, FileIdentity rootIdentity, QList<QByteArray> rootPaths,
                 std::optional<FileIdentity> excluded)
        : m_root(root),
          m_rootFd(rootFd),
          m_rootIdentity(rootIdentity),
          m_rootPaths(std::move(rootPaths)),
          m_excluded(excluded) {}

    // Walks the open folder `fd`, shown as `folder`, `relative` below the root (as text and bytes).
    void walk(int fd, const QString& folder, const QString& relative, const QByteArray& relativeBytes,
              int depth) {
        const std::optional<FileIdentity> identity = descriptors::identityOf(fd);
        if (!identity) {
            note(folder, systemReason(errno));
            return;
        }
        // A folder reached again (a bind mount of an ancestor) would repeat its pictures forever.
        if (!m_visited.insert({identity->device, identity->inode}).second) {
            note(folder, QStringLiteral("already walked through another path, not walked again"));
            return;
        }
        if (depth > kMaxFolderDepth) {
            note(folder, QStringLiteral("more than %1 folders deep, not walked").arg(kMaxFolderDepth));
            return;
        }
        int listError = 0;
        const QList<Entry> entries = entriesOf(fd, &listError);
        if (listError != 0) note(folder, systemReason(listError));

        for (const Entry& entry : entries) {
            const QString path = folder + QLatin1Char('/') + entry.name;
            struct stat info {};
            if (::fstatat(fd, entry.bytes.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                note(path, systemReason(errno));
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                walkInto(fd, entry, path, relative, relativeBytes, depth);
            } else if (S_ISREG(info.st_mode)) {
                fileio::UniqueFd file = descriptors::openFileIn(fd, entry.bytes);
                if (!file.valid()) {
                    note(path, systemReason(errno));
                    continue;
                }
                addIfPicture(file.get(), path, entry.bytes, relative, joined(relativeBytes, entry.bytes),
                             false);
            } else if (S_ISLNK(info.st_mode)) {
                followLink(fd, entry, path, relative, relativeBytes);
            }
            // FIFOs, sockets and devices hold no pictures and are never opened.
        }
    }

  private:
    void walkInto(int fd, const Entry& entry, const QString& path, const QString& relative,
                  const QByteArray& relativeBytes, int depth) {
        // Opened without following a link: a folder swapped for a link since it was examined
        // fails here instead of leading the walk to the link's target.
        fileio::UniqueFd child = descriptors::openFolderIn(fd, entry.bytes);
        if (!child.valid()) {
            note(path,
                 errno == ELOOP || errno == ENOTDIR
                     ? QStringLiteral("replaced by something else while the folder was walked, not walked")
                     : systemReason(errno));
            return;
        }
        if (m_excluded && descriptors::identityOf(child.get()) == m_excluded) return;
        walk(child.get(), path, relative.isEmpty() ? entry.name : relative + QLatin1Char('/') + entry.name,
             joined(relativeBytes, entry.bytes), depth + 1);
    }

    void followLink(int fd, const Entry& entry, const QString& path, const QString& relative,
                    const QByteArray& relativeBytes) {
        // What the link leads to decides only the wording of a note; whether it is followed is
        // decided below, through real folders from the root.
        struct stat target {};
        if (::fstatat(fd, entry.bytes.constData(), &target, 0) != 0) {
            note(
                path,
                QStringLiteral("symbolic link to nothing that can be reached (%1)").arg(systemReason(errno)));
            return;
        }
        if (S_ISDIR(target.st_mode)) {
            note(path, QStringLiteral("symbolic link to a folder, not followed"));
            return;
        }
        if (!S_ISREG(target.st_mode)) return;
        QByteArray text(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(fd, entry.bytes.constData(), text.data(), text.size());
        if (length < 0 || length >= text.size()) {
            note(path, systemReason(length < 0 ? errno : ENAMETOOLONG));
            return;
        }
        text.truncate(length);
        const std::optional<QByteArray> inside =
            descriptors::resolveBelow(m_rootFd, relativeBytes, text, m_rootPaths);
        fileio::UniqueFd file;
        if (inside) file = descriptors::openBelow(m_rootFd, *inside);
        if (!file.valid()) {
            note(path,
                 inside && errno == ELOOP
                     ? QStringLiteral("symbolic link to another link, not followed")
                     : QStringLiteral("symbolic link to a file outside the dropped folder, not followed"));
            return;
        }
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) {
            note(path, systemReason(errno));
            return;
        }
        if (info.st_uid != ::geteuid()) {
            note(path, QStringLiteral("symbolic link to a file of another user, not followed"));
            return;
        }
        addIfPicture(file.get(), path, entry.bytes, relative, *inside, true);
    }

    // Adds the open file `fd` when it starts like a picture; `name` is the entry's own name, the
    // sniffer's hint for a format without a signature.
    void addIfPicture(int fd, const QString& path, const QByteArray& name, const QString& relative,
                      const QByteArray& inside, bool throughLink) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            note(path, systemReason(errno));
            return;
        }
        if (!S_ISREG(info.st_mode)) return;
        const std::optional<std::string> head = descriptors::headOf(fd);
        if (!head) {
            note(path, systemReason(errno));
            return;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(head->data());
        if (imaging::sniffFormat(std::span(bytes, head->size()), name.toStdString()) ==
            imaging::Format::Unknown)
            return;
        scan.pictures.append({path, relative, {m_root, m_rootIdentity, decodeFileName(inside), throughLink}});
    }

    void note(const QString& path, const QString& reason) {
        scan.notes.append(path + QStringLiteral(": ") + reason);
    }

    QString m_root;
    int m_rootFd;
    FileIdentity m_rootIdentity;
    QList<QByteArray> m_rootPaths;
    std::optional<FileIdentity> m_excluded;
    std::set<std::pair<quint64, quint64>> m_visited;
};

// The absolute spellings of the folder `root` that absolute link targets may start with: as given
// (made absolute, "." and ".." taken out) and with every link resolved.
QList<QByteArray> absolutePathsOf(const QString& root) {
    QList<QByteArray> paths;
    QByteArray given = encodeFileName(root);
    if (!given.startsWith('/')) {
        QByteArray here(PATH_MAX, '\0');
        if (::getcwd(here.data(), here.size())) given = QByteArray(here.constData()) + '/' + given;
    }
    paths.append(encodeFileName(QDir::cleanPath(decodeFileName(given))));
    if (char* resolved = ::realpath(encodeFileName(root).constData(), nullptr)) {
        paths.append(QByteArray(resolved));
        ::free(resolved);
    }
    return paths;
}

}  // namespace

FolderScan scanFolder(const QString& root, const QString& outputFolder) {
    QString folder = root;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    // The dropped folder itself is opened as named, links and all: the user chose it.
    fileio::UniqueFd rootFd(::open(encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.valid()) {
        FolderScan scan;
        scan.notes.append(folder + QStringLiteral(": ") + systemReason(errno));
        return scan;
    }
    std::optional<FileIdentity> excluded;
    if (!outputFolder.isEmpty()) {
        struct stat info {};
        if (::stat(encodeFileName(outputFolder).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            excluded = FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
    }
    FolderWalker walker(folder, rootFd.get(), descriptors::identityOf(rootFd.get()).value_or(FileIdentity{}),
                        absolutePathsOf(folder), excluded);
    walker.walk(rootFd.get(), folder, QString(), QByteArray(), 0);
    return std::move(walker.scan);
}

}  // namespace engine
