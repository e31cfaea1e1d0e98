/*
 * Builds small networks for tests as text lines plus one flat list of random weights, then loads,
 * runs and compares them. A builder call appends one layer line, and its numbers if it has
 * weights, then returns the output's name for later calls to read. Nothing in the text marks where
 * a layer's numbers start, so lines and weights have to grow in the same order. A model function
 * ends with setOutput, after which the result can be written to files or go through loadTestModel
 * to an executor. The helpers at the end measure how far two results lie apart and write fixture
 * files.
 */
#include "test_models.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "qiro/model_loader.h"
#include "qiro/receptive_field.h"
#include "qiro/tiler.h"

namespace qiro::testing {

// All weights come from this one generator in call order, so adding or moving a weighted layer
// changes the numbers of the layers after it. The extra keys go on the model line as given:
// "halo=16" with scale 4 makes "model scale=4 range=1 halo=16".
TestModel::TestModel(int scale, int range, std::string extraModelKeys, std::uint32_t seed) : m_rng(seed) {
    m_modelLine = "model scale=" + std::to_string(scale) + " range=" + std::to_string(range);
    if (!extraModelKeys.empty()) m_modelLine += " " + extraModelKeys;
}

// Names run t0, t1, t2 and so on, so they cannot collide with each other or with the input, named
// "x".
std::string TestModel::fresh() { return "t" + std::to_string(m_next++); }

std::string TestModel::conv(const std::string& in, int k, int cin, int cout, const std::string& pad,
                            bool relu) {
    const std::string out = fresh();
    m_lines.push_back("conv " + out + " " + in + " k=" + std::to_string(k) + " cin=" + std::to_string(cin) +
                      " cout=" + std::to_string(cout) + " pad=" + pad + (relu ? " act=relu" : ""));
    // The range shrinks with the number of terms summed into one output, so values do not grow
    // from layer to layer. A 3x3 conv of 3 channels sums 27 terms, which gives a bound of about
    // 0.19.
    const float bound = 1.0f / std::sqrt(float(cin * k * k));
    std::uniform_real_distribution<float> weight(-bound, bound);
    std::uniform_real_distribution<float> bias(-0.1f, 0.1f);
    // The weights come first, then one bias for each output channel: 3x3 from 3 to 8 channels
    // appends 216 + 8 numbers.
    for (int i = 0; i < cout * cin * k * k; ++i) m_weights.push_back(weight(m_rng));
    for (int i = 0; i < cout; ++i) m_weights.push_back(bias(m_rng));
    return out;
}

// Biases, where the layer has them, are part of count and drawn from the same range as the
// weights, unlike in conv. The count has to match what the keys describe, or the layers after this
// one would start at the wrong number.
std::string TestModel::weighted(const std::string& name, const std::string& in, const std::string& keys,
                                int count, int fanIn) {
    const std::string out = fresh();
    m_lines.push_back(name + " " + out + " " + in + " " + keys);
    const float bound = 1.0f / std::sqrt(float(fanIn));
    std::uniform_real_distribution<float> weight(-bound, bound);
    for (int i = 0; i < count; ++i) m_weights.push_back(weight(m_rng));
    return out;
}

std::string TestModel::convWith(const std::string& in, int k, int cin, int cout, const std::string& keys) {
    return weighted("conv", in,
                    "k=" + std::to_string(k) + " cin=" + std::to_string(cin) +
                        " cout=" + std::to_string(cout) + " " + keys,
                    cout * cin * k * k + cout, cin * k * k);
}

// The fan-in leaves out the kernel's area, because a transposed conv spreads its kernel over the
// output. With k=2 and stride=2 each output sample gets one term from each input channel, so 32
// channels make 32 terms, not 128.
std::string TestModel::deconv(const std::string& in, int k, int cin, int cout, const std::string& keys) {
    return weighted("deconv", in,
                    "k=" + std::to_string(k) + " cin=" + std::to_string(cin) +
                        " cout=" + std::to_string(cout) + " " + keys,
                    cout * cin * k * k + cout, cin);
}

std::string TestModel::op(const std::string& name, const std::vector<std::string>& inputs,
                          const std::string& keys) {
    const std::string out = fresh();
    std::string list;
    // The list being empty marks the first input, so two names give "t1,t2" with no leading comma.
    for (const std::string& in : inputs) list += (list.empty() ? "" : ",") + in;
    m_lines.push_back(name + " " + out + " " + list + (keys.empty() ? "" : " " + keys));
    return out;
}

// Builds a new writer at each call, so a test can read out the model, add layers and read it out
// again.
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

// The result of the first conv is read three more ways: by the concat, by the add and, through it,
// by the nearest enlargement. An executor therefore has to keep it well after the next conv has
// used it.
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
    // CReLU doubles the channels, 16 to 32, which is the cin of the next conv. Its 12 outputs
    // become 3 channels at twice the size in d2s.
    const std::string g = m.op("crelu", {f});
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

// Both ends have 3 channels, so passes can be chained, each doubling the size.
std::string anime4kPass(TestModel& m, const std::string& in, int layers) {
    std::string s = m.conv(in, 3, 3, 8, "edge");
    std::vector<std::string> crelus = {m.op("crelu", {s})};
    for (int i = 0; i < layers; ++i) {
        s = m.conv(crelus.back(), 3, 16, 8, "edge");
        crelus.push_back(m.op("crelu", {s}));
    }
    const std::string all = m.op("concat", crelus);
    // With 3 layers there are 4 CReLU results of 16 channels, the first conv's included, so the
    // 1x1 conv reads 64.
    const std::string detail = m.op("d2s", {m.conv(all, 1, 16 * int(crelus.size()), 12, "edge")}, "factor=2");
    return m.op("add", {m.op("bilinear2x", {in}), detail});
}

TestModel anime4kShapedModel(std::uint32_t seed) {
    TestModel m(4, 1, "", seed);
    m.setOutput(anime4kPass(m, anime4kPass(m, m.input(), 3), 3));
    return m;
}

// Calls nested as arguments run before the outer call takes its name and adds its line, so a
// layer's inputs are always written above it.
TestModel esrganShapedModel(std::uint32_t seed) {
    TestModel m(4, 1, "halo=16", seed);
    const std::string leaky = "pad=zero act=leaky slope=0.2";
    const std::string first = m.convWith(m.input(), 3, 3, 16, "pad=zero");
    std::string block = first;
    for (int dense = 0; dense < 2; ++dense) {
        const std::string a = m.convWith(block, 3, 16, 8, leaky);
        const std::string b = m.convWith(m.op("concat", {block, a}), 3, 24, 8, leaky);
        const std::string c = m.convWith(m.op("concat", {block, a, b}), 3, 32, 16, "pad=zero");
        // The coefficients follow the order of the inputs: 0.2 belongs to c and 1 to the block's
        // own input. Both have 16 channels, as the next round's cin expects.
        block = m.op("add", {c, block}, "coeffs=0.2,1");
    }
    const std::string rrdb = m.op("add", {block, first}, "coeffs=0.2,1");
    const std::string trunk = m.op("add", {first, m.convWith(rrdb, 3, 16, 16, "pad=zero")});
    const std::string up1 = m.convWith(m.op("upsample", {trunk}, "factor=2"), 3, 16, 16, leaky);
    const std::string up2 = m.convWith(m.op("upsample", {up1}, "factor=2"), 3, 16, 16, leaky);
    const std::string out = m.convWith(m.convWith(up2, 3, 16, 16, leaky), 3, 16, 3, "pad=zero");
    m.setOutput(m.op("crop", {out, m.input()}, "factor=4"));
    return m;
}

TestModel unetShapedModel(std::uint32_t seed) {
    TestModel m(2, 1, "halo=12", seed);
    const std::string leaky = "pad=none act=leaky slope=0.1";
    // The sizes have to work out for the crops to fit. A side of 148 is padded to 162, then
    // becomes 160 after a, 80 after down, 78 after mid and 156 after up. Cutting 2 from each side
    // of a gives the same 156 for the add.
    const std::string padded = m.op("reflect", {m.input()}, "pad=7 align=2");
    const std::string a = m.convWith(padded, 3, 3, 16, leaky);
    const std::string down = m.convWith(a, 2, 16, 32, "pad=none stride=2 act=leaky slope=0.1");
    const std::string mid = m.convWith(down, 3, 32, 32, leaky);
    const std::string up = m.deconv(mid, 2, 32, 16, "stride=2 act=leaky slope=0.1");
    const std::string sum = m.op("add", {m.op("crop", {a, up}, "x=2 y=2"), up});
    const std::string c = m.convWith(sum, 3, 16, 16, leaky);
    // From 154 samples this makes 153 * 2 + 4 - 2 * 3 = 304, and the last crop takes 4 from each
    // side to reach 296, twice 148.
    const std::string enlarged = m.deconv(c, 4, 16, 3, "stride=2 trim=3");
    m.setOutput(m.op("crop", {enlarged, m.input()}, "x=4 y=4 factor=2"));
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

WorstSample worstSample(const Tensor& got, const Tensor& want) {
    WorstSample worst;
    for (std::size_t i = 0; i < want.data.size(); ++i) {
        // Near zero this is the absolute error, and for large values the relative one: 3.4 against
        // 3 gives 0.4 / 4 = 0.1. The loop runs over want, so got needs at least as many samples.
        const float err = std::fabs(got.data[i] - want.data[i]) / (1.0f + std::fabs(want.data[i]));
        if (!(err <= worst.error)) worst = {err, i};
    }
    return worst;
}

imaging::Image runWithTile(Executor& executor, const Model& model, const imaging::Image& input, int tile,
                           std::vector<double>* progress) {
    TilingOptions o;
    o.tile = tile;
    // The halo comes from the model passed in, not from the executor, so a test can change
    // model.halo and run the same executor with another margin.
    o.halo = tileHalo(model);
    o.scale = model.scale;
    o.range = model.range;
    // Percentages are added to what the vector already holds. Without a vector the callback stays
    // unset.
    if (progress) o.progress = [progress](double p) { progress->push_back(p); };
    imaging::Image result(input.width * model.scale, input.height * model.scale);
    runTiled(executor, input, o, result, nullptr);
    return result;
}

int maxDifference(const imaging::Image& a, const imaging::Image& b) {
    // Equal sides are needed before the loop, which indexes both pictures by the sample count of
    // the first.
    if (a.width != b.width || a.height != b.height) throw std::runtime_error("pictures of different sizes");
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Binary mode keeps newline bytes as they are on Windows, for writeText as well, and an
    // existing file is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A file that could not be opened is caught here too, since the stream stays failed through
    // the write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const std::string& text) {
    writeBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace qiro::testing
