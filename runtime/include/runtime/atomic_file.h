// Writing a file so that it is either complete under its name or not there at all.
#pragma once

#include <sys/types.h>

#include <string>

#include "runtime/byte_sink.h"

namespace runtime {

// Writes to a new, exclusively created file beside the target ("<target>.tmp-<pid>-<n>", the
// target's name cut to fit the file system's limit) and renames it over the target on commit().
// Until then the target is untouched; a writer that is destroyed without commit() (an exception, a
// full disk) removes its temporary file, and the next writer of that target removes those of
// processes that were killed before they could.
class AtomicFile : public ByteSink {
  public:
    // Creates the temporary file with `mode` (the umask applies). Throws PackError naming the
    // target when its folder cannot be written or the target exists and is not a regular file.
    explicit AtomicFile(std::string targetPath, mode_t mode = 0644);
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes. Throws PackError("Stream write error") when the disk refuses them.
    void write(const char* data, std::size_t size) override;
    // Flushes to disk, closes and renames over the target. Throws PackError naming the target.
    void commit();
    // Closes and removes the temporary file; the target stays as it was. Never throws.
    void discard() noexcept;

    const std::string& targetPath() const { return m_targetPath; }
    // The temporary name, for writers that open the file themselves (such as TPacker).
    const std::string& temporaryPath() const { return m_temporaryPath; }

  private:
    std::string m_targetPath;
    std::string m_temporaryPath;
    int m_fd = -1;
    bool m_committed = false;
};

}  // namespace runtime
