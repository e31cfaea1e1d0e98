/*
 * Turns a model and an input size into an execution plan: tensor shapes, steps with their fusions,
 * tensor lifetimes, in-place writes and the offset of each buffer in one arena. The constructor's
 * stages depend on their order. Fusions decide which layers become steps, steps give the
 * lifetimes, lifetimes decide what may be written over, and only when views have lengthened the
 * buffers' lives are they placed. Tensors and layers are addressed by their index in the model,
 * lifetimes by step number.
 */
#include "qiro/graph_plan.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qiro {

namespace {

// The next multiple of `to`, which must not be zero: 65 rounded to 64 gives 128, while 64 stays 64
// and 0 stays 0.
std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Each buffer in the given order at the lowest offset free of every buffer placed before it and
// alive at the same time.
std::size_t placeInOrder(std::span<const BufferLife> buffers, const std::vector<std::size_t>& order,
                         std::size_t alignment, std::vector<std::size_t>& offsets) {
    offsets.assign(buffers.size(), 0);
    std::size_t total = 0;
    std::vector<std::size_t> placed;
    std::vector<std::pair<std::size_t, std::size_t>> busy;  // offset, size
    for (std::size_t i : order) {
        const BufferLife& b = buffers[i];
        // An empty buffer still takes one alignment unit, so it gets an offset of its own among
        // the buffers alive with it.
        const std::size_t size = roundUp(std::max<std::size_t>(b.bytes, 1), alignment);
        busy.clear();
        for (std::size_t j : placed) {
            const BufferLife& other = buffers[j];
            // Both ends count as alive. A buffer last read in step 3 and one first written in step
            // 3 overlap, because the step reads the one while it writes the other.
            if (b.start <= other.end && other.start <= b.end)
                busy.push_back({offsets[j], roundUp(std::max<std::size_t>(other.bytes, 1), alignment)});
        }
        std::sort(busy.begin(), busy.end());
        std::size_t offset = 0;
        // Walks the occupied ranges by offset until a gap is wide enough. With 0-64 and 192-256
        // busy and a size of 128, the offset moves to 64 and the loop stops, since 192 >= 64 +
        // 128.
        for (const auto& [start, used] : busy) {
            if (start >= offset + size) break;
            // Busy ranges can overlap each other when their buffers are not alive together, so a
            // later range may end earlier: after 0-256, the range 64-128 must not pull the offset
            // back.
            offset = std::max(offset, start + used);
        }
        offsets[i] = offset;
        total = std::max(total, offset + size);
        placed.push_back(i);
    }
    return total;
}

// A fusion joins two different ops: the consumer's bit is no offer to fuse into another of its kind
// (an add read by an add stays an add).
bool fuses(Backend backend, OpKind producer, OpKind consumer, Fusion fusion) {
    return producer != consumer && (opSpec(producer).on(backend).fusions & fusion) &&
           (opSpec(consumer).on(backend).fusions & fusion);
}

}  // namespace

std::size_t placeBuffers(std::span<const BufferLife> buffers, std::vector<std::size_t>& offsets,
                         std::size_t alignment) {
    // Largest first comes close to the true peak on most graphs; where a long-lived skip
    // connection overlaps a chain of large short-lived buffers, placing the longest-lived first
    // does better. Both are tried; the smaller arena wins.
    std::vector<std::size_t> bySize(buffers.size());
    for (std::size_t i = 0; i < bySize.size(); ++i) bySize[i] = i;
    std::vector<std::size_t> byLife = bySize;
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](std::size_t a, std::size_t b) { return buffers[a].bytes > buffers[b].bytes; });
    // Counts steps between first and last use, so a buffer used in a single step has life 0. Equal
    // lives fall back to size, and the stable sort keeps full ties in index order, which makes the
    // plan repeatable.
    const auto life = [&](std::size_t i) { return buffers[i].end - buffers[i].start; };
    std::stable_sort(byLife.begin(), byLife.end(), [&](std::size_t a, std::size_t b) {
        return life(a) != life(b) ? life(a) > life(b) : buffers[a].bytes > buffers[b].bytes;
    });
    const std::size_t total = placeInOrder(buffers, bySize, alignment, offsets);
    std::vector<std::size_t> other;
    const std::size_t otherTotal = placeInOrder(buffers, byLife, alignment, other);
    // On a tie the by-size placement stays, whose offsets are already in the caller's vector.
    if (otherTotal >= total) return total;
    offsets = std::move(other);
    return otherTotal;
}

GraphPlan::GraphPlan(const Model& model, Backend backend, int height, int width, std::size_t sampleBytes)
    : GraphPlan(model, backend, height, width, ArenaLayout{sampleBytes}) {}

GraphPlan::GraphPlan(const Model& model, Backend backend, int height, int width, const ArenaLayout& layout)
    : m_height(height), m_width(width), m_backend(backend) {
    const std::size_t sampleBytes = layout.sampleBytes;
    const std::size_t tensors = model.tensors.size();
    const std::size_t layers = model.layers.size();

    // The one shape walk.
    m_shapes.assign(tensors, Shape{});
    m_shapes[std::size_t(model.input)] = {model.tensors[std::size_t(model.input)].channels, height, width};
    std::vector<Shape> in;
    // Layers stand in execution order, so the shapes of a layer's inputs are known by the time it
    // is reached.
    for (const Layer& layer : model.layers) {
        in.clear();
        for (int t : layer.inputs) in.push_back(m_shapes[std::size_t(t)]);
        m_shapes[std::size_t(layer.output)] = outputShape(model, layer, in);
    }

    m_consumers.assign(tensors, {});
    // A layer that reads a tensor twice is entered twice, so such a tensor never passes for one
    // with a single reader.
    for (std::size_t i = 0; i < layers; ++i)
        for (int t : model.layers[i].inputs) m_consumers[std::size_t(t)].push_back(int(i));
    const auto readers = [&](int t) {
        // The graph's output counts one reader more, for whoever receives the result. That keeps
        // the single-reader fusions below from swallowing it when a layer reads it as well.
        return m_consumers[std::size_t(t)].size() + (t == model.output ? 1 : 0);
    };
    const auto producerOf = [&](int t) { return model.tensors[std::size_t(t)].producer; };

    // The fusions the op table allows on this backend.
    std::vector<PlanStep> byLayer(layers);
    std::vector<bool> folded(layers, false);
    m_cropIntoAdd.assign(layers, false);
    m_enlargementIntoAdd.assign(layers, false);
    for (std::size_t i = 0; i < layers; ++i) {
        byLayer[i].layer = int(i);
        byLayer[i].output = model.layers[i].output;
    }
    for (std::size_t l = 0; l < layers; ++l) {
        const Layer& layer = model.layers[l];
        // Either input may be the conv's result; the first that qualifies takes the add, and the
        // other becomes the residual.
        if (layer.op == OpKind::Add && layer.inputs.size() == 2)
            for (int k = 0; k < 2; ++k) {
                const int convOut = layer.inputs[std::size_t(k)];
                const int other = layer.inputs[std::size_t(1 - k)];
                const int conv = producerOf(convOut);
                if (conv < 0 ||
                    !fuses(backend, model.layers[std::size_t(conv)].op, OpKind::Add, kFuseResidualIntoConv))
                    continue;
                // The conv's own result is never stored after the fusion, so nothing else may read
                // it, and a step has room for one residual.
                if (readers(convOut) != 1 || byLayer[std::size_t(conv)].residual >= 0) continue;
                // The residual must exist when the conv runs: the graph input, or written before it.
                if (producerOf(other) >= conv) continue;
                PlanStep& step = byLayer[std::size_t(conv)];
                step.output = layer.output;
                step.residual = other;
                // The factors follow the inputs' positions: with coefficients {1, 0.5} and the
                // conv as the second input, scale is 0.5 and residualScale is 1.
                step.scale = layer.add().coeffs.empty() ? 1.0f : layer.add().coeffs[std::size_t(k)];
                step.residualScale =
                    layer.add().coeffs.empty() ? 1.0f : layer.add().coeffs[std::size_t(1 - k)];
                folded[l] = true;
                break;
            }
        // A marked crop keeps its step, unlike a folded add or a fused enlargement, but gets no
        // buffer: its output is a window in the source's buffer.
        if (layer.op == OpKind::Crop && layer.output != model.output &&
            m_consumers[std::size_t(layer.output)].size() == 1 &&
            fuses(backend, OpKind::Crop,
                  model.layers[std::size_t(m_consumers[std::size_t(layer.output)][0])].op, kFuseCropIntoAdd))
            m_cropIntoAdd[l] = true;
        if (layer.op == OpKind::Add)
            for (int t : layer.inputs) {
                const int p = producerOf(t);
                if (p < 0 || readers(t) != 1 ||
                    !fuses(backend, model.layers[std::size_t(p)].op, OpKind::Add, kFuseEnlargementIntoAdd))
                    continue;
                m_enlargementIntoAdd[std::size_t(p)] = true;
            }
    }

    // The steps and what each reads.
    m_stepOfLayer.assign(layers, -1);
    for (std::size_t l = 0; l < layers; ++l) {
        // These layers have no step and keep -1 in m_stepOfLayer, so step numbers and layer
        // indices drift apart after the first of them.
        if (folded[l] || m_enlargementIntoAdd[l]) continue;
        PlanStep step = std::move(byLayer[l]);
        for (int t : model.layers[l].inputs) {
            const int p = producerOf(t);
            // In place of a fused enlargement, its source is recorded as read, which keeps that
            // smaller tensor alive up to this step.
            step.reads.push_back(
                p >= 0 && m_enlargementIntoAdd[std::size_t(p)] ? model.layers[std::size_t(p)].inputs[0] : t);
        }
        if (step.residual >= 0) step.reads.push_back(step.residual);
        m_stepOfLayer[l] = int(m_steps.size());
        m_steps.push_back(std::move(step));
    }
    const int stepCount = int(m_steps.size());

    // Lives in steps.
    m_lastUse.assign(tensors, -1);
    m_firstUse.assign(tensors, -1);
    for (int s = 0; s < stepCount; ++s) {
        const PlanStep& step = m_steps[std::size_t(s)];
        // Steps are visited in rising order, so the last assignment left standing is the latest
        // reader.
        for (int t : step.reads) m_lastUse[std::size_t(t)] = s;
        m_firstUse[std::size_t(step.output)] = s;
        // A result that nothing reads would otherwise keep -1; it now dies in the step that writes
        // it.
        m_lastUse[std::size_t(step.output)] = std::max(m_lastUse[std::size_t(step.output)], s);
    }
    // A crop read in place by its add: the source lives on until the add.
    for (std::size_t l = 0; l < layers; ++l)
        if (m_cropIntoAdd[l]) {
            const int source = model.layers[l].inputs[0];
            const int add = m_stepOfLayer[std::size_t(m_consumers[std::size_t(model.layers[l].output)][0])];
            m_lastUse[std::size_t(source)] = std::max(m_lastUse[std::size_t(source)], add);
        }
    // One past the last step, so the output outlives the run and never enters m_dyingAt. This has
    // to follow the loops above, which would lower it if a step also reads the output.
    m_lastUse[std::size_t(model.output)] = stepCount;
    m_dyingAt.assign(std::size_t(stepCount), {});
    for (std::size_t t = 0; t < tensors; ++t)
        if (m_lastUse[t] >= 0 && m_lastUse[t] < stepCount)
            m_dyingAt[std::size_t(m_lastUse[t])].push_back(int(t));

    // Write-overs: the op allows it for that input, the step is its last reader and reads it once,
    // and no window of it is read by the step.
    for (int s = 0; s < stepCount; ++s) {
        PlanStep& step = m_steps[std::size_t(s)];
        const Layer& layer = model.layers[std::size_t(step.layer)];
        // A step with a fused residual gets no write-over at all.
        if (step.residual >= 0) continue;
        // The output kept apart has a buffer of its own.
        if (layout.inputOutputApart && step.output == model.output) continue;
        const unsigned allowed = opSpec(layer.op).on(backend).writesOverInputs;
        for (std::size_t k = 0; k < layer.inputs.size(); ++k) {
            const int t = layer.inputs[k];
            // Bit k of the mask stands for input k, and inputs from 31 on share the top bit. A
            // mask of 1 allows only the first input to be overwritten.
            if (!(allowed & (1u << std::min<std::size_t>(k, 31)))) continue;
            if (t == model.input || t == model.output || m_lastUse[std::size_t(t)] != s) continue;
            if (std::count(layer.inputs.begin(), layer.inputs.end(), t) != 1) continue;
            const int p = producerOf(t);
            if (p >= 0 && (m_enlargementIntoAdd[std::size_t(p)] || m_cropIntoAdd[std::size_t(p)])) continue;
            // Another input of this step may be a crop window into t; writing over t would then
            // destroy samples the step has yet to read.
            bool windowSource = false;
            for (int u : layer.inputs) {
                const int q = producerOf(u);
                if (q >= 0 && m_cropIntoAdd[std::size_t(q)] && model.layers[std::size_t(q)].inputs[0] == t)
                    windowSource = true;
            }
            if (!windowSource) step.writesOver.push_back(t);
        }
    }

    // The buffers: one per tensor that has one of its own; views, fused enlargements and crop
    // windows live in the buffers they read, whose lives they lengthen.
    m_buffer.assign(tensors, -1);
    // Views of views are flattened here: a view over a and b has roots {a, b}, and a view of that
    // view has the same two.
    std::vector<std::vector<int>> roots(tensors);  // the tensors owning the buffers a tensor lives in
    roots[std::size_t(model.input)] = {model.input};
    m_buffer[std::size_t(model.input)] = 0;
    // Starts at -1 because the input is filled before step 0.
    m_buffers.push_back(
        {m_shapes[std::size_t(model.input)].floats() * sampleBytes, -1, m_lastUse[std::size_t(model.input)]});
    for (std::size_t l = 0; l < layers; ++l) {
        const Layer& layer = model.layers[l];
        const int out = layer.output;
        // This is -1 for folded adds and fused enlargements, both of which leave the loop body
        // before s is used as an index.
        const int s = m_stepOfLayer[l];
        const bool view = opSpec(layer.op).on(backend).view || m_enlargementIntoAdd[l] || m_cropIntoAdd[l];
        if (folded[l]) continue;  // its output is the conv step's, placed there
        if (view) {
            for (int t : layer.inputs)
                roots[std::size_t(out)].insert(roots[std::size_t(out)].end(), roots[std::size_t(t)].begin(),
                                               roots[std::size_t(t)].end());
            continue;
        }
        const PlanStep& step = m_steps[std::size_t(s)];
        roots[std::size_t(step.output)] = {step.output};
        const std::size_t bytes = m_shapes[std::size_t(step.output)].floats() * sampleBytes;
        if (!step.writesOver.empty()) {
            const int over = step.writesOver.front();
            const int b = m_buffer[std::size_t(over)];
            m_buffer[std::size_t(step.output)] = b;
            // The shared buffer has to fit the larger of the two tensors, so a bigger result
            // enlarges it. This is why placement waits until all layers have been visited.
            m_buffers[std::size_t(b)].bytes = std::max(m_buffers[std::size_t(b)].bytes, bytes);
            continue;
        }
        m_buffer[std::size_t(step.output)] = int(m_buffers.size());
        m_buffers.push_back({bytes, s, s});
    }
    for (std::size_t t = 0; t < tensors; ++t)
        for (int r : roots[t]) {
            // If a is last read in step 2 by a view that is itself read in step 5, a's buffer must
            // last until step 5. A conv result folded into an add has no roots and lengthens
            // nothing.
            BufferLife& b = m_buffers[std::size_t(m_buffer[std::size_t(r)])];
            b.end = std::max(b.end, long(m_lastUse[t]));
        }
    m_inArena.assign(m_buffers.size(), true);
    if (layout.inputOutputApart) {
        if (!ownsBuffer(model.output) || model.output == model.input)
            throw std::logic_error("the graph's output is a view of other tensors: it cannot be kept apart");
        // No other step's result shares these two buffers: the write-over rules above exclude the
        // graph's input and output as targets, and in this layout the output takes a buffer of its
        // own.
        m_inArena[std::size_t(m_buffer[std::size_t(model.input)])] = false;
        m_inArena[std::size_t(m_buffer[std::size_t(model.output)])] = false;
    }
    std::vector<BufferLife> placed;
    for (std::size_t b = 0; b < m_buffers.size(); ++b)
        if (m_inArena[b]) placed.push_back(m_buffers[b]);
    std::vector<std::size_t> offsets;
    m_arenaBytes = placeBuffers(placed, offsets, layout.alignment);
    m_offsets.assign(m_buffers.size(), 0);
    // Offsets come back for the arena buffers only, so a second index walks them. With buffers 0
    // and 3 of four kept apart, the two offsets go to buffers 1 and 2, and the others keep 0.
    for (std::size_t b = 0, next = 0; b < m_buffers.size(); ++b)
        if (m_inArena[b]) m_offsets[b] = offsets[next++];

    m_liveBytes.assign(std::size_t(stepCount), 0);
    for (const BufferLife& b : m_buffers) {
        // Clamped because the input's life starts at -1 and the output's ends at stepCount. The
        // sums use unrounded sizes and include buffers kept apart, so they can differ from the
        // arena's size.
        for (long s = std::max(b.start, 0L); s <= std::min(b.end, long(stepCount) - 1); ++s)
            m_liveBytes[std::size_t(s)] += b.bytes;
        if (b.end >= stepCount) m_liveAtEnd += b.bytes;
    }
}

}  // namespace qiro
