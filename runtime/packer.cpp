#include "runtime/packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "fileio/byte_order.h"
#include "fileio/posix_file.h"

namespace runtime {

namespace {

// Copy chunk for AddFile and ExtractEntry.
constexpr std::size_t kCopyChunk = 1 << 20;
// The index scan reads 104-byte headers and skips the data between them; this window of the file
// is kept in memory so that archives of many small entries need few system calls.
constexpr std::size_t kReadCacheSize = 16 * 1024;

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// A read-only window over the archive: reads that fall inside the cached block are served from
// memory, others load the block that starts at the requested offset.
class ReadCache {
  public:
    ReadCache(int fd, const std::string& path) : m_fd(fd), m_path(path), m_buffer(kReadCacheSize) {}

    // Copies up to `size` bytes at `offset`; returns how many the file had there.
    std::size_t read(std::uint64_t offset, unsigned char* out, std::size_t size) {
        if (offset < m_start || offset + size > m_start + m_length) {
            const long long got = fileio::readAt(m_fd, m_buffer.data(), m_buffer.size(), offset);
            if (got < 0) throw PackError(systemErrorMessage(m_path, errno));
            m_start = offset;
            m_length = static_cast<std::size_t>(got);
        }
        const std::size_t available = static_cast<std::size_t>(m_start + m_length - offset);
        const std::size_t count = std::min(size, available);
        std::memcpy(out, m_buffer.data() + (offset - m_start), count);
        return count;
    }

  private:
    int m_fd;
    const std::string& m_path;
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
};

void checkEntryName(std::string_view name) {
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
    if (!plain) {
        throw PackError("invalid entry name \"" + std::string(name.substr(0, name.find('\0'))) +
                        "\": an entry name is a plain file name");
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPacker

TPacker::TPacker(const std::string& path) : m_path(path) {
    m_fd = fileio::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (!m_fd.valid()) throw PackError(systemErrorMessage(path, errno));
    unsigned char header[kSpackFileHeaderSize] = {};
    std::memcpy(header, kSpackSignature, sizeof kSpackSignature);
    header[5] = 1;
    try {
        writeAll(reinterpret_cast<const char*>(header), sizeof header);
    } catch (...) {
        m_fd.reset();
        throw;
    }
    m_length = sizeof header;
}

TPacker::~TPacker() = default;

void TPacker::writeAll(const char* data, std::size_t size) {
    if (!fileio::writeAll(m_fd.get(), data, size)) throw PackError(systemErrorMessage(m_path, errno));
}

void TPacker::AddFile(const std::string& sourcePath, std::string_view entryName) {
    if (!m_fd.valid()) throw PackError(m_path + ": the archive is closed");
    checkEntryName(entryName);

    int openError = 0;
    fileio::UniqueFd source = fileio::openRegularFile(sourcePath, openError);
    if (!source.valid()) throw PackError(systemErrorMessage(sourcePath, openError));
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) throw PackError(systemErrorMessage(sourcePath, errno));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // The size field holds 32 bits; a bigger file would be stored modulo 2^32 and every entry
    // after it would be read from the wrong place.
    if (size > kSpackMaxEntrySize) {
        throw PackError(sourcePath + ": too large for an archive entry (" + std::to_string(size) +
                        " bytes, at most " + std::to_string(kSpackMaxEntrySize) + ")");
    }

    unsigned char header[kSpackEntryHeaderSize] = {};
    std::memcpy(header, entryName.data(), std::min(entryName.size(), kSpackNameSize));
    fileio::writeLittleEndian32(header, kSpackNameSize, static_cast<std::uint32_t>(size));

    const std::uint64_t entryStart = m_length;
    try {
        writeAll(reinterpret_cast<const char*>(header), sizeof header);
        std::vector<char> buffer(
            static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, std::max<std::uint64_t>(size, 1))));
        std::uint64_t copied = 0;
        while (copied < size) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - copied));
            const long long got = fileio::readAt(source.get(), buffer.data(), want, copied);
            if (got < 0) throw PackError(systemErrorMessage(sourcePath, errno));
            // The source shrank while it was copied: the size in the header would be wrong.
            if (got == 0) throw PackError(sourcePath + ": the file changed while it was packed");
            writeAll(buffer.data(), static_cast<std::size_t>(got));
            copied += static_cast<std::uint64_t>(got);
        }
    } catch (...) {
        // Cut the half-written entry off so that the entries before it stay readable.
        if (::ftruncate(m_fd.get(), static_cast<off_t>(entryStart)) == 0) {
            ::lseek(m_fd.get(), static_cast<off_t>(entryStart), SEEK_SET);
        }
        throw;
    }
    m_length = entryStart + sizeof header + size;
}

void TPacker::Close() {
    if (!m_fd.valid()) return;
    if (m_fd.close() != 0) throw PackError(systemErrorMessage(m_path, errno));
}

// ---------------------------------------------------------------------------------------------
// TUnpacker

TUnpacker::TUnpacker(const std::string& path) : m_path(path) {
    int openError = 0;
    fileio::UniqueFd fd = fileio::openRegularFile(path, openError);
    if (!fd.valid()) throw PackError(systemErrorMessage(path, openError));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw PackError(systemErrorMessage(path, errno));
    m_fileSize = static_cast<std::uint64_t>(info.st_size);

    unsigned char header[kSpackFileHeaderSize] = {};
    const long long got = fileio::readAt(fd.get(), header, sizeof header, 0);
    if (got < 0) throw PackError(systemErrorMessage(path, errno));
    // The signature must be exactly "SPack" (it has no zero byte, so a zero among the first five
    // bytes fails too); version and reserved bytes are not looked at. A file too short to hold
    // the whole 12-byte header is not an archive either.
    if (got < static_cast<long long>(sizeof header) ||
        std::memcmp(header, kSpackSignature, sizeof kSpackSignature) != 0) {
        throw PackError("Corrupted file");
    }
    m_fd = std::move(fd);
    buildIndex();
}

TUnpacker::~TUnpacker() = default;

void TUnpacker::buildIndex() {
    ReadCache cache(m_fd.get(), m_path);
    std::uint64_t position = kSpackFileHeaderSize;
    unsigned char header[kSpackEntryHeaderSize];
    while (position < m_fileSize) {
        // A damaged tail too short for a whole entry header ends the list without a record.
        if (cache.read(position, header, sizeof header) < sizeof header) break;
        if (m_index.size() >= kSpackMaxEntries) {
            throw PackError(m_path + ": more than " + std::to_string(kSpackMaxEntries) + " entries");
        }
        const auto* nameEnd = static_cast<const unsigned char*>(std::memchr(header, 0, kSpackNameSize));
        const std::size_t nameLength = nameEnd ? static_cast<std::size_t>(nameEnd - header) : kSpackNameSize;
        Record record{std::string(reinterpret_cast<const char*>(header), nameLength),
                      fileio::readLittleEndian32(header, kSpackNameSize), position + kSpackEntryHeaderSize};
        // The size is trusted here: data running past the end ends the scan and shows only when
        // that entry is extracted.
        position = record.dataOffset + record.size;
        m_index.push_back(std::move(record));
    }
}

std::int32_t TUnpacker::IndexOfEntry(std::string_view name) const {
    for (std::size_t i = 0; i < m_index.size(); ++i) {
        if (equalsIgnoringAsciiCase(m_index[i].name, name)) return static_cast<std::int32_t>(i);
    }
    return -1;
}

void TUnpacker::checkReadable(const Record& record) const {
    if (record.size > kSpackMaxReadable || record.dataOffset > kSpackMaxReadable) {
        throw PackError(m_path + ": entry \"" + record.name +
                        "\" lies beyond 2 GiB, which this reader does not handle");
    }
}

EntryInfo TUnpacker::GetEntryInfo(std::int32_t index) const {
    if (index < 0 || index >= entryCount()) return {};
    const Record& record = m_index[static_cast<std::size_t>(index)];
    checkReadable(record);
    return {record.name, static_cast<std::int32_t>(record.size)};
}

void TUnpacker::ExtractEntry(std::int32_t index, ByteSink& target) const {
    if (index < 0 || index >= entryCount()) return;
    const Record& record = m_index[static_cast<std::size_t>(index)];
    checkReadable(record);
    // No bigger than what the file can hand over: a damaged size must not cost a full chunk.
    const std::uint64_t present = m_fileSize > record.dataOffset ? m_fileSize - record.dataOffset : 0;
    std::vector<char> buffer(static_cast<std::size_t>(
        std::max<std::uint64_t>(std::min<std::uint64_t>({kCopyChunk, record.size, present}), 1)));
    std::uint64_t copied = 0;
    while (copied < record.size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), record.size - copied));
        const long long got = fileio::readAt(m_fd.get(), buffer.data(), want, record.dataOffset + copied);
        if (got < 0) throw PackError(systemErrorMessage(m_path, errno));
        if (got > 0) target.write(buffer.data(), static_cast<std::size_t>(got));
        // The data runs past the end of the archive; what was there has been handed on.
        if (static_cast<std::size_t>(got) < want) throw PackError("Stream read error");
        copied += static_cast<std::uint64_t>(got);
    }
}

void TUnpacker::ExtractEntry(std::int32_t index, std::ostream& target) const {
    OstreamSink sink(target);
    ExtractEntry(index, sink);
}

}  // namespace runtime
