#include "qiro/op_registry.h"

#include <array>
#include <charconv>
#include <cmath>

#include "qiro/error.h"
#include "qiro/reference_ops.h"

namespace qiro {

LayerReader::LayerReader(std::string fileName, int line, std::map<std::string, std::string> keys,
                         std::vector<const TensorInfo*> inputs)
    : m_fileName(std::move(fileName)), m_line(line), m_keys(std::move(keys)), m_inputs(std::move(inputs)) {}

void LayerReader::fail(const std::string& reason) const {
    throw QiroError(m_fileName + ": line " + std::to_string(m_line) + ": " + reason);
}

const std::string& LayerReader::raw(const std::string& key) {
    auto it = m_keys.find(key);
    if (it == m_keys.end()) fail("missing key " + key);
    m_used.insert(key);
    return it->second;
}

int LayerReader::intKey(const std::string& key, int minValue, int maxValue) {
    const std::string& text = raw(key);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        fail("key " + key + " is not a whole number: " + text);
    if (value < minValue || value > maxValue)
        fail("key " + key + "=" + text + " is outside " + std::to_string(minValue) + ".." +
             std::to_string(maxValue));
    return value;
}

float LayerReader::floatKey(const std::string& key) {
    const std::string& text = raw(key);
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        fail("key " + key + " is not a finite number: " + text);
    return value;
}

std::string LayerReader::textKey(const std::string& key, std::initializer_list<std::string_view> allowed) {
    const std::string& text = raw(key);
    for (std::string_view a : allowed)
        if (text == a) return text;
    fail("key " + key + " has an unknown value: " + text);
}

std::map<std::string, std::string> LayerReader::takeAllKeys() {
    for (const auto& [key, value] : m_keys) m_used.insert(key);
    return m_keys;
}

void LayerReader::rejectUnusedKeys() const {
    for (const auto& [key, value] : m_keys)
        if (!m_used.count(key)) fail("unknown key " + key);
}

namespace {

const TensorInfo& only(LayerReader& r) { return *r.inputs().front(); }

void sameAsInput(LayerReader& r, Layer&, TensorInfo& out) {
    out.channels = only(r).channels;
    out.scale = only(r).scale;
}

void configureConv(LayerReader& r, Layer& layer, TensorInfo& out) {
    layer.kernel = r.intKey("k", 1, 5);
    if (layer.kernel % 2 == 0) r.fail("key k must be 1, 3 or 5");
    layer.cin = r.intKey("cin", 1, kMaxChannels);
    layer.cout = r.intKey("cout", 1, kMaxChannels);
    layer.pad = r.textKey("pad", {"zero", "edge"}) == "edge" ? Padding::Edge : Padding::Zero;
    if (r.hasKey("act")) layer.fusedRelu = r.textKey("act", {"relu", "none"}) == "relu";
    if (layer.cin != only(r).channels)
        r.fail("cin=" + std::to_string(layer.cin) + " but the input has " + std::to_string(only(r).channels) +
               " channels");
    out.channels = layer.cout;
    out.scale = only(r).scale;
}

void configureCrelu(LayerReader& r, Layer&, TensorInfo& out) {
    if (only(r).channels * 2 > kMaxChannels) r.fail("too many channels");
    out.channels = only(r).channels * 2;
    out.scale = only(r).scale;
}

void configureAdd(LayerReader& r, Layer&, TensorInfo& out) {
    const TensorInfo& a = *r.inputs()[0];
    const TensorInfo& b = *r.inputs()[1];
    if (a.channels != b.channels || a.scale != b.scale)
        r.fail("add needs two tensors of the same shape (" + a.name + ", " + b.name + ")");
    out.channels = a.channels;
    out.scale = a.scale;
}

void configureConcat(LayerReader& r, Layer&, TensorInfo& out) {
    int channels = 0;
    for (const TensorInfo* t : r.inputs()) {
        if (t->scale != r.inputs()[0]->scale) r.fail("concat of tensors of different sizes");
        channels += t->channels;
        if (channels > kMaxChannels) r.fail("too many channels");
    }
    out.channels = channels;
    out.scale = r.inputs()[0]->scale;
}

void configureMul(LayerReader& r, Layer& layer, TensorInfo& out) {
    layer.value = r.floatKey("value");
    sameAsInput(r, layer, out);
}

void configureClamp(LayerReader& r, Layer& layer, TensorInfo& out) {
    layer.minValue = r.floatKey("min");
    layer.maxValue = r.floatKey("max");
    if (layer.minValue > layer.maxValue) r.fail("min is above max");
    sameAsInput(r, layer, out);
}

void growScale(LayerReader& r, TensorInfo& out, int factor) {
    if (only(r).scale * factor > kMaxTensorScale) r.fail("the tensor grows too large");
    out.scale = only(r).scale * factor;
}

void configureUpsample(LayerReader& r, Layer& layer, TensorInfo& out) {
    layer.factor = r.intKey("factor", 2, kMaxFactor);
    out.channels = only(r).channels;
    growScale(r, out, layer.factor);
}

void configureD2s(LayerReader& r, Layer& layer, TensorInfo& out) {
    layer.factor = r.intKey("factor", 2, kMaxFactor);
    const int f2 = layer.factor * layer.factor;
    if (only(r).channels % f2 != 0)
        r.fail("d2s factor=" + std::to_string(layer.factor) + " needs a multiple of " + std::to_string(f2) +
               " channels, the input has " + std::to_string(only(r).channels));
    out.channels = only(r).channels / f2;
    growScale(r, out, layer.factor);
}

void configureBilinear(LayerReader& r, Layer&, TensorInfo& out) {
    out.channels = only(r).channels;
    growScale(r, out, 2);
}

void configureInpaint(LayerReader& r, Layer& layer, TensorInfo& out) {
    layer.params = r.takeAllKeys();
    sameAsInput(r, layer, out);
}

using Inputs = std::span<const Tensor* const>;

void refConv(const Model& m, const Layer& l, Inputs in, Tensor& out) {
    out = reference::conv(*in[0], m.convWeights(l), m.convBias(l), l.kernel, l.cout, l.pad, l.fusedRelu);
}
void refRelu(const Model&, const Layer&, Inputs in, Tensor& out) { out = reference::relu(*in[0]); }
void refCrelu(const Model&, const Layer&, Inputs in, Tensor& out) { out = reference::crelu(*in[0]); }
void refAdd(const Model&, const Layer&, Inputs in, Tensor& out) { out = reference::add(*in[0], *in[1]); }
void refConcat(const Model&, const Layer&, Inputs in, Tensor& out) { out = reference::concat(in); }
void refMul(const Model&, const Layer& l, Inputs in, Tensor& out) { out = reference::mul(*in[0], l.value); }
void refClamp(const Model&, const Layer& l, Inputs in, Tensor& out) {
    out = reference::clamp(*in[0], l.minValue, l.maxValue);
}
void refUpsample(const Model&, const Layer& l, Inputs in, Tensor& out) {
    out = reference::upsample(*in[0], l.factor);
}
void refD2s(const Model&, const Layer& l, Inputs in, Tensor& out) {
    out = reference::depthToSpace(*in[0], l.factor);
}
void refBilinear(const Model&, const Layer&, Inputs in, Tensor& out) { out = reference::bilinear2x(*in[0]); }

constexpr int kAnyCount = 1 << 20;

const std::array<OpSpec, 11> kOps = {{
    {"conv", OpKind::Conv, 1, 1, configureConv, refConv},
    {"relu", OpKind::Relu, 1, 1, sameAsInput, refRelu},
    {"crelu", OpKind::Crelu, 1, 1, configureCrelu, refCrelu},
    {"add", OpKind::Add, 2, 2, configureAdd, refAdd},
    {"concat", OpKind::Concat, 1, kAnyCount, configureConcat, refConcat},
    {"mul", OpKind::Mul, 1, 1, configureMul, refMul},
    {"clamp", OpKind::Clamp, 1, 1, configureClamp, refClamp},
    {"upsample", OpKind::Upsample, 1, 1, configureUpsample, refUpsample},
    {"d2s", OpKind::D2s, 1, 1, configureD2s, refD2s},
    {"bilinear2x", OpKind::Bilinear2x, 1, 1, configureBilinear, refBilinear},
    {"inpaint", OpKind::Inpaint, 1, 1, configureInpaint, nullptr},
}};

}  // namespace

const OpSpec* findOp(std::string_view name) {
    for (const OpSpec& op : kOps)
        if (op.name == name) return &op;
    return nullptr;
}

const OpSpec& opSpec(OpKind kind) {
    for (const OpSpec& op : kOps)
        if (op.kind == kind) return op;
    throw std::logic_error("op kind missing from the registry");
}

}  // namespace qiro
