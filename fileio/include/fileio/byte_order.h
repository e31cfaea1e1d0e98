// Unsigned integers as file formats store them: least significant byte first (little-endian:
// archives, model files, BMP, WebP chunks, Exif "II") or most significant first (big-endian: PNG
// chunks, JPEG segments, PSD, ICC profiles, Exif "MM"). The one reader and writer of the tree; no
// format keeps its own shifts.
//
// Each reader comes in two forms:
// - over a span and an offset: the bytes [at, at + width) must lie inside the span; otherwise it
//   throws std::out_of_range (a parser that checks lengths first never sees it, one that forgot to
//   gets an error instead of a read past its buffer);
// - over a pointer: the caller guarantees `width` readable bytes, as its format's checks have made
//   sure.
// The writers take a span and an offset and check the same way; the appenders grow a vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace fileio {

namespace byte_order_detail {

template <typename T>
constexpr T readLittle(const std::uint8_t* bytes) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = T(value | T(T(bytes[i]) << (8 * i)));
    return value;
}

template <typename T>
constexpr T readBig(const std::uint8_t* bytes) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = T(T(value << 8) | bytes[i]);
    return value;
}

template <typename T>
constexpr void writeLittle(std::uint8_t* bytes, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = std::uint8_t(value >> (8 * i));
}

template <typename T>
constexpr void writeBig(std::uint8_t* bytes, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = std::uint8_t(value >> (8 * (sizeof(T) - 1 - i)));
}

// The start of the `width` bytes at `at`, which must lie inside a buffer of `size` bytes.
inline std::size_t checkedOffset(std::size_t size, std::size_t at, std::size_t width) {
    if (at > size || size - at < width)
        throw std::out_of_range("byte order: " + std::to_string(width) + " bytes at offset " +
                                std::to_string(at) + " of " + std::to_string(size));
    return at;
}

}  // namespace byte_order_detail

// Little-endian readers: the caller guarantees 2, 4 or 8 readable bytes at `bytes`.
constexpr std::uint16_t readLittleEndian16(const std::uint8_t* bytes) {
    return byte_order_detail::readLittle<std::uint16_t>(bytes);
}
constexpr std::uint32_t readLittleEndian32(const std::uint8_t* bytes) {
    return byte_order_detail::readLittle<std::uint32_t>(bytes);
}
constexpr std::uint64_t readLittleEndian64(const std::uint8_t* bytes) {
    return byte_order_detail::readLittle<std::uint64_t>(bytes);
}

// Big-endian readers: the caller guarantees 2 or 4 readable bytes at `bytes`.
constexpr std::uint16_t readBigEndian16(const std::uint8_t* bytes) {
    return byte_order_detail::readBig<std::uint16_t>(bytes);
}
constexpr std::uint32_t readBigEndian32(const std::uint8_t* bytes) {
    return byte_order_detail::readBig<std::uint32_t>(bytes);
}

// The readers over a span: the value at offset `at`. Throw std::out_of_range when it does not fit.
inline std::uint16_t readLittleEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return readLittleEndian16(bytes.data() + byte_order_detail::checkedOffset(bytes.size(), at, 2));
}
inline std::uint32_t readLittleEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return readLittleEndian32(bytes.data() + byte_order_detail::checkedOffset(bytes.size(), at, 4));
}
inline std::uint64_t readLittleEndian64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return readLittleEndian64(bytes.data() + byte_order_detail::checkedOffset(bytes.size(), at, 8));
}
inline std::uint16_t readBigEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return readBigEndian16(bytes.data() + byte_order_detail::checkedOffset(bytes.size(), at, 2));
}
inline std::uint32_t readBigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return readBigEndian32(bytes.data() + byte_order_detail::checkedOffset(bytes.size(), at, 4));
}

// The writers: `value` stored at offset `at`. Throw std::out_of_range when it does not fit.
inline void writeLittleEndian16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    byte_order_detail::writeLittle(bytes.data() + byte_order_detail::checkedOffset(bytes.size(), at, 2),
                                   value);
}
inline void writeLittleEndian32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    byte_order_detail::writeLittle(bytes.data() + byte_order_detail::checkedOffset(bytes.size(), at, 4),
                                   value);
}
inline void writeBigEndian16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    byte_order_detail::writeBig(bytes.data() + byte_order_detail::checkedOffset(bytes.size(), at, 2), value);
}
inline void writeBigEndian32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    byte_order_detail::writeBig(bytes.data() + byte_order_detail::checkedOffset(bytes.size(), at, 4), value);
}

// The appenders: `value` added at the end of `out`, for a file built up in memory.
inline void appendLittleEndian16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.resize(out.size() + 2);
    byte_order_detail::writeLittle(out.data() + out.size() - 2, value);
}
inline void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    byte_order_detail::writeLittle(out.data() + out.size() - 4, value);
}
inline void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    byte_order_detail::writeBig(out.data() + out.size() - 4, value);
}

}  // namespace fileio
