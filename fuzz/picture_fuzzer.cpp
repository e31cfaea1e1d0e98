// One picture decoder, chosen at build time (FUZZ_DECODER), fed the fuzzer's bytes as a whole
// file. A decoder may refuse anything, but only with ImageError, and what it returns must be as
// large as it says.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec_internal.h"
#include "imaging/image.h"

#ifndef FUZZ_DECODER
#error "FUZZ_DECODER names the decoder under test, e.g. decodePng"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzzer looks for memory errors, not for how long a legitimately huge picture takes.
    imaging::DecodeLimits limits;
    limits.maxPixels = 1u << 22;
    try {
        const imaging::Image image =
            imaging::detail::FUZZ_DECODER(std::span<const std::uint8_t>(data, size), "input", limits);
        if (image.width <= 0 || image.height <= 0 ||
            image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
            __builtin_trap();
    } catch (const imaging::ImageError&) {
    }
    return 0;
}
