// Recognising a file by its first bytes and handing it to the right decoder.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "codec_internal.h"
#include "fileio/file_error.h"
#include "fileio/posix_file.h"
#include "imaging/image.h"

namespace imaging {
namespace {

// No picture we accept comes near this; refusing bigger files keeps a hostile path (a huge
// sparse file, a device) from exhausting memory before a decoder ever sees it.
constexpr std::uint64_t kMaxFileBytes = 1ull << 30;

bool startsWith(std::span<const std::uint8_t> head, std::initializer_list<std::uint8_t> sig,
                std::size_t offset = 0) {
    if (head.size() < offset + sig.size()) return false;
    return std::equal(sig.begin(), sig.end(), head.begin() + offset);
}

std::string lowerExtension(const std::string& name) {
    const auto slash = name.find_last_of('/');
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// TGA has no signature; the header must at least be self-consistent before we call it one.
bool plausibleTgaHeader(std::span<const std::uint8_t> h) {
    if (h.size() < 18) return false;
    const int colorMapType = h[1], imageType = h[2], bpp = h[16];
    if (colorMapType > 1) return false;
    const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                        imageType == 10 || imageType == 11;
    if (!typeOk) return false;
    if (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    const int width = h[12] | (h[13] << 8), height = h[14] | (h[15] << 8);
    return width > 0 && height > 0;
}

}  // namespace

Format sniffFormat(std::span<const std::uint8_t> head, const std::string& extensionHint) {
    if (startsWith(head, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::Png;
    if (startsWith(head, {0xFF, 0xD8, 0xFF})) return Format::Jpeg;
    if (startsWith(head, {'R', 'I', 'F', 'F'}) && startsWith(head, {'W', 'E', 'B', 'P'}, 8))
        return Format::WebP;
    if (startsWith(head, {'I', 'I', 42, 0}) || startsWith(head, {'M', 'M', 0, 42}) ||
        startsWith(head, {'I', 'I', 43, 0}) || startsWith(head, {'M', 'M', 0, 43}))
        return Format::Tiff;
    if (startsWith(head, {'8', 'B', 'P', 'S'})) return Format::Psd;
    if (startsWith(head, {'B', 'M'})) return Format::Bmp;
    const std::string ext = lowerExtension(extensionHint);
    if ((ext == ".tga" || ext == ".tpic" || ext == ".icb" || ext == ".vda" || ext == ".vst") &&
        plausibleTgaHeader(head))
        return Format::Tga;
    return Format::Unknown;
}

Image decodeImage(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    if (bytes.empty()) detail::fail(name, "empty file");
    switch (sniffFormat(bytes, name)) {
        case Format::Png:
            return detail::decodePng(bytes, name, limits);
        case Format::Bmp:
            return detail::decodeBmp(bytes, name, limits);
        case Format::Jpeg:
            return detail::decodeJpeg(bytes, name, limits);
        case Format::WebP:
            return detail::decodeWebP(bytes, name, limits);
        case Format::Tiff:
            return detail::decodeTiff(bytes, name, limits);
        case Format::Tga:
            return detail::decodeTga(bytes, name, limits);
        case Format::Psd:
            return detail::decodePsd(bytes, name, limits);
        case Format::Unknown:
            break;
    }
    detail::fail(name, "not a supported picture format");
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

}  // namespace imaging
