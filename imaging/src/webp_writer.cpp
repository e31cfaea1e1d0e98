// WebP output through libwebp, loaded at run time like the reader (webp_codec.cpp): without it
// every other format is still saved, and a WebP save says which library it needs. The profile
// and camera data go into ICCP and EXIF chunks through libwebpmux, which lays out the extended
// header (VP8X) that announces them.
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec_internal.h"
#include "imaging/file_output.h"
#include "imaging/image.h"
#include "imaging/metadata.h"
#include "shared_library.h"

namespace imaging {
namespace {

using detail::fail;
using detail::SharedLibrary;

constexpr const char* kEncoderLibrary = "libwebp.so.7";
constexpr const char* kMuxLibrary = "libwebpmux.so.3";
// The format stores each side in 14 bits.
constexpr int kMaxWebPSide = 16383;

void requireLoaded(const SharedLibrary& lib, const char* soname, const std::string& path) {
    if (!lib.loaded())
        fail(path, std::string("saving WebP pictures needs ") + soname + ", which could not be loaded (" +
                       lib.error() + ")");
}

template <typename Fn>
Fn require(const SharedLibrary& lib, const char* soname, const char* symbolName, const std::string& path) {
    Fn fn = lib.symbol<Fn>(symbolName);
    if (!fn) fail(path, std::string("the installed ") + soname + " lacks " + symbolName);
    return fn;
}

// Memory that libwebp allocated, freed with its own WebPFree.
struct EncodedWebP {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    decltype(&WebPFree) release = nullptr;
    ~EncodedWebP() {
        if (bytes) release(bytes);
    }
};

// The bitstream of `image` through libwebp's full interface: the one-call encoders cannot be told
// to keep the colour of fully transparent pixels ("exact"), which a lossless save promises.
void encode(const SharedLibrary& lib, const Image& image, bool lossless, int quality, const std::string& path,
            EncodedWebP& out) {
    const auto initConfig =
        require<decltype(&WebPConfigInitInternal)>(lib, kEncoderLibrary, "WebPConfigInitInternal", path);
    const auto initPicture =
        require<decltype(&WebPPictureInitInternal)>(lib, kEncoderLibrary, "WebPPictureInitInternal", path);
    const auto importRgba =
        require<decltype(&WebPPictureImportRGBA)>(lib, kEncoderLibrary, "WebPPictureImportRGBA", path);
    const auto freePicture =
        require<decltype(&WebPPictureFree)>(lib, kEncoderLibrary, "WebPPictureFree", path);
    const auto initWriter =
        require<decltype(&WebPMemoryWriterInit)>(lib, kEncoderLibrary, "WebPMemoryWriterInit", path);
    const auto memoryWrite =
        require<decltype(&WebPMemoryWrite)>(lib, kEncoderLibrary, "WebPMemoryWrite", path);
    const auto encodePicture = require<decltype(&WebPEncode)>(lib, kEncoderLibrary, "WebPEncode", path);

    WebPConfig config;
    const int bounded = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    if (!initConfig(&config, WEBP_PRESET_DEFAULT, float(bounded), WEBP_ENCODER_ABI_VERSION))
        fail(path, "incompatible libwebp version");
    config.lossless = lossless ? 1 : 0;
    config.exact = lossless ? 1 : 0;
    WebPPicture picture;
    if (!initPicture(&picture, WEBP_ENCODER_ABI_VERSION)) fail(path, "incompatible libwebp version");
    struct PictureGuard {
        WebPPicture* picture;
        decltype(&WebPPictureFree) release;
        ~PictureGuard() { release(picture); }
    } pictureGuard{&picture, freePicture};
    picture.use_argb = 1;
    picture.width = image.width;
    picture.height = image.height;
    if (!importRgba(&picture, image.pixels.data(), image.width * 4))
        fail(path, "not enough memory to encode the picture as WebP");
    WebPMemoryWriter writer;
    initWriter(&writer);
    picture.writer = memoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = encodePicture(&config, &picture) != 0;
    out.bytes = writer.mem;
    out.size = writer.size;
    if (!encoded || !out.bytes || out.size == 0)
        fail(path, "WebP encoding failed (libwebp error " + std::to_string(int(picture.error_code)) + ")");
}

// The file: the bare bitstream, or the bitstream with ICCP and EXIF chunks around it.
std::vector<std::uint8_t> withMetadata(const EncodedWebP& encoded, const Metadata& metadata,
                                       const std::string& path) {
    if (metadata.empty()) return {encoded.bytes, encoded.bytes + encoded.size};
    SharedLibrary mux(kMuxLibrary);
    requireLoaded(mux, kMuxLibrary, path);
    using NewMux = WebPMux* (*)(int);
    const auto newMux = require<NewMux>(mux, kMuxLibrary, "WebPNewInternal", path);
    const auto deleteMux = require<decltype(&WebPMuxDelete)>(mux, kMuxLibrary, "WebPMuxDelete", path);
    const auto setImage = require<decltype(&WebPMuxSetImage)>(mux, kMuxLibrary, "WebPMuxSetImage", path);
    const auto setChunk = require<decltype(&WebPMuxSetChunk)>(mux, kMuxLibrary, "WebPMuxSetChunk", path);
    const auto assemble = require<decltype(&WebPMuxAssemble)>(mux, kMuxLibrary, "WebPMuxAssemble", path);

    const std::unique_ptr<WebPMux, decltype(deleteMux)> handle(newMux(WEBP_MUX_ABI_VERSION), deleteMux);
    if (!handle) fail(path, "incompatible libwebpmux version");
    // Nothing is copied: the buffers outlive the mux, which only points at them until assembled.
    const WebPData image{encoded.bytes, encoded.size};
    if (setImage(handle.get(), &image, 0) != WEBP_MUX_OK) fail(path, "WebP encoding failed (image)");
    const WebPData icc{metadata.iccProfile.data(), metadata.iccProfile.size()};
    if (!metadata.iccProfile.empty() && setChunk(handle.get(), "ICCP", &icc, 0) != WEBP_MUX_OK)
        fail(path, "WebP encoding failed (ICC profile)");
    const WebPData exif{metadata.exif.data(), metadata.exif.size()};
    if (!metadata.exif.empty() && setChunk(handle.get(), "EXIF", &exif, 0) != WEBP_MUX_OK)
        fail(path, "WebP encoding failed (Exif block)");
    WebPData assembled{nullptr, 0};
    if (assemble(handle.get(), &assembled) != WEBP_MUX_OK) fail(path, "WebP encoding failed (file layout)");
    const EncodedWebP file{const_cast<std::uint8_t*>(assembled.bytes), assembled.size, encoded.release};
    return {file.bytes, file.bytes + file.size};
}

}  // namespace

WriteReport writeWebP(const Image& image, const std::string& path, bool lossless, int quality,
                      const Metadata& metadata) {
    detail::checkConsistent(image, path);
    if (image.width < 1 || image.height < 1) fail(path, "an empty picture cannot be saved as WebP");
    if (image.width > kMaxWebPSide || image.height > kMaxWebPSide)
        fail(path, "WebP pictures are at most 16383 pixels wide and high; this one is " +
                       std::to_string(image.width) + "x" + std::to_string(image.height));
    SharedLibrary lib(kEncoderLibrary);
    requireLoaded(lib, kEncoderLibrary, path);
    EncodedWebP encoded;
    encoded.release = require<decltype(&WebPFree)>(lib, kEncoderLibrary, "WebPFree", path);
    encode(lib, image, lossless, quality, path, encoded);
    const Metadata kept =
        metadataForSavedPicture(metadata, std::uint32_t(image.width), std::uint32_t(image.height));
    writeFileAtomically(path, withMetadata(encoded, kept, path));
    return {};
}

}  // namespace imaging
