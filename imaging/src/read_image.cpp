// Recognising a file by its first bytes and handing it to the right decoder.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "codec_internal.h"
#include "fileio/file_error.h"
#include "fileio/posix_file.h"
#include "imaging/codecs.h"
#include "imaging/image.h"

namespace imaging {
namespace {

// No picture we accept comes near this; refusing bigger files keeps a hostile path (a huge
// sparse file, a device) from exhausting memory before a decoder ever sees it.
constexpr std::uint64_t kMaxFileBytes = 1ull << 30;
// Enough for every signature of the codec table and the TGA header check.
constexpr std::uint64_t kSniffBytes = 4096;

std::string lowerExtension(const std::string& name) {
    const auto slash = name.find_last_of('/');
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

}  // namespace

Format sniffFormat(std::span<const std::uint8_t> head, const std::string& extensionHint) {
    // Content first: every signature is tried before a name is looked at.
    for (const Codec& codec : codecs())
        if (!codec.needsSuffix && codec.matches(head)) return codec.format;
    const std::string ext = lowerExtension(extensionHint);
    if (ext.empty()) return Format::Unknown;
    for (const Codec& codec : codecs()) {
        if (!codec.needsSuffix) continue;
        std::vector<std::string> own = suffixList(codec.suffixes);
        for (std::string& more : suffixList(codec.moreSuffixes)) own.push_back(std::move(more));
        if (std::find(own.begin(), own.end(), ext) != own.end() && codec.matches(head)) return codec.format;
    }
    return Format::Unknown;
}

Image decodeImage(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    if (bytes.empty()) detail::fail(name, "empty file");
    const Codec* codec = codecOf(sniffFormat(bytes, name));
    if (!codec) detail::fail(name, "not a supported picture format");
    return codec->decode(bytes, name, limits);
}

Image readImage(const std::string& path, const DecodeLimits& limits) {
    std::string bytes;
    try {
        bytes = fileio::readFileLimited(path, kMaxFileBytes);
    } catch (const fileio::FileError& error) {
        throw ImageError(error.what());
    }
    return decodeImage({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, path, limits);
}

Format sniffFile(const std::string& path) {
    std::string head;
    try {
        head = fileio::readFileStart(path, kSniffBytes);
    } catch (const fileio::FileError& error) {
        throw ImageError(error.what());
    }
    return sniffFormat({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}, path);
}

}  // namespace imaging
