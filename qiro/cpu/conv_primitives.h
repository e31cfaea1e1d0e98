// The oneDNN side of the graph executor's convs and deconvs: one primitive per layer and input size,
// the layer's weights reordered once into the layout the primitive wants, and one scratchpad shared
// by every primitive.
#pragma once

#include <cstddef>
#include <dnnl.hpp>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "qiro/graph.h"
#include "qiro/op_registry.h"
#include "qiro/tensor.h"

namespace qiro::cpu {

// One conv or deconv, ready for one input size. A deconv runs as a 1x1 conv to cout*k*k channels
// (one per kernel tap, a plain matrix product) whose columns are then added into place
// (deconv_columns.h): oneDNN's own deconvolution is several times slower on these shapes.
struct FastConv {
    dnnl::primitive primitive;
    dnnl::memory::desc src, weightsDesc, dst;
    dnnl::memory weights, bias;
    std::size_t scratchBytes = 0;
    std::string implementation;
};

// The layout of every conv's input and result: channels-last, on every instruction set. oneDNN has
// direct kernels for it at each level from SSE4.1 to AVX-512 with bf16, for the picture's three
// channels as well (a plain tensor there would have no fast kernel either way round), and AVX2 and
// AVX-512 run as fast as in their blocked layouts. The ops between the convs (crops, adds, the
// squeeze-and-excitation pieces, a deconv's column adds) all work in it, so no tensor changes
// layout between convs. Left to choose, oneDNN 2.6 picks a blocked layout on AVX2 that forces a
// reorder before each of those ops, and none for which it has a fast kernel of the deconv's 1x1
// conv, whose columns are channels-last.
constexpr dnnl::memory::format_tag kActivationLayout = dnnl::memory::format_tag::nhwc;

dnnl::memory::desc plainDesc(const Shape& shape);
dnnl::memory::desc channelsLastDesc(const Shape& shape);

// True for the layers that run as oneDNN primitives.
bool hasFastKernel(const Layer& layer);
// The input size the primitive of a fast layer sees: an edge-padded conv runs unpadded on a copy
// with a border (fillEdgePadded).
Shape primitiveInput(const Layer& layer, const Shape& in);
// oneDNN pads with zeros only: `out` is `in` with a border of `r` samples repeating its edges.
void fillEdgePadded(const Tensor& in, int r, Tensor& out);

class ConvPrimitives {
  public:
    ConvPrimitives(const Model& model, const dnnl::engine& engine, dnnl::stream& stream);

    // The primitive of layer `index` for an input of `in`, when made; else null.
    FastConv* find(int index, const Shape& in);
    // The primitive of layer `index` for an input of `in` (as primitiveInput says) and a result of
    // `out`, made when first asked for, with inputs and weights in `inputType` and, for a conv, its
    // result in bf16 when `resultInBfloat16`. Throws dnnl::error.
    FastConv& get(int index, const Shape& in, const Shape& out, dnnl::memory::data_type inputType,
                  bool resultInBfloat16);
    // The scratchpad, at least `bytes` long, for the primitive about to run.
    dnnl::memory& scratchpad(std::size_t bytes);

  private:
    dnnl::memory reorderedWeights(int index, const dnnl::memory::desc& wanted);

    const Model& m_model;
    const dnnl::engine& m_engine;
    dnnl::stream& m_stream;
    std::map<std::tuple<int, int, int>, FastConv> m_convs;  // by layer, input height, input width
    // oneDNN's own scratchpads are fresh pages on every call (the im2col buffer of a big conv is
    // hundreds of megabytes); one shared buffer, grown as needed, is faulted in once.
    std::optional<dnnl::memory> m_scratch;
    std::size_t m_scratchBytes = 0;
};

}  // namespace qiro::cpu
