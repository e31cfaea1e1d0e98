// SPack archives: the engine and its model files travel in one of these (Data.spa).
//
// Layout, all numbers little-endian, no compression, no checksum:
//
//   offset 0   5 bytes   signature "SPack"
//          5   1 byte    format version, 1 (the reader ignores it)
//          6   6 bytes   reserved, zero (the reader ignores them)
//          12  entries, one directly after another, up to the end of the file:
//
//   entry  +0    100 bytes  name: its bytes, then zero bytes up to 100; a name of 100 bytes or
//                           more is cut to its first 100 bytes and has no terminating zero
//          +100  4 bytes    data size n, unsigned
//          +104  n bytes    the file's bytes, unchanged
//
// There is no table of contents and no end marker: the end of the file ends the list. Names are
// plain file names (no folders), compared without regard to ASCII letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/posix_file.h"
#include "runtime/byte_sink.h"
#include "runtime/pack_error.h"

namespace runtime {

inline constexpr char kSpackSignature[5] = {'S', 'P', 'a', 'c', 'k'};
inline constexpr std::size_t kSpackFileHeaderSize = 12;
inline constexpr std::size_t kSpackNameSize = 100;
inline constexpr std::size_t kSpackEntryHeaderSize = 104;
// The reader handles sizes and data offsets up to this; beyond it lookups of that entry fail.
inline constexpr std::uint64_t kSpackMaxReadable = 2'147'483'647;
// The writer stores sizes up to this (the size field is 32 bits).
inline constexpr std::uint64_t kSpackMaxEntrySize = 4'294'967'295;
// A hard bound on the index, so a hostile file of empty entries cannot exhaust memory.
inline constexpr std::size_t kSpackMaxEntries = 1'000'000;

// Writes a new archive. Entries can only be appended.
class TPacker {
  public:
    // Creates `path` (replacing any file of that name) and writes the 12-byte file header.
    // Throws PackError naming the file.
    explicit TPacker(const std::string& path);
    // Closes the file; errors on this path are lost, so call Close() to see them.
    ~TPacker();
    TPacker(const TPacker&) = delete;
    TPacker& operator=(const TPacker&) = delete;

    // Appends the whole content of `sourcePath` under `entryName`. Throws PackError naming the
    // source (cannot open or read it, larger than 4 GiB) or the archive (cannot write); the name
    // must be a plain file name (not empty, no "/", no zero byte, not "." or ".."). A failed call
    // leaves the archive as it was before it.
    void AddFile(const std::string& sourcePath, std::string_view entryName);
    // Closes the file and reports a failure to do so. Further AddFile calls throw.
    void Close();

  private:
    void writeAll(const char* data, std::size_t size);

    std::string m_path;
    fileio::UniqueFd m_fd;
    std::uint64_t m_length = 0;  // bytes written so far, the offset of the next entry
};

// The stored name and size of one entry; ("", -1) for an index that does not exist.
struct EntryInfo {
    std::string name;
    std::int32_t size = -1;
};

// Reads an archive: builds an index of the entries when opened, extracts single entries.
class TUnpacker {
  public:
    // Opens `path` and builds the index. Throws PackError naming the file when it cannot be opened
    // or is not a regular file, "Corrupted file" when the signature is wrong or the file is shorter
    // than the 12-byte header.
    explicit TUnpacker(const std::string& path);
    ~TUnpacker();
    TUnpacker(const TUnpacker&) = delete;
    TUnpacker& operator=(const TUnpacker&) = delete;

    // The index of the first entry whose name equals `name` ignoring ASCII letter case, or -1.
    std::int32_t IndexOfEntry(std::string_view name) const;
    // Name and size of an entry; ("", -1) outside 0..entryCount()-1. Throws PackError when the
    // entry's size or data offset is beyond 2,147,483,647.
    EntryInfo GetEntryInfo(std::int32_t index) const;
    // Writes the entry's n bytes to `target`; does nothing outside 0..entryCount()-1. Throws
    // PackError("Stream read error") when the data runs past the end of the archive (the target
    // keeps what was copied), the sink's error when it refuses the data, and PackError like
    // GetEntryInfo for an entry beyond 2 GiB.
    void ExtractEntry(std::int32_t index, ByteSink& target) const;
    void ExtractEntry(std::int32_t index, std::ostream& target) const;

    std::int32_t entryCount() const { return static_cast<std::int32_t>(m_index.size()); }
    const std::string& path() const { return m_path; }

  private:
    struct Record {
        std::string name;
        std::uint32_t size;
        std::uint64_t dataOffset;
    };
    void buildIndex();
    void checkReadable(const Record& record) const;

    std::string m_path;
    fileio::UniqueFd m_fd;
    std::uint64_t m_fileSize = 0;
    std::vector<Record> m_index;
};

}  // namespace runtime
