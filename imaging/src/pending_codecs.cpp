// Formats whose decoders are being brought in; each refuses cleanly until then.
#include "codec_internal.h"

namespace imaging::detail {

// The bytes stay unnamed because they are never looked at: even a valid file ends in fail. No
// return follows, so fail has to leave by throwing.
Image decodeJpeg(std::span<const std::uint8_t>, const std::string& name) {
    fail(name, "JPEG reading is not available yet");
}
Image decodeWebP(std::span<const std::uint8_t>, const std::string& name) {
    fail(name, "WebP reading is not available yet");
}
Image decodeTiff(std::span<const std::uint8_t>, const std::string& name) {
    fail(name, "TIFF reading is not available yet");
}
Image decodeTga(std::span<const std::uint8_t>, const std::string& name) {
    fail(name, "TGA reading is not available yet");
}
// No signature check comes first, so damaged and valid input get the same message.
Image decodePsd(std::span<const std::uint8_t>, const std::string& name) {
    fail(name, "PSD reading is not available yet");
}

}  // namespace imaging::detail
