/*
 * Builds small networks as text lines plus one flat list of weights. Each call that adds a layer
 * appends its line and, if the layer owns weights, draws them from the model's generator, so line
 * order and weight order stay in step. The returned tensor name is passed to later calls as an
 * input, and the output must be set before the model is written or loaded. The free functions load
 * such a model from memory, make seeded inputs, compare tensors and write fixture files.
 */
#include "test_models.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "qiro/model_loader.h"

namespace qiro::testing {

// Extra keys go on the end of the model line as given: scale 4 with "halo=8" yields "model scale=4
// range=1 halo=8".
TestModel::TestModel(int scale, int range, std::string extraModelKeys, std::uint32_t seed) : m_rng(seed) {
    m_modelLine = "model scale=" + std::to_string(scale) + " range=" + std::to_string(range);
    if (!extraModelKeys.empty()) m_modelLine += " " + extraModelKeys;
}

// The counter only rises, so names are unique within a model and can't clash with the input's "x".
std::string TestModel::fresh() { return "t" + std::to_string(m_next++); }

std::string TestModel::conv(const std::string& in, int k, int cin, int cout, const std::string& pad,
                            bool relu) {
    const std::string out = fresh();
    m_lines.push_back("conv " + out + " " + in + " k=" + std::to_string(k) + " cin=" + std::to_string(cin) +
                      " cout=" + std::to_string(cout) + " pad=" + pad + (relu ? " act=relu" : ""));
    // Dividing by the root of the fan-in keeps sums at a similar size whatever the layer's width:
    // 3 inputs with k=3 give 27 terms and a bound of about 0.19.
    const float bound = 1.0f / std::sqrt(float(cin * k * k));
    std::uniform_real_distribution<float> weight(-bound, bound);
    std::uniform_real_distribution<float> bias(-0.1f, 0.1f);
    // All weights come before the biases; 3 inputs, 16 outputs and k=3 append 432 weights, then 16
    // biases.
    for (int i = 0; i < cout * cin * k * k; ++i) m_weights.push_back(weight(m_rng));
    for (int i = 0; i < cout; ++i) m_weights.push_back(bias(m_rng));
    return out;
}

// No biases are added separately, so `count` must cover everything the layer reads.
std::string TestModel::weighted(const std::string& name, const std::string& in, const std::string& keys,
                                int count, int fanIn) {
    const std::string out = fresh();
    m_lines.push_back(name + " " + out + " " + in + " " + keys);
    const float bound = 1.0f / std::sqrt(float(fanIn));
    std::uniform_real_distribution<float> weight(-bound, bound);
    for (int i = 0; i < count; ++i) m_weights.push_back(weight(m_rng));
    return out;
}

std::string TestModel::op(const std::string& name, const std::vector<std::string>& inputs,
                          const std::string& keys) {
    const std::string out = fresh();
    std::string list;
    // Inputs keep the caller's order, joined by commas: a concat of t0 and t2 gets "t0,t2".
    for (const std::string& in : inputs) list += (list.empty() ? "" : ",") + in;
    m_lines.push_back(name + " " + out + " " + list + (keys.empty() ? "" : " " + keys));
    return out;
}

qiro::ModelWriter TestModel::writer() const {
    qiro::ModelWriter writer;
    writer.addLine("# made by the engine's tests");
    writer.addLine(m_modelLine);
    writer.addLine("input " + m_input + " channels=3");
    for (const std::string& line : m_lines) writer.addLine(line);
    writer.addLine("output " + m_output);
    writer.addWeights(m_weights);
    return writer;
}

std::string TestModel::paramText() const { return writer().paramText(); }

std::vector<std::uint8_t> TestModel::binBytes() const {
    const std::string bytes = writer().binBytes();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void TestModel::write(const std::string& folder, const std::string& name) const {
    writer().write(folder, name);
}

TestModel deepTestModel(std::uint32_t seed) {
    TestModel m(2, 1, "", seed);
    const std::string x = m.input();
    const std::string a = m.conv(x, 3, 3, 16, "zero", true);
    const std::string b = m.conv(a, 5, 16, 16, "edge", true);
    const std::string c = m.conv(b, 3, 16, 16);
    const std::string cat = m.op("concat", {a, c});
    const std::string d = m.conv(cat, 1, 32, 16);
    const std::string e = m.op("mul", {d}, "value=0.5");
    const std::string f = m.op("add", {e, a});
    const std::string g = m.op("crelu", {f});
    // CReLU doubled the 16 channels to 32; the 12 outputs become 3 at twice the size, matching the
    // upsampled branch it is added to.
    const std::string h = m.conv(g, 3, 32, 12, "edge");
    const std::string up = m.op("d2s", {h}, "factor=2");
    const std::string base = m.op("bilinear2x", {x});
    const std::string near = m.op("upsample", {f}, "factor=2");
    const std::string k = m.conv(near, 3, 16, 3);
    const std::string sum = m.op("add", {up, k});
    const std::string sum2 = m.op("add", {sum, base});
    const std::string out = m.op("clamp", {sum2}, "min=-0.5 max=1.5");
    m.setOutput(out);
    return m;
}

Model loadTestModel(const TestModel& t) {
    Model m = parseParam(t.paramText(), "case.param");
    m.weights = t.weights();
    return m;
}

Tensor randomInput(int height, int width, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.5f);
    Tensor t(3, height, width);
    for (float& v : t.data) v = value(rng);
    return t;
}

// Both tensors must have the same shape, as only the length of `want` bounds the loop.
WorstSample worstSample(const Tensor& got, const Tensor& want) {
    WorstSample worst;
    for (std::size_t i = 0; i < want.data.size(); ++i) {
        // Near zero this is the absolute error, for large values the relative one: 10.5 against 10
        // gives 0.5 / 11, about 0.045.
        const float err = std::fabs(got.data[i] - want.data[i]) / (1.0f + std::fabs(want.data[i]));
        if (!(err <= worst.error)) worst = {err, i};
    }
    return worst;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open also leaves the stream in a failed state, so it is reported here too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const std::string& text) {
    writeBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace qiro::testing
