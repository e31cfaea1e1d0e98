// The one table from op name to implementation: how a .param line of that op is read and checked,
// and the plain reference implementation every faster backend is measured against.
#pragma once

#include <array>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "qiro/graph.h"
#include "qiro/tensor.h"

namespace qiro {

// What the loader hands an op while reading its line: the keys, the input tensors, and a way to
// fail with a message naming the file and line.
class LayerReader {
  public:
    LayerReader(std::string fileName, int line, std::map<std::string, std::string> keys,
                std::vector<const TensorInfo*> inputs);

    [[noreturn]] void fail(const std::string& reason) const;
    int intKey(const std::string& key, int minValue, int maxValue);
    float floatKey(const std::string& key);
    std::string textKey(const std::string& key, std::initializer_list<std::string_view> allowed);
    // "a,b,c": finite numbers separated by commas.
    std::vector<float> floatListKey(const std::string& key);
    bool hasKey(const std::string& key) const { return m_keys.count(key) != 0; }
    // Hands every key over unchecked (for methods that check their own parameters).
    std::map<std::string, std::string> takeAllKeys();
    // Fails naming the first key no op reader asked for.
    void rejectUnusedKeys() const;

    const std::vector<const TensorInfo*>& inputs() const { return m_inputs; }

  private:
    const std::string& raw(const std::string& key);

    std::string m_fileName;
    int m_line;
    std::map<std::string, std::string> m_keys;
    std::set<std::string> m_used;
    std::vector<const TensorInfo*> m_inputs;
};

using ReferenceFn = void (*)(const Model& model, const Layer& layer, std::span<const Tensor* const> inputs,
                             Tensor& output);

// The size of a tensor at run time.
struct Shape {
    int channels = 0;
    int height = 0;
    int width = 0;
    std::size_t floats() const { return std::size_t(channels) * std::size_t(height) * std::size_t(width); }
    bool operator==(const Shape&) const = default;
};
// The output shape of a layer for these input shapes; throws QiroError when they do not fit the op
// (a crop leaving its tensor, a conv larger than its input, adds of different sizes).
using ShapeFn = Shape (*)(const Layer& layer, std::span<const Shape> inputs);

// The backends that run a plan (qiro/graph_plan.h) with kernels of their own.
enum class Backend { Graph, SmallChannel, Vulkan };
inline constexpr std::size_t kBackendCount = 3;

// Fusions a backend can run: one applies between a producer and its consumer when the op table
// gives both the same bit on that backend (and the graph allows it, see GraphPlan).
enum Fusion : unsigned {
    // An add that only finishes a conv (`add conv,x`) is folded into that conv, which writes the sum.
    kFuseResidualIntoConv = 1u << 0,
    // A crop read only by an add stays a window of its source, read in place by the add.
    kFuseCropIntoAdd = 1u << 1,
    // A depth-to-space or bilinear enlargement read only by an add is computed inside the add.
    kFuseEnlargementIntoAdd = 1u << 2,
};

// True when the backend has a kernel for this layer with these keys.
using LayerCheck = bool (*)(const Layer& layer);

// What one backend does with an op (like ggml's supports_op): whether it takes a layer, which
// fusions the op takes part in, which inputs its result may be written over once they are dead, and
// whether its result is only a view of its inputs' buffers (no buffer of its own).
struct BackendSupport {
    LayerCheck takes = nullptr;     // null: no kernel on this backend
    unsigned fusions = 0;           // Fusion bits
    unsigned writesOverInputs = 0;  // bit k: the result may take input k's buffer
    bool view = false;
};

struct OpSpec {
    std::string_view name;
    OpKind kind;
    int minInputs;
    int maxInputs;
    // Gives `layer` a fresh parameter struct of the op's own kind (layer_params.h), reads the keys
    // into it and sets the output tensor's channels and scale; fails through the reader on any
    // inconsistency.
    void (*configure)(LayerReader& reader, Layer& layer, TensorInfo& output);
    ReferenceFn reference;  // null for ops the network executors never run (inpaint)
    ShapeFn shape;          // null where reference is null
    std::array<BackendSupport, kBackendCount> backends;

    const BackendSupport& on(Backend b) const { return backends[std::size_t(b)]; }
};

// True when the backend has a kernel for the layer (its op and keys).
bool backendTakes(Backend backend, const Layer& layer);

// Runs the layer's shape function, failing with the layer's line in the message.
Shape outputShape(const Model& model, const Layer& layer, std::span<const Shape> inputs);

// The op of that name, or null.
const OpSpec* findOp(std::string_view name);
// Every op of the registry, for tests that must cover each one.
std::span<const OpSpec> registeredOps();
const OpSpec& opSpec(OpKind kind);

// Hard limits on what a model file may ask for, checked before anything is allocated.
inline constexpr int kMaxChannels = 4096;
inline constexpr int kMaxTensorScale = 64;
inline constexpr int kMaxFactor = 8;

}  // namespace qiro
