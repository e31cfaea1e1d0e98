/*
 * Gives the engine tests real files, permissions and processes to work on. A test makes the work
 * folder, installs a shell script there in place of the engine, and may hold that script at a Gate
 * until open() succeeds. The gate's pipe has to exist before the script reads from it.
 */
#include "engine_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>

namespace engine_test {
QString ScopedTempFolder::makeWorkFolder() const {
    const QString work = path() + QStringLiteral("/QIRO");
    ::mkdir(QFile::encodeName(work).constData(), 0700);
    ::mkdir(QFile::encodeName(work + QStringLiteral("/models")).constData(), 0700);
    return work;
}

void writeScript(const QString& path, const QString& body, int mode) {
    writeAll(path, "#!/bin/sh\n" + body.toUtf8() + "\n");
    // QFile does not make a new file executable, so the mode is set after writing.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

void installStandInEngine(const QString& workFolder, const QString& body) {
    // Each argument is compared with the one before it, so a value is stored once its option has
    // passed.
    const QString options = QStringLiteral(
        "in=; out=; model=; scale=\n"
        "for a in \"$@\"; do\n"
        "  case \"$previous\" in -i) in=\"$a\";; -o) out=\"$a\";; -n) model=\"$a\";; -s) scale=\"$a\";; "
        "esac\n"
        "  previous=\"$a\"\n"
        "done\n");
    writeScript(workFolder + QStringLiteral("/qiro"), options + body);
}

Gate::Gate(const QString& path) : m_path(path) {
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
}

bool Gate::open() {
    if (m_opened) return true;
    // Non-blocking: fails with ENXIO until the stand-in has opened the pipe for reading.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    // The newline completes the line the script's read waits for.
    const ssize_t written = ::write(fd, "go\n", 3);
    ::close(fd);
    m_opened = written == 3;
    return m_opened;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

int modeOf(const QString& path) {
    struct stat info {};
    // lstat reports on a symbolic link itself, not on its target.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

}  // namespace engine_test
