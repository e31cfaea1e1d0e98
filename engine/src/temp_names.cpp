#include "engine/temp_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/folders.h"
#include "fileio/atomic_writer.h"

namespace engine {
namespace {

// Numbers drawn before giving up; only a folder filled with hundreds of thousands of our names
// (or one we cannot write) gets there.
constexpr int kMaxAttempts = 100000;

constexpr int kFirstNumber = 111111;
constexpr int kLastNumber = 999998;

// The reservations this process holds: each bare name's open, locked descriptor. The lock lasts
// as long as the descriptor, which the system closes when the process ends however it ends.
std::mutex g_mutex;
std::map<QByteArray, int> g_held;
// The temporary folder whose stale reservations this process has removed.
QByteArray g_sweptFolder;

// lstat does not follow links, so a dangling link still counts as present.
bool pathPresent(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

// Whether `fd` is still the file named `path`: a clean-up of another copy may have removed the
// name (and someone else taken it) between our open and our lock.
bool stillNamed(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Whether `name` is exactly a bare reservation name: "sysimg." and a number in our range.
bool isReservationName(const char* name) {
    static constexpr char kPrefix[] = "sysimg.";
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char* digits = name + sizeof kPrefix - 1;
    if (std::strlen(digits) != 6) return false;
    int number = 0;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        number = number * 10 + (*c - '0');
    }
    return number >= kFirstNumber && number <= kLastNumber;
}

// Removes `path` when it is a regular file of this user.
void removeOwnFile(const QByteArray& path) {
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
        ::unlink(path.constData());
}

// Removes the reservation `path` with its derived files when no living process holds it: a copy of
// the program killed outright (SIGKILL, a crash, the power) could not give it back. Its lock went
// with the process, so taking the lock tells a dead holder from a living one. Only a regular
// file of this user is looked at; the derived files go first, the bare name last, so that nobody
// can take the number while anything of it is left.
void removeIfStale(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    const bool own = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    if (own && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, path)) {
        std::vector<std::string> derived;
        for (const char* extension : kTempImageExtensions) {
            removeOwnFile(path + extension);
            derived.push_back((path + extension).toStdString());
        }
        // The hidden temporary an engine killed with it was writing beside its result.
        fileio::removeStaleTemporariesOf(derived);
        ::unlink(path.constData());
    }
    ::close(fd);
}

// Removes the stale reservations of `folder`, once per folder and process (the caller holds
// g_mutex): a run after a killed one finds the folder as clean as after a normal end.
void removeStaleReservationsOnce(const QByteArray& folder) {
    if (folder == g_sweptFolder) return;
    g_sweptFolder = folder;
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;
    std::vector<QByteArray> candidates;
    while (const dirent* entry = ::readdir(dir))
        if (isReservationName(entry->d_name)) candidates.push_back(folder + '/' + entry->d_name);
    ::closedir(dir);
    for (const QByteArray& path : candidates)
        if (g_held.count(path) == 0) removeIfStale(path);
}

}  // namespace

void removeStaleTempImages() {
    try {
        const QString folder = tempFolder();
        const std::lock_guard<std::mutex> lock(g_mutex);
        removeStaleReservationsOnce(QFile::encodeName(folder));
    } catch (const EngineError&) {
    }
}

QString TempImageName() {
    return TempImageName([] {
        return kFirstNumber + int(QRandomGenerator::global()->bounded(kLastNumber - kFirstNumber + 1));
    });
}

QString TempImageName(const std::function<int()>& drawNumber) {
    const QString folder = tempFolder();
    const std::lock_guard<std::mutex> lock(g_mutex);
    removeStaleReservationsOnce(QFile::encodeName(folder));
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int number = drawNumber();
        const QString name = folder + QStringLiteral("/sysimg.") + QString::number(number);
        const QByteArray encoded = QFile::encodeName(name);
        const int fd =
            ::open(encoded.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw EngineError(QStringLiteral("%1: cannot create a temporary file: %2")
                                  .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        }
        // Locked for as long as we hold the name; a lock that cannot be had, or a name that is no
        // longer our file, means another copy's clean-up took it in between: draw again.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamed(fd, encoded)) {
            ::close(fd);
            continue;
        }
        bool derivedPresent = false;
        for (const char* extension : kTempImageExtensions) {
            derivedPresent = derivedPresent || pathPresent(encoded + extension);
        }
        if (!derivedPresent) {
            g_held[encoded] = fd;
            return name;
        }
        ::unlink(encoded.constData());
        ::close(fd);
    }
    throw EngineError(QStringLiteral("%1: no free temporary file name").arg(folder));
}

void releaseTempImageName(const QString& name) {
    if (name.isEmpty()) return;
    const QByteArray encoded = QFile::encodeName(name);
    const std::lock_guard<std::mutex> lock(g_mutex);
    // The name goes before the lock, so no other copy ever finds it unlocked while it is ours.
    ::unlink(encoded.constData());
    const auto held = g_held.find(encoded);
    if (held == g_held.end()) return;
    ::close(held->second);
    g_held.erase(held);
}

}  // namespace engine
