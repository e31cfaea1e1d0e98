#include "engine/batch_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/temp_names.h"
#include "folder_descriptors.h"
#include "imaging/codecs.h"

namespace engine {
namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void refuse(const QString& reason) { throw PictureNotOpened(reason); }

fileio::UniqueFd openNamed(const QString& path) {
    // Named by the user, so a link is followed; a FIFO never blocks the batch.
    fileio::UniqueFd fd(
        ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) refuse(systemReason(errno));
    return fd;
}

fileio::UniqueFd openWalked(const PictureOrigin& origin) {
    fileio::UniqueFd root(
        ::open(encodeFileName(origin.root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        refuse(QStringLiteral("its folder %1 cannot be opened: %2").arg(origin.root, systemReason(errno)));
    if (descriptors::identityOf(root.get()) != origin.rootIdentity)
        refuse(QStringLiteral("%1 is no longer the folder it was found in").arg(origin.root));
    fileio::UniqueFd fd = descriptors::openBelow(root.get(), encodeFileName(origin.inside));
    if (!fd.valid()) {
        // A folder on the way or the file itself became a link since the walk.
        if (errno == ELOOP || errno == ENOTDIR) refuse(QStringLiteral("it is no longer where it was found"));
        refuse(systemReason(errno));
    }
    return fd;
}

// The suffix the link gets: ".png", like the other temporary pictures, as readers know a format
// by its signature; a format without one (TGA) is known by its suffix, so its link gets that.
QString suffixFor(int fd, const QString& path) {
    const std::optional<std::string> head = descriptors::headOf(fd);
    if (!head) refuse(systemReason(errno));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head->data());
    const imaging::Format format = imaging::sniffFormat(std::span(bytes, head->size()), localFileName(path));
    const imaging::Codec* codec = imaging::codecOf(format);
    if (!codec || !codec->needsSuffix || codec->suffixes.empty()) return QStringLiteral(".png");
    const std::string_view suffixes = codec->suffixes;
    return QString::fromLatin1(suffixes.substr(0, suffixes.find(' ')));
}

}  // namespace

OpenedPicture::OpenedPicture(int fd, QString reservation, QString readPath)
    : m_fd(fd), m_reservation(std::move(reservation)), m_readPath(std::move(readPath)) {}

OpenedPicture::OpenedPicture(OpenedPicture&& other) noexcept
    : m_fd(other.m_fd),
      m_reservation(std::move(other.m_reservation)),
      m_readPath(std::move(other.m_readPath)) {
    other.m_fd = -1;
    other.m_reservation.clear();
    other.m_readPath.clear();
}

OpenedPicture::~OpenedPicture() {
    if (!m_readPath.isEmpty()) ::unlink(encodeFileName(m_readPath).constData());
    releaseTempImageName(m_reservation);
    if (m_fd >= 0) ::close(m_fd);
}

QString OpenedPicture::naming(const QString& text, const QString& name) const {
    if (m_readPath.isEmpty()) return text;
    return QString(text).replace(m_readPath, name);
}

OpenedPicture openBatchPicture(const QString& path, const PictureOrigin& origin) {
    fileio::UniqueFd fd = origin.root.isEmpty() ? openNamed(path) : openWalked(origin);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) refuse(systemReason(errno));
    if (S_ISDIR(info.st_mode)) refuse(systemReason(EISDIR));
    if (!S_ISREG(info.st_mode)) refuse(QStringLiteral("not a regular file"));
    if (origin.throughLink && info.st_uid != ::geteuid())
        refuse(QStringLiteral("symbolic link to a file of another user, not followed"));
    const QString suffix = suffixFor(fd.get(), path);

    QString reservation = TempImageName();
    const QString link = reservation + suffix;
    const QByteArray target = QByteArrayLiteral("/proc/") + QByteArray::number(qint64(::getpid())) +
                              QByteArrayLiteral("/fd/") + QByteArray::number(fd.get());
    const QByteArray linkBytes = encodeFileName(link);
    // The reservation owns every name derived from it: one left by a process killed outright
    // while it held the same number is stale.
    ::unlink(linkBytes.constData());
    if (::symlink(target.constData(), linkBytes.constData()) != 0) {
        const int error = errno;
        releaseTempImageName(reservation);
        throw EngineError(
            QStringLiteral("%1: cannot create a temporary file: %2").arg(link, systemReason(error)));
    }
    return OpenedPicture(fd.release(), std::move(reservation), link);
}

}  // namespace engine
