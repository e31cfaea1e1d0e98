#include "qiro/model_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "qiro/error.h"
#include "qiro/model_file.h"
#include "qiro/model_loader.h"

namespace qiro {

static_assert(std::endian::native == std::endian::little, "model files are little-endian");

namespace {

// Writes all bytes to fd; false on any short write.
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A file created under a unique temporary name beside its final path; renamed into place by
// commit(), removed by the destructor otherwise, so a failed run never leaves a partial file.
class TempFile {
  public:
    explicit TempFile(const std::string& finalPath) : m_final(finalPath) {
        // The rename would replace a device or a FIFO at that name with a plain file.
        struct stat existing {};
        if (::stat(finalPath.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
            throw QiroError(finalPath + ": not a regular file");
        std::string pattern = finalPath + ".tmp-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        m_fd = ::mkstemp(buf.data());
        if (m_fd < 0) throw QiroError(finalPath + ": cannot create file: " + std::strerror(errno));
        m_temp = buf.data();
    }
    ~TempFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_committed) ::unlink(m_temp.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& tempPath() const { return m_temp; }

    void put(const void* data, size_t size) {
        if (!writeAll(m_fd, data, size)) throw QiroError(m_final + ": write failed: " + std::strerror(errno));
    }
    // Flushes and closes; the rename is separate so both files are complete before either appears.
    void finish() {
        if (::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_fd = -1;
            throw QiroError(m_final + ": write failed: " + std::strerror(errno));
        }
        m_fd = -1;
        // mkstemp creates 0600; model files are read by whoever runs the engine.
        ::chmod(m_temp.c_str(), 0644);
    }
    void commit() {
        if (::rename(m_temp.c_str(), m_final.c_str()) != 0)
            throw QiroError(m_final + ": cannot rename into place: " + std::strerror(errno));
        m_committed = true;
    }

  private:
    std::string m_final;
    std::string m_temp;
    int m_fd = -1;
    bool m_committed = false;
};

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

void ModelWriter::addLine(std::string statement) { m_lines.push_back(std::move(statement)); }

void ModelWriter::addWeights(std::span<const float> values, WeightStorage storage) {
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

std::string ModelWriter::binBytes() const {
    using namespace model_file;
    const bool anyHalf = std::any_of(m_blocks.begin(), m_blocks.end(),
                                     [](const Block& b) { return b.storage == WeightStorage::Half; });
    std::string bytes(kBinMagic);
    putU32(bytes, anyHalf ? kBinVersionBlocks : kBinVersionFloat);
    putU32(bytes, 0);
    putU64(bytes, m_weights.size());
    if (!anyHalf) {
        bytes.append(reinterpret_cast<const char*>(m_weights.data()), m_weights.size() * sizeof(float));
        return bytes;
    }
    std::size_t at = 0;
    for (const Block& block : m_blocks) {
        const bool half = block.storage == WeightStorage::Half;
        // A block counts its values in 32 bits: longer runs become several blocks.
        for (std::size_t done = 0; done < block.count;) {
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
    const std::string base = folder.empty() ? name : folder + "/" + name;
    const std::string paramPath = base + ".param";
    const std::string binPath = base + ".bin";

    const std::string bin = binBytes();
    TempFile binFile(binPath);
    binFile.put(bin.data(), bin.size());
    binFile.finish();

    const std::string text = paramText();
    TempFile paramFile(paramPath);
    paramFile.put(text.data(), text.size());
    paramFile.finish();

    // What the engine will read, read by the engine's own loader: a pair it would refuse, or whose
    // weights differ from the ones meant, never appears under the final names.
    const Model loaded = loadModelFiles(paramFile.tempPath(), binFile.tempPath(), paramPath, binPath);
    const std::vector<float> meant = storedWeights();
    const auto differ = std::mismatch(
        meant.begin(), meant.end(), loaded.weights.begin(), loaded.weights.end(),
        [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); });
    if (differ.first != meant.end() || differ.second != loaded.weights.end())
        throw QiroError(binPath + ": weight " + std::to_string(differ.first - meant.begin()) +
                        " reads back different from what was written");

    binFile.commit();
    paramFile.commit();
}

}  // namespace qiro
