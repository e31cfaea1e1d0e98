// Keras functional graph (TensorFlow.js layers-model export) to engine layers.
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "file_read.h"
#include "modelc_error.h"
#include "network_import.h"

namespace modelc {

namespace {

using nlohmann::json;

constexpr uint64_t kMaxModelJsonBytes = 64ull << 20;
constexpr uint64_t kMaxWeightBytes = 1ull << 30;
// 2^28 float32 elements take 2^30 bytes, so a single tensor may be as large as the whole weight
// budget above.
constexpr uint64_t kMaxTensorElements = 1ull << 28;

// The product of shape equals data.size(); an empty shape is a scalar with one element.
struct Tensor {
    std::vector<int64_t> shape;
    std::vector<float> data;
};

// "a/b/model.json" gives "a/b" and "model.json" gives ".". For "/model.json" the result is empty,
// which still works because the caller appends "/" and the shard name.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Reads every weight group of the manifest: each group's shard files form one contiguous float32
// little-endian stream that the group's entries take in order, without padding.
std::map<std::string, Tensor> readWeights(const json& manifest, const std::string& modelPath) {
    std::map<std::string, Tensor> out;
    if (!manifest.is_array()) throw ModelcError(modelPath + ": weightsManifest is not a list");
    const std::string dir = folderOf(modelPath);
    // Counts across all groups, not per group, so kMaxWeightBytes bounds the model as a whole.
    uint64_t totalBytes = 0;
    for (const auto& group : manifest) {
        if (!group.contains("paths") || !group["paths"].is_array() || !group.contains("weights") ||
            !group["weights"].is_array())
            throw ModelcError(modelPath + ": a manifest group lacks 'paths' or 'weights'");
        // Shards are joined before any tensor is cut out, because a tensor may begin in one shard
        // and end in the next.
        std::string stream;
        for (const auto& p : group["paths"]) {
            if (!p.is_string()) throw ModelcError(modelPath + ": a shard path is not a string");
            std::string name = p.get<std::string>();
            // Shards live beside model.json; a path that points elsewhere is refused.
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                throw ModelcError(modelPath + ": shard path '" + name + "' is not a plain file name");
            std::string shardPath = dir + "/" + name;
            // The limit is what remains of the budget. Since a read returns at most that much,
            // totalBytes cannot pass kMaxWeightBytes and the subtraction cannot wrap.
            std::string bytes = readFileLimited(shardPath, kMaxWeightBytes - totalBytes);
            totalBytes += bytes.size();
            stream += bytes;
        }
        uint64_t offset = 0;
        for (const auto& w : group["weights"]) {
            if (!w.contains("name") || !w["name"].is_string() || !w.contains("shape") ||
                !w["shape"].is_array())
                throw ModelcError(modelPath + ": a manifest entry lacks 'name' or 'shape'");
            std::string name = w["name"].get<std::string>();
            std::string dtype = w.value("dtype", std::string("float32"));
            // The byte arithmetic below assumes 4 bytes per element, so another dtype would shift
            // all tensors after it.
            if (dtype != "float32")
                throw ModelcError(modelPath + ": weight '" + name + "' has dtype " + dtype);
            if (w.contains("quantization"))
                throw ModelcError(modelPath + ": weight '" + name + "' is quantized, which is not supported");
            Tensor t;
            uint64_t count = 1;
            for (const auto& d : w["shape"]) {
                // With dimensions capped at 2^20 and count at most 2^28 before each
                // multiplication, the product stays within 2^48 and cannot overflow 64 bits. A
                // zero dimension is accepted and gives an empty tensor.
                if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > (1 << 20))
                    throw ModelcError(modelPath + ": weight '" + name + "' has an invalid shape");
                t.shape.push_back(d.get<int64_t>());
                count *= static_cast<uint64_t>(d.get<int64_t>());
                if (count > kMaxTensorElements)
                    throw ModelcError(modelPath + ": weight '" + name + "' is implausibly large");
            }
            uint64_t bytes = count * 4;
            // Checked before the resize, so a shape in the manifest cannot make us allocate more
            // than the shards really hold.
            if (offset + bytes > stream.size())
                throw ModelcError(modelPath + ": the shards end inside weight '" + name + "' (shards hold " +
                                  std::to_string(stream.size()) + " bytes)");
            t.data.resize(count);
            // Copies the raw bytes, which gives the right values only on a little-endian host.
            std::memcpy(t.data.data(), stream.data() + offset, bytes);
            offset += bytes;
            if (!out.emplace(name, std::move(t)).second)
                throw ModelcError(modelPath + ": weight '" + name + "' is listed twice");
        }
        // Leftover bytes mean that the manifest and the shards disagree, in which case the tensors
        // already cut out may be misplaced too.
        if (offset != stream.size())
            throw ModelcError(modelPath + ": the shards hold " + std::to_string(stream.size()) +
                              " bytes but the manifest describes " + std::to_string(offset));
    }
    return out;
}

// One node of the graph. The order of inputs is that of the file and has to be kept, as it decides
// the channel order of a concatenation.
struct Layer {
    std::string className;
    json config;
    std::vector<std::string> inputs;
};

// The inbound layer names of the layer's only call; shared layers (several calls) are refused.
std::vector<std::string> inboundNames(const json& layer, const std::string& where) {
    std::vector<std::string> names;
    // A missing or empty list means no inputs, which is normal for the input layer.
    if (!layer.contains("inbound_nodes")) return names;
    const json& nodes = layer["inbound_nodes"];
    if (!nodes.is_array()) throw ModelcError(where + ": inbound_nodes is not a list");
    if (nodes.empty()) return names;
    if (nodes.size() != 1) throw ModelcError(where + ": layers called more than once are not supported");
    for (const auto& ref : nodes[0]) {
        if (!ref.is_array() || ref.size() < 3 || !ref[0].is_string())
            throw ModelcError(where + ": malformed inbound node");
        // A reference reads [layer name, call index, output index, ...]. With one call and one
        // output per layer both indexes are 0, and the name alone identifies a tensor.
        if (ref[1] != 0 || ref[2] != 0)
            throw ModelcError(where + ": only single-output layers are supported");
        names.push_back(ref[0].get<std::string>());
    }
    return names;
}

// Expects a list holding one reference, such as [["input_1", 0, 0]], and returns its name; the
// indexes are not looked at.
std::string singleLayerRef(const json& refs, const std::string& what, const std::string& where) {
    if (!refs.is_array() || refs.size() != 1 || !refs[0].is_array() || refs[0].empty() ||
        !refs[0][0].is_string())
        throw ModelcError(where + ": exactly one " + what + " layer is supported");
    return refs[0][0].get<std::string>();
}

// Turns [3, 3] into 3. The range is not checked here; callers compare the result or limit it
// themselves.
int squareSize(const json& v, const std::string& where, const std::string& key) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || v[0] != v[1])
        throw ModelcError(where + ": " + key + " must be two equal integers");
    return v[0].get<int>();
}

}  // namespace

// Works in three passes: collect the layers and count their consumers, load the weights, then walk
// the graph backwards from the output layer. The walk handles a layer's inputs before the layer
// itself, so layers reach the builder in an order where their inputs already exist. The result
// names the output tensor and its enlargement over the input.
ImportedNet importKerasNetwork(const std::string& modelJsonPath, ModelBuilder& b, const std::string& input,
                               const std::string& prefix) {
    const std::string& file = modelJsonPath;
    json doc;
    try {
        doc = json::parse(readFileLimited(file, kMaxModelJsonBytes));
    } catch (const json::exception& e) {
        throw ModelcError(file + ": not valid JSON: " + e.what());
    }
    // The at() and get() calls below throw json::exception on a missing key or wrong type; the
    // handler at the end turns these into ModelcError, so not each access needs its own check.
    try {
        if (!doc.is_object() || doc.value("format", std::string()) != "layers-model")
            throw ModelcError(file + ": not a TensorFlow.js layers model");
        const json& config = doc.at("modelTopology").at("model_config");
        std::string cls = config.value("class_name", std::string());
        if (cls != "Functional" && cls != "Model")
            throw ModelcError(file + ": model class '" + cls + "' is not a functional graph");
        const json& cfg = config.at("config");

        std::map<std::string, Layer> layers;
        // Number of references to each layer's output, counting a layer twice when one consumer
        // reads it twice. The ReLU fusion depends on it.
        std::map<std::string, int> consumers;
        for (const auto& l : cfg.at("layers")) {
            std::string name = l.at("name").get<std::string>();
            Layer layer{l.at("class_name").get<std::string>(), l.value("config", json::object()),
                        inboundNames(l, file + ": layer '" + name + "'")};
            // Has to come before the emplace, which moves the layer and its inputs away.
            for (const auto& in : layer.inputs) ++consumers[in];
            if (!layers.emplace(name, std::move(layer)).second)
                throw ModelcError(file + ": layer '" + name + "' is defined twice");
        }
        std::string inputLayer = singleLayerRef(cfg.at("input_layers"), "input", file);
        std::string outputLayer = singleLayerRef(cfg.at("output_layers"), "output", file);

        auto weights = readWeights(doc.at("weightsManifest"), file);
        std::set<std::string> usedWeights;

        std::map<std::string, std::string> tensorOf;  // layer name -> tensor that holds its output
        // Enlargement of each layer's output relative to the network input, used to reject mixed
        // resolutions and to report the final scale.
        std::map<std::string, int> scaleOf;
        std::map<std::string, int> state;  // 1: being visited, 2: done
        // Convs whose tensor already has the following ReLU applied, so that the ReLU layer emits
        // nothing when its turn comes.
        std::set<std::string> fusedConvs;

        // Depth-first walk that emits one layer after its inputs. A layer missing from state reads
        // as 0, not yet visited; meeting state 1 again means the walk came back to a layer it is
        // still working on. The recursion goes as deep as the longest path through the graph.
        std::function<void(const std::string&)> visit = [&](const std::string& name) {
            if (state[name] == 2) return;
            if (state[name] == 1) throw ModelcError(file + ": the graph has a cycle through '" + name + "'");
            auto it = layers.find(name);
            if (it == layers.end()) throw ModelcError(file + ": unknown layer '" + name + "'");
            state[name] = 1;
            const Layer& L = it->second;
            const std::string where = file + ": layer '" + name + "' (" + L.className + ")";
            for (const auto& in : L.inputs) visit(in);

            std::vector<std::string> ins;
            int scale = 1;
            for (size_t i = 0; i < L.inputs.size(); ++i) {
                ins.push_back(tensorOf.at(L.inputs[i]));
                // The first input sets the scale and the others must match it, since adding or
                // concatenating needs images of equal size. A layer without inputs keeps 1.
                if (i == 0) scale = scaleOf.at(L.inputs[i]);
                if (scaleOf.at(L.inputs[i]) != scale)
                    throw ModelcError(where + ": inputs of different resolutions");
            }
            const std::string out = prefix + name;
            auto needInputs = [&](size_t lo, size_t hi) {
                if (ins.size() < lo || ins.size() > hi) throw ModelcError(where + ": wrong number of inputs");
            };

            if (L.className == "InputLayer") {
                if (name != inputLayer) throw ModelcError(where + ": a second input layer");
                const json& shape = L.config.value("batch_input_shape", json::array());
                if (!shape.is_array() || shape.size() != 4 || shape[3] != 3)
                    throw ModelcError(where + ": the input must have 3 channels (NHWC)");
                // Emits nothing: the input layer stands for the tensor the caller passed in, which
                // is how this network is attached to the one before it.
                tensorOf[name] = input;
            } else if (L.className == "Conv2D") {
                needInputs(1, 1);
                const json& c = L.config;
                int k = squareSize(c.at("kernel_size"), where, "kernel_size");
                // json{1, 1} is the list [1, 1], so an absent key counts as the Keras default and
                // passes.
                if (squareSize(c.value("strides", json{1, 1}), where, "strides") != 1 ||
                    squareSize(c.value("dilation_rate", json{1, 1}), where, "dilation_rate") != 1 ||
                    c.value("groups", 1) != 1)
                    throw ModelcError(where + ": only stride 1, dilation 1, groups 1 are supported");
                if (c.value("data_format", std::string("channels_last")) != "channels_last")
                    throw ModelcError(where + ": only channels_last is supported");
                // Keras defaults to "valid", so a 3x3 conv without a padding key is refused: its
                // output would be 2 pixels smaller in each direction.
                std::string padding = c.value("padding", std::string("valid"));
                // For 1x1 kernels "valid" and "same" are the same operation.
                if (padding != "same" && !(padding == "valid" && k == 1))
                    throw ModelcError(where + ": padding '" + padding + "' is not supported");
                std::string act = c.value("activation", std::string("linear"));
                if (act != "linear" && act != "relu")
                    throw ModelcError(where + ": activation '" + act + "' is not supported");

                auto kit = weights.find(name + "/kernel");
                if (kit == weights.end())
                    throw ModelcError(where + ": no weight '" + name + "/kernel' in the manifest");
                const Tensor& kernel = kit->second;
                // Marking the weight as used matters for the check after the walk, which rejects
                // weights no layer has claimed.
                usedWeights.insert(kit->first);
                if (kernel.shape.size() != 4 || kernel.shape[0] != k || kernel.shape[1] != k)
                    throw ModelcError(where + ": kernel shape does not match kernel_size");
                // The channel counts come from the kernel's shape [ky, kx, in, out]; the config is
                // merely compared with them.
                int cin = static_cast<int>(kernel.shape[2]);
                int cout = static_cast<int>(kernel.shape[3]);
                if (c.contains("filters") && c["filters"] != cout)
                    throw ModelcError(where + ": kernel has " + std::to_string(cout) +
                                      " filters, config says " + c["filters"].dump());
                // Stays all zero when use_bias is false, so the builder gets one bias per filter
                // either way.
                std::vector<float> bias(static_cast<size_t>(cout), 0.0f);
                if (c.value("use_bias", true)) {
                    auto bit = weights.find(name + "/bias");
                    if (bit == weights.end()) throw ModelcError(where + ": no weight '" + name + "/bias'");
                    if (bit->second.data.size() != static_cast<size_t>(cout))
                        throw ModelcError(where + ": bias length does not match the filters");
                    bias = bit->second.data;
                    usedWeights.insert(bit->first);
                }
                // Keras stores [ky][kx][ci][co]; the engine reads [co][ci][ky][kx].
                std::vector<float> oihw(kernel.data.size());
                // Example with k = 3, cin = 2, cout = 4: the weight at ky = 1, kx = 2, i = 1, o =
                // 3 is read from ((1*3 + 2)*2 + 1)*4 + 3 = 47 and written to ((3*2 + 1)*3 + 1)*3 +
                // 2 = 68.
                for (int o = 0; o < cout; ++o)
                    for (int i = 0; i < cin; ++i)
                        for (int ky = 0; ky < k; ++ky)
                            for (int kx = 0; kx < k; ++kx)
                                oihw[((static_cast<size_t>(o) * cin + i) * k + ky) * k + kx] =
                                    kernel.data[((static_cast<size_t>(ky) * k + kx) * cin + i) * cout + o];

                // A ReLU layer that is this conv's only consumer is folded into the conv.
                bool fuse = act == "relu";
                std::string tensor = out;
                // A second consumer would need the values before the ReLU, which fusing discards.
                // With a count of 1, at most one layer in the loop can match.
                if (!fuse && consumers[name] == 1) {
                    for (const auto& [n, other] : layers)
                        if (other.className == "Activation" && other.inputs.size() == 1 &&
                            other.inputs[0] == name &&
                            other.config.value("activation", std::string()) == "relu") {
                            fuse = true;
                            fusedConvs.insert(name);
                            // The fused tensor takes the ReLU layer's name, as if that layer had
                            // been emitted.
                            tensor = prefix + n;
                        }
                }
                b.conv(tensor, ins[0], k, cin, cout, Padding::Zero, oihw, bias, fuse);
                tensorOf[name] = tensor;
            } else if (L.className == "Activation") {
                needInputs(1, 1);
                std::string act = L.config.value("activation", std::string());
                if (act == "linear") {
                    // A linear activation changes nothing, so the layer becomes another name for
                    // its input tensor.
                    tensorOf[name] = ins[0];
                } else if (act == "relu") {
                    // Looked up by layer name, not by tensor. The conv was visited just before as
                    // this layer's input, so its fusion is already decided.
                    if (fusedConvs.count(L.inputs[0])) {
                        tensorOf[name] = ins[0];
                    } else {
                        b.layer("relu", out, ins);
                        tensorOf[name] = out;
                    }
                } else {
                    throw ModelcError(where + ": activation '" + act + "' is not supported");
                }
            } else if (L.className == "Concatenate") {
                needInputs(2, 1024);
                int axis = L.config.value("axis", -1);
                // In the NHWC layout with four dimensions, 3 and -1 both name the channel axis.
                if (axis != 3 && axis != -1)
                    throw ModelcError(where + ": only channel concatenation is supported");
                b.layer("concat", out, ins);
                tensorOf[name] = out;
            } else if (L.className == "Add") {
                needInputs(2, 1024);
                std::string acc = ins[0];
                // Sums are built from two-input adds. Three inputs give out_1 = in0 + in1 and then
                // out = out_1 + in2; the last add takes the plain name that consumers look up.
                for (size_t i = 1; i < ins.size(); ++i) {
                    std::string t = i + 1 == ins.size() ? out : out + "_" + std::to_string(i);
                    b.layer("add", t, {acc, ins[i]});
                    acc = t;
                }
                tensorOf[name] = out;
            } else if (L.className == "MultiplyBeta") {
                needInputs(1, 1);
                // The published layer class multiplies by a fixed 0.2 whatever its config says.
                b.layer("mul", out, ins, "value=" + formatFloat(0.2f));
                tensorOf[name] = out;
            } else if (L.className.rfind("PixelShuffle", 0) == 0) {
                needInputs(1, 1);
                int s = L.config.value("scale", 0);
                // Class name and config must agree: "PixelShuffle2x" needs scale 2. A missing
                // scale reads as 0 and is refused.
                if (L.className != "PixelShuffle" + std::to_string(s) + "x" || s < 2 || s > 8)
                    throw ModelcError(where + ": scale " + std::to_string(s) + " does not fit the class");
                b.layer("d2s", out, ins, "factor=" + std::to_string(s));
                tensorOf[name] = out;
                // Multiplied, not assigned, because the input may already be enlarged: a second 2x
                // shuffle brings the scale to 4.
                scale *= s;
            } else if (L.className == "UpSampling2D") {
                needInputs(1, 1);
                int s = squareSize(L.config.at("size"), where, "size");
                if (L.config.value("interpolation", std::string("nearest")) != "nearest")
                    throw ModelcError(where + ": only nearest upsampling is supported");
                if (s < 2 || s > 8) throw ModelcError(where + ": unsupported upsampling size");
                b.layer("upsample", out, ins, "factor=" + std::to_string(s));
                tensorOf[name] = out;
                scale *= s;
            } else {
                throw ModelcError(where + ": layer class '" + L.className + "' is not supported");
            }
            // Recorded last, after a branch has set tensorOf, so a layer marked 2 can be read by
            // its consumers without further checks.
            scaleOf[name] = scale;
            state[name] = 2;
        };
        visit(outputLayer);
        // Layers the output does not need are never visited, so an input that is still unvisited
        // here has no influence on the result.
        if (state[inputLayer] != 2) throw ModelcError(file + ": the output does not depend on the input");
        // An unclaimed weight means that part of the file was not converted, for example a layer
        // the output does not reach or a bias whose conv has use_bias false. Failing here avoids
        // writing a model that silently differs from its source.
        for (const auto& [n, t] : weights)
            if (!usedWeights.count(n)) throw ModelcError(file + ": weight '" + n + "' belongs to no layer");
        return {tensorOf.at(outputLayer), scaleOf.at(outputLayer)};
    } catch (const json::exception& e) {
        throw ModelcError(file + ": unexpected structure: " + e.what());
    }
}

}  // namespace modelc
