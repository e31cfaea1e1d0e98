/*
 * Ties each network op to one table entry: how its keys are read, how it runs by reference, what
 * shape it gives and which backends accept it. At load, a LayerReader carries one layer's keys and
 * input descriptions to the op's configure function, which fills the layer's parameter struct and
 * the output's channels and scale. At run time the shape and reference functions read that same
 * struct together with real sizes. A scale of 0 marks a tensor whose size is known only then, so
 * size rules that cannot be settled at load are checked again by those functions.
 */
#include "qiro/op_registry.h"

#include <algorithm>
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

// Each typed reader below fetches its text here, and this is where a key is marked as used, which
// rejectUnusedKeys relies on. A missing key throws, so optional keys have to be tested with hasKey
// first.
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
    // The number must take up the whole text: "12x", " 12", "+12" and an empty value all fail. A
    // number too large for an int sets ec as well, so it gets this message and not the range one.
    if (ec != std::errc() || end != text.data() + text.size())
        fail("key " + key + " is not a whole number: " + text);
    // Both bounds are allowed values.
    if (value < minValue || value > maxValue)
        fail("key " + key + "=" + text + " is outside " + std::to_string(minValue) + ".." +
             std::to_string(maxValue));
    return value;
}

float LayerReader::floatKey(const std::string& key) {
    const std::string& text = raw(key);
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan", so finiteness needs its own test.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        fail("key " + key + " is not a finite number: " + text);
    return value;
}

std::vector<float> LayerReader::floatListKey(const std::string& key) {
    const std::string& text = raw(key);
    std::vector<float> values;
    std::size_t pos = 0;
    // The <= lets an empty piece at the very end be parsed, and so refused: "1,2," fails on its
    // last piece and an empty text on its first. With "1,2" the second piece ends at 3, pos
    // becomes 4 and the loop stops.
    while (pos <= text.size()) {
        const std::size_t comma = std::min(text.find(',', pos), text.size());
        float value = 0;
        auto [end, ec] = std::from_chars(text.data() + pos, text.data() + comma, value);
        // The size test caps a list at 4096 values; one more fails with the same message.
        if (ec != std::errc() || end != text.data() + comma || !std::isfinite(value) || values.size() >= 4096)
            fail("key " + key + " is not a list of finite numbers: " + text);
        values.push_back(value);
        pos = comma + 1;
    }
    return values;
}

std::string LayerReader::textKey(const std::string& key, std::initializer_list<std::string_view> allowed) {
    const std::string& text = raw(key);
    for (std::string_view a : allowed)
        if (text == a) return text;
    fail("key " + key + " has an unknown value: " + text);
}

// For ops that pass their keys on unread: marking them all as used keeps rejectUnusedKeys from
// refusing them, so checking them is left to whoever reads the copy.
std::map<std::string, std::string> LayerReader::takeAllKeys() {
    for (const auto& [key, value] : m_keys) m_used.insert(key);
    return m_keys;
}

// Has to run after the op's configure function, since a key counts as known only once something
// has read it. This turns a misspelt optional key into an error, where it would otherwise silently
// leave the default in place. The map is sorted, so the alphabetically first unknown key is the
// one named.
void LayerReader::rejectUnusedKeys() const {
    for (const auto& [key, value] : m_keys)
        if (!m_used.count(key)) fail("unknown key " + key);
}

namespace {

// For ops with a single input; the input list must not be empty.
const TensorInfo& only(LayerReader& r) { return *r.inputs().front(); }

// The op table's entry for an op that reads its keys into P: the layer gets a fresh P, which
// `Configure` fills; so every layer the loader makes holds the struct its op's entry names.
template <class P, void (*Configure)(LayerReader&, P&, TensorInfo&)>
void configureAs(LayerReader& r, Layer& layer, TensorInfo& out) {
    Configure(r, layer.params.emplace<P>(), out);
}

void keepShape(LayerReader& r, TensorInfo& out) {
    out.channels = only(r).channels;
    out.scale = only(r).scale;
}

void sameAsInput(LayerReader& r, NoParams&, TensorInfo& out) { keepShape(r, out); }

// Scale of a tensor that keeps its input's grid: 0 (decided at run time) stays 0.
int keepScale(const TensorInfo& in) { return in.scale; }

// Without "act", or with act=none, the activation keeps the struct's default. "slope" is read for
// leaky alone, so giving it with another activation leaves it unused, and rejectUnusedKeys reports
// it.
void readActivation(LayerReader& r, ConvParams& conv) {
    if (!r.hasKey("act")) return;
    const std::string act = r.textKey("act", {"none", "relu", "leaky", "sigmoid"});
    if (act == "relu") conv.activation = Activation::Relu;
    if (act == "sigmoid") conv.activation = Activation::Sigmoid;
    if (act == "leaky") {
        conv.activation = Activation::Leaky;
        conv.slope = r.floatKey("slope");
    }
}

void checkCin(LayerReader& r, const ConvParams& conv) {
    if (conv.cin != only(r).channels)
        r.fail("cin=" + std::to_string(conv.cin) + " but the input has " + std::to_string(only(r).channels) +
               " channels");
}

void configureConv(LayerReader& r, ConvParams& conv, TensorInfo& out) {
    conv.kernel = r.intKey("k", 1, 7);
    conv.cin = r.intKey("cin", 1, kMaxChannels);
    conv.cout = r.intKey("cout", 1, kMaxChannels);
    const std::string pad = r.textKey("pad", {"zero", "edge", "none"});
    conv.pad = pad == "edge" ? Padding::Edge : pad == "none" ? Padding::None : Padding::Zero;
    // An even kernel has no middle sample, so equal padding on both sides could not keep the
    // picture's size.
    if (conv.pad != Padding::None && conv.kernel % 2 == 0) r.fail("a padded conv needs an odd k");
    if (r.hasKey("stride")) conv.stride = r.intKey("stride", 1, 4);
    readActivation(r, conv);
    checkCin(r, conv);
    // One weight per output, input and kernel position, then one bias per output: k=3, cin=16,
    // cout=32 gives 32*16*9 + 32 = 4640. The cast comes first so that the whole product is
    // computed in size_t.
    conv.weightCount = std::size_t(conv.cout) * conv.cin * conv.kernel * conv.kernel + conv.cout;
    out.channels = conv.cout;
    // Only a padded conv of stride 1 is sure to keep its input's grid. Any other is left to
    // shapeConv at run time, even a 1x1 with pad=none.
    out.scale = conv.pad == Padding::None || conv.stride != 1 ? 0 : keepScale(only(r));
}

// Unlike a conv, a deconv may have an even kernel. Its output size depends on kernel, stride and
// trim together and is rarely a plain multiple of the input, so the scale is left at 0 and
// shapeDeconv works it out. A trim that eats up the whole output passes here and fails there.
void configureDeconv(LayerReader& r, ConvParams& conv, TensorInfo& out) {
    conv.kernel = r.intKey("k", 1, 8);
    conv.cin = r.intKey("cin", 1, kMaxChannels);
    conv.cout = r.intKey("cout", 1, kMaxChannels);
    conv.stride = r.intKey("stride", 1, 4);
    conv.trim = r.hasKey("trim") ? r.intKey("trim", 0, conv.kernel) : 0;
    readActivation(r, conv);
    checkCin(r, conv);
    conv.weightCount = std::size_t(conv.cout) * conv.cin * conv.kernel * conv.kernel + conv.cout;
    out.channels = conv.cout;
    out.scale = 0;
}

// Borrows ConvParams for its weight bookkeeping: one slope per channel and no biases, so the
// weight count is just the channel count. refPrelu reads the slopes straight from the layer's
// weight offset.
void configurePrelu(LayerReader& r, ConvParams& conv, TensorInfo& out) {
    conv.cin = conv.cout = r.intKey("channels", 1, kMaxChannels);
    checkCin(r, conv);
    conv.weightCount = std::size_t(conv.cin);
    keepShape(r, out);
}

void configureGlobalAvg(LayerReader& r, NoParams&, TensorInfo& out) {
    out.channels = only(r).channels;
    // A 1x1 result is not a multiple of the picture's grid, so no scale can describe it.
    out.scale = 0;
}

// The input must be 1x1, but its scale cannot tell that at load. Both shapeDense and refDense
// check it once sizes are known.
void configureDense(LayerReader& r, ConvParams& conv, TensorInfo& out) {
    conv.cin = r.intKey("cin", 1, kMaxChannels);
    conv.cout = r.intKey("cout", 1, kMaxChannels);
    conv.kernel = 1;
    readActivation(r, conv);
    checkCin(r, conv);
    conv.weightCount = std::size_t(conv.cout) * conv.cin + conv.cout;
    out.channels = conv.cout;
    out.scale = 0;
}

// Input 0 is the picture, input 1 the factors. Only the channel counts can be compared at load;
// that the factors are 1x1 is checked by shapeChannelMul and refChannelMul.
void configureChannelMul(LayerReader& r, NoParams&, TensorInfo& out) {
    const TensorInfo& x = *r.inputs()[0];
    const TensorInfo& factors = *r.inputs()[1];
    if (factors.channels != x.channels)
        r.fail("chmul needs one factor per channel (" + x.name + " has " + std::to_string(x.channels) + ", " +
               factors.name + " " + std::to_string(factors.channels) + ")");
    out.channels = x.channels;
    out.scale = x.scale;
}

void configureCrop(LayerReader& r, CropParams& crop, TensorInfo& out) {
    constexpr int kMaxCut = 1 << 16;
    out.channels = r.inputs()[0]->channels;
    // Two forms of crop. With a second input, the result takes that tensor's size times "factor"
    // and is cut out at x,y, all three keys being optional. With one input, the four margins are
    // cut away and all must be given.
    if (r.inputs().size() == 2) {
        crop.left = r.hasKey("x") ? r.intKey("x", 0, kMaxCut) : 0;
        crop.top = r.hasKey("y") ? r.intKey("y", 0, kMaxCut) : 0;
        crop.referenceFactor = r.hasKey("factor") ? r.intKey("factor", 1, kMaxFactor) : 1;
        const int refScale = r.inputs()[1]->scale;
        out.scale = refScale * crop.referenceFactor > kMaxTensorScale ? 0 : refScale * crop.referenceFactor;
        // Tells the two reasons for a 0 apart: a reference of unknown scale gives 0 and is fine,
        // while a known scale pushed over the limit was set to 0 above and is refused.
        if (refScale && out.scale == 0) r.fail("the tensor grows too large");
    } else {
        crop.left = r.intKey("left", 0, kMaxCut);
        crop.top = r.intKey("top", 0, kMaxCut);
        crop.right = r.intKey("right", 0, kMaxCut);
        crop.bottom = r.intKey("bottom", 0, kMaxCut);
        out.scale = 0;
    }
}

void configureReflect(LayerReader& r, ReflectParams& reflect, TensorInfo& out) {
    reflect.padding = r.intKey("pad", 0, 1024);
    reflect.alignment = r.hasKey("align") ? r.intKey("align", 1, 64) : 1;
    out.channels = only(r).channels;
    out.scale = 0;
}

void configureCrelu(LayerReader& r, NoParams&, TensorInfo& out) {
    // The input's channels are followed by as many again in the output, so the limit applies to
    // the doubled count.
    if (only(r).channels * 2 > kMaxChannels) r.fail("too many channels");
    out.channels = only(r).channels * 2;
    out.scale = only(r).scale;
}

// Tensors of a known grid must agree; a tensor sized at run time is checked by the op when it runs.
int commonScale(LayerReader& r, const char* op) {
    // Unknown scales are skipped, and one known scale decides for all: scales 0, 2, 0 give 2,
    // while 2 and 4 fail. If none is known the result stays 0. Since a skipped tensor may still
    // turn out a different size, shapeSameSize compares the real sizes later.
    int scale = 0;
    for (const TensorInfo* t : r.inputs()) {
        if (t->scale && scale && t->scale != scale)
            r.fail(std::string(op) + " of tensors of different sizes");
        if (t->scale) scale = t->scale;
    }
    return scale;
}

void configureAdd(LayerReader& r, AddParams& add, TensorInfo& out) {
    for (const TensorInfo* t : r.inputs())
        if (t->channels != r.inputs()[0]->channels)
            r.fail("add needs tensors of the same shape (" + r.inputs()[0]->name + ", " + t->name + ")");
    out.channels = r.inputs()[0]->channels;
    out.scale = commonScale(r, "add");
    if (r.hasKey("coeffs")) {
        add.coeffs = r.floatListKey("coeffs");
        // Coefficients are matched to inputs by position, so a shorter or longer list is refused.
        if (add.coeffs.size() != r.inputs().size()) r.fail("add needs one coefficient per input");
    }
}

void configureConcat(LayerReader& r, NoParams&, TensorInfo& out) {
    int channels = 0;
    for (const TensorInfo* t : r.inputs()) {
        channels += t->channels;
        // Tested after each input, so the running sum never passes the limit by more than one
        // tensor's channels, however long the input list.
        if (channels > kMaxChannels) r.fail("too many channels");
    }
    out.channels = channels;
    out.scale = commonScale(r, "concat");
}

void configureMul(LayerReader& r, ScaleParams& mul, TensorInfo& out) {
    mul.factor = r.floatKey("value");
    keepShape(r, out);
}

void configureClamp(LayerReader& r, ClampParams& clamp, TensorInfo& out) {
    clamp.minValue = r.floatKey("min");
    clamp.maxValue = r.floatKey("max");
    // Equal bounds are accepted and give a constant picture.
    if (clamp.minValue > clamp.maxValue) r.fail("min is above max");
    keepShape(r, out);
}

// Multiplies a known scale by the op's factor within the limit. The limit is tested before the
// output is touched, and a scale of 0 always passes it.
void growScale(LayerReader& r, TensorInfo& out, int factor) {
    if (only(r).scale * factor > kMaxTensorScale) r.fail("the tensor grows too large");
    // A grid decided at run time (scale 0) stays so.
    out.scale = only(r).scale * factor;
}

void configureUpsample(LayerReader& r, UpsampleParams& upsample, TensorInfo& out) {
    upsample.factor = r.intKey("factor", 2, kMaxFactor);
    out.channels = only(r).channels;
    growScale(r, out, upsample.factor);
}

void configureD2s(LayerReader& r, D2sParams& d2s, TensorInfo& out) {
    d2s.factor = r.intKey("factor", 2, kMaxFactor);
    // Each output pixel block of factor x factor is filled from that many channels. With factor=2,
    // 12 channels become 3 at twice the scale, and 10 channels are refused because 10 % 4 is 2.
    const int f2 = d2s.factor * d2s.factor;
    if (only(r).channels % f2 != 0)
        r.fail("d2s factor=" + std::to_string(d2s.factor) + " needs a multiple of " + std::to_string(f2) +
               " channels, the input has " + std::to_string(only(r).channels));
    if (r.hasKey("order")) d2s.crd = r.textKey("order", {"dcr", "crd"}) == "crd";
    out.channels = only(r).channels / f2;
    growScale(r, out, d2s.factor);
}

void configureBilinear(LayerReader& r, NoParams&, TensorInfo& out) {
    out.channels = only(r).channels;
    growScale(r, out, 2);
}

// The keys are stored as text, neither parsed nor checked here. The table gives this op no
// reference and no shape function, so outputShape must not be called for such a layer;
// modelMultiplyAdds returns early for these models for that reason.
void configureInpaint(LayerReader& r, InpaintParams& inpaint, TensorInfo& out) {
    inpaint.params = r.takeAllKeys();
    keepShape(r, out);
}

using Inputs = std::span<const Tensor* const>;

// The ref functions give every reference op one signature, so that the table can hold them. Each
// unpacks the layer's parameters and replaces `out` with a new tensor. The parameter accessors
// need the struct the op's configure function stored, so a ref function must only get layers of
// its own op.
void refConv(const Model& m, const Layer& l, Inputs in, Tensor& out) {
    out = reference::conv(*in[0], m.convWeights(l), m.convBias(l), l.conv());
}
void refDeconv(const Model& m, const Layer& l, Inputs in, Tensor& out) {
    out = reference::deconv(*in[0], m.convWeights(l), m.convBias(l), l.conv());
}
void refPrelu(const Model& m, const Layer& l, Inputs in, Tensor& out) {
    // The weights are passed as a bare pointer; configurePrelu counted exactly one per channel
    // from this offset.
    out = reference::prelu(*in[0], m.weights.data() + l.conv().weightOffset);
}
void refGlobalAvg(const Model&, const Layer&, Inputs in, Tensor& out) {
    out = reference::globalAverage(*in[0]);
}
void refDense(const Model& m, const Layer& l, Inputs in, Tensor& out) {
    // Repeats shapeDense's rule for callers that run the op on tensors without asking for the
    // shape first.
    if (in[0]->planeSize() != 1)
        throw QiroError("dense layer on a " + std::to_string(in[0]->width) + "x" +
                        std::to_string(in[0]->height) + " tensor (needs 1x1)");
    out = reference::dense(*in[0], m.convWeights(l), m.convBias(l), l.conv());
}
void refChannelMul(const Model&, const Layer&, Inputs in, Tensor& out) {
    if (in[1]->planeSize() != 1) throw QiroError("chmul factors must be a 1x1 tensor");
    out = reference::channelMul(*in[0], *in[1]);
}
// Declared early because refCrop takes its output size from it.
Shape shapeCrop(const Layer& l, std::span<const Shape> in);
Shape shapeOf(const Tensor& t) { return {t.channels, t.height, t.width}; }
// Goes through shapeCrop so that the size and bounds rules live in one place; a crop that leaves
// the tensor throws there before any sample is read.
void refCrop(const Model&, const Layer& l, Inputs in, Tensor& out) {
    std::vector<Shape> shapes;
    for (const Tensor* t : in) shapes.push_back(shapeOf(*t));
    const Shape s = shapeCrop(l, shapes);
    out = reference::crop(*in[0], l.crop().left, l.crop().top, s.width, s.height);
}
void refReflect(const Model&, const Layer& l, Inputs in, Tensor& out) {
    out = reference::reflect(*in[0], l.reflect().padding, l.reflect().alignment);
}
void refRelu(const Model&, const Layer&, Inputs in, Tensor& out) { out = reference::relu(*in[0]); }
void refCrelu(const Model&, const Layer&, Inputs in, Tensor& out) { out = reference::crelu(*in[0]); }
void refAdd(const Model&, const Layer& l, Inputs in, Tensor& out) {
    out = reference::add(in, l.add().coeffs);
}
void refConcat(const Model&, const Layer&, Inputs in, Tensor& out) { out = reference::concat(in); }
void refMul(const Model&, const Layer& l, Inputs in, Tensor& out) {
    out = reference::mul(*in[0], l.scale().factor);
}
void refClamp(const Model&, const Layer& l, Inputs in, Tensor& out) {
    out = reference::clamp(*in[0], l.clamp().minValue, l.clamp().maxValue);
}
void refUpsample(const Model&, const Layer& l, Inputs in, Tensor& out) {
    out = reference::upsample(*in[0], l.upsample().factor);
}
void refD2s(const Model&, const Layer& l, Inputs in, Tensor& out) {
    out = reference::depthToSpace(*in[0], l.d2s().factor, l.d2s().crd);
}
void refBilinear(const Model&, const Layer&, Inputs in, Tensor& out) { out = reference::bilinear2x(*in[0]); }

// Shape functions see neither the model's path nor a line number to report, so they throw the bare
// reason and outputShape puts the place in front.
[[noreturn]] void shapeError(const std::string& what) { throw QiroError(what); }

std::string sizeText(const Shape& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

Shape shapeSame(const Layer&, std::span<const Shape> in) { return in[0]; }
Shape shapeCrelu(const Layer&, std::span<const Shape> in) {
    return {in[0].channels * 2, in[0].height, in[0].width};
}
// Compares every input with the first, so the list must not be empty; the table's minimum input
// counts for add and concat see to that. The channels come from the caller, as add keeps them and
// concat sums them.
Shape shapeSameSize(const char* op, std::span<const Shape> in, int channels) {
    for (const Shape& s : in)
        if (s.height != in[0].height || s.width != in[0].width)
            shapeError(std::string(op) + " of a " + sizeText(in[0]) + " and a " + sizeText(s) + " tensor");
    return {channels, in[0].height, in[0].width};
}
Shape shapeAdd(const Layer&, std::span<const Shape> in) { return shapeSameSize("add", in, in[0].channels); }
Shape shapeConcat(const Layer&, std::span<const Shape> in) {
    int channels = 0;
    for (const Shape& s : in) channels += s.channels;
    return shapeSameSize("concat", in, channels);
}
Shape shapeGrown(const Shape& in, int channels, int factor) {
    return {channels, in.height * factor, in.width * factor};
}
Shape shapeUpsample(const Layer& l, std::span<const Shape> in) {
    return shapeGrown(in[0], in[0].channels, l.upsample().factor);
}
Shape shapeD2s(const Layer& l, std::span<const Shape> in) {
    const int factor = l.d2s().factor;
    return shapeGrown(in[0], in[0].channels / (factor * factor), factor);
}
Shape shapeBilinear(const Layer&, std::span<const Shape> in) { return shapeGrown(in[0], in[0].channels, 2); }
Shape shapeConv(const Layer& l, std::span<const Shape> in) {
    const ConvParams& c = l.conv();
    const Shape out{c.cout, reference::convOutputSize(in[0].height, c.kernel, c.stride, c.pad),
                    reference::convOutputSize(in[0].width, c.kernel, c.stride, c.pad)};
    // A conv without padding shrinks its input, so a small tile can leave nothing.
    if (out.height <= 0 || out.width <= 0)
        shapeError("a " + sizeText(in[0]) + " tensor is too small for a " + std::to_string(c.kernel) + "x" +
                   std::to_string(c.kernel) + " conv");
    return out;
}
Shape shapeDeconv(const Layer& l, std::span<const Shape> in) {
    const ConvParams& c = l.conv();
    // The first input sample covers `kernel` outputs, each further one adds `stride`, and `trim`
    // is cut from both ends. Height 10 with stride 2, kernel 4 and trim 1 gives 9*2 + 4 - 2 = 20.
    const Shape out{c.cout, (in[0].height - 1) * c.stride + c.kernel - 2 * c.trim,
                    (in[0].width - 1) * c.stride + c.kernel - 2 * c.trim};
    if (out.height <= 0 || out.width <= 0)
        shapeError("a " + sizeText(in[0]) + " tensor is too small for its deconv");
    return out;
}
Shape shapeGlobalAvg(const Layer&, std::span<const Shape> in) { return {in[0].channels, 1, 1}; }
Shape shapeDense(const Layer& l, std::span<const Shape> in) {
    if (in[0].height != 1 || in[0].width != 1)
        shapeError("dense layer on a " + sizeText(in[0]) + " tensor (needs 1x1)");
    return {l.conv().cout, 1, 1};
}
Shape shapeChannelMul(const Layer&, std::span<const Shape> in) {
    if (in[1].height != 1 || in[1].width != 1) shapeError("chmul factors must be a 1x1 tensor");
    return in[0];
}
Shape shapeCrop(const Layer& l, std::span<const Shape> in) {
    const CropParams& c = l.crop();
    const Shape& x = in[0];
    const int width = in.size() == 2 ? in[1].width * c.referenceFactor : x.width - c.left - c.right;
    const int height = in.size() == 2 ? in[1].height * c.referenceFactor : x.height - c.top - c.bottom;
    // Margins that meet or overlap are caught by the <= 0 tests. The other two matter for the
    // two-input form: on a 100 wide tensor, a reference 40 wide with factor 2 asks for 80, which
    // fits at left=10 (90) but not at left=30 (110).
    if (width <= 0 || height <= 0 || c.left + width > x.width || c.top + height > x.height)
        shapeError("crop of " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                   std::to_string(c.left) + "," + std::to_string(c.top) + " leaves the " + sizeText(x) +
                   " tensor");
    return {x.channels, height, width};
}
Shape shapeReflect(const Layer& l, std::span<const Shape> in) {
    const ReflectParams& r = l.reflect();
    // Rounds up to the next multiple of the alignment; 1 changes nothing. Height 101 with padding
    // 18 and alignment 4 gives 137, then (137 + 3) / 4 * 4 = 140. The extra rows come on top of
    // the padding.
    auto alignUp = [&](int v) { return (v + r.alignment - 1) / r.alignment * r.alignment; };
    return {in[0].channels, alignUp(in[0].height + 2 * r.padding), alignUp(in[0].width + 2 * r.padding)};
}

constexpr int kAnyCount = 1 << 20;

// Which backends take each op, with which keys (checked per layer).
bool takesAny(const Layer&) { return true; }
// The small-channel kernels (cpu/small_conv.h): at most 16 outputs; a 3x3 with edge padding of at
// most 16 inputs, or a 1x1 of at most 128.
bool smallChannelConv(const Layer& l) {
    const ConvParams& c = l.conv();
    if (c.stride != 1 || c.cout > 16) return false;
    if (c.activation != Activation::None && c.activation != Activation::Relu) return false;
    // The padding kind is not asked about here, since a 1x1 kernel never reads outside the
    // picture.
    if (c.kernel == 1) return c.cin <= 128;
    return c.kernel == 3 && c.pad == Padding::Edge && c.cin <= 16;
}

constexpr unsigned kAllInputs = ~0u;

// Per op: {graph executor, small-channel executor, Vulkan}.
using Support = std::array<BackendSupport, kBackendCount>;
constexpr Support kSampleWise = {{{takesAny}, {takesAny}, {takesAny}}};
// The empty middle entry has no check function, which backendTakes reads as "not taken".
constexpr Support kGraphAndVulkan = {{{takesAny}, {}, {takesAny}}};
constexpr Support kEnlargement = {{{takesAny}, {takesAny, kFuseEnlargementIntoAdd}, {takesAny}}};

// The one op here whose support depends on the layer's own numbers: the small-channel executor
// takes a conv only if smallChannelConv agrees.
constexpr Support kConvSupport = {{{takesAny}, {smallChannelConv}, {takesAny, kFuseResidualIntoConv}}};
// The small-channel executor's CReLUs and concats are lists of the planes they read.
constexpr Support kPlaneView = {{{takesAny}, {takesAny, 0, 0, true}, {takesAny}}};
constexpr Support kAddSupport = {{{takesAny, kFuseCropIntoAdd, kAllInputs},
                                  {takesAny, kFuseEnlargementIntoAdd},
                                  {takesAny, kFuseResidualIntoConv}}};
constexpr Support kChannelMulSupport = {{{takesAny, 0, 1u}, {}, {takesAny}}};
constexpr Support kCropSupport = {{{takesAny, kFuseCropIntoAdd}, {}, {takesAny}}};

// clang-format off
constexpr std::array<OpSpec, kOpKindCount> kOps = {{
    {"conv", OpKind::Conv, 1, 1, configureAs<ConvParams, configureConv>, refConv, shapeConv, kConvSupport},
    {"relu", OpKind::Relu, 1, 1, configureAs<NoParams, sameAsInput>, refRelu, shapeSame, kSampleWise},
    {"crelu", OpKind::Crelu, 1, 1, configureAs<NoParams, configureCrelu>, refCrelu, shapeCrelu, kPlaneView},
    {"add", OpKind::Add, 2, 64, configureAs<AddParams, configureAdd>, refAdd, shapeAdd, kAddSupport},
    {"concat", OpKind::Concat, 1, kAnyCount, configureAs<NoParams, configureConcat>, refConcat, shapeConcat, kPlaneView},
    {"mul", OpKind::Mul, 1, 1, configureAs<ScaleParams, configureMul>, refMul, shapeSame, kSampleWise},
    {"clamp", OpKind::Clamp, 1, 1, configureAs<ClampParams, configureClamp>, refClamp, shapeSame, kSampleWise},
    {"upsample", OpKind::Upsample, 1, 1, configureAs<UpsampleParams, configureUpsample>, refUpsample, shapeUpsample, kSampleWise},
    {"d2s", OpKind::D2s, 1, 1, configureAs<D2sParams, configureD2s>, refD2s, shapeD2s, kEnlargement},
    {"bilinear2x", OpKind::Bilinear2x, 1, 1, configureAs<NoParams, configureBilinear>, refBilinear, shapeBilinear, kEnlargement},
    {"inpaint", OpKind::Inpaint, 1, 1, configureAs<InpaintParams, configureInpaint>, nullptr, nullptr, {}},
    {"deconv", OpKind::Deconv, 1, 1, configureAs<ConvParams, configureDeconv>, refDeconv, shapeDeconv, kGraphAndVulkan},
    {"prelu", OpKind::Prelu, 1, 1, configureAs<ConvParams, configurePrelu>, refPrelu, shapeSame, kGraphAndVulkan},
    {"gap", OpKind::GlobalAvg, 1, 1, configureAs<NoParams, configureGlobalAvg>, refGlobalAvg, shapeGlobalAvg, kGraphAndVulkan},
    {"dense", OpKind::Dense, 1, 1, configureAs<ConvParams, configureDense>, refDense, shapeDense, kGraphAndVulkan},
    {"chmul", OpKind::ChannelMul, 2, 2, configureAs<NoParams, configureChannelMul>, refChannelMul, shapeChannelMul, kChannelMulSupport},
    {"crop", OpKind::Crop, 1, 2, configureAs<CropParams, configureCrop>, refCrop, shapeCrop, kCropSupport},
    {"reflect", OpKind::Reflect, 1, 1, configureAs<ReflectParams, configureReflect>, refReflect, shapeReflect, kGraphAndVulkan},
}};
// clang-format on

// Every op kind has its entry, at the index of its kind.
constexpr bool kindsInOrder() {
    // Catches swapped rows by their kind. Rows left out at the end would be filled with empty
    // entries by std::array, and the name test catches those. opSpec depends on this order because
    // it uses the kind as an index.
    for (std::size_t i = 0; i < kOps.size(); ++i)
        if (kOps[i].kind != OpKind(i) || kOps[i].name.empty()) return false;
    return true;
}
static_assert(kindsInOrder(), "kOps needs one entry per OpKind, in the enum's order");

}  // namespace

std::span<const OpSpec> registeredOps() { return kOps; }

// Returns null for a name that is not in the table. The pointer goes into the constant table, so
// it stays valid for the whole run.
const OpSpec* findOp(std::string_view name) {
    for (const OpSpec& op : kOps)
        if (op.name == name) return &op;
    return nullptr;
}

// Works out one layer's output shape from its inputs' shapes, given in the layer's own input
// order, without allocating tensors. An error from the shape function is thrown again with the
// model's path and the layer's line in front, so the message points to the place in the file.
Shape outputShape(const Model& model, const Layer& layer, std::span<const Shape> inputs) {
    try {
        return opSpec(layer.op).shape(layer, inputs);
    } catch (const QiroError& e) {
        throw QiroError(model.paramPath + ": line " + std::to_string(layer.line) + ": " + e.what());
    }
}

const OpSpec& opSpec(OpKind kind) {
    // The cast to an unsigned type makes a negative kind large, so one comparison covers both
    // ends. It throws logic_error and not QiroError, as a bad kind is a mistake in the program and
    // not in a model file; outputShape therefore lets it through unchanged.
    if (std::size_t(kind) >= kOps.size()) throw std::logic_error("op kind missing from the registry");
    return kOps[std::size_t(kind)];
}

bool backendTakes(Backend backend, const Layer& layer) {
    const LayerCheck takes = opSpec(layer.op).on(backend).takes;
    // The null test must come first: ops a backend does not support at all have no function to
    // call.
    return takes && takes(layer);
}

}  // namespace qiro
