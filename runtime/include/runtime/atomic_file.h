// Writing a file so that it is either complete under its name or not there at all.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "fileio/atomic_writer.h"
#include "runtime/byte_sink.h"

namespace runtime {

// The archive side of the tree's one atomic writer (fileio::AtomicWriter, whose rules it follows:
// a hidden temporary file beside the target renamed over it on commit(), the target untouched
// until then, refused when it is not a regular file, temporaries of killed writers removed) as a
// ByteSink whose failures are FileWriteErrors (PackErrors) with the file layer's message,
// "<target>: <reason>".
class AtomicFile : public ByteSink {
  public:
    // Without `mode` a new file gets 0666 less the umask and a replaced one keeps its permissions;
    // with it, the file gets `mode` less the umask. Throws FileWriteError naming the target when
    // its folder cannot be written or the target exists and is not a regular file.
    explicit AtomicFile(std::string targetPath, std::optional<mode_t> mode = std::nullopt);

    // Appends bytes. Throws FileWriteError naming the target and the reason when the disk refuses
    // them ("<target>: No space left on device"); the temporary file stays until discarded.
    void write(const char* data, std::size_t size) override;
    // Flushes to disk, closes and renames over the target. Throws FileWriteError naming the target.
    void commit();
    // Closes and removes the temporary file; the target stays as it was. Never throws.
    void discard() noexcept { m_file.discard(); }

    const std::string& targetPath() const { return m_file.targetPath(); }
    // The temporary name, for writers that open the file themselves (such as TPacker).
    const std::string& temporaryPath() const { return m_file.temporaryPath(); }

  private:
    fileio::AtomicWriter m_file;
};

}  // namespace runtime
