/*
 * Reserves a temporary image name by creating an empty file under it, which holds the name until
 * ReleaseTempImageName unlinks it. Numbers are drawn until neither the name nor the name plus one
 * of kTempImageExtensions exists.
 */
#include "engine/temp_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include "engine/errors.h"
#include "engine/folders.h"

namespace engine {
namespace {

// Numbers drawn before giving up; only a folder filled with hundreds of thousands of our names
// (or one we cannot write) gets there.
constexpr int kMaxAttempts = 100000;

// lstat does not follow links, so a dangling link still counts as present.
bool pathPresent(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

}  // namespace

QString TempImageName() {
    // bounded() yields 0 to 888887, so the number runs from 111111 to 999998: six digits.
    return TempImageName([] { return 111111 + int(QRandomGenerator::global()->bounded(888888)); });
}

QString TempImageName(const std::function<int()>& drawNumber) {
    const QString folder = TempFolder();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int number = drawNumber();
        const QString name = folder + QStringLiteral("/sysimg.") + QString::number(number);
        const QByteArray encoded = QFile::encodeName(name);
        // O_EXCL tests and claims the name in one step, so two processes cannot both get it.
        const int fd =
            ::open(encoded.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            // Only a taken name is worth another draw; other errors end the search.
            if (errno == EEXIST) continue;
            throw EngineError(QStringLiteral("%1: cannot create a temporary file: %2")
                                  .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        }
        ::close(fd);
        bool derivedPresent = false;
        for (const char* extension : kTempImageExtensions) {
            derivedPresent = derivedPresent || pathPresent(encoded + extension);
        }
        // On a clash the placeholder is removed before the next draw.
        if (!derivedPresent) return name;
        ::unlink(encoded.constData());
    }
    throw EngineError(QStringLiteral("%1: no free temporary file name").arg(folder));
}

void ReleaseTempImageName(const QString& name) {
    if (!name.isEmpty()) ::unlink(QFile::encodeName(name).constData());
}

}  // namespace engine
