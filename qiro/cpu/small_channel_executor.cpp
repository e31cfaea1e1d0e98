#include "qiro/cpu/small_channel_executor.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cpu/arena.h"
#include "cpu/padded_ops.h"
#include "cpu/small_conv.h"
#include "qiro/graph_plan.h"

namespace qiro::cpu {

namespace {

// A channel of a graph tensor: plane `plane` of stored tensor `storage`, read through `sign`.
struct ChannelRef {
    int storage = 0;
    int plane = 0;
    ChannelSign sign = ChannelSign::Raw;
};

// A tensor with planes of its own; CReLUs and concats only refer to these.
struct Storage {
    int channels = 0;
    int scale = 1;
    int producer = -1;  // the layer that writes it; -1 for the input picture
    int firstStep = 0;  // the step that writes it first (and allocates it)
    int lastStep = 0;   // the last step that reads it (the step count for the output)
};

// A conv over the planes of one or more storages. A 1x1 conv over a concat of several storages
// (the last layer of an Anime4K network reads all seven of its CReLUs) is split into one part per
// storage, each run right after its storage is written and adding into the output: the storages
// then die one by one instead of all living until the end.
struct ConvPart {
    int layer = 0;
    std::vector<ChannelRef> planes;  // the distinct planes this part reads
    SmallConvWeights weights;
    bool accumulate = false;  // a later part: adds to the earlier parts' sums
    bool last = true;         // takes the layer's activation
};

// One thing a run does: a layer, or a part of a conv.
struct Step {
    int layer = 0;
    int part = -1;  // into the conv parts; -1 for a layer that is no conv
    // Steps run in the order of (after, 0) for a layer's own step, (after, 1) for a part that
    // runs as soon as the step of layer `after` is done.
    int after = 0;
    int late = 0;
};

}  // namespace

struct SmallChannelExecutor::Impl {
    const Model& model;
    std::vector<std::vector<ChannelRef>> channelsOf;  // per graph tensor
    std::vector<Storage> storages;                    // storage 0 holds the input picture
    std::vector<int> storageOf;                       // per layer: what it writes, or -1
    std::vector<ConvPart> parts;
    std::vector<Step> steps;
    // Per layer: an enlargement computed inside the add that alone reads it, never stored.
    std::vector<bool> insideAdd;
    // The last step is an add whose sum is the model's result: it writes the returned picture
    // itself, with no bordered copy in between.
    bool addWritesResult = false;

    explicit Impl(const Model& m)
        : model(m),
          channelsOf(m.tensors.size()),
          storageOf(m.layers.size(), -1),
          insideAdd(m.layers.size(), false) {
        // The fusions and views the op table gives this backend. Every tensor's size is a fixed
        // multiple of the input's (scale > 0), so they do not depend on the size planned here.
        const GraphPlan plan(m, Backend::SmallChannel, 1, 1);
        for (std::size_t i = 0; i < m.layers.size(); ++i) insideAdd[i] = plan.enlargementIntoAdd(int(i));
        channelsOf[std::size_t(m.input)] = newStorage(m.tensors[std::size_t(m.input)], -1);
        for (std::size_t i = 0; i < m.layers.size(); ++i) {
            const Layer& l = m.layers[i];
            std::vector<ChannelRef>& out = channelsOf[std::size_t(l.output)];
            if (insideAdd[i]) continue;
            if (!opSpec(l.op).on(Backend::SmallChannel).view) {
                storageOf[i] = int(storages.size());
                out = newStorage(m.tensors[std::size_t(l.output)], int(i));
            } else if (l.op == OpKind::Crelu) {
                for (const ChannelSign sign : {ChannelSign::Positive, ChannelSign::Negative})
                    for (ChannelRef c : channelsOf[std::size_t(l.inputs[0])]) {
                        c.sign = sign;
                        out.push_back(c);
                    }
            } else {  // a concat: the planes of its inputs in order
                for (const int t : l.inputs)
                    out.insert(out.end(), channelsOf[std::size_t(t)].begin(),
                               channelsOf[std::size_t(t)].end());
            }
            if (l.op == OpKind::Conv)
                planConv(int(i));
            else if (storageOf[i] >= 0)
                steps.push_back({int(i), -1, int(i), 0});
        }
        placeSteps();
        const Layer& last = m.layers[std::size_t(steps.back().layer)];
        addWritesResult = last.op == OpKind::Add && last.output == m.output;
    }

    // The tensors whose planes layer `index` reads: for an add, an enlargement inside it reads its
    // own input.
    std::vector<int> tensorsRead(int index) const {
        std::vector<int> read;
        for (const int t : model.layers[std::size_t(index)].inputs) {
            const int producer = model.tensors[std::size_t(t)].producer;
            read.push_back(producer >= 0 && insideAdd[std::size_t(producer)]
                               ? model.layers[std::size_t(producer)].inputs[0]
                               : t);
        }
        return read;
    }

    std::vector<ChannelRef> newStorage(const TensorInfo& t, int producer) {
        // The input picture lives from before the first step.
        storages.push_back({t.channels, t.scale, producer, producer < 0 ? -1 : 0, 0});
        std::vector<ChannelRef> planes;
        for (int c = 0; c < t.channels; ++c)
            planes.push_back({int(storages.size()) - 1, c, ChannelSign::Raw});
        return planes;
    }

    // The parts of conv `index`: one, or for a 1x1 one per storage it reads, each placed right
    // after the step that writes its storage.
    void planConv(int index) {
        const Layer& l = model.layers[std::size_t(index)];
        const std::vector<ChannelRef>& in = channelsOf[std::size_t(l.inputs[0])];
        std::vector<int> sources;  // the storages read, in order of first appearance
        for (const ChannelRef& c : in)
            if (std::find(sources.begin(), sources.end(), c.storage) == sources.end())
                sources.push_back(c.storage);
        if (l.conv().kernel != 1 || sources.size() == 1) {
            parts.push_back(makePart(l, index, in, -1));
            steps.push_back({index, int(parts.size()) - 1, index, 0});
            return;
        }
        std::sort(sources.begin(), sources.end(), [&](int a, int b) {
            return storages[std::size_t(a)].producer < storages[std::size_t(b)].producer;
        });
        for (std::size_t k = 0; k < sources.size(); ++k) {
            ConvPart part = makePart(l, index, in, sources[k]);
            part.accumulate = k > 0;
            part.last = k + 1 == sources.size();
            parts.push_back(std::move(part));
            steps.push_back({index, int(parts.size()) - 1, storages[std::size_t(sources[k])].producer, 1});
        }
    }

    // Sorts the steps into their running order and records each storage's lifetime in steps. A
    // part placed after its storage's producer also comes after every part of that producer, as
    // those read only earlier storages.
    void placeSteps() {
        std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
            return std::pair(a.after, a.late) < std::pair(b.after, b.late);
        });
        for (std::size_t k = 0; k < steps.size(); ++k) {
            Storage& written = storages[std::size_t(storageOf[std::size_t(steps[k].layer)])];
            if (steps[k].part < 0 || !parts[std::size_t(steps[k].part)].accumulate)
                written.firstStep = int(k);
            if (steps[k].part >= 0) {
                for (const ChannelRef& c : parts[std::size_t(steps[k].part)].planes)
                    storages[std::size_t(c.storage)].lastStep = int(k);
            } else {
                for (const int t : tensorsRead(steps[k].layer))
                    for (const ChannelRef& c : channelsOf[std::size_t(t)])
                        storages[std::size_t(c.storage)].lastStep = int(k);
            }
        }
        for (const ChannelRef& c : channelsOf[std::size_t(model.output)])
            storages[std::size_t(c.storage)].lastStep = int(steps.size());
        // A result nobody reads dies where it is born.
        for (Storage& st : storages) st.lastStep = std::max(st.lastStep, st.firstStep);
    }

    // The weights of the channels of `in` stored in `storage` (all of them for -1); the others
    // get no weight.
    ConvPart makePart(const Layer& l, int index, const std::vector<ChannelRef>& in, int storage) const {
        ConvPart part;
        part.layer = index;
        std::vector<SmallConvChannel> channels;
        std::vector<float> weights(model.convWeights(l),
                                   model.convWeights(l) + model.convWeightCount(l) + l.conv().cout);
        const std::size_t taps = std::size_t(l.conv().kernel) * std::size_t(l.conv().kernel);
        for (std::size_t ci = 0; ci < in.size(); ++ci) {
            const ChannelRef& c = in[ci];
            if (storage >= 0 && c.storage != storage) {
                for (int o = 0; o < l.conv().cout; ++o)
                    std::fill_n(weights.begin() + std::ptrdiff_t((std::size_t(o) * in.size() + ci) * taps),
                                taps, 0.0f);
                channels.push_back({0, c.sign});
                continue;
            }
            auto same = [&](const ChannelRef& p) { return p.storage == c.storage && p.plane == c.plane; };
            auto found = std::find_if(part.planes.begin(), part.planes.end(), same);
            if (found == part.planes.end()) found = part.planes.insert(part.planes.end(), c);
            channels.push_back({int(found - part.planes.begin()), c.sign});
        }
        part.weights = packSmallConvWeights(weights.data(), l.conv().cin, l.conv().cout, l.conv().kernel,
                                            channels, int(part.planes.size()));
        return part;
    }

    PlaneGeometry geometryOf(int storage, int height, int width) const {
        const int scale = storages[std::size_t(storage)].scale;
        return {width * scale, height * scale};
    }

    std::size_t storageBytes(int storage, int height, int width) const {
        return std::size_t(storages[std::size_t(storage)].channels) *
               geometryOf(storage, height, width).planeSize() * sizeof(float);
    }

    // Where each storage lives in the arena for one input size: storages alive at the same step
    // (from the step that first writes one to its last reader) never overlap.
    struct Placement {
        std::vector<std::size_t> offsets;  // bytes, per storage
        std::size_t bytes = 0;
    };
    Placement placement(int height, int width) const {
        std::vector<BufferLife> lives;
        for (std::size_t s = 0; s < storages.size(); ++s)
            lives.push_back({storageBytes(int(s), height, width), s == 0 ? -1L : long(storages[s].firstStep),
                             long(storages[s].lastStep)});
        Placement p;
        p.bytes = placeBuffers(lives, p.offsets);
        return p;
    }
    std::map<std::pair<int, int>, Placement> placements;  // by input size
    ArenaMemory arena;

    // The buffers of one run, at their places in the arena.
    struct Run {
        const Impl& impl;
        int height;
        int width;
        char* base;
        const Placement& placement;

        float* plane(int storage, int plane) {
            return reinterpret_cast<float*>(base + placement.offsets[std::size_t(storage)]) +
                   std::size_t(plane) * impl.geometryOf(storage, height, width).planeSize();
        }
        std::vector<float*> planes(int storage) {
            std::vector<float*> out;
            for (int c = 0; c < impl.storages[std::size_t(storage)].channels; ++c)
                out.push_back(plane(storage, c));
            return out;
        }
        std::vector<PlaneSource> sources(int tensor) {
            std::vector<PlaneSource> out;
            for (const ChannelRef& c : impl.channelsOf[std::size_t(tensor)])
                out.push_back({plane(c.storage, c.plane), c.sign});
            return out;
        }
    };

    void runConvPart(Run& run, const ConvPart& part, const std::vector<float*>& out,
                     const PlaneGeometry& g) const {
        SmallConvRun conv;
        conv.weights = &part.weights;
        for (const ChannelRef& c : part.planes) conv.inputs.push_back(run.plane(c.storage, c.plane));
        conv.outputs = out;
        conv.geometry = g;
        conv.relu = part.last && model.layers[std::size_t(part.layer)].conv().activation == Activation::Relu;
        conv.accumulate = part.accumulate;
#pragma omp parallel for schedule(static)
        for (int y = 0; y < g.height; ++y) runSmallConvRows(conv, y, y + 1);
        for (float* plane : out) finishPlaneEdges(plane, g);
    }

    std::vector<AddTerm> addTerms(Run& run, int index) const {
        const Layer& l = model.layers[std::size_t(index)];
        const std::vector<int> read = tensorsRead(index);
        std::vector<AddTerm> terms;
        for (std::size_t i = 0; i < read.size(); ++i) {
            AddTerm term;
            term.sources = run.sources(read[i]);
            term.coeff = l.add().coeffs.empty() ? 1.0f : l.add().coeffs[i];
            const int producer = model.tensors[std::size_t(l.inputs[i])].producer;
            if (producer >= 0 && insideAdd[std::size_t(producer)]) {
                const Layer& enlargement = model.layers[std::size_t(producer)];
                term.kind =
                    enlargement.op == OpKind::D2s ? AddTerm::Kind::DepthToSpace : AddTerm::Kind::Bilinear2x;
                if (enlargement.op == OpKind::D2s) {
                    term.factor = enlargement.d2s().factor;
                    term.crd = enlargement.d2s().crd;
                }
            }
            terms.push_back(std::move(term));
        }
        return terms;
    }

    void runStep(Run& run, const Step& step) const {
        const Layer& l = model.layers[std::size_t(step.layer)];
        const int storage = storageOf[std::size_t(step.layer)];
        const std::vector<float*> out = run.planes(storage);
        const PlaneGeometry g = geometryOf(storage, run.height, run.width);
        switch (l.op) {
            case OpKind::Conv:
                runConvPart(run, parts[std::size_t(step.part)], out, g);
                break;
            case OpKind::Add:
                addPlanes(addTerms(run, step.layer), out, g);
                break;
            case OpKind::Relu:
                mapPlanes(run.sources(l.inputs[0]), SampleOp::Relu, 0.0f, 0.0f, out, g);
                break;
            case OpKind::Mul:
                mapPlanes(run.sources(l.inputs[0]), SampleOp::Mul, l.scale().factor, 0.0f, out, g);
                break;
            case OpKind::Clamp:
                mapPlanes(run.sources(l.inputs[0]), SampleOp::Clamp, l.clamp().minValue, l.clamp().maxValue,
                          out, g);
                break;
            case OpKind::D2s:
                depthToSpacePlanes(run.sources(l.inputs[0]), l.d2s().factor, l.d2s().crd, out, g);
                break;
            case OpKind::Upsample:
                upsamplePlanes(run.sources(l.inputs[0]), l.upsample().factor, out, g);
                break;
            case OpKind::Bilinear2x:
                bilinear2xPlanes(run.sources(l.inputs[0]), out, g);
                break;
            default:  // smallChannelExecutorSupports() keeps other ops away
                break;
        }
    }

    Tensor run(const Tensor& input) {
        auto it = placements.find({input.height, input.width});
        if (it == placements.end()) {
            if (placements.size() >= 16) placements.clear();  // tiles come in few sizes
            it =
                placements.emplace(std::pair{input.height, input.width}, placement(input.height, input.width))
                    .first;
        }
        // Kept between runs: its pages are faulted in once for all tiles.
        arena.reserve(it->second.bytes);
        Run r{*this, input.height, input.width, arena.data(), it->second};
        storePicture(input, r.planes(0), geometryOf(0, input.height, input.width));
        const int stored = int(steps.size()) - (addWritesResult ? 1 : 0);
        for (int k = 0; k < stored; ++k) runStep(r, steps[std::size_t(k)]);
        Tensor out;
        const int outputStorage = channelsOf[std::size_t(model.output)].front().storage;
        const PlaneGeometry g = geometryOf(outputStorage, input.height, input.width);
        if (addWritesResult)
            addIntoPicture(addTerms(r, steps.back().layer), storages[std::size_t(outputStorage)].channels, g,
                           out);
        else
            loadPicture(r.sources(model.output), g, out);
        return out;
    }

    // Follows run(): the arena of the placement, and the result picture beside it.
    std::size_t peakBytes(int height, int width) const {
        const TensorInfo& out = model.tensors[std::size_t(model.output)];
        return placement(height, width).bytes + std::size_t(out.channels) * std::size_t(out.scale) *
                                                    std::size_t(height) * std::size_t(out.scale) *
                                                    std::size_t(width) * sizeof(float);
    }
};

SmallChannelExecutor::SmallChannelExecutor(const Model& model) : m(std::make_unique<Impl>(model)) {}
SmallChannelExecutor::~SmallChannelExecutor() = default;

Tensor SmallChannelExecutor::run(const Tensor& input) { return m->run(input); }

std::string SmallChannelExecutor::describe() const { return "small-channel kernels"; }

std::size_t SmallChannelExecutor::peakBytes(int height, int width) const {
    return m->peakBytes(height, width);
}

bool smallChannelExecutorSupports(const Model& model) {
    if (model.kind != ModelKind::Network) return false;
    for (const TensorInfo& t : model.tensors)
        if (t.scale <= 0) return false;
    // Each tensor's channels as raw or split by a CReLU, to refuse a CReLU of a CReLU.
    std::vector<bool> split(model.tensors.size(), false);
    bool anyConv = false;
    for (const Layer& l : model.layers) {
        // The op table says which ops, with which keys, this executor has kernels for.
        if (!backendTakes(Backend::SmallChannel, l)) return false;
        anyConv = anyConv || l.op == OpKind::Conv;
        if (l.op == OpKind::Crelu && split[std::size_t(l.inputs[0])]) return false;
        if (l.op == OpKind::Crelu) split[std::size_t(l.output)] = true;
        if (l.op == OpKind::Concat)
            for (const int t : l.inputs)
                if (split[std::size_t(t)]) split[std::size_t(l.output)] = true;
    }
    return anyConv;
}

}  // namespace qiro::cpu
