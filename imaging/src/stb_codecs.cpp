// TGA through stb_image. The implementation is compiled here, restricted to this format and to
// memory input.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 20)
#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "codec_internal.h"
#include "fileio/byte_order.h"
#include "imaging/image.h"

namespace imaging {
namespace {

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// stb_image reads past the end of its input as zeros without complaint, which would turn a
// cut-off file into a picture with a black tail. Feeding it through callbacks lets us see any
// attempt to read or skip beyond the last byte.
struct StbSource {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    bool ranPastEnd = false;

    static int read(void* user, char* out, int size) {
        auto* s = static_cast<StbSource*>(user);
        const std::size_t left = s->bytes.size() - s->offset;
        if (size > 0 && left == 0) s->ranPastEnd = true;
        const std::size_t n = std::min(left, std::size_t(std::max(size, 0)));
        std::memcpy(out, s->bytes.data() + s->offset, n);
        s->offset += n;
        return int(n);
    }
    static void skip(void* user, int n) {
        auto* s = static_cast<StbSource*>(user);
        if (n < 0) {  // stb_image only skips backwards within what it already read
            s->offset -= std::min(s->offset, std::size_t(-static_cast<long long>(n)));
            return;
        }
        if (std::size_t(n) > s->bytes.size() - s->offset) {
            s->ranPastEnd = true;
            s->offset = s->bytes.size();
            return;
        }
        s->offset += std::size_t(n);
    }
    static int eof(void* user) {
        auto* s = static_cast<StbSource*>(user);
        return s->offset >= s->bytes.size();
    }
};

const stbi_io_callbacks kCallbacks = {StbSource::read, StbSource::skip, StbSource::eof};

// Whether the file is big enough to hold w x h pixels at all. stb_image allocates the whole
// picture before it reads the pixel data, so this keeps a small hostile file from making it
// reserve a huge one. Raw TGA needs every byte; run-length TGA packs at most 128 pixels in a
// packet of at least 2 bytes.
bool plausibleSize(std::span<const std::uint8_t> b, int w, int h) {
    const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
    if (b.size() < 18) return false;
    const int type = b[2], bitsPerPixel = b[16];
    if (type == 1 || type == 2 || type == 3) {
        const std::uint64_t colourMapBytes =
            b[1] ? std::uint64_t(fileio::readLittleEndian16(b, 5)) * std::uint64_t((b[7] + 7) / 8) : 0;
        const std::uint64_t need =
            18 + std::uint64_t(b[0]) + colourMapBytes + pixels * std::uint64_t((bitsPerPixel + 7) / 8);
        return need <= b.size();
    }
    return pixels <= std::uint64_t(b.size()) * 128;
}

Image decodeWithStb(std::span<const std::uint8_t> bytes, const std::string& name, const char* format,
                    const DecodeLimits& limits) {
    auto damaged = [&](const char* reason) {
        detail::fail(name, std::string("damaged ") + format + " data (" + reason + ")");
    };
    int w = 0, h = 0, comp = 0;
    // Size first, so our own limit applies before stb_image allocates anything.
    StbSource probe{bytes};
    if (!stbi_info_from_callbacks(&kCallbacks, &probe, &w, &h, &comp)) damaged(stbi_failure_reason());
    detail::checkDimensions(std::uint64_t(w), std::uint64_t(h), name, limits.maxPixels);
    if (!plausibleSize(bytes, w, h)) damaged("file is truncated");

    StbSource source{bytes};
    std::unique_ptr<stbi_uc, StbFree> pixels(
        stbi_load_from_callbacks(&kCallbacks, &source, &w, &h, &comp, 4));
    if (!pixels) damaged(source.ranPastEnd ? "file is truncated" : stbi_failure_reason());
    if (source.ranPastEnd) damaged("file is truncated");
    detail::checkDimensions(std::uint64_t(w), std::uint64_t(h), name);
    Image image(w, h);
    std::memcpy(image.pixels.data(), pixels.get(), image.pixels.size());
    return image;
}

}  // namespace

namespace detail {

Image decodeTga(std::span<const std::uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    return decodeWithStb(bytes, name, "TGA", limits);
}

}  // namespace detail
}  // namespace imaging
