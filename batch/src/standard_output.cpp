#include "batch/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fileio/posix_file.h"

namespace batch {

StandardOutput::StandardOutput() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

qint64 StandardOutput::readData(char*, qint64) { return -1; }

qint64 StandardOutput::writeData(const char* data, qint64 size) {
    if (m_failed) return size;
    if (!fileio::writeAll(STDOUT_FILENO, data, std::size_t(size))) {
        m_failed = true;
        const std::string message = std::string("norvale-batch: cannot write to standard output (") +
                                    std::strerror(errno) + "); the batch goes on without it\n";
        fileio::writeAll(STDERR_FILENO, message.data(), message.size());
    }
    // Taken, written or not: the text stream must not give up on later lines because of it.
    return size;
}

}  // namespace batch
