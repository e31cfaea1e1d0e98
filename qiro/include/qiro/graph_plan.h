// The one plan between the op table and the executors, made once per model, backend and input
// size: the shape of every tensor (one walk over the ops' shape functions), the steps a backend runs
// (the layers, less those fused into others as the op table allows on that backend), each tensor's
// last use, the results that may be written over a dead input, and the placement of the tensors'
// buffers with the one allocator, placeBuffers(). Executors run the steps with their kernels.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qiro/graph.h"
#include "qiro/op_registry.h"

namespace qiro {

// A buffer of a planned run: its size and the first and last moment (in any order of events the
// planner's caller chooses, steps for a GraphPlan) it is in use, both included.
struct BufferLife {
    std::size_t bytes = 0;
    long start = 0;
    long end = 0;
};

// Offsets (bytes, multiples of `alignment`) for the buffers, and the arena size they need. Greedy:
// each buffer at the lowest offset free of every buffer alive at the same time, the largest first or
// the longest-lived first, whichever needs the smaller arena.
std::size_t placeBuffers(std::span<const BufferLife> buffers, std::vector<std::size_t>& offsets,
                         std::size_t alignment = 64);

// One thing a run does: a layer, with what the backend fuses into it.
struct PlanStep {
    int layer = -1;
    int output = -1;     // the tensor the step writes: a folded add's output for a conv that takes it
    int residual = -1;   // kFuseResidualIntoConv: the tensor the conv adds to its result, or -1
    float scale = 1.0f;  // ... out = scale * act(conv) + residualScale * residual
    float residualScale = 0.0f;
    std::vector<int> reads;  // the tensors the step reads: the layer's inputs, then the residual
    // Inputs whose buffer the result may take, in the layer's input order: the step is their last
    // reader and reads each once, the op table allows it, and none is read in place as a window.
    std::vector<int> writesOver;
};

// How a backend lays out its tensors' arena.
struct ArenaLayout {
    std::size_t sampleBytes = sizeof(float);
    std::size_t alignment = 64;  // of every offset: a cache line, or a device's binding alignment
    // The graph's input and output in buffers the backend keeps apart (one pair per run in flight,
    // which the host writes and reads while the device runs another run), left out of the arena.
    // For backends whose output is no view and writes over nothing.
    bool inputOutputApart = false;
};

class GraphPlan {
  public:
    // Throws QiroError (naming the layer's line) when a layer's shape function refuses the size.
    GraphPlan(const Model& model, Backend backend, int height, int width,
              std::size_t sampleBytes = sizeof(float));
    GraphPlan(const Model& model, Backend backend, int height, int width, const ArenaLayout& layout);

    int height() const { return m_height; }
    int width() const { return m_width; }
    Backend backend() const { return m_backend; }

    const std::vector<PlanStep>& steps() const { return m_steps; }
    // Per layer: its step, or -1 for a layer folded into another's step.
    int stepOf(int layer) const { return m_stepOfLayer[std::size_t(layer)]; }

    // Per tensor.
    const Shape& shape(int tensor) const { return m_shapes[std::size_t(tensor)]; }
    const std::vector<Shape>& shapes() const { return m_shapes; }
    // The last step that needs the tensor; steps().size() for the model's output, -1 for a tensor
    // no step reads (a crop's source lives until the add that reads the crop in place).
    int lastUse(int tensor) const { return m_lastUse[std::size_t(tensor)]; }
    // The step that writes the tensor; -1 for the graph input.
    int firstUse(int tensor) const { return m_firstUse[std::size_t(tensor)]; }
    // The layers that read the tensor (as the model says, before any fusion).
    const std::vector<int>& consumers(int tensor) const { return m_consumers[std::size_t(tensor)]; }
    // By step: the tensors it is the last to need, dead once it has run.
    const std::vector<int>& dyingAt(int step) const { return m_dyingAt[std::size_t(step)]; }

    // Per layer: fused into another step, or reading / read by one in place.
    bool cropIntoAdd(int layer) const { return m_cropIntoAdd[std::size_t(layer)]; }
    bool enlargementIntoAdd(int layer) const { return m_enlargementIntoAdd[std::size_t(layer)]; }
    // Per tensor: no buffer of its own (a view of its inputs', an enlargement inside its add, a crop
    // window), and the tensor whose buffer it takes by a write-over (or itself).
    bool ownsBuffer(int tensor) const { return m_buffer[std::size_t(tensor)] >= 0; }

    // The tensors' buffers (of sampleBytes per sample) with their lives in steps, the graph input's
    // from -1, the output's to steps().size(); a result written over its input shares its buffer.
    const std::vector<BufferLife>& buffers() const { return m_buffers; }
    int bufferOf(int tensor) const { return m_buffer[std::size_t(tensor)]; }
    // Offsets from placeBuffers() and the arena they need; with ArenaLayout::inputOutputApart the
    // input's and output's buffers have none and take no part of the arena.
    std::size_t offset(int tensor) const { return m_offsets[std::size_t(m_buffer[std::size_t(tensor)])]; }
    bool inArena(int tensor) const {
        return ownsBuffer(tensor) && m_inArena[std::size_t(m_buffer[std::size_t(tensor)])];
    }
    std::size_t arenaBytes() const { return m_arenaBytes; }
    // The most bytes of tensors alive during one step, with `extra(step)` more bytes of the
    // backend's own during that step (its reorders, padded copies and the like).
    template <class Extra>
    std::size_t peakBytes(Extra extra) const {
        std::size_t peak = 0;
        for (std::size_t s = 0; s < m_steps.size(); ++s)
            peak = std::max(peak, m_liveBytes[s] + extra(int(s)));
        return std::max(peak, m_liveAtEnd);
    }
    std::size_t peakBytes() const {
        return peakBytes([](int) { return std::size_t(0); });
    }

  private:
    int m_height, m_width;
    Backend m_backend;
    std::vector<PlanStep> m_steps;
    std::vector<int> m_stepOfLayer;
    std::vector<Shape> m_shapes;
    std::vector<int> m_lastUse, m_firstUse;
    std::vector<std::vector<int>> m_consumers, m_dyingAt;
    std::vector<bool> m_cropIntoAdd, m_enlargementIntoAdd;
    std::vector<int> m_buffer;
    std::vector<BufferLife> m_buffers;
    std::vector<std::size_t> m_offsets;
    std::vector<bool> m_inArena;  // per buffer
    std::size_t m_arenaBytes = 0;
    std::vector<std::size_t> m_liveBytes;  // by step: every buffer alive during it
    std::size_t m_liveAtEnd = 0;
};

}  // namespace qiro
