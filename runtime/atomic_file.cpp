#include "runtime/atomic_file.h"

#include "fileio/file_error.h"
#include "runtime/pack_error.h"

namespace runtime {

// Every failure keeps the file layer's message: the file's name and the system's reason are what
// the user needs to make room or fix the folder.
AtomicFile::AtomicFile(std::string targetPath, std::optional<mode_t> mode) try
    : m_file(std::move(targetPath), mode) {
} catch (const fileio::FileError& error) {
    throw FileWriteError(error.what());
}

void AtomicFile::write(const char* data, std::size_t size) {
    try {
        m_file.write(data, size);
    } catch (const fileio::FileError& error) {
        throw FileWriteError(error.what());
    }
}

void AtomicFile::commit() {
    try {
        m_file.commit();
    } catch (const fileio::FileError& error) {
        throw FileWriteError(error.what());
    }
}

}  // namespace runtime
