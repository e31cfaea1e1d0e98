/*
 * Collects a model in memory as text lines, tensor channel counts and one flat float array, then
 * writes it out as a .param and .bin pair. Calls run in the order input, layers, output, write; a
 * layer can only read tensors defined before it, so the lines end up in dependency order. m_blocks
 * splits the weight array into runs of float32 or half-float origin, and write uses those runs to
 * choose the archive layout. Errors are thrown as ModelcError.
 */
#include "model_builder.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fileio/atomic_writer.h"
#include "fileio/file_error.h"
#include "modelc_error.h"

namespace modelc {

namespace {

// The tree's atomic writer (fileio/atomic_writer.h) with modelc's error: a file under a temporary
// name beside its final path, renamed into place by commit() and removed otherwise, so a failed
// run never leaves a partial file. finish() flushes without renaming, so that both files of a
// model are complete before either appears.
class TempFile {
  public:
    // The try belongs to the constructor itself, because an exception from initialising m_file
    // could not be caught inside the body.
    explicit TempFile(const std::string& finalPath) try : m_file(finalPath) {
    } catch (const fileio::FileError& error) {
        throw ModelcError(error.what());
    }
    void put(const void* data, size_t size) { guarded([&] { m_file.write(data, size); }); }
    void finish() { guarded([&] { m_file.finish(); }); }
    void commit() { guarded([&] { m_file.commit(); }); }

  private:
    // Runs one writer call and rethrows its FileError as ModelcError, so callers of write() deal
    // with a single error type.
    template <typename Step>
    static void guarded(Step step) {
        try {
            step();
        } catch (const fileio::FileError& error) {
            throw ModelcError(error.what());
        }
    }

    fileio::AtomicWriter m_file;
};

// Emits the lowest byte first whatever the host order: 0x12345678 becomes 78 56 34 12.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Returns 0 when the key is absent or no number follows it, since from_chars leaves f untouched on
// failure. layer() rejects anything below 2, so both cases end in an error there.
int parseFactor(const std::string& keys) {
    auto pos = keys.find("factor=");
    if (pos == std::string::npos) return 0;
    int f = 0;
    const char* begin = keys.data() + pos + 7;
    std::from_chars(begin, keys.data() + keys.size(), f);
    return f;
}

}  // namespace

std::uint16_t floatToHalf(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    // Moves the exponent from the float bias of 127 to the half bias of 15. For 1.0 the stored 127
    // becomes 15, giving the half 0x3c00.
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffff;
    // Infinity keeps a zero mantissa; a NaN gets bit 0x200 set so that it cannot turn into
    // infinity when its payload is dropped.
    if (((bits >> 23) & 0xff) == 0xff) return sign | 0x7c00 | (mantissa ? 0x200 : 0);
    // Values from 65536 (2^16, exponent 31 here) upwards have no finite half and become signed
    // infinity.
    if (exponent >= 31) return sign | 0x7c00;
    if (exponent <= 0) {
        // Below 2^-25 the value is less than half of the smallest subnormal, 2^-24, so it rounds
        // to zero with its sign kept.
        if (exponent < -10) return sign;
        // Subnormal halves have no implicit leading one, so it is made explicit before shifting.
        // For 2^-24 the exponent is -9 and the shift 23, and 0x800000 >> 23 gives 1.
        mantissa |= 0x800000;
        const int shift = 14 - exponent;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t midpoint = 1u << (shift - 1);
        // Rounds to nearest, ties to even. A carry out of the ten mantissa bits gives 0x400, which
        // is exactly the smallest normal half.
        if (rest > midpoint || (rest == midpoint && (half & 1))) ++half;
        return sign | static_cast<uint16_t>(half);
    }
    uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1fff;
    // For example, 65520 lies midway between 0x7bff and the next step; 0x7bff is odd, so it rounds
    // up to 0x7c00, infinity.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent: right
    return sign | static_cast<uint16_t>(half);
}

float halfToFloat(std::uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ff;
    float magnitude;
    // Exponent 0 covers zero and the subnormals, which count in steps of 2^-24. Normal values add
    // the implicit bit 0x400: 0x3c00 has exponent 15, so 1024 * 2^-10 = 1.
    if (exponent == 0)
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        magnitude = mantissa ? NAN : INFINITY;
    else
        magnitude = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    uint32_t bits;
    std::memcpy(&bits, &magnitude, 4);
    // The sign is set on the bits rather than by negating, which also carries it over to zero and
    // NaN.
    bits |= sign;
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

std::string formatFloat(float v) {
    // Shortest text that reads back to the same float (std::to_chars guarantees the round trip).
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminator, so the string is bounded by res.ptr.
    return std::string(buf, res.ptr);
}

ModelBuilder::ModelBuilder(int scale, int range, int halo) : m_scale(scale), m_range(range), m_halo(halo) {
    std::string line = "model scale=" + std::to_string(scale) + " range=" + std::to_string(range);
    if (halo > 0) line += " halo=" + std::to_string(halo);
    m_lines.push_back(line);
}

// Registers a tensor name once. The rejected characters are those that separate fields, inputs,
// keys and lines in the param text, so a name holding one would break the line apart.
void ModelBuilder::define(const std::string& name, int channels) {
    if (name.empty() || name.find_first_of(" ,=\t\n#") != std::string::npos)
        throw ModelcError("tensor name '" + name + "' is not a single token");
    // A channel count of 0 stands for an unknown name; this-> is needed because the parameter
    // hides the method.
    if (this->channels(name) != 0) throw ModelcError("tensor '" + name + "' is defined twice");
    m_tensors.emplace_back(name, channels);
}

void ModelBuilder::require(const std::string& name) const {
    if (channels(name) == 0) throw ModelcError("tensor '" + name + "' is used before it is defined");
}

int ModelBuilder::channels(const std::string& name) const {
    for (const auto& [n, c] : m_tensors)
        if (n == name) return c;
    return 0;
}

void ModelBuilder::input(const std::string& name) {
    if (!m_tensors.empty()) throw ModelcError("the input must be declared first");
    define(name, 3);
    m_lines.push_back("input " + name + " channels=3");
}

// All checks come before the first change to the builder, so a rejected conv leaves no line,
// tensor or weights behind. The input is looked up before the output is defined, which keeps a
// layer from reading its own result.
void ModelBuilder::conv(const std::string& out, const std::string& in, int k, int cin, int cout, Padding pad,
                        const std::vector<float>& oihw, const std::vector<float>& bias, bool fuseRelu) {
    require(in);
    if (channels(in) != cin)
        throw ModelcError("conv '" + out + "' expects " + std::to_string(cin) + " input channels, '" + in +
                          "' has " + std::to_string(channels(in)));
    if (k != 1 && k != 3 && k != 5) throw ModelcError("conv '" + out + "' has unsupported kernel size");
    // The cast comes first so that the whole product is computed in size_t. A 3x3 conv from 3 to
    // 16 channels needs 16 * 3 * 3 * 3 = 432 weights and 16 biases.
    size_t need = static_cast<size_t>(cout) * cin * k * k;
    if (oihw.size() != need || bias.size() != static_cast<size_t>(cout))
        throw ModelcError("conv '" + out + "' has " + std::to_string(oihw.size()) + " weights and " +
                          std::to_string(bias.size()) + " biases, needs " + std::to_string(need) + " and " +
                          std::to_string(cout));
    define(out, cout);
    std::string line = "conv " + out + " " + in + " k=" + std::to_string(k) + " cin=" + std::to_string(cin) +
                       " cout=" + std::to_string(cout) + " pad=" + (pad == Padding::Zero ? "zero" : "edge");
    if (fuseRelu) line += " act=relu";
    m_lines.push_back(line);
    // Kernel first, then bias, appended in the same order as the lines, because the weight array
    // carries no names or offsets.
    m_weights.insert(m_weights.end(), oihw.begin(), oihw.end());
    m_weights.insert(m_weights.end(), bias.begin(), bias.end());
    m_blocks.emplace_back(oihw.size() + bias.size(), false);
    ++m_convs;
}

// Block sizes are taken as given and not compared with the keys or channel counts, so the caller
// must supply the values the op expects.
void ModelBuilder::weighted(const std::string& op, const std::string& out, const std::string& in,
                            const std::string& keys, int channelsOut, const std::vector<WeightBlock>& blocks) {
    require(in);
    define(out, channelsOut);
    m_lines.push_back(op + " " + out + " " + in + (keys.empty() ? "" : " " + keys));
    for (const WeightBlock& b : blocks) {
        if (b.values.empty()) continue;
        m_weights.insert(m_weights.end(), b.values.begin(), b.values.end());
        // Neighbouring blocks of one kind are joined into a single run: 100 half, 50 half and 10
        // float32 values give the runs 150 and 10.
        if (!m_blocks.empty() && m_blocks.back().second == b.half)
            m_blocks.back().first += b.values.size();
        else
            m_blocks.emplace_back(b.values.size(), b.half);
    }
    if (op == "conv" || op == "deconv") ++m_convs;
}

void ModelBuilder::layer(const std::string& op, const std::string& out, const std::vector<std::string>& ins,
                         const std::string& keys) {
    if (ins.empty()) throw ModelcError(op + " '" + out + "' has no input");
    for (const auto& in : ins) require(in);
    // By default the output has as many channels as the first input; the branches below handle the
    // ops that change this or restrict their inputs.
    int c = channels(ins[0]);
    if (op == "concat") {
        c = 0;
        for (const auto& in : ins) c += channels(in);
    } else if (op == "crelu") {
        c *= 2;
    } else if (op == "d2s") {
        int f = parseFactor(keys);
        // Testing f < 2 first also keeps the modulo from dividing by zero. With factor 2, 12
        // channels become 3, while 10 are refused.
        if (f < 2 || c % (f * f) != 0)
            throw ModelcError("d2s '" + out + "': " + std::to_string(c) +
                              " channels do not split by factor " + std::to_string(f));
        c /= f * f;
    } else if (op == "add") {
        for (const auto& in : ins)
            if (channels(in) != c) throw ModelcError("add '" + out + "' joins tensors of different channels");
    }
    define(out, c);
    std::string line = op + " " + out + " ";
    for (size_t i = 0; i < ins.size(); ++i) line += (i ? "," : "") + ins[i];
    if (!keys.empty()) line += " " + keys;
    m_lines.push_back(line);
}

void ModelBuilder::output(const std::string& name) {
    require(name);
    if (channels(name) != 3)
        throw ModelcError("the output '" + name + "' has " + std::to_string(channels(name)) +
                          " channels, not 3");
    if (m_haveOutput) throw ModelcError("the output is declared twice");
    m_haveOutput = true;
    m_lines.push_back("output " + name);
}

std::string ModelBuilder::paramText() const {
    std::string text = "qiro-param 1\n";
    for (const auto& line : m_lines) text += line + "\n";
    return text;
}

void ModelBuilder::write(const std::string& dir, const std::string& name) const {
    // Checked before any file is created, so an unfinished model leaves nothing on disk.
    if (!m_haveOutput) throw ModelcError(name + ": the model has no output");
    std::string base = dir.empty() ? name : dir + "/" + name;

    // Version 1 when every weight is float32 (the layout older engines read); version 2 keeps the
    // weights that came as half floats in half-float blocks, which halves the archive.
    bool anyHalf = false;
    for (const auto& [count, half] : m_blocks) anyHalf = anyHalf || half;
    // The explicit length keeps the trailing zero byte, at which a plain C string would end. With
    // two 32-bit fields and the 64-bit weight count the header is 24 bytes long.
    std::string header("QIROBIN\0", 8);
    putU32(header, anyHalf ? 2 : 1);
    putU32(header, 0);
    putU64(header, m_weights.size());
    // The file is little-endian; on a big-endian host each float would need swapping.
    static_assert(sizeof(float) == 4);
    // The low byte of 1 comes first only on a little-endian host. The header is built byte by
    // byte, but float weights are copied straight from memory and depend on this.
    uint32_t probe = 1;
    if (*reinterpret_cast<unsigned char*>(&probe) != 1)
        throw ModelcError("big-endian hosts are not supported");

    TempFile bin(base + ".bin");
    bin.put(header.data(), header.size());
    if (!anyHalf) {
        bin.put(m_weights.data(), m_weights.size() * sizeof(float));
    } else {
        std::size_t at = 0;
        for (const auto& [count, half] : m_blocks) {
            // The count field has 32 bits, so a longer run is split into several blocks, each with
            // its own kind and count.
            for (std::size_t done = 0; done < count;) {
                const std::size_t n = std::min<std::size_t>(count - done, 0x7fffffff);
                std::string block;
                putU32(block, half ? 1 : 0);
                putU32(block, static_cast<uint32_t>(n));
                if (half) {
                    for (std::size_t i = 0; i < n; ++i) {
                        // Weights are held as float32 in memory; finite values that came from half
                        // floats convert back to the same bits.
                        const uint16_t h = floatToHalf(m_weights[at + done + i]);
                        block.push_back(static_cast<char>(h & 0xff));
                        block.push_back(static_cast<char>(h >> 8));
                    }
                    while (block.size() % 4) block.push_back('\0');
                } else {
                    block.append(reinterpret_cast<const char*>(m_weights.data() + at + done), n * sizeof(float));
                }
                // Half data is padded to a multiple of four bytes, so three values take 8 bytes
                // instead of 6. The count still says 3.
                bin.put(block.data(), block.size());
                done += n;
            }
            at += count;
        }
    }
    bin.finish();

    std::string text = paramText();
    TempFile param(base + ".param");
    param.put(text.data(), text.size());
    param.finish();

    // Both files are fully flushed by now, so only the renames remain. The weights go first: if
    // that rename throws, the new .param is not put in place either.
    bin.commit();
    param.commit();
}

}  // namespace modelc
