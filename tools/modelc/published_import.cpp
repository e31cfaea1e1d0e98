// Importer for the text-param / binary-weights format in which many published networks ship.
//
// <name>.param, text:
//   7767517                                   magic
//   <layers> <blobs>                          counts
//   <type> <name> <nin> <nout> <in...> <out...> <key>=<value>...   one layer a line
// Keys are integers; a key of -23300 - k holds an array "<count>,<v1>,<v2>..." (the same parameter k).
//
// <name>.bin: the weights of the weighted layers, in layer order, nothing between them. A conv,
// deconv or fully connected weight blob starts with a 4-byte tag (0: float32 values; 0x01306B47: half
// floats, padded to 4 bytes); biases and PReLU slopes are plain float32. The file must be consumed
// to its last byte.
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "file_read.h"
#include "modelc_error.h"
#include "network_import.h"

namespace modelc {

namespace {

constexpr uint64_t kMaxParamBytes = 4u << 20;
constexpr uint64_t kMaxBinBytes = 1u << 30;
constexpr int kMaxLayers = 10000;
constexpr int kMaxChannels = 4096;
constexpr uint32_t kTagFloat32 = 0;
constexpr uint32_t kTagHalf = 0x01306B47;

using Block = ModelBuilder::WeightBlock;

// One layer line, split but not interpreted: key values stay as text until Keys reads them,
// because their type and range depend on the layer. The line number is kept for error messages
// raised long after parsing.
struct PLayer {
    int line = 0;
    std::string type, name;
    std::vector<std::string> ins, outs;
    std::map<int, std::string> keys;
};

// The weights file, read front to back.
class WeightStream {
  public:
    WeightStream(std::string bytes, std::string path) : m_bytes(std::move(bytes)), m_path(std::move(path)) {}

    // Reads a weight blob that opens with a storage tag. Half floats are widened into values,
    // while the half flag remembers how they were stored. For count=27 the blob takes 4 tag bytes,
    // 54 data bytes and, since 54 % 4 is 2, 2 bytes of padding, 60 in all.
    Block tagged(size_t count, const std::string& layer) {
        uint32_t tag = 0;
        take(&tag, 4, layer);
        if (tag == kTagFloat32) return plain(count, layer);
        if (tag != kTagHalf)
            throw ModelcError(m_path + ": layer " + layer + ": unsupported weight storage (tag 0x" + hex(tag) + ")");
        Block b;
        b.half = true;
        b.values.resize(count);
        std::vector<uint16_t> raw(count);
        take(raw.data(), count * 2, layer);
        // Padding counts as part of this blob. Left unread, it would be taken for the start of the
        // next blob.
        if ((count * 2) % 4) skip(4 - (count * 2) % 4, layer);
        for (size_t i = 0; i < count; ++i) {
            b.values[i] = halfToFloat(raw[i]);
            if (!std::isfinite(b.values[i]))
                throw ModelcError(m_path + ": layer " + layer + ": weight " + std::to_string(i) + " is not finite");
        }
        return b;
    }

    // Reads untagged float32 values. It also serves as the body of a tagged float32 blob, once the
    // tag has been consumed. NaN and infinity are refused here, where the layer can still be
    // named.
    Block plain(size_t count, const std::string& layer) {
        Block b;
        b.values.resize(count);
        take(b.values.data(), count * 4, layer);
        for (size_t i = 0; i < count; ++i)
            if (!std::isfinite(b.values[i]))
                throw ModelcError(m_path + ": layer " + layer + ": weight " + std::to_string(i) + " is not finite");
        return b;
    }

    // Must run after the last layer is converted. Leftover bytes mean that some layer read fewer
    // weights than the file holds, so weights read after that point may have been shifted too.
    void finish() const {
        if (m_pos != m_bytes.size())
            throw ModelcError(m_path + ": " + std::to_string(m_bytes.size() - m_pos) +
                              " bytes left after the last layer's weights (wrong counts?)");
    }

  private:
    static std::string hex(uint32_t v) {
        std::ostringstream s;
        s << std::hex << v;
        return s.str();
    }
    // The one place that moves m_pos. It advances only after the length check, so m_pos never
    // passes the end and the unsigned subtraction cannot wrap. Bytes are copied as they stand, so
    // the file's byte order has to match the machine's.
    void take(void* to, size_t n, const std::string& layer) {
        if (m_bytes.size() - m_pos < n)
            throw ModelcError(m_path + ": truncated: layer " + layer + " needs " + std::to_string(n) +
                              " more bytes, " + std::to_string(m_bytes.size() - m_pos) + " are left");
        std::memcpy(to, m_bytes.data() + m_pos, n);
        m_pos += n;
    }
    // Goes through take, so a file that ends inside the padding is reported as truncated as well.
    void skip(size_t n, const std::string& layer) {
        std::vector<char> pad(n);
        take(pad.data(), n, layer);
    }

    std::string m_bytes;
    std::string m_path;
    size_t m_pos = 0;
};

// Accepts a whole decimal number from -2^30 to 2^30 and leaves out untouched on failure. strtol
// reports overflow only through errno, which is why errno is cleared first; the test on *end
// refuses trailing text such as "3x".
bool parseInt(const std::string& s, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < -(1L << 30) || v > (1L << 30)) return false;
    out = static_cast<int>(v);
    return true;
}

// Unlike parseInt, this writes out even when it returns false, so callers must test the result
// before using the value. Text such as "nan" or "1e999" parses but is refused as not finite.
bool parseFloat(const std::string& s, float& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtof(s.c_str(), &end);
    return *end == '\0' && std::isfinite(out);
}

// Splits the text into layers without judging their types or keys. The number of layer lines must
// equal the header's count; the blob count is only checked for range.
std::vector<PLayer> parseParamText(const std::string& text, const std::string& path) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Returns the error instead of throwing it, so that call sites read "throw fail(...)". lineNo
    // is captured by reference, so the message names the line being read at the time of the call.
    auto fail = [&](const std::string& why) -> ModelcError {
        return ModelcError(path + ": line " + std::to_string(lineNo) + ": " + why);
    };
    // The magic number alone, blanks and a CR around it allowed.
    const auto isMagicLine = [](const std::string& first) {
        const std::size_t begin = first.find_first_not_of(" \r");
        const std::size_t end = first.find_last_not_of(" \r");
        // A line of blanks only gives npos, and testing that first keeps compare from being called
        // with an invalid start. "7767517\r" gives begin 0 and end 6, so exactly the 7 digits are
        // compared.
        return begin != std::string::npos && first.compare(begin, end + 1 - begin, "7767517") == 0;
    };
    if (!std::getline(in, line) || (++lineNo, !isMagicLine(line)))
        throw ModelcError(path + ": not a text-param network (the first line must be 7767517)");
    int layerCount = 0, blobCount = 0;
    {
        if (!std::getline(in, line)) throw fail("missing the layer and blob counts");
        ++lineNo;
        std::istringstream counts(line);
        std::string a, b, extra;
        // The attempt to read a third word has to fail: a header with anything after the two
        // counts is refused.
        if (!(counts >> a >> b) || (counts >> extra) || !parseInt(a, layerCount) || !parseInt(b, blobCount) ||
            layerCount <= 0 || layerCount > kMaxLayers || blobCount <= 0 || blobCount > 4 * kMaxLayers)
            throw fail("bad layer and blob counts: " + line);
    }
    std::vector<PLayer> layers;
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string t; words >> t;) w.push_back(t);
        if (w.empty()) continue;
        if (int(layers.size()) == layerCount) throw fail("more layers than the header's " + std::to_string(layerCount));
        PLayer l;
        l.line = lineNo;
        int nin = 0, nout = 0;
        // The two counts are capped at 64 before they enter the size test, so the sum stays small
        // and the iterator ranges below stay inside w. In "Convolution c1 1 1 data c1 0=64 1=3"
        // the names end at 4+1+1, so keys start at word 6.
        if (w.size() < 4 || !parseInt(w[2], nin) || !parseInt(w[3], nout) || nin < 0 || nout < 0 || nin > 64 ||
            nout > 64 || w.size() < size_t(4 + nin + nout))
            throw fail("malformed layer line");
        l.type = w[0];
        l.name = w[1];
        l.ins.assign(w.begin() + 4, w.begin() + 4 + nin);
        l.outs.assign(w.begin() + 4 + nin, w.begin() + 4 + nin + nout);
        for (size_t i = 4 + nin + nout; i < w.size(); ++i) {
            // Splits at the first '=' and keeps the rest as text, commas included: "-23310=1,0.1"
            // becomes key -23310 with the value "1,0.1".
            const size_t eq = w[i].find('=');
            int key = 0;
            if (eq == std::string::npos || !parseInt(w[i].substr(0, eq), key))
                throw fail("malformed key " + w[i]);
            // emplace keeps the first value and reports false for a repeated key, which turns a
            // silent choice between two values into an error.
            if (!l.keys.emplace(key, w[i].substr(eq + 1)).second) throw fail("key given twice: " + w[i]);
        }
        layers.push_back(std::move(l));
    }
    if (int(layers.size()) != layerCount)
        throw ModelcError(path + ": the header promises " + std::to_string(layerCount) + " layers, the file has " +
                          std::to_string(layers.size()));
    return layers;
}

// Reads the keys of one layer, refusing any it was not asked about.
class Keys {
  public:
    Keys(const PLayer& l, const std::string& path) : m_l(l), m_path(path) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw ModelcError(m_path + ": line " + std::to_string(m_l.line) + ": " + m_l.type + " " + m_l.name + ": " + why);
    }
    // Returns the key's value, or the fallback when it is absent, and marks it as used. A range of
    // a single value makes a key refusable: integer(8, 0, 0, 0) accepts an absent key or 0 and
    // fails on anything else. A fallback of 0 with the range 1 to 4096 makes the key mandatory.
    int integer(int key, int fallback, int lo, int hi) {
        m_used.insert(key);
        auto it = m_l.keys.find(key);
        if (it == m_l.keys.end()) {
            // A default outside the range marks a key the layer cannot do without (a channel count).
            if (fallback < lo || fallback > hi) fail("key " + std::to_string(key) + " is missing");
            return fallback;
        }
        int v = 0;
        if (!parseInt(it->second, v)) fail("key " + std::to_string(key) + " is not a whole number");
        if (v < lo || v > hi) fail("key " + std::to_string(key) + "=" + it->second + " is out of range");
        return v;
    }
    // No range is applied here; a caller that needs one has to check the result itself.
    float real(int key, float fallback) {
        m_used.insert(key);
        auto it = m_l.keys.find(key);
        if (it == m_l.keys.end()) return fallback;
        float v = 0;
        if (!parseFloat(it->second, v)) fail("key " + std::to_string(key) + " is not a number");
        return v;
    }
    // Array parameter k, stored under key -23300 - k.
    std::vector<float> array(int k) {
        // Parameter 10 is looked up as -23310. An absent key and an explicit "0" both give an
        // empty vector, so callers cannot tell the two apart.
        const int key = -23300 - k;
        m_used.insert(key);
        auto it = m_l.keys.find(key);
        if (it == m_l.keys.end()) return {};
        std::vector<std::string> parts;
        std::istringstream s(it->second);
        for (std::string p; std::getline(s, p, ',');) parts.push_back(p);
        int n = 0;
        // The first part is the count and must agree with the rest: "2,0.5,1" splits into 3 parts,
        // and 2 + 1 = 3.
        if (parts.empty() || !parseInt(parts[0], n) || n < 0 || n > 4096 || size_t(n) + 1 != parts.size())
            fail("array key " + std::to_string(key) + " is malformed");
        std::vector<float> values(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            if (!parseFloat(parts[size_t(i) + 1], values[size_t(i)]))
                fail("array key " + std::to_string(key) + " holds a bad number");
        return values;
    }
    // Call this after the last integer, real or array call for the layer: a key not asked for by
    // then is reported as unknown. This stops a parameter that changes the result from being
    // dropped silently.
    void done() const {
        for (const auto& [key, value] : m_l.keys)
            if (!m_used.count(key)) fail("unknown key " + std::to_string(key) + "=" + value);
    }

  private:
    // Both references are borrowed, so the layer and the path must outlive this object. In convert
    // it lives only for the duration of one layer.
    const PLayer& m_l;
    const std::string& m_path;
    std::set<int> m_used;
};

// The spatial size of a blob as a function of the padded input side, kept for two probe sides so
// the network's scale can be read off without running it.
struct Sides {
    // a belongs to the probe side 64 and b to 96. One number stands for both height and width, so
    // layers that treat the two axes differently cannot be represented and are refused.
    long a = 0;
    long b = 0;
};

// Translates one network into builder layers. The maps carry what earlier layers produced: tensor
// names, probe sizes and which blobs are vectors. The weight stream is consumed on the way, so an
// object serves a single run.
class Importer {
  public:
    Importer(const std::string& base, ModelBuilder& builder, const std::string& prefix, const PublishedFeed& feed)
        : m_path(base + ".param"),
          m_builder(builder),
          m_prefix(prefix),
          m_feed(feed),
          m_weights(readFileLimited(base + ".bin", kMaxBinBytes), base + ".bin") {}

    // Converts the layers in file order, then finds the result blob, derives the scale from the
    // probe sizes and crops the output to the picture. The scale is worked out here because
    // nothing in the param text or the feed states it.
    ImportedNet run(const std::string& input) {
        const std::vector<PLayer> layers = parseParamText(readFileLimited(m_path, kMaxParamBytes), m_path);
        std::string fed = input;
        // With pad 0 and align 1 the network reads the caller's tensor directly, and no padding
        // layer is added.
        if (m_feed.pad > 0 || m_feed.align > 1) {
            fed = m_prefix + "@padded";
            m_builder.layer("reflect", fed, {input},
                            "pad=" + std::to_string(m_feed.pad) + " align=" + std::to_string(m_feed.align));
        }
        // Seeds the sizes that Input layers copy. pad is counted on both sides, so pad=7 gives 78
        // and 110; the extra samples that align may add are not included.
        m_sides[":input"] = {kProbeA + 2 * m_feed.pad, kProbeB + 2 * m_feed.pad};
        // File order matters twice: weights follow one another without names or lengths, and a
        // layer may only read blobs made before it.
        for (const PLayer& l : layers) convert(l, fed);
        m_weights.finish();

        // The result is the one blob that nothing reads.
        std::set<std::string> read;
        for (const PLayer& l : layers)
            for (const auto& in : l.ins) read.insert(in);
        std::vector<std::string> ends;
        // Unread Split outputs are passed over because they are merely further names for an
        // existing tensor, not results of their own.
        for (const PLayer& l : layers)
            for (const auto& out : l.outs)
                if (!read.count(out) && l.type != "Split") ends.push_back(out);
        if (ends.size() != 1)
            throw ModelcError(m_path + ": expected one output blob, found " + std::to_string(ends.size()));
        const std::string result = ends[0];
        const Sides s = m_sides.at(result);
        // side(P) = scale * P - shrink, with P the padded side; the picture's own part starts at 0.
        const long scale = (s.b - s.a) / (kProbeB - kProbeA);
        // Multiplying back catches what the division rounded away: a growth of 1.5 gives 48/32=1,
        // and 1*32 is not 48. A result reduced to 1x1 gives scale 0 and is refused too.
        if (scale < 1 || scale > 8 || scale * (kProbeB - kProbeA) != s.b - s.a)
            throw ModelcError(m_path + ": the network's output does not grow by a whole factor");
        // In the example above this is 128-2*64=0, an exact fit. With pad=8 it would be 132-128=4
        // surplus samples, which the crop removes; a negative value means the unpadded convs
        // consumed part of the picture itself.
        const long spare = s.a - scale * kProbeA;  // output samples beyond scale x the picture
        if (spare < 0)
            throw ModelcError(m_path + ": the output is smaller than " + std::to_string(scale) +
                              " times the picture: pad= must be larger");
        if (m_builder.channels(tensor(result)) != 3)
            throw ModelcError(m_path + ": the output has " + std::to_string(m_builder.channels(tensor(result))) +
                              " channels, not 3");
        std::string out = m_prefix + "@out";
        // The original input, not the padded one, sets the size of the crop, so the added margin
        // does not reach the output.
        m_builder.layer("crop", out, {tensor(result), input}, "factor=" + std::to_string(scale));
        // The enlargement is made from the unpadded input, so it matches the output only after the
        // crop; the sum has to come last.
        if (m_feed.residualNearest) {
            m_builder.layer("upsample", m_prefix + "@near", {input}, "factor=" + std::to_string(scale));
            m_builder.layer("add", m_prefix + "@sum", {out, m_prefix + "@near"});
            out = m_prefix + "@sum";
        }
        return {out, int(scale)};
    }

  private:
    // The probes lie 32 apart, so strides of 2 or 4 divide the difference exactly and rounding
    // down affects both alike. A zero-padded 3x3 conv with stride 2 turns 64 and 96 into 32 and
    // 48.
    static constexpr long kProbeA = 64;
    static constexpr long kProbeB = 96;

    // Maps a blob name of the file to the builder's tensor name. Layers must go through this
    // rather than build the name themselves, since Input and Split give blobs whose tensor is
    // named otherwise.
    std::string tensor(const std::string& blob) const {
        auto it = m_alias.find(blob);
        if (it == m_alias.end()) throw ModelcError(m_path + ": blob " + blob + " is used before it is made");
        return it->second;
    }
    // Registers a blob that gets a tensor of its own and returns that tensor's name. Blanks, tabs,
    // commas, '=' and '#' are replaced, so with the prefix "n_" the blob "a=b" becomes "n_a_b".
    std::string define(const std::string& blob) {
        if (m_alias.count(blob)) throw ModelcError(m_path + ": blob " + blob + " is made twice");
        std::string name = m_prefix;
        for (char c : blob) name += (c == ' ' || c == ',' || c == '=' || c == '#' || c == '\t') ? '_' : c;
        m_alias[blob] = name;
        return name;
    }
    // Returns a reference into the map. Statements that store it under a new output name rely on
    // std::map keeping references valid while an entry is inserted.
    Sides& sides(const std::string& blob) {
        // Some layers read the sizes before the tensors: an unknown name is the file's fault.
        auto it = m_sides.find(blob);
        if (it == m_sides.end())
            throw ModelcError(m_path + ": blob " + blob +
                              (m_alias.count(blob) ? " is not a picture" : " is used before it is made"));
        return it->second;
    }
    // True for blobs marked by global pooling or a fully connected layer, and for Split copies of
    // them. InnerProduct requires such an input, and products use the mark to tell the factors
    // from the picture.
    bool isVector(const std::string& blob) const { return m_vectors.count(blob) != 0; }

    // Has to come before ins[0] or outs[0] is touched: the parser accepts layers with no inputs or
    // outputs at all.
    void expectIo(Keys& k, const PLayer& l, size_t ins, size_t outs) {
        if (l.ins.size() != ins || l.outs.size() != outs)
            k.fail("expected " + std::to_string(ins) + " input(s) and " + std::to_string(outs) + " output(s)");
    }

    // Turns the activation type into text to append to a layer's keys, hence the leading blank. It
    // has to run before done(), because type 2 reads its slope from array 10: "9=2 -23310=1,0.1"
    // gives a leaky slope of 0.1. For the other types that array stays unasked for, and done()
    // refuses it.
    static std::string actKeys(Keys& k, int type) {
        switch (type) {
            case 0:
                return "";
            case 1:
                return " act=relu";
            case 2: {
                const std::vector<float> p = k.array(10);
                // A missing slope counts as 0, which makes the leaky form behave like plain relu.
                const float slope = p.empty() ? 0.0f : p[0];
                return " act=leaky slope=" + formatFloat(slope);
            }
            case 4:
                return " act=sigmoid";
        }
        k.fail("unsupported activation " + std::to_string(type));
    }

    // Appends one layer to the builder. The branches that produce a blob also record its probe
    // sizes, which later layers and run depend on; a new branch must do the same and must read
    // exactly the weights its layer owns.
    void convert(const PLayer& l, const std::string& fed) {
        Keys k(l, m_path);
        const std::string& t = l.type;
        if (t == "Input") {
            expectIo(k, l, 0, 1);
            // Width and height are checked for range but not used, so a size written in the file
            // does not fix the picture's size.
            k.integer(0, 0, 0, 1 << 20);
            k.integer(1, 0, 0, 1 << 20);
            const int c = k.integer(2, 3, 3, 3);
            (void)c;
            // No layer is added for an Input: its blob simply becomes another name for the fed
            // tensor.
            m_alias[l.outs[0]] = fed;
            m_sides[l.outs[0]] = m_sides[":input"];
        } else if (t == "Split") {
            if (l.ins.size() != 1 || l.outs.empty()) k.fail("expected one input");
            for (const auto& out : l.outs) {
                // A Split costs nothing in the model, since its outputs all point at the input's
                // tensor. Sizes and the vector mark are copied along so that later checks see the
                // copies as they would see the source.
                m_alias[out] = tensor(l.ins[0]);
                m_sides[out] = sides(l.ins[0]);
                if (isVector(l.ins[0])) m_vectors.insert(out);
            }
        } else if (t == "Convolution" || t == "Deconvolution") {
            convolution(l, k, t == "Deconvolution");
        } else if (t == "InnerProduct") {
            expectIo(k, l, 1, 1);
            const int cout = k.integer(0, 0, 1, kMaxChannels);
            const bool bias = k.integer(1, 0, 0, 1) == 1;
            const int count = k.integer(2, 0, 1, 1 << 28);
            const std::string act = actKeys(k, k.integer(9, 0, 0, 9));
            k.done();
            const int cin = m_builder.channels(tensor(l.ins[0]));
            if (!isVector(l.ins[0])) k.fail("a fully connected layer on a picture-sized blob is not supported");
            if (long(cin) * cout != count)
                k.fail("weight count " + std::to_string(count) + " is not " + std::to_string(cin) + " x " +
                       std::to_string(cout));
            // Weights come before biases in the file. Two separate statements fix that reading
            // order, which the argument order of a single call would not.
            std::vector<Block> blocks{m_weights.tagged(size_t(count), l.name)};
            // A layer without bias gets a block of cout zeros, so the builder receives two blocks
            // in either case and nothing is read from the file.
            blocks.push_back(bias ? m_weights.plain(size_t(cout), l.name) : Block{std::vector<float>(cout), false});
            m_builder.weighted("dense", define(l.outs[0]), tensor(l.ins[0]),
                               "cin=" + std::to_string(cin) + " cout=" + std::to_string(cout) + act, cout, blocks);
            m_vectors.insert(l.outs[0]);
            // The size is the same for both probes, since pooling has removed the dependence on
            // the picture.
            m_sides[l.outs[0]] = {1, 1};
        } else if (t == "Pooling") {
            expectIo(k, l, 1, 1);
            // Both fallbacks are 0, so leaving out either key is refused too; only "0=1 4=1"
            // passes.
            if (k.integer(0, 0, 0, 1) != 1 || k.integer(4, 0, 0, 1) != 1)
                k.fail("only global average pooling is supported");
            k.done();
            m_builder.layer("gap", define(l.outs[0]), {tensor(l.ins[0])});
            m_vectors.insert(l.outs[0]);
            m_sides[l.outs[0]] = {1, 1};
        } else if (t == "BinaryOp" || t == "Scale" || t == "Eltwise") {
            arithmetic(l, k);
        } else if (t == "Crop") {
            crop(l, k);
        } else if (t == "Interp") {
            expectIo(k, l, 1, 1);
            if (k.integer(0, 0, 0, 3) != 1) k.fail("only nearest-neighbour resizing is supported");
            const float hs = k.real(1, 1.0f), ws = k.real(2, 1.0f);
            if (k.integer(3, 0, 0, 0) || k.integer(4, 0, 0, 0)) k.fail("fixed output sizes are not supported");
            k.done();
            // The default scale of 1 falls below 2, so a layer that names no scale is refused here
            // as well.
            if (hs != ws || hs != std::floor(hs) || hs < 2 || hs > 8) k.fail("only whole scales 2 to 8 are supported");
            const int f = int(hs);
            m_builder.layer("upsample", define(l.outs[0]), {tensor(l.ins[0])}, "factor=" + std::to_string(f));
            m_sides[l.outs[0]] = {sides(l.ins[0]).a * f, sides(l.ins[0]).b * f};
        } else if (t == "PixelShuffle") {
            expectIo(k, l, 1, 1);
            // The fallback of 1 lies outside 2 to 8, so the factor must be given.
            const int f = k.integer(0, 1, 2, 8);
            if (k.integer(1, 0, 0, 0) != 0) k.fail("only channel order 0 is supported");
            k.done();
            const int c = m_builder.channels(tensor(l.ins[0]));
            // Each output channel uses up f*f input channels: with f=4, 48 channels give 3, while
            // 50 would leave a remainder.
            if (c % (f * f)) k.fail(std::to_string(c) + " channels do not split by " + std::to_string(f * f));
            m_builder.layer("d2s", define(l.outs[0]), {tensor(l.ins[0])},
                            "factor=" + std::to_string(f) + " order=crd");
            m_sides[l.outs[0]] = {sides(l.ins[0]).a * f, sides(l.ins[0]).b * f};
        } else if (t == "PReLU") {
            expectIo(k, l, 1, 1);
            const int n = k.integer(0, 0, 1, kMaxChannels);
            k.done();
            const int c = m_builder.channels(tensor(l.ins[0]));
            Block slopes = m_weights.plain(size_t(n), l.name);
            // A single shared slope is repeated for all channels, but only after reading: with n=1
            // and 64 channels the file supplies 4 bytes, not 256.
            if (n == 1) slopes.values.assign(size_t(c), slopes.values[0]);
            if (int(slopes.values.size()) != c) k.fail(std::to_string(n) + " slopes for " + std::to_string(c) + " channels");
            m_builder.weighted("prelu", define(l.outs[0]), tensor(l.ins[0]), "channels=" + std::to_string(c), c,
                               {slopes});
            m_sides[l.outs[0]] = sides(l.ins[0]);
        } else if (t == "Concat") {
            if (l.ins.size() < 2 || l.outs.size() != 1) k.fail("expected inputs and one output");
            if (k.integer(0, 0, 0, 0) != 0) k.fail("only concatenation along channels is supported");
            k.done();
            std::vector<std::string> ins;
            for (const auto& in : l.ins) {
                ins.push_back(tensor(in));
                if (sides(in).a != sides(l.ins[0]).a) k.fail("concatenates blobs of different sizes");
            }
            m_builder.layer("concat", define(l.outs[0]), ins);
            m_sides[l.outs[0]] = sides(l.ins[0]);
        } else {
            // An unknown layer cannot be skipped. It might own weights, and nothing in the weights
            // file tells where the next layer's would begin.
            throw ModelcError(m_path + ": line " + std::to_string(l.line) + ": unknown layer type " + t + " (" +
                              l.name + ")");
        }
    }

    // Handles both directions, which share their keys and weight layout but differ in padding and
    // output size. Keys are fully checked before any weight is read.
    void convolution(const PLayer& l, Keys& k, bool transposed) {
        expectIo(k, l, 1, 1);
        const int cout = k.integer(0, 0, 1, kMaxChannels);
        const int kernel = k.integer(1, 0, 1, 8);
        // Keys 11 to 16 hold the second axis or the other sides and default to the first value.
        // They may be present as long as they agree with it.
        if (k.integer(11, kernel, 1, 8) != kernel) k.fail("only square kernels are supported");
        if (k.integer(2, 1, 1, 64) != 1 || k.integer(12, 1, 1, 64) != 1) k.fail("dilation is not supported");
        const int stride = k.integer(3, 1, 1, 4);
        if (k.integer(13, stride, 1, 4) != stride) k.fail("only equal strides are supported");
        // -233 asks for automatic padding. The range lets other negative values through, but both
        // branches below refuse them.
        const int pad = k.integer(4, 0, -233, 8);
        for (int key : {14, 15, 16})
            if (k.integer(key, pad, -233, 8) != pad) k.fail("only equal padding on every side is supported");
        const bool bias = k.integer(5, 0, 0, 1) == 1;
        const long count = k.integer(6, 0, 1, 1 << 28);
        if (k.integer(8, 0, 0, 0) != 0) k.fail("quantized weights are not supported");
        const std::string act = actKeys(k, k.integer(9, 0, 0, 9));
        // These keys are asked for only on a deconvolution. On a plain convolution they stay
        // unmarked, and done() reports them as unknown.
        if (transposed && (k.integer(18, 0, 0, 0) || k.integer(19, 0, 0, 0) || k.integer(20, 0, 0, 0)))
            k.fail("output padding or fixed output sizes are not supported");
        k.done();

        const std::string in = tensor(l.ins[0]);
        // Weights per input channel. With 64 outputs and a 3x3 kernel this is 576, so a count of
        // 1728 implies 3 input channels, which must equal what the builder knows about the input
        // tensor.
        const long perIn = long(cout) * kernel * kernel;
        const int cin = m_builder.channels(in);
        if (count % perIn || count / perIn != cin)
            k.fail("weight count " + std::to_string(count) + " does not match " + std::to_string(cin) +
                   " input channels x " + std::to_string(cout) + " outputs x " + std::to_string(kernel) + "x" +
                   std::to_string(kernel));
        std::string keys = "k=" + std::to_string(kernel) + " cin=" + std::to_string(cin) + " cout=" + std::to_string(cout);
        const Sides s = sides(l.ins[0]);
        Sides o;
        if (transposed) {
            if (pad < 0) k.fail("automatic padding is not supported for a deconvolution");
            keys += " stride=" + std::to_string(stride) + " trim=" + std::to_string(pad);
            // With kernel 4, stride 2 and pad 1, a side of 64 becomes 63*2+4-2=128, an exact
            // doubling.
            o = {(s.a - 1) * stride + kernel - 2 * pad, (s.b - 1) * stride + kernel - 2 * pad};
        } else {
            // Only odd kernels can keep the size, with padding of half the kernel: 1 for 3x3, 2
            // for 5x5. The last test sends a 1x1 kernel with pad 0 to the unpadded case, where
            // kernel / 2 would otherwise match.
            const bool same = (pad == -233 || pad == kernel / 2) && kernel % 2 == 1 && pad != 0;
            if (!same && pad != 0) k.fail("padding " + std::to_string(pad) + " is not supported with kernel " +
                                          std::to_string(kernel));
            keys += same ? " pad=zero" : " pad=none";
            if (stride != 1) keys += " stride=" + std::to_string(stride);
            const int p = same ? kernel / 2 : 0;
            // At stride 1 a side of 64 stays 64 for a zero-padded 3x3 kernel and becomes 62
            // without padding.
            o = {(s.a + 2 * p - kernel) / stride + 1, (s.b + 2 * p - kernel) / stride + 1};
        }
        std::vector<Block> blocks{m_weights.tagged(size_t(count), l.name)};
        blocks.push_back(bias ? m_weights.plain(size_t(cout), l.name) : Block{std::vector<float>(cout), false});
        m_builder.weighted(transposed ? "deconv" : "conv", define(l.outs[0]), in, keys + act, cout, blocks);
        m_sides[l.outs[0]] = o;
    }

    // Reduces three layer types to either a sum or a per-channel product. Inputs are resolved
    // before the output is defined, so a layer that reads its own output is refused.
    void arithmetic(const PLayer& l, Keys& k) {
        if (l.ins.size() < 2 || l.outs.size() != 1) k.fail("expected two or more inputs and one output");
        std::vector<std::string> ins;
        for (const auto& in : l.ins) ins.push_back(tensor(in));
        std::string op;
        std::string keys;
        if (l.type == "Scale") {
            // -233 in key 0 selects the form whose factors come from the second input. The
            // fallback of 0 makes the key mandatory.
            if (k.integer(0, 0, -233, 1 << 20) != -233 || k.integer(1, 0, 0, 0) != 0 || l.ins.size() != 2)
                k.fail("only the two-input form without bias is supported");
            op = "mul";
        } else if (l.type == "BinaryOp") {
            const int type = k.integer(0, 0, 0, 11);
            if (k.integer(1, 0, 0, 0) != 0 || l.ins.size() != 2) k.fail("only two-input forms are supported");
            if (type != 0 && type != 2) k.fail("operation " + std::to_string(type) + " is not supported");
            op = type == 0 ? "add" : "mul";
        } else {
            if (k.integer(0, 1, 1, 1) != 1) k.fail("only the sum is supported");
            const std::vector<float> coeffs = k.array(1);
            if (!coeffs.empty() && coeffs.size() != l.ins.size()) k.fail("needs one coefficient per input");
            bool allOne = true;
            // Coefficients that are all 1 describe a plain sum, so they are left out of the
            // layer's keys.
            for (float c : coeffs) allOne = allOne && c == 1.0f;
            if (!allOne) {
                keys = "coeffs=";
                for (size_t i = 0; i < coeffs.size(); ++i) keys += (i ? "," : "") + formatFloat(coeffs[i]);
            }
            op = "add";
        }
        k.done();
        const std::string out = define(l.outs[0]);
        if (op == "mul") {
            // Squeeze-and-excitation: a picture-sized blob times one factor per channel.
            const bool firstVector = isVector(l.ins[0]), secondVector = isVector(l.ins[1]);
            // Exactly one operand must be a vector. Two pictures or two vectors would need a
            // different product from the one emitted here.
            if (firstVector == secondVector) k.fail("only a blob times per-channel factors is supported");
            // x is the index of the picture, because chmul is given the picture first and the
            // factors second. For inputs {factors, picture} x is 1, and the operands are swapped.
            const int x = firstVector ? 1 : 0;
            m_builder.layer("chmul", out, {ins[size_t(x)], ins[size_t(1 - x)]});
            m_sides[l.outs[0]] = sides(l.ins[size_t(x)]);
            return;
        }
        for (const auto& in : l.ins) {
            if (isVector(in)) k.fail("broadcast sums are not supported");
            // Both probes are compared, since two paths can agree at one size only: doubling and
            // then cutting 64 gives 64 from 64, but 128 from 96.
            if (sides(in).a != sides(l.ins[0]).a || sides(in).b != sides(l.ins[0]).b) k.fail("adds blobs of different sizes");
        }
        m_builder.layer("add", out, ins, keys);
        m_sides[l.outs[0]] = sides(l.ins[0]);
    }

    // Two forms exist: with two inputs the second sets the window's size, with one input the cuts
    // are given per axis in arrays 9, 10 and 11.
    void crop(const PLayer& l, Keys& k) {
        if (l.outs.size() != 1) k.fail("expected one output");
        if (l.ins.size() == 2) {
            const int x = k.integer(0, 0, 0, 1 << 16), y = k.integer(1, 0, 0, 1 << 16);
            if (k.integer(2, 0, 0, 0) != 0) k.fail("channel offsets are not supported");
            k.done();
            const Sides from = sides(l.ins[0]), ref = sides(l.ins[1]);
            if (x != y) k.fail("only equal offsets are supported");
            // A blob of side 76 can hold a reference of 64 at offset 6, as 70 fits into 76; offset
            // 13 would need 77.
            if (from.a < ref.a + x || from.b < ref.b + x) k.fail("the window leaves the blob");
            m_builder.layer("crop", define(l.outs[0]), {tensor(l.ins[0]), tensor(l.ins[1])},
                            "x=" + std::to_string(x) + " y=" + std::to_string(y));
            m_sides[l.outs[0]] = ref;
            return;
        }
        if (l.ins.size() != 1) k.fail("expected one or two inputs");
        const std::vector<float> starts = k.array(9), ends = k.array(10), axes = k.array(11);
        // Asking for these keys marks them as used, so written-out zeros pass done() while any
        // real size or offset is refused.
        for (int key : {0, 1, 2, 3, 4, 5, 6, 7, 8})
            if (k.integer(key, 0, 0, 0) != 0) k.fail("fixed-size crops are not supported");
        k.done();
        // Axes of the channels-first blob, counted from the end when negative: -2 rows, -1 columns.
        const bool hw = axes.size() == 2 && ((axes[0] == -2 && axes[1] == -1) || (axes[0] == 1 && axes[1] == 2));
        if (!hw || starts.size() != 2 || ends.size() != 2) k.fail("only crops of rows and columns are supported");
        const int top = int(starts[0]), left = int(starts[1]);
        // Ends are negative distances from the far edge. Starts of 4,4 and ends of -4,-4 cut 4 on
        // all sides, turning 64 into 56; a positive end becomes negative here and is refused
        // below.
        const int bottom = -int(ends[0]), right = -int(ends[1]);
        if (top < 0 || left < 0 || bottom < 0 || right < 0 || starts[0] != std::floor(starts[0]) ||
            ends[0] != std::floor(ends[0]) || starts[1] != std::floor(starts[1]) || ends[1] != std::floor(ends[1]))
            k.fail("only cuts counted from the start and the end are supported");
        m_builder.layer("crop", define(l.outs[0]), {tensor(l.ins[0])},
                        "left=" + std::to_string(left) + " top=" + std::to_string(top) + " right=" +
                            std::to_string(right) + " bottom=" + std::to_string(bottom));
        const Sides s = sides(l.ins[0]);
        // Sides holds one number per probe, so different cuts for rows and columns could not be
        // tracked.
        if (top != left || bottom != right) k.fail("only equal cuts on both axes are supported");
        m_sides[l.outs[0]] = {s.a - left - right, s.b - left - right};
    }

    std::string m_path;
    ModelBuilder& m_builder;
    std::string m_prefix;
    PublishedFeed m_feed;
    // Its read position is shared by all layers, so reading too much or too little in one layer
    // shifts the weights of those after it.
    WeightStream m_weights;
    std::map<std::string, std::string> m_alias;  // blob -> tensor
    // Also holds the entry ":input", the padded probe sizes set by run.
    std::map<std::string, Sides> m_sides;
    std::set<std::string> m_vectors;  // blobs of C x 1 x 1
};

}  // namespace

// Layers are appended while the file is being converted, and nothing here takes them back if a
// later one throws.
ImportedNet importPublishedNetwork(const std::string& basePath, ModelBuilder& builder, const std::string& input,
                                   const std::string& prefix, const PublishedFeed& feed) {
    return Importer(basePath, builder, prefix, feed).run(input);
}

}  // namespace modelc
