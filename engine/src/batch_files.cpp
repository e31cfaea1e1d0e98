#include "engine/batch_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fileio/atomic_writer.h"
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

class FolderWalker {
  public:
    FolderScan scan;

    void walk(const QString& folder, const QString& relative, int depth) {
        const QByteArray encoded = QFile::encodeName(folder);
        struct stat info {};
        if (::stat(encoded.constData(), &info) != 0) {
            note(folder, systemReason(errno));
            return;
        }
        // A folder reached again (a bind mount of an ancestor) would repeat its pictures forever.
        if (!m_visited.insert({info.st_dev, info.st_ino}).second) {
            note(folder, QStringLiteral("already walked through another path, not walked again"));
            return;
        }
        if (depth > kMaxFolderDepth) {
            note(folder, QStringLiteral("more than %1 folders deep, not walked").arg(kMaxFolderDepth));
            return;
        }
        std::unique_ptr<DIR, DirCloser> dir(::opendir(encoded.constData()));
        if (!dir) {
            note(folder, systemReason(errno));
            return;
        }
        QStringList names;
        errno = 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const QString name = QFile::decodeName(entry->d_name);
            if (!name.startsWith(QLatin1Char('.'))) names.append(name);
            errno = 0;
        }
        if (errno != 0) note(folder, systemReason(errno));
        dir.reset();
        std::sort(names.begin(), names.end(), naturalLess);

        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            const QByteArray encodedPath = QFile::encodeName(path);
            struct stat entryInfo {};
            if (::lstat(encodedPath.constData(), &entryInfo) != 0) {
                note(path, systemReason(errno));
                continue;
            }
            if (S_ISLNK(entryInfo.st_mode)) {
                struct stat target {};
                if (::stat(encodedPath.constData(), &target) != 0) {
                    note(path, QStringLiteral("symbolic link to nothing that can be reached (%1)")
                                   .arg(systemReason(errno)));
                    continue;
                }
                if (S_ISDIR(target.st_mode)) {
                    note(path, QStringLiteral("symbolic link to a folder, not followed"));
                    continue;
                }
                entryInfo = target;
            }
            if (S_ISDIR(entryInfo.st_mode)) {
                walk(path, relative.isEmpty() ? name : relative + QLatin1Char('/') + name, depth + 1);
            } else if (S_ISREG(entryInfo.st_mode)) {
                QString reason;
                if (LooksLikePicture(path, &reason))
                    scan.pictures.append({path, relative});
                else if (!reason.isEmpty())
                    scan.notes.append(reason);
            }
            // FIFOs, sockets and devices hold no pictures and are never opened.
        }
    }

  private:
    void note(const QString& path, const QString& reason) {
        scan.notes.append(path + QStringLiteral(": ") + reason);
    }

    std::set<std::pair<dev_t, ino_t>> m_visited;
};

}  // namespace

QString BatchOutputName(const QString& source, const QString& directory) {
    const QString base = directory.isEmpty() ? QString() : directory + QLatin1Char('/');
    const QString name = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden file, not an extension: ".hidden" keeps its whole name.
    const QString stem = dot > 0 ? name.left(dot) : name;
    return base + stem + QStringLiteral("-out.png");
}

FolderScan ScanFolder(const QString& root) {
    FolderWalker walker;
    QString folder = root;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    walker.walk(folder, QString(), 0);
    return std::move(walker.scan);
}

bool LooksLikePicture(const QString& path, QString* reason) {
    try {
        return imaging::sniffFile(QFile::encodeName(path).toStdString()) != imaging::Format::Unknown;
    } catch (const imaging::ImageError& error) {
        if (reason) *reason = QString::fromLocal8Bit(error.what());
        return false;
    }
}

QString MirroredOutputName(const QString& source, const QString& directory, const QString& relativeFolder) {
    if (relativeFolder.isEmpty()) return BatchOutputName(source, directory);
    const QString base = directory.isEmpty() ? relativeFolder : directory + QLatin1Char('/') + relativeFolder;
    return BatchOutputName(source, base);
}

bool OutputExists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void RemoveStaleResultTemporaries(const QStringList& outputs) {
    std::vector<std::string> paths;
    paths.reserve(std::size_t(outputs.size()));
    for (const QString& output : outputs) paths.push_back(QFile::encodeName(output).toStdString());
    fileio::removeStaleTemporariesOf(paths);
}

}  // namespace engine
