// Finding the ICC profile and Exif block in a picture file by walking its segments (JPEG) or
// chunks (PNG, WebP). Only lengths that fit inside the file are followed; a damaged structure
// ends the walk with what was found before it.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "exif_orientation.h"
#include "fileio/byte_order.h"
#include "fileio/file_error.h"
#include "fileio/posix_file.h"
#include "imaging/image.h"
#include "imaging/metadata.h"

namespace imaging {
namespace {

// Files above this are not pictures we open (see readImage); their metadata is not looked for.
constexpr std::uint64_t kMaxFileBytes = 1ull << 30;

bool hasPrefix(std::span<const std::uint8_t> b, std::string_view prefix) {
    return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

using fileio::readBigEndian16;
using fileio::readBigEndian32;
using fileio::readLittleEndian32;

// The first block that parses is kept, as the JPEG decoder takes the first for the orientation:
// the picture shown and the camera data saved with it come from the same block.
void keepExif(Metadata& out, std::span<const std::uint8_t> block) {
    if (out.exif.empty() && block.size() <= kMaxExifBytes && detail::isReadableExif(block))
        out.exif.assign(block.begin(), block.end());
}

void keepIcc(Metadata& out, std::vector<std::uint8_t> profile) {
    if (out.iccProfile.empty() && isWholeIccProfile(profile)) out.iccProfile = std::move(profile);
}

// ---------------------------------------------------------------- JPEG

// A profile too big for one APP2 segment is split over several, each numbered 1..count; they
// must all be there, once each, agreeing on the count.
std::vector<std::uint8_t> joinIccSegments(const std::vector<std::span<const std::uint8_t>>& segments) {
    if (segments.empty()) return {};
    const unsigned count = segments.front()[1];
    if (count == 0 || segments.size() != count) return {};
    std::vector<std::span<const std::uint8_t>> ordered(count);
    for (const auto& segment : segments) {
        const unsigned sequence = segment[0];
        if (segment[1] != count || sequence == 0 || sequence > count || !ordered[sequence - 1].empty())
            return {};
        ordered[sequence - 1] = segment.subspan(2);
        // A segment without data cannot be told from a missing one; no writer makes one.
        if (ordered[sequence - 1].empty()) return {};
    }
    std::vector<std::uint8_t> profile;
    for (const auto& part : ordered) {
        if (profile.size() + part.size() > kMaxIccProfileBytes) return {};
        profile.insert(profile.end(), part.begin(), part.end());
    }
    return profile;
}

Metadata readJpeg(std::span<const std::uint8_t> b) {
    Metadata out;
    std::vector<std::span<const std::uint8_t>> iccSegments;  // sequence byte, count byte, data
    std::size_t at = 2;                                      // after SOI
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) break;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // image data or end: no metadata after
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = readBigEndian16(b, at + 2);
        if (length < 2 || length - 2 > b.size() - at - 4) break;
        const std::span<const std::uint8_t> payload = b.subspan(at + 4, length - 2);
        if (marker == 0xE1 && hasPrefix(payload, std::string_view("Exif\0\0", 6)))
            keepExif(out, payload.subspan(6));
        else if (marker == 0xE2 && hasPrefix(payload, std::string_view("ICC_PROFILE\0", 12)) &&
                 payload.size() >= 14 && iccSegments.size() < 256)
            iccSegments.push_back(payload.subspan(12));
        at += 2 + length;
    }
    keepIcc(out, joinIccSegments(iccSegments));
    return out;
}

// ---------------------------------------------------------------- PNG

// iCCP: a profile name of 1..79 bytes, a zero, compression method 0, then a zlib stream.
std::vector<std::uint8_t> inflateIccp(std::span<const std::uint8_t> data) {
    const auto zero = std::find(
        data.begin(), data.begin() + std::ptrdiff_t(std::min<std::size_t>(data.size(), 80)), std::uint8_t(0));
    const std::size_t nameLength = std::size_t(zero - data.begin());
    if (nameLength == 0 || nameLength >= data.size() || nameLength > 79) return {};
    if (data.size() < nameLength + 2 || data[nameLength + 1] != 0) return {};
    const std::span<const std::uint8_t> compressed = data.subspan(nameLength + 2);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return {};
    std::vector<std::uint8_t> profile;
    std::uint8_t chunk[16384];
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = uInt(std::min<std::size_t>(compressed.size(), 0xFFFFFFFFu));
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        const std::size_t produced = sizeof chunk - stream.avail_out;
        profile.insert(profile.end(), chunk, chunk + produced);
        // The profile's header declares its length: inflating stops as soon as the data says
        // more than that, or more than we keep.
        const std::size_t declared = profile.size() >= 4 ? readBigEndian32(profile, 0) : kMaxIccProfileBytes;
        if (profile.size() > std::min(declared, kMaxIccProfileBytes)) {
            status = Z_DATA_ERROR;
            break;
        }
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) break;  // stream cut short
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? profile : std::vector<std::uint8_t>{};
}

// PNG allows one iCCP chunk, and only the first is looked at, sound or not: each further one
// would be another inflation of up to kMaxIccProfileBytes, so a file of many chunks that each fall
// short of the profile they claim would take a second per handful to open. One profile's worth is
// all a file can make us inflate.
Metadata readPng(std::span<const std::uint8_t> b) {
    Metadata out;
    bool profileChunkSeen = false;
    std::size_t at = 8;
    while (b.size() - at >= 12) {
        const std::uint32_t length = readBigEndian32(b, at);
        if (length > b.size() - at - 12) break;
        const std::span<const std::uint8_t> type = b.subspan(at + 4, 4);
        const std::span<const std::uint8_t> data = b.subspan(at + 8, length);
        const bool isIccp = hasPrefix(type, "iCCP"), isExif = hasPrefix(type, "eXIf");
        const bool isFirstIccp = isIccp && !profileChunkSeen;
        if (hasPrefix(type, "IEND")) break;
        if (isIccp) profileChunkSeen = true;
        if ((isFirstIccp || isExif) && crc32(crc32(0, nullptr, 0), b.data() + at + 4, uInt(length) + 4) ==
                                           readBigEndian32(b, at + 8 + length)) {
            if (isFirstIccp) keepIcc(out, inflateIccp(data));
            if (isExif) keepExif(out, data);
        }
        at += 12 + std::size_t(length);
    }
    return out;
}

// ---------------------------------------------------------------- WebP

Metadata readWebP(std::span<const std::uint8_t> b) {
    Metadata out;
    std::size_t at = 12;  // after "RIFF", size, "WEBP"
    while (at <= b.size() && b.size() - at >= 8) {
        const std::uint32_t length = readLittleEndian32(b, at + 4);
        if (length > b.size() - at - 8) break;
        const std::span<const std::uint8_t> type = b.subspan(at, 4);
        std::span<const std::uint8_t> data = b.subspan(at + 8, length);
        if (hasPrefix(type, "ICCP"))
            keepIcc(out, std::vector<std::uint8_t>(data.begin(), data.end()));
        else if (hasPrefix(type, "EXIF")) {
            // Some writers keep JPEG's prefix in the chunk.
            if (hasPrefix(data, std::string_view("Exif\0\0", 6))) data = data.subspan(6);
            keepExif(out, data);
        }
        at += 8 + std::size_t(length) + (length & 1);  // chunks are padded to even length
    }
    return out;
}

}  // namespace

Metadata readMetadata(std::span<const std::uint8_t> bytes) {
    try {
        // The codec table tells the format by its signature; a name plays no part here.
        switch (sniffFormat(bytes)) {
            case Format::Jpeg:
                return readJpeg(bytes);
            case Format::Png:
                return readPng(bytes);
            case Format::WebP:
                return readWebP(bytes);
            default:
                break;
        }
    } catch (const std::bad_alloc&) {
        // Metadata is worth keeping, not worth failing a save for.
    }
    return {};
}

Metadata readMetadataFile(const std::string& path) {
    try {
        const std::string bytes = fileio::readFileLimited(path, kMaxFileBytes);
        return readMetadata({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    } catch (const fileio::FileError&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace imaging
