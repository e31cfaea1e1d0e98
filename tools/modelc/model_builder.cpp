/*
 * Assembles a model's text lines and weights together, one call per layer, and refuses layers that
 * do not fit. The checks rest on a table of tensor names and channel counts: a layer's inputs must
 * already be in it and its output must not. Lines and weights are appended as the calls come, so
 * call order is the order in the model. The input goes first, and write refuses a model whose
 * output was never declared.
 */
#include "model_builder.h"

#include <charconv>

#include "modelc_error.h"
#include "qiro/error.h"

namespace modelc {

namespace {

// Reads the number after "factor=", so "factor=2" gives 2. Without the key, or with no number
// behind it, the result is 0, which layer() rejects for d2s.
int parseFactor(const std::string& keys) {
    auto pos = keys.find("factor=");
    if (pos == std::string::npos) return 0;
    int f = 0;
    const char* begin = keys.data() + pos + 7;
    std::from_chars(begin, keys.data() + keys.size(), f);
    return f;
}

}  // namespace

std::string formatFloat(float v) {
    // Shortest text that reads back to the same float (std::to_chars guarantees the round trip).
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the end of the text comes from res.ptr.
    return std::string(buf, res.ptr);
}

ModelBuilder::ModelBuilder(int scale, int range, int halo) : m_scale(scale), m_range(range), m_halo(halo) {
    std::string line = "model scale=" + std::to_string(scale) + " range=" + std::to_string(range);
    // A halo of 0 is left out of the line, which leaves it to the engine to derive.
    if (halo > 0) line += " halo=" + std::to_string(halo);
    m_file.addLine(line);
}

void ModelBuilder::define(const std::string& name, int channels) {
    // Spaces separate the fields of a line and commas the inputs of a layer, so a name holding
    // either would be read as several.
    if (name.empty() || name.find_first_of(" ,=\t\n#") != std::string::npos)
        throw ModelcError("tensor name '" + name + "' is not a single token");
    if (this->channels(name) != 0) throw ModelcError("tensor '" + name + "' is defined twice");
    m_tensors.emplace_back(name, channels);
}

void ModelBuilder::require(const std::string& name) const {
    if (channels(name) == 0) throw ModelcError("tensor '" + name + "' is used before it is defined");
}

// Doubles as the existence test for define and require, with 0 standing for an unknown name.
int ModelBuilder::channels(const std::string& name) const {
    for (const auto& [n, c] : m_tensors)
        if (n == name) return c;
    return 0;
}

void ModelBuilder::input(const std::string& name) {
    if (!m_tensors.empty()) throw ModelcError("the input must be declared first");
    define(name, 3);
    m_file.addLine("input " + name + " channels=3");
}

std::string paddingKey(Padding pad) {
    switch (pad) {
        case Padding::Zero:
            return "pad=zero";
        case Padding::Edge:
            return "pad=edge";
        case Padding::None:
            return "pad=none";
    }
    return "pad=zero";
}

void ModelBuilder::conv(const std::string& out, const std::string& in, int k, int cin, int cout, Padding pad,
                        const std::vector<float>& oihw, const std::vector<float>& bias) {
    require(in);
    if (channels(in) != cin)
        throw ModelcError("conv '" + out + "' expects " + std::to_string(cin) + " input channels, '" + in +
                          "' has " + std::to_string(channels(in)));
    if (k != 1 && k != 3 && k != 5) throw ModelcError("conv '" + out + "' has unsupported kernel size");
    // A 3x3 conv from 8 to 4 channels needs 4 * 8 * 9 = 288 weights and 4 biases.
    size_t need = static_cast<size_t>(cout) * cin * k * k;
    if (oihw.size() != need || bias.size() != static_cast<size_t>(cout))
        throw ModelcError("conv '" + out + "' has " + std::to_string(oihw.size()) + " weights and " +
                          std::to_string(bias.size()) + " biases, needs " + std::to_string(need) + " and " +
                          std::to_string(cout));
    // Comes after the checks, so a refused conv leaves no entry in the table, and after
    // require(in), so a conv cannot name its own output as input.
    define(out, cout);
    std::string line = "conv " + out + " " + in + " k=" + std::to_string(k) + " cin=" + std::to_string(cin) +
                       " cout=" + std::to_string(cout) + " " + paddingKey(pad);
    m_file.addLine(line);
    m_file.addWeights(oihw);
    m_file.addWeights(bias);
    ++m_convs;
}

void ModelBuilder::weighted(const std::string& op, const std::string& out, const std::string& in,
                            const std::string& keys, int channelsOut, const std::vector<WeightBlock>& blocks) {
    require(in);
    define(out, channelsOut);
    m_file.addLine(op + " " + out + " " + in + (keys.empty() ? "" : " " + keys));
    for (const WeightBlock& b : blocks)
        m_file.addWeights(b.values, b.half ? qiro::WeightStorage::Half : qiro::WeightStorage::Float32);
    // Dense and prelu layers own weights too but do not count as convs.
    if (op == "conv" || op == "deconv") ++m_convs;
}

void ModelBuilder::layer(const std::string& op, const std::string& out, const std::vector<std::string>& ins,
                         const std::string& keys) {
    if (ins.empty()) throw ModelcError(op + " '" + out + "' has no input");
    for (const auto& in : ins) require(in);
    // Ops without a branch below, such as bilinear2x, keep the channel count of their first input.
    int c = channels(ins[0]);
    if (op == "concat") {
        c = 0;
        for (const auto& in : ins) c += channels(in);
    } else if (op == "crelu") {
        c *= 2;
    } else if (op == "d2s") {
        int f = parseFactor(keys);
        // Testing f < 2 first also keeps a factor of 0 out of the modulo. With factor 2, 12
        // channels become 12 / 4 = 3, while 6 are refused.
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
    // Several inputs form one comma-joined field, as in "concat out a,b".
    for (size_t i = 0; i < ins.size(); ++i) line += (i ? "," : "") + ins[i];
    if (!keys.empty()) line += " " + keys;
    m_file.addLine(line);
}

void ModelBuilder::output(const std::string& name) {
    require(name);
    if (channels(name) != 3)
        throw ModelcError("the output '" + name + "' has " + std::to_string(channels(name)) +
                          " channels, not 3");
    if (m_haveOutput) throw ModelcError("the output is declared twice");
    m_haveOutput = true;
    m_file.addLine("output " + name);
}

void ModelBuilder::write(const std::string& dir, const std::string& name) const {
    if (!m_haveOutput) throw ModelcError(name + ": the model has no output");
    try {
        m_file.write(dir, name);
    } catch (const qiro::QiroError& e) {
        // Callers then see writer and loader failures as the same error type as the builder's own.
        throw ModelcError(e.what());
    }
}

}  // namespace modelc
