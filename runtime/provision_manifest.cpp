/*
 * Turns the record of extracted files into text and back, and computes the checksums such a record
 * holds. readManifest and writeManifest do the file work around parseManifest and formatManifest,
 * and turn exceptions into an empty record or false. Parsing is all or nothing: one malformed line
 * discards the lines already read. Both directions must agree on word order and number format, so
 * a change to a line's layout belongs in both and calls for a new version in kHeader.
 */
#include "runtime/provision_manifest.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <vector>

#include "fileio/posix_file.h"
#include "runtime/atomic_file.h"

namespace runtime {
namespace {

// Version 1 had no modification times: such a record reads as empty, so every file is checked
// against the archive once and recorded anew.
constexpr std::string_view kHeader = "norvale provisioned files 2";
// More lines than the required files could ever need: a bound for a damaged file.
constexpr std::size_t kMaxFileLines = 256;

// Runs of blanks give no empty words: "file  a" yields "file" and "a". The views point into the
// text behind `line`, which must outlive them.
std::vector<std::string_view> splitBlanks(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value, int base = 10) {
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars skips no leading blanks and reports overflow as an error. The stop test refuses
    // trailing characters, so "12x" fails although 12 was read.
    return !text.empty() && error == std::errc() && stop == text.data() + text.size();
}

bool plainLowerCaseName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A blank inside a name would split it into two words of the line. The cast lets UTF-8 bytes
    // above 127 pass where char is signed.
    for (const char c : name)
        if (c == '/' || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) <= ' ') return false;
    return true;
}

}  // namespace

std::optional<ArchiveStamp> archiveStamp(const std::string& path) noexcept {
    struct stat info {};
    // stat follows links, so the stamp is that of the file a link leads to.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return ArchiveStamp{std::uint64_t(info.st_size), std::int64_t(info.st_mtim.tv_sec),
                        std::int64_t(info.st_mtim.tv_nsec), std::uint64_t(info.st_dev),
                        std::uint64_t(info.st_ino)};
}

std::string formatManifest(const ProvisionManifest& manifest) {
    std::string text(kHeader);
    text += '\n';
    if (manifest.archive) {
        const ArchiveStamp& a = *manifest.archive;
        text += "archive " + std::to_string(a.size) + ' ' + std::to_string(a.mtimeSeconds) + ' ' +
                std::to_string(a.mtimeNanoseconds) + ' ' + std::to_string(a.device) + ' ' +
                std::to_string(a.inode) + '\n';
    }
    // Names must pass plainLowerCaseName, or parseManifest gives an empty record for the whole
    // text.
    for (const auto& [name, file] : manifest.files) {
        char crc[9];
        // Padded to the 8 digits parseManifest demands: 0x1a2b becomes "00001a2b". The ninth char
        // holds the ending zero.
        std::snprintf(crc, sizeof crc, "%08x", unsigned(file.crc));
        text += "file " + name + ' ' + std::to_string(file.size) + ' ' + crc + ' ' +
                std::to_string(file.mtimeSeconds) + ' ' + std::to_string(file.mtimeNanoseconds) + '\n';
    }
    return text;
}

ProvisionManifest parseManifest(std::string_view text) {
    ProvisionManifest manifest;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (line != kHeader) return {};
            first = false;
            continue;
        }
        const std::vector<std::string_view> words = splitBlanks(line);
        // A second archive line fails this test and reaches the last branch, which empties the
        // result.
        if (words.size() == 6 && words[0] == "archive" && !manifest.archive) {
            ArchiveStamp stamp;
            if (!parseNumber(words[1], stamp.size) || !parseNumber(words[2], stamp.mtimeSeconds) ||
                !parseNumber(words[3], stamp.mtimeNanoseconds) || !parseNumber(words[4], stamp.device) ||
                !parseNumber(words[5], stamp.inode))
                return {};
            manifest.archive = stamp;
        } else if (words.size() == 6 && words[0] == "file" && manifest.files.size() < kMaxFileLines) {
            ExtractedFile file;
            if (!plainLowerCaseName(words[1]) || !parseNumber(words[2], file.size) || words[3].size() != 8 ||
                !parseNumber(words[3], file.crc, 16) || !parseNumber(words[4], file.mtimeSeconds) ||
                !parseNumber(words[5], file.mtimeNanoseconds))
                return {};
            // A repeated name overwrites its earlier entry, so the last line wins.
            manifest.files[std::string(words[1])] = file;
        } else {
            return {};
        }
    }
    return manifest;
}

ProvisionManifest readManifest(const std::string& path) noexcept {
    try {
        const std::string text = fileio::readFileLimited(path, kMaxManifestBytes);
        return parseManifest(text);
    } catch (...) {
        return {};  // unreadable, too large or out of memory: no record means "check everything"
    }
}

bool writeManifest(const std::string& path, const ProvisionManifest& manifest) noexcept {
    try {
        AtomicFile file(path, 0600);
        const std::string text = formatManifest(manifest);
        file.write(text.data(), text.size());
        file.commit();
        return true;
    } catch (...) {
        return false;
    }
}

void Crc32Sink::write(const char* data, std::size_t size) {
    // Kept because the loop counts `size` down to zero before the next sink needs it.
    const std::size_t total = size;
    const char* at = data;
    while (size > 0) {
        // zlib takes the length as uInt: feed very large blocks in pieces.
        const uInt piece = uInt(std::min<std::size_t>(size, UINT_MAX));
        // Continuing from m_crc makes the result independent of how the bytes are split: "1234"
        // then "56789" gives cbf43926, as "123456789" does in one call.
        m_crc = std::uint32_t(crc32(m_crc, reinterpret_cast<const Bytef*>(at), piece));
        at += piece;
        size -= piece;
    }
    if (m_next) m_next->write(data, total);
}

}  // namespace runtime
