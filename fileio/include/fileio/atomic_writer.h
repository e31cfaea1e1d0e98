// Writing a file so that its name holds the old content or the whole new content, never a part.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fileio {

// Writes to a new, exclusively created hidden file beside the target
// ("<folder>/.<name>.tmp-<pid>-<n>", the name cut to fit the file system's limit) and renames it
// over the target on commit(). The rules, the same for every writer of the tree:
// - the target may be missing or a regular file (after symbolic links; a link itself is replaced,
//   not written through); a folder, FIFO, device or socket is refused before anything is written;
// - permissions: a new file gets 0666 less the umask (the kernel applies it at creation; the umask
//   is never changed), a replaced file keeps its permission bits; a caller that passes `mode`
//   gets `mode` less the umask either way;
// - commit() flushes the file to disk before the rename and the folder after it, so that after a
//   crash the name holds the old or the whole new file;
// - until commit() the target is untouched; a writer destroyed without commit() (an exception, a
//   full disk) removes its temporary file, so do the handlers of installTemporaryFileCleanup(), and
//   the next writer of the target removes those of processes that were killed before they could
//   (its own names only, owned by this user: removeStaleTemporariesOf).
// Every failure throws FileError naming the target.
class AtomicWriter {
  public:
    explicit AtomicWriter(std::string targetPath, std::optional<mode_t> mode = std::nullopt);
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;

    // Appends bytes (FileStep::Write on failure; the temporary file stays until discarded).
    void write(const void* data, std::size_t size);
    // Flushes the file to disk and closes it, without renaming: for a set of files that must all
    // be complete before any appears, or a check of the finished file. Removes it on failure.
    void finish();
    // finish() if not done, then renames over the target and flushes the folder. On failure the
    // temporary file is removed; when only the folder's flush fails the new file is in place.
    void commit();
    // Closes and removes the temporary file; the target stays as it was. Never throws.
    void discard() noexcept;

    const std::string& targetPath() const { return m_targetPath; }
    // The temporary name, for writers that open or check the file themselves.
    const std::string& temporaryPath() const { return m_temporaryPath; }
    // The open temporary file (-1 after finish()).
    int fd() const { return m_fd; }

  private:
    std::string m_targetPath;
    std::string m_temporaryPath;
    int m_fd = -1;
    int m_pendingSlot = -1;
    bool m_committed = false;
};

// Writes `size` bytes to `path` through an AtomicWriter with its rules. Throws FileError.
void writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                         std::optional<mode_t> mode = std::nullopt);

// Throws FileError naming `path` unless it is missing or a regular file (after symbolic links).
void checkMissingOrRegular(const std::string& path);

// Removes the temporary files of the target `path` that writers killed outright (SIGKILL cannot be
// caught) left beside it: the hidden names AtomicWriter gives that target, owned by this user,
// whose process no longer exists. Nothing else is touched, however alike its name. For a program
// that saw another process die while it wrote `path`. Never throws.
void removeStaleTemporariesOf(const std::string& path);

// The same for many targets, each folder read once: for a program that comes back to a set of
// results (a batch run again), whether or not it writes them this time. Never throws.
void removeStaleTemporariesOf(const std::vector<std::string>& paths);

// For programs (not libraries): SIGTERM, SIGINT and SIGHUP remove the temporary files being
// written before the process stops as usual, and SIGXFSZ (the file-size limit) is ignored so that
// the write fails and the file is removed like on any write error.
void installTemporaryFileCleanup();

}  // namespace fileio
