// libFuzzer entry point for every decoder: the first byte picks the name handed to the decoder
// (so the extension tie-breaker, which only matters for TGA, is fuzzed too), the rest is the file.
// Build with clang and -DNORVALE_FUZZ=ON; run e.g.
//   build-fuzz/imaging/imaging_decode_fuzzer -max_len=4096 tests/fixtures/imaging/good
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec_internal.h"
#include "imaging/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small pictures only: the fuzzer looks for memory errors, not for how long a huge one takes.
    static const bool limited = (imaging::detail::setPixelLimitForTesting(1 << 22), true);
    (void)limited;
    if (size < 1) return 0;
    static const char* const names[] = {"input.png", "input.tga", "input.bin", "input.TGA"};
    try {
        const imaging::Image image =
            imaging::decodeImage(std::span<const std::uint8_t>(data + 1, size - 1), names[data[0] % 4]);
        if (image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4) __builtin_trap();
    } catch (const imaging::ImageError&) {
    }
    return 0;
}
