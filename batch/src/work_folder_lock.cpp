#include "batch/work_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "engine/errors.h"
#include "engine/folders.h"

namespace batch {

WorkFolderLock::WorkFolderLock() {
    const QString work = engine::WorkFolder();
    // The folder must be ours before anything is created in it.
    engine::checkPrivateFolder(work);
    const QString path = work + QStringLiteral("/provision.lock");
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int result = m_fd < 0 ? -1 : 0;
    if (result == 0) {
        // A signal while waiting for the lock retries the wait.
        while ((result = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
    }
    if (result != 0) {
        const int error = errno;
        if (m_fd >= 0) ::close(m_fd);
        throw engine::EngineError(
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
}

WorkFolderLock::~WorkFolderLock() { ::close(m_fd); }

}  // namespace batch
