/*
 * Collects a network as text statements and float weights, and saves them as a .param and .bin
 * pair. addLine and addWeights only append in memory, so the order of the calls is the order in
 * the files. write() puts both files under temporary names, loads them back and compares the
 * weights bit for bit, and only then renames them. Weights stay at full precision in memory:
 * binBytes rounds the half blocks as it writes them, and storedWeights repeats that rounding to
 * know what a load should give.
 */
#include "qiro/model_writer.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "fileio/atomic_writer.h"
#include "fileio/file_error.h"
#include "qiro/error.h"
#include "qiro/model_file.h"
#include "qiro/model_loader.h"

namespace qiro {

// binBytes copies floats straight from memory, which gives the file's byte order only on a
// little-endian machine. putU32 and putU64 shift bytes out and would work on either.
static_assert(std::endian::native == std::endian::little, "model files are little-endian");

namespace {

// The file layer's error in the words the engine has always used, naming the final file.
[[noreturn]] void throwQiroError(const fileio::FileError& e) {
    switch (e.step()) {
        case fileio::FileStep::Create:
            throw QiroError(e.path() + ": cannot create file: " + e.reason());
        case fileio::FileStep::Write:
            throw QiroError(e.path() + ": write failed: " + e.reason());
        case fileio::FileStep::Rename:
            throw QiroError(e.path() + ": cannot rename into place: " + e.reason());
        default:
            throw QiroError(e.what());
    }
}

// Writes `bytes` under a temporary name beside `path`, flushed and closed but not yet renamed, so
// both files are complete before either appears; the writer removes the file unless committed.
std::unique_ptr<fileio::AtomicWriter> writeUncommitted(const std::string& path, const std::string& bytes) {
    try {
        auto file = std::make_unique<fileio::AtomicWriter>(path);
        file->write(bytes.data(), bytes.size());
        file->finish();
        return file;
    } catch (const fileio::FileError& e) {
        throwQiroError(e);
    }
}

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// The statement comes without its newline; paramText adds one after each.
void ModelWriter::addLine(std::string statement) { m_lines.push_back(std::move(statement)); }

// A run stored like the last block extends it: 10 floats, 5 floats and 4 halves give two blocks,
// of 15 and 4. The block counts therefore add up to m_weights.size(), which binBytes and
// storedWeights rely on to walk the weights.
void ModelWriter::addWeights(std::span<const float> values, WeightStorage storage) {
    // An empty run must not open a block of zero values.
    if (values.empty()) return;
    m_weights.insert(m_weights.end(), values.begin(), values.end());
    if (!m_blocks.empty() && m_blocks.back().storage == storage)
        m_blocks.back().count += values.size();
    else
        m_blocks.push_back({values.size(), storage});
}

std::string ModelWriter::paramText() const {
    std::string text =
        std::string(model_file::kParamMagic) + " " + std::to_string(model_file::kParamVersion) + "\n";
    for (const std::string& line : m_lines) text += line + "\n";
    return text;
}

// Half blocks go to 16 bits and back, so they carry the same rounding as the file; float blocks
// are returned untouched.
std::vector<float> ModelWriter::storedWeights() const {
    std::vector<float> stored = m_weights;
    std::size_t at = 0;
    for (const Block& block : m_blocks) {
        if (block.storage == WeightStorage::Half)
            for (std::size_t i = at; i < at + block.count; ++i)
                stored[i] = halfToFloat(floatToHalf(stored[i]));
        at += block.count;
    }
    return stored;
}

// The header is the magic, a version, a zero word and the 64-bit count of all values. The version
// tells which of the two layouts follows.
std::string ModelWriter::binBytes() const {
    using namespace model_file;
    const bool anyHalf = std::any_of(m_blocks.begin(), m_blocks.end(),
                                     [](const Block& b) { return b.storage == WeightStorage::Half; });
    std::string bytes(kBinMagic);
    putU32(bytes, anyHalf ? kBinVersionBlocks : kBinVersionFloat);
    putU32(bytes, 0);
    putU64(bytes, m_weights.size());
    // With no half block the values follow the header as one plain run, without block headers.
    if (!anyHalf) {
        bytes.append(reinterpret_cast<const char*>(m_weights.data()), m_weights.size() * sizeof(float));
        return bytes;
    }
    std::size_t at = 0;
    for (const Block& block : m_blocks) {
        const bool half = block.storage == WeightStorage::Half;
        // A block counts its values in 32 bits: longer runs become several blocks.
        for (std::size_t done = 0; done < block.count;) {
            // 3,000,000,000 values become one block of 2,147,483,647 and one of 852,516,353.
            const std::size_t n = std::min<std::size_t>(block.count - done, 0x7fffffff);
            putU32(bytes, std::uint32_t(half ? BlockType::Half : BlockType::Float32));
            putU32(bytes, static_cast<std::uint32_t>(n));
            const float* values = m_weights.data() + at + done;
            if (half) {
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint16_t h = floatToHalf(values[i]);
                    bytes.push_back(static_cast<char>(h & 0xff));
                    bytes.push_back(static_cast<char>(h >> 8));
                }
                // Halves take two bytes each, so an odd count is padded to a multiple of four: 3
                // values take 6 bytes plus 2 zeros. The block's count stays 3.
                if (n % 2) bytes.append(2, '\0');
            } else {
                bytes.append(reinterpret_cast<const char*>(values), n * sizeof(float));
            }
            done += n;
        }
        at += block.count;
    }
    return bytes;
}

void ModelWriter::write(const std::string& folder, const std::string& name) const {
    // An empty folder leaves the name relative; joining it anyway would give "/name", at the root.
    const std::string base = folder.empty() ? name : folder + "/" + name;
    const std::string paramPath = base + ".param";
    const std::string binPath = base + ".bin";

    const auto binFile = writeUncommitted(binPath, binBytes());
    const auto paramFile = writeUncommitted(paramPath, paramText());

    // What the engine will read, read by the engine's own loader: a pair it would refuse, or whose
    // weights differ from the ones meant, never appears under the final names.
    const Model loaded = loadModelFiles(paramFile->temporaryPath(), binFile->temporaryPath(), paramPath, binPath);
    const std::vector<float> meant = storedWeights();
    // Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, which == on floats would
    // not. Both ends are given, so a difference in length shows as one range stopping early.
    const auto differ = std::mismatch(
        meant.begin(), meant.end(), loaded.weights.begin(), loaded.weights.end(),
        [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); });
    if (differ.first != meant.end() || differ.second != loaded.weights.end())
        throw QiroError(binPath + ": weight " + std::to_string(differ.first - meant.begin()) +
                        " reads back different from what was written");

    try {
        // The weights are renamed first: the new .param appears only once its .bin is in place.
        binFile->commit();
        paramFile->commit();
    } catch (const fileio::FileError& e) {
        throwQiroError(e);
    }
}

}  // namespace qiro
