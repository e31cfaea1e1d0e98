/*
 * Refuses every JPEG write by calling fail with the target path.
 */
#include "codec_internal.h"
#include "imaging/image.h"

namespace imaging {

void writeJpeg(const Image&, const std::string& path, int) {
    detail::fail(path, "JPEG writing is not available yet");
}

}  // namespace imaging
