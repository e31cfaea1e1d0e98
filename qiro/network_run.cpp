#include "network_run.h"

#include <algorithm>
#include <optional>
#include <string>

#include "qiro/error.h"
#include "qiro/multiply_adds.h"
#include "qiro/receptive_field.h"
#include "qiro/stages.h"
#include "qiro/tiler.h"

namespace qiro {

std::string megabytes(std::size_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

namespace {

// Bytes of the float picture a stage hands to the next.
std::size_t intermediateBytes(const Model& stage, int width, int height) {
    const TensorInfo& out = stage.tensors[std::size_t(stage.output)];
    return std::size_t(out.channels) * std::size_t(width) * std::size_t(height) * std::size_t(stage.scale) *
           std::size_t(stage.scale) * sizeof(float);
}

// Roughly what a stage's run on a width x height input costs, to share the percentages: its
// multiply-adds, plus one per pixel for the ops without weights (so a stage of those alone still
// gets its share). Its tiles' shapes were checked by planTiles, so the whole picture's hold too.
double stageWork(const Model& stage, int width, int height) {
    return modelMultiplyAdds(stage, width, height) + double(width) * double(height);
}

// The tiles of one model's run on a width x height input: the largest run the budget holds (and,
// where the executor works in a device's memory, the largest that memory holds). The
// estimate is linear and the smallest tile is allowed whatever it costs, so the plan actually
// chosen is checked (from the shapes, nothing allocated), shrinking the tiles while they can
// shrink: a model whose smallest run does not fit fails here with a reason instead of being killed
// by the system halfway.
TilingOptions planTiles(const Model& part, const cpu::ChosenExecutor& chosen, int width, int height, int tile,
                        std::size_t runBudget) {
    TilingOptions tiling;
    tiling.tile = tile;
    tiling.halo = tileHalo(part);
    tiling.scale = part.scale;
    tiling.range = part.range;
    const auto& workingBytes = chosen.workingBytes;
    // Working memory grows with the pixels of a run; measure it on a mid-sized run and scale.
    constexpr int kProbe = 128;
    const std::size_t tensorsPerPixel = (3 + 3 * std::size_t(part.scale) * part.scale) * 8;
    const std::size_t workingPerPixel = workingBytes(kProbe, kProbe) / (kProbe * kProbe);
    const bool onDevice = chosen.deviceBytes != 0;
    const std::size_t fitPixels =
        onDevice ? std::min(runBudget / tensorsPerPixel,
                            chosen.deviceBytes / std::max<std::size_t>(workingPerPixel, 1))
                 : runBudget / (workingPerPixel + tensorsPerPixel);
    tiling.maxRunPixels = std::max<std::size_t>(fitPixels, std::size_t(kMinTile) * kMinTile);
    for (;;) {
        const TileSize size = chooseTileSize(width, height, tiling);
        const int runWidth = std::min(size.width + 2 * tiling.halo, width);
        const int runHeight = std::min(size.height + 2 * tiling.halo, height);
        const std::size_t working = workingBytes(runHeight, runWidth);
        const std::size_t tensors = std::size_t(runWidth) * std::size_t(runHeight) * tensorsPerPixel;
        const bool fits =
            onDevice ? working <= chosen.deviceBytes && tensors <= runBudget : working + tensors <= runBudget;
        if (fits) return tiling;
        if (tiling.maxRunPixels <= std::size_t(kMinTile) * kMinTile) {
            // The device's own allocation says best what did not fit where.
            if (onDevice && tensors <= runBudget) return tiling;
            throw QiroError(
                part.paramPath + ": a run of " + std::to_string(runWidth) + "x" + std::to_string(runHeight) +
                " pixels, the smallest this picture allows, needs about " + megabytes(working + tensors) +
                " of working memory, more than the " + megabytes(runBudget) + " allowed");
        }
        tiling.maxRunPixels =
            std::max<std::size_t>(tiling.maxRunPixels / 2, std::size_t(kMinTile) * kMinTile);
    }
}

// Whether the whole chain runs as one graph on the whole picture: then stages would only add the
// passes between them.
bool runsWhole(const Model& model, const cpu::ChosenExecutor& chosen, int width, int height, int tile,
               std::size_t runBudget) {
    if (tile > 0 && (tile < width || tile < height)) return false;
    try {
        const TileSize size =
            chooseTileSize(width, height, planTiles(model, chosen, width, height, 0, runBudget));
        return size.width == width && size.height == height;
    } catch (const QiroError&) {
        return false;  // not even in tiles: the stages may fit
    }
}

}  // namespace

struct NetworkRun::Stage {
    Model model;
    cpu::ChosenExecutor chosen;  // empty once a stage that another follows is done
    TilingOptions tiling;
    int width = 0;  // of the stage's input
    int height = 0;
    double share = 0;  // of the percentages
};

NetworkRun::NetworkRun(const Model& model, int width, int height, int tile, std::size_t runBudget,
                       std::size_t spare, ExecutorMaker makeExecutor)
    : m_makeExecutor(std::move(makeExecutor)) {
    std::vector<Model> parts = splitIntoStages(model);
    // Stages pay off where the chain would run in tiles: each then needs only its own context. The
    // executor made to find out serves the run when the chain stays whole (its plans are made).
    std::optional<cpu::ChosenExecutor> whole;
    if (parts.size() > 1) {
        whole = m_makeExecutor(model);
        if (runsWhole(model, *whole, width, height, tile, runBudget))
            parts = {model};
        else
            whole.reset();
    }
    // Two pictures between stages live at once, the one a stage reads and the one it writes.
    std::size_t between = 0;
    for (std::size_t i = 0, w = std::size_t(width), h = std::size_t(height); i + 1 < parts.size(); ++i) {
        const std::size_t next =
            i + 2 < parts.size()
                ? intermediateBytes(parts[i + 1], int(w) * parts[i].scale, int(h) * parts[i].scale)
                : 0;
        between = std::max(between, intermediateBytes(parts[i], int(w), int(h)) + next);
        w *= std::size_t(parts[i].scale);
        h *= std::size_t(parts[i].scale);
    }
    // Whatever they take is left out of the tiles' budget, down to a quarter of it; below that the
    // chain runs as one graph, as a single network does.
    if (between + runBudget / 4 > spare)
        parts = {model};
    else
        runBudget = std::min(runBudget, spare - between);

    double totalWork = 0;
    for (Model& stageModel : parts) {
        auto stage = std::make_unique<Stage>();
        stage->width = width;
        stage->height = height;
        // The executor keeps a reference to its model: the model goes to its place first.
        stage->model = std::move(stageModel);
        const Model& part = stage->model;
        stage->chosen = whole ? std::move(*whole) : m_makeExecutor(part);
        stage->tiling = planTiles(part, stage->chosen, width, height, tile, runBudget);
        stage->share = stageWork(part, width, height);
        totalWork += stage->share;
        width *= part.scale;
        height *= part.scale;
        m_stages.push_back(std::move(stage));
    }
    for (auto& stage : m_stages) stage->share /= totalWork;
}

NetworkRun::~NetworkRun() = default;

int NetworkRun::stageCount() const { return int(m_stages.size()); }

void NetworkRun::run(const imaging::Image& picture, imaging::Image& result, RawPicture* raw,
                     const std::function<void(double)>& progress) {
    Tensor current;  // what the previous stage wrote
    double done = 0;
    for (std::size_t i = 0; i < m_stages.size(); ++i) {
        Stage& stage = *m_stages[i];
        TilingOptions tiling = stage.tiling;
        const bool last = i + 1 == m_stages.size();
        // The shares add up to 1 only within rounding: the last tile of the last stage says 100.
        tiling.progress = [&](double p) {
            progress(last && p >= 100.0 ? 100.0 : std::min(100.0, 100.0 * done + p * stage.share));
        };
        const TileSource source = i == 0 ? pictureSource(picture, tiling.range) : tensorSource(current);
        if (!stage.chosen.executor) stage.chosen = m_makeExecutor(stage.model);
        if (last) {
            runTiled(*stage.chosen.executor, source, tiling, resultSink(result, tiling.range, raw));
        } else {
            const TensorInfo& out = stage.model.tensors[std::size_t(stage.model.output)];
            Tensor next = Tensor::uninitialized(out.channels, stage.height * stage.model.scale,
                                                stage.width * stage.model.scale);
            runTiled(*stage.chosen.executor, source, tiling, tensorSink(next));
            current = std::move(next);
            // Its buffers go before the next stage fills its own (made again if the picture's
            // alpha runs through the network too).
            stage.chosen = {};
        }
        done += stage.share;
    }
}

}  // namespace qiro
