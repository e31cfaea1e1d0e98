#include "codec_internal.h"
#include "imaging/image.h"

namespace imaging {

Image resample(const Image&, int, int, Filter) { detail::fail("resample", "not available yet"); }

}  // namespace imaging
