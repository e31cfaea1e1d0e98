/*
 * Stores float results unrounded, as interleaved RGB, and saves them to a file that readRaw can
 * load again. storeRaw fills a RawPicture part by part from planar tensors. The file has an 8-byte
 * mark, four 32-bit fields (width, height, 3 channels, 0) and then the floats, all in the
 * machine's own byte order.
 */
#include "qiro/raw_output.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "qiro/error.h"
#include "qiro/picture_io.h"

namespace qiro {

void storeRaw(const Tensor& result, int sx, int sy, int w, int h, RawPicture& target, int tx, int ty) {
    for (int row = 0; row < h; ++row) {
        // The target's hwc must already be sized for width * height * 3 floats.
        float* dst = target.hwc.data() + (std::size_t(ty + row) * target.width + tx) * 3;
        for (int c = 0; c < 3; ++c) {
            const float* src = result.plane(c) + std::size_t(sy + row) * result.width + sx;
            for (int col = 0; col < w; ++col) dst[std::size_t(col) * 3 + c] = src[col];
        }
    }
}

void writeRaw(const RawPicture& raw, const std::string& path) {
    // 24 is the 8-byte mark plus four 4-byte fields.
    std::vector<unsigned char> bytes(24 + raw.hwc.size() * 4);
    std::memcpy(bytes.data(), "QIRORAW\0", 8);
    const std::uint32_t header[4] = {std::uint32_t(raw.width), std::uint32_t(raw.height), 3, 0};
    std::memcpy(bytes.data() + 8, header, sizeof header);
    std::memcpy(bytes.data() + 24, raw.hwc.data(), raw.hwc.size() * 4);
    writeFileAtomically(path, bytes.data(), bytes.size());
}

RawPicture readRaw(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw QiroError(path + ": missing");
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24];
    if (size < 24 || !in.read(reinterpret_cast<char*>(head), 24)) throw QiroError(path + ": truncated");
    if (std::memcmp(head, "QIRORAW\0", 8) != 0) throw QiroError(path + ": not a raw output file");
    std::uint32_t fields[4];
    std::memcpy(fields, head + 8, sizeof fields);
    if (fields[2] != 3 || fields[3] != 0 || fields[0] > (1u << 20) || fields[1] > (1u << 20))
        throw QiroError(path + ": damaged header");
    // Both sides are at most 2^20, so count * 4 stays far below the 64-bit limit.
    const std::uint64_t count = std::uint64_t(fields[0]) * fields[1] * 3;
    // Comparing sizes before the resize keeps a damaged header from asking for a huge allocation.
    if (size != 24 + count * 4) throw QiroError(path + ": size does not match its header");
    RawPicture raw;
    raw.width = int(fields[0]);
    raw.height = int(fields[1]);
    raw.hwc.resize(count);
    // An empty picture has nothing to read.
    if (count && !in.read(reinterpret_cast<char*>(raw.hwc.data()), std::streamsize(count * 4)))
        throw QiroError(path + ": read error");
    return raw;
}

}  // namespace qiro
