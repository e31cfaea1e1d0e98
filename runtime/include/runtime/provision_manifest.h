// The record provisioning keeps of what it extracted, so that a start after an update (a new
// Data.spa) replaces exactly the files whose archive entry changed, while a normal start costs no
// more than a few stat calls.
//
// The file "provisioned.txt" in the work folder, plain text, LF line ends:
//
//   norvale provisioned files 2
//   archive <size> <mtime seconds> <mtime nanoseconds> <device> <inode>
//   file <name> <size> <crc32> <mtime seconds> <mtime nanoseconds>
//                                       one line per extracted file, name in lower case
//
// Numbers are decimal except the CRC-32 (zlib's), 8 hexadecimal digits. The "archive" line is the
// stamp of the Data.spa every listed file was checked against; it is left out after a
// provisioning that ended in an error, so the next start checks every file again. A file that is
// missing, damaged, larger than kMaxManifestBytes or of another version counts as empty: every
// present file is then checked against the archive once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/byte_sink.h"

namespace runtime {

inline constexpr const char* kManifestName = "provisioned.txt";
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// What identifies one version of the archive file without reading it.
struct ArchiveStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const ArchiveStamp&) const = default;
};

// One extracted file: its size and the CRC-32 of its bytes (those of the archive entry), and its
// modification time right after extraction, so that a file changed in place since (same size,
// other bytes) is noticed with one stat call.
struct ExtractedFile {
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    bool operator==(const ExtractedFile&) const = default;
};

struct ProvisionManifest {
    std::optional<ArchiveStamp> archive;
    std::map<std::string, ExtractedFile> files;  // keyed on the lower-case file name
    bool operator==(const ProvisionManifest&) const = default;
};

// The stamp of the file at `path`, or nothing when it cannot be examined.
std::optional<ArchiveStamp> archiveStamp(const std::string& path) noexcept;

std::string formatManifest(const ProvisionManifest& manifest);
// The manifest in `text`; an empty one when the text is not a manifest of this version or any
// line is malformed.
ProvisionManifest parseManifest(std::string_view text);
// Reads the manifest at `path`; a missing or unreadable file gives an empty one. Never throws.
ProvisionManifest readManifest(const std::string& path) noexcept;
// Replaces the file at `path` atomically. Returns false when that fails (the old file stays);
// never throws: without a record the next start merely checks the files again.
bool writeManifest(const std::string& path, const ProvisionManifest& manifest) noexcept;

// Passes bytes on to another sink (or nowhere) while computing their CRC-32.
class Crc32Sink : public ByteSink {
  public:
    explicit Crc32Sink(ByteSink* next = nullptr) : m_next(next) {}
    void write(const char* data, std::size_t size) override;
    std::uint32_t crc() const { return m_crc; }

  private:
    ByteSink* m_next;
    std::uint32_t m_crc = 0;
};

}  // namespace runtime
