#include "engine/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/errors.h"

namespace engine {
namespace {

QString environmentFolder(const char* name) {
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

// The size test keeps the root folder: "/tmp//" becomes "/tmp", but "/" stays "/".
QString withoutTrailingSeparator(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// The mask drops the file type bits and keeps the permission and special bits, in octal: 040775
// gives "0775", and 041777 gives "01777".
QString modeText(mode_t mode) { return QStringLiteral("0%1").arg(mode & 07777, 3, 8, QLatin1Char('0')); }

// Whether users other than the owner may create or rename entries in `path`.
bool writableByOthers(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

void checkPrivate(const QString& path, bool wantFolder) {
    struct stat info {};
    // lstat looks at the entry itself. With stat a link would be followed, and the test for a
    // symbolic link below could never succeed.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        throw EngineError(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const QString refusing = QStringLiteral("%1: refusing to use it: ").arg(path);
    if (S_ISLNK(info.st_mode)) throw EngineError(refusing + QStringLiteral("it is a symbolic link"));
    if (wantFolder && !S_ISDIR(info.st_mode))
        throw EngineError(refusing + QStringLiteral("it is not a folder"));
    if (!wantFolder && !S_ISREG(info.st_mode)) {
        throw EngineError(refusing + QStringLiteral("it is not a regular file"));
    }
    if (info.st_uid != ::geteuid()) {
        throw EngineError(refusing + QStringLiteral("it belongs to user %1, not to the current user %2")
                                         .arg(info.st_uid)
                                         .arg(::geteuid()));
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw EngineError(
            refusing + QStringLiteral("other users can write to it (mode %1)").arg(modeText(info.st_mode)));
    }
}

// The session's runtime folder ($XDG_RUNTIME_DIR) with a folder of ours inside it, or "" when there
// is none fit for private files. The system makes it for this user alone (mode 0700) and nobody else
// can create anything in it, but the variable is only a name: the folder must be a real folder of
// this user that no one else can enter, or a shared folder would be no worse.
QString runtimeSubFolder() {
    const QString runtime = withoutTrailingSeparator(environmentFolder("XDG_RUNTIME_DIR"));
    if (!runtime.startsWith(QLatin1Char('/'))) return {};
    struct stat info {};
    if (::lstat(QFile::encodeName(runtime).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return {};
    const QString own = runtime + QStringLiteral("/norvale");
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) return {};
    checkPrivateFolder(own);
    return own;
}

// The variable that leads to another temporary folder: the one read, so that setting it takes
// effect (TMPDIR when none was set).
QString variableToChange() {
    for (const char* name : {"TEMP", "TMP", "TMPDIR"})
        if (!environmentFolder(name).isEmpty()) return QLatin1String(name);
    return QStringLiteral("TMPDIR");
}

// Someone else can take our name in a shared folder before us; the refusal must then tell the user
// how to go on.
[[noreturn]] void refuseSharedSubFolder(const QString& message) {
    throw EngineError(message + QStringLiteral(". To go on, set %1 to a folder of your own, such as ~/.cache")
                                    .arg(variableToChange()));
}

}  // namespace

QString tempFolder() {
    QString base;
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        base = environmentFolder(name);
        if (!base.isEmpty()) break;
    }
    if (base.isEmpty()) base = QStringLiteral("/tmp");
    base = withoutTrailingSeparator(base);
    if (!writableByOthers(base)) return base;

    // A shared folder such as /tmp: anyone could plant files or links under our names there. The
    // session's runtime folder is private by design, so it comes first; else everything goes into
    // a folder of our own inside the shared one.
    if (const QString runtime = runtimeSubFolder(); !runtime.isEmpty()) return runtime;
    const QString own = base + QStringLiteral("/norvale-%1").arg(::geteuid());
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) {
        refuseSharedSubFolder(QStringLiteral("%1: cannot create the temporary folder: %2")
                                  .arg(own, QString::fromLocal8Bit(std::strerror(errno))));
    }
    try {
        checkPrivateFolder(own);
    } catch (const EngineError& error) {
        refuseSharedSubFolder(error.message());
    }
    return own;
}

QString WorkFolder() {
    const QString folder = tempFolder() + QStringLiteral("/QIRO");
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QString ModelsFolder() { return WorkFolder() + QStringLiteral("/models"); }

QString AppFolder() {
    if (QCoreApplication::instance()) return withoutTrailingSeparator(QCoreApplication::applicationDirPath());
    // Before the application object exists (or in tools without one): the executable's own link.
    return withoutTrailingSeparator(
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath());
}

QString dataFolder(const QString& appFolder) {
    if (QFileInfo::exists(appFolder + QStringLiteral("/Data.spa"))) return appFolder;
    const QString installed = QDir::cleanPath(appFolder + QStringLiteral("/../share/norvale"));
    return QFileInfo(installed).isDir() ? installed : appFolder;
}

QString dataFolder() { return dataFolder(AppFolder()); }

QString engineFileName() { return QStringLiteral("qiro"); }

QString enginePath() { return WorkFolder() + QLatin1Char('/') + engineFileName(); }

void checkPrivateFolder(const QString& path) { checkPrivate(path, true); }

void checkPrivateFile(const QString& path) { checkPrivate(path, false); }

void checkEngineFilesSafe() {
    const QString work = WorkFolder();
    checkPrivateFolder(work);
    const QString models = work + QStringLiteral("/models");
    if (QFileInfo::exists(models) || QFileInfo(models).isSymLink()) checkPrivateFolder(models);
    const QString program = work + QLatin1Char('/') + engineFileName();
    // A missing engine is not a safety problem: starting it fails with the usual message.
    if (QFileInfo::exists(program) || QFileInfo(program).isSymLink()) checkPrivateFile(program);
}

}  // namespace engine
