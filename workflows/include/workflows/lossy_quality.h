// How the window writes the formats that can lose detail, as the Settings page has it: every JPEG
// at one quality, and WebP either lossless or lossy at that same quality (one number for the user
// to learn, on the scale both libraries share).
#pragma once

namespace workflows {

inline constexpr int kJpegQuality = 90;

struct LossyQuality {
    int jpegQuality = kJpegQuality;  // 1..100: JPEG, and WebP when not lossless
    bool webpLossless = true;
};

}  // namespace workflows
