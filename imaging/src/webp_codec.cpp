// WebP through libwebp, loaded at run time so that the program starts (and every other format
// works) on machines without it. Only the ABI-stable entry points are used; the inline helpers
// of the headers are reproduced with their explicit ABI version.
#include <webp/decode.h>
#include <webp/demux.h>

#include <atomic>
#include <cstring>
#include <string>

#include "codec_internal.h"
#include "imaging/image.h"
#include "shared_library.h"

namespace imaging {
namespace {

using detail::fail;
using detail::SharedLibrary;

// Both variables hold bare pointers, not copies, so a name stored here has to stay valid for as
// long as a decode may load it; the string literals do. They are atomic so that one thread can
// store a name while another loads it.
std::atomic<const char*> g_decoderLibrary{"libwebp.so.7"};
std::atomic<const char*> g_demuxLibrary{"libwebpdemux.so.2"};

void requireLoaded(const SharedLibrary& lib, const char* soname, const std::string& name) {
    if (!lib.loaded())
        fail(name, std::string("reading WebP pictures needs ") + soname + ", which could not be loaded (" +
                       lib.error() + ")");
}

Image decodeStill(const SharedLibrary& lib, std::span<const std::uint8_t> bytes,
                  const WebPBitstreamFeatures& f, const std::string& name) {
    // decltype only borrows the function's type from the header and does not refer to the function
    // itself, so the program needs no link against libwebp.
    auto decodeInto = lib.symbol<decltype(&WebPDecodeRGBAInto)>("WebPDecodeRGBAInto");
    if (!decodeInto) fail(name, "the installed libwebp lacks WebPDecodeRGBAInto");
    Image image(f.width, f.height);
    const int stride = f.width * 4;
    if (!decodeInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride))
        fail(name, "damaged WebP data");
    return image;
}

// The first frame of an animation, composed on its canvas as a viewer shows it.
Image decodeFirstFrame(std::span<const std::uint8_t> bytes, const WebPBitstreamFeatures& f,
                       const std::string& name) {
    // Loaded once, so the messages name the library that was opened even if the setter runs in
    // between.
    const char* soname = g_demuxLibrary.load();
    SharedLibrary lib(soname);
    requireLoaded(lib, soname, name);
    auto initOptions =
        lib.symbol<decltype(&WebPAnimDecoderOptionsInitInternal)>("WebPAnimDecoderOptionsInitInternal");
    auto newDecoder = lib.symbol<decltype(&WebPAnimDecoderNewInternal)>("WebPAnimDecoderNewInternal");
    auto getInfo = lib.symbol<decltype(&WebPAnimDecoderGetInfo)>("WebPAnimDecoderGetInfo");
    auto getNext = lib.symbol<decltype(&WebPAnimDecoderGetNext)>("WebPAnimDecoderGetNext");
    auto deleteDecoder = lib.symbol<decltype(&WebPAnimDecoderDelete)>("WebPAnimDecoderDelete");
    if (!initOptions || !newDecoder || !getInfo || !getNext || !deleteDecoder)
        fail(name, std::string("the installed ") + soname + " lacks the animation decoder");

    WebPAnimDecoderOptions options;
    // Fills in the defaults, so it has to run before the fields below are set. It returns 0 when
    // the major ABI version compiled in differs from the library's.
    if (!initOptions(&options, WEBP_DEMUX_ABI_VERSION)) fail(name, "incompatible libwebpdemux version");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    // Declared after lib and therefore destroyed before it, while the delete function is still
    // mapped.
    struct DecoderGuard {
        WebPAnimDecoder* dec;
        decltype(&WebPAnimDecoderDelete) del;
        ~DecoderGuard() {
            if (dec) del(dec);
        }
    } guard{newDecoder(&data, &options, WEBP_DEMUX_ABI_VERSION), deleteDecoder};
    if (!guard.dec) fail(name, "damaged WebP data (animation)");
    WebPAnimInfo info;
    if (!getInfo(guard.dec, &info)) fail(name, "damaged WebP data (animation)");
    // The copy below takes its length from an image of f's size, the size decodeWebP has checked;
    // a smaller canvas would be read past its end.
    if (int(info.canvas_width) != f.width || int(info.canvas_height) != f.height)
        fail(name, "damaged WebP data (canvas size disagrees)");
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (info.frame_count == 0 || !getNext(guard.dec, &canvas, &timestamp) || !canvas)
        fail(name, "damaged WebP data (first frame)");
    Image image(f.width, f.height);
    // The canvas belongs to the decoder and is freed with it, so the pixels are copied out before
    // guard is destroyed.
    std::memcpy(image.pixels.data(), canvas, image.pixels.size());
    return image;
}

}  // namespace

namespace detail {

void setWebPLibraryNamesForTesting(const char* decoderSoname, const char* demuxSoname) {
    g_decoderLibrary.store(decoderSoname);
    g_demuxLibrary.store(demuxSoname);
}

Image decodeWebP(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    const char* soname = g_decoderLibrary.load();
    SharedLibrary lib(soname);
    requireLoaded(lib, soname, name);
    auto getFeatures = lib.symbol<decltype(&WebPGetFeaturesInternal)>("WebPGetFeaturesInternal");
    if (!getFeatures) fail(name, std::string("the installed ") + soname + " lacks WebPGetFeaturesInternal");
    WebPBitstreamFeatures features;
    const VP8StatusCode status = getFeatures(bytes.data(), bytes.size(), &features, WEBP_DECODER_ABI_VERSION);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) fail(name, "damaged WebP data (file is truncated)");
    if (status != VP8_STATUS_OK) fail(name, "damaged WebP data");
    // Clamped before the conversion to unsigned, where -1 would turn into 2^64 - 1.
    const std::uint64_t width = std::uint64_t(std::max(features.width, 0));
    const std::uint64_t height = std::uint64_t(std::max(features.height, 0));
    checkDimensions(width, height, name, limits.maxPixels);
    // Lossless codes may spend no bits at all on a pixel (a code with one symbol), so nothing but
    // this bound stops 30 bytes from declaring a 16384 x 16384 picture. A flat colour, the best
    // real case, takes about 23,000 pixels per byte lossless and 600 lossy.
    const bool lossless = features.format == 2;
    // libwebp sets format to 1 for lossy, 2 for lossless and 0 for mixed or undefined, so a file
    // not reported as lossless gets the smaller factor.
    checkPlausibleSize(width, height, bytes.size(), lossless ? 32768 : 4096, name, "WebP");
    // The demux library is opened on this path only, so still pictures decode without it.
    if (features.has_animation) return decodeFirstFrame(bytes, features, name);
    return decodeStill(lib, bytes, features, name);
}

}  // namespace detail
}  // namespace imaging
