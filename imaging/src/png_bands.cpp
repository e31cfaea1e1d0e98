/*
 * Turns an RGBA image into a complete PNG in memory, compressing row ranges in parallel. The
 * encoder splits the rows, and each range is filtered, checksummed and deflated into its own
 * result slot, so the workers share just the read-only image. After all threads are joined, the
 * slots are read in row order: errors are raised, checksums combined and deflated bytes joined.
 * The joined stream is then wrapped in PNG chunks.
 */
#include "png_bands.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include "codec_internal.h"
#include "fileio/byte_order.h"

namespace imaging::detail {

namespace {

constexpr int kRowsPerStep = 16;
constexpr std::size_t kOutputStep = 1 << 16;
// Largest IDAT chunk written; the format allows 2^31 - 1 bytes.
constexpr std::size_t kMaxChunk = std::size_t(1) << 30;

struct Band {
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;  // Adler-32 of nothing
    // Filtered bytes before compression; combining the checksums needs this length.
    std::size_t rawBytes = 0;
    std::string error;
};

// Rows [firstRow, endRow), each as its filter byte (1, Sub) and its bytes minus the bytes of the
// pixel before, deflated as raw blocks.
void deflateBand(const Image& image, int channels, int level, int firstRow, int endRow, bool last,
                 Band& band) {
    // An exception leaving a thread's function would end the process, so failures travel back as
    // text in the band.
    try {
        z_stream z{};
        // Negative window bits give raw deflate with a 32 KiB window, without the zlib header and
        // trailer that may appear just once in the joined stream.
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            band.error = "out of memory";
            return;
        }
        const std::size_t rowBytes = 1 + std::size_t(image.width) * std::size_t(channels);
        std::vector<std::uint8_t> filtered;
        std::vector<std::uint8_t> out(kOutputStep);
        for (int y = firstRow; y < endRow; y += kRowsPerStep) {
            const int rows = std::min(kRowsPerStep, endRow - y);
            filtered.resize(rowBytes * std::size_t(rows));
            for (int r = 0; r < rows; ++r) {
                const std::uint8_t* src = image.row(y + r);
                std::uint8_t* dst = filtered.data() + rowBytes * std::size_t(r);
                *dst++ = 1;
                for (int x = 0; x < image.width; ++x)
                    for (int c = 0; c < channels; ++c) {
                        // Source pixels are four bytes apart even when three channels are written.
                        // The difference wraps modulo 256: 10 after 250 is stored as 16.
                        const std::uint8_t left = x > 0 ? src[std::size_t(x - 1) * 4 + std::size_t(c)] : 0;
                        *dst++ = std::uint8_t(src[std::size_t(x) * 4 + std::size_t(c)] - left);
                    }
            }
            band.adler = adler32(band.adler, filtered.data(), uInt(filtered.size()));
            band.rawBytes += filtered.size();
            z.next_in = filtered.data();
            z.avail_in = uInt(filtered.size());
            // With 40 rows the steps are 16, 16 and 8, and just the third flushes or finishes.
            const int flush = y + rows < endRow ? Z_NO_FLUSH : (last ? Z_FINISH : Z_FULL_FLUSH);
            // A full output buffer may mean more is pending, so deflate is called again with the
            // same flush value until space is left over.
            do {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                deflate(&z, flush);
                band.deflated.insert(band.deflated.end(), out.data(),
                                     out.data() + (out.size() - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    } catch (const std::exception&) {
        band.error = "out of memory";
    }
}

using fileio::appendBigEndian32;

void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    appendBigEndian32(out, std::uint32_t(size));
    // The CRC covers the type and data but not the length field, hence the mark after the length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    appendBigEndian32(out, std::uint32_t(crc32(0, out.data() + start, uInt(4 + size))));
}

}  // namespace

std::vector<std::uint8_t> encodePngInBands(const Image& image, const PngOptions& options, int bands) {
    const std::string name = "PNG encoder";
    const int channels = options.colorType == 2 ? 3 : 4;
    // No more bands than rows, so with a non-empty image each band gets a row; a last band without
    // rows would never reach Z_FINISH.
    bands = std::clamp(bands, 1, std::max(image.height, 1));
    // Sized before any thread starts and not resized later, because workers hold references to its
    // elements.
    std::vector<Band> done(static_cast<std::size_t>(bands));
    std::vector<std::thread> workers;
    // Ten rows in three bands start at 0, 3 and 6 and end at 10; the 64-bit product avoids
    // overflow.
    auto rowOf = [&](int band) { return int(std::int64_t(image.height) * band / bands); };
    try {
        for (int b = 0; b + 1 < bands; ++b)
            workers.emplace_back(deflateBand, std::cref(image), channels, options.zlibLevel, rowOf(b),
                                 rowOf(b + 1), false, std::ref(done[std::size_t(b)]));
    } catch (const std::exception&) {
        // No thread to spare: the bands not started run here.
    }
    // Normally this is just the last band, run on the calling thread.
    for (int b = int(workers.size()); b < bands; ++b)
        deflateBand(image, channels, options.zlibLevel, rowOf(b), rowOf(b + 1), b + 1 == bands,
                    done[std::size_t(b)]);
    // Must precede the error check below: throwing with unjoined threads would terminate the
    // program.
    for (std::thread& t : workers) t.join();

    std::size_t deflated = 0;
    uLong adler = 1;
    for (const Band& band : done) {
        if (!band.error.empty()) fail(name, band.error);
        deflated += band.deflated.size();
        adler = adler32_combine64(adler, band.adler, z_off64_t(band.rawBytes));
    }
    // The zlib stream: header (deflate, 32 KiB window, no dictionary), the bands, the checksum.
    std::vector<std::uint8_t> stream;
    stream.reserve(deflated + 6);
    stream.push_back(0x78);
    stream.push_back(0x01);
    for (Band& band : done) {
        stream.insert(stream.end(), band.deflated.begin(), band.deflated.end());
        // Swapping with an empty vector releases the memory at once, which clear() need not do.
        std::vector<std::uint8_t>().swap(band.deflated);
    }
    appendBigEndian32(stream, std::uint32_t(adler));

    std::vector<std::uint8_t> png;
    // The 64 covers signature (8), IHDR (25), IEND (12) and one IDAT's framing (12), 57 in all.
    png.reserve(stream.size() + stream.size() / kMaxChunk * 12 + 64);
    const std::span<const std::uint8_t> signature = signatureOf(Format::Png);
    png.insert(png.end(), signature.begin(), signature.end());
    std::vector<std::uint8_t> header;
    appendBigEndian32(header, std::uint32_t(image.width));
    appendBigEndian32(header, std::uint32_t(image.height));
    header.insert(header.end(), {8, std::uint8_t(options.colorType), 0, 0,
                                 0});  // depth, type, deflate, filters, no interlace
    putChunk(png, "IHDR", header.data(), header.size());
    for (std::size_t at = 0; at < stream.size(); at += kMaxChunk)
        putChunk(png, "IDAT", stream.data() + at, std::min(kMaxChunk, stream.size() - at));
    putChunk(png, "IEND", nullptr, 0);
    return png;
}

}  // namespace imaging::detail
