/*
 * Forwards writing and committing to the fileio writer and turns its FileErrors into PackErrors,
 * so that callers handle a single error type.
 */
#include "runtime/atomic_file.h"

#include "fileio/file_error.h"
#include "runtime/pack_error.h"

namespace runtime {

// A function try block, because a try inside the body could not catch what m_file's constructor
// throws.
AtomicFile::AtomicFile(std::string targetPath, std::optional<mode_t> mode) try
    : m_file(std::move(targetPath), mode) {
} catch (const fileio::FileError& error) {
    throw PackError(error.what());
}

void AtomicFile::write(const char* data, std::size_t size) {
    try {
        m_file.write(data, size);
    } catch (const fileio::FileError&) {
        // The archive format names this failure with a fixed text.
        throw PackError("Stream write error");
    }
}

void AtomicFile::commit() {
    try {
        m_file.commit();
    } catch (const fileio::FileError& error) {
        throw PackError(error.what());
    }
}

}  // namespace runtime
