// The methods the window offers and the models behind them.
//
// Every model runs at a fixed native scale (most enlarge by 4). Upscaling runs the model on the
// unchanged source and shrinks its output to the zoom asked for; noise removal mostly shrinks the
// source first by the model's scale (or by half of it for "soft", shrinking the output by the
// other half), so the result has about the source's size with the noise gone.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string_view>

#include "models/manifest.h"

namespace engine {

// Every model the application runs, with its output scale: how much larger than its input the
// runners take the engine's result to be (models/manifest.txt).
using ModelInfo = manifest::Model;
inline constexpr const auto& kModels = manifest::kModels;

// The output scale of `model` (compared exactly), or 0 for a name that is no model.
int outputScale(const QString& model);

struct UpscaleMethod {
    const char* entry;  // the list entry's text; identified by its first character
    const char* model;
};

// The upscale method list (`MetCombo`, `MetCombo1`), in display order.
inline constexpr std::array<UpscaleMethod, 9> kUpscaleMethods{{
    {"1) Cartoon / Anime", "cartoon"},
    {"2) Photograph", "gen"},
    {"3) Text", "type"},
    {"4) Cartoon 2", "cart2"},
    {"5) Cartoon 3", "cart3"},
    {"6) Cartoon 4", "cart4"},
    {"7) Photo 2", "pho2"},
    {"8) Photo 3", "pho3"},
    {"9) Photo 4", "pho4"},
}};
inline constexpr int kDefaultUpscaleMethod = 1;  // "2) Photograph"

enum class NoisePreparation {
    ShrinkFirst,    // shrink the source by the model's scale (4, or 2 when soft), run, shrink by 2 when soft
    Unchanged,      // the source file goes to the engine as it is; the result is kept
    UnchangedThen4  // the source file goes to the engine as it is; the result is shrunk by 4
};

struct NoiseMethod {
    const char* entry;
    const char* model;
    NoisePreparation preparation;
    bool softHonoured;
};

// The noise method list (`MetCombo3`, `MetCombo4`), in display order.
inline constexpr std::array<NoiseMethod, 6> kNoiseMethods{{
    {"1) Cartoon / Anime", "cartoon", NoisePreparation::ShrinkFirst, true},
    {"2) Photograph", "gen", NoisePreparation::ShrinkFirst, true},
    {"3) JPEG Artifacts", "jpg1", NoisePreparation::Unchanged, false},
    {"4) Dithered Colors", "gif4", NoisePreparation::UnchangedThen4, false},
    {"5) Cartoon 2", "cart2", NoisePreparation::ShrinkFirst, true},
    {"6) Photo 2", "pho2", NoisePreparation::ShrinkFirst, true},
}};
inline constexpr int kDefaultNoiseMethod = 2;  // "3) JPEG Artifacts"

// Every method runs a model of the manifest.
constexpr bool isShippedModel(std::string_view name) {
    for (const ModelInfo& info : kModels)
        if (name == info.name) return true;
    return false;
}
static_assert(
    [] {
        for (const UpscaleMethod& method : kUpscaleMethods)
            if (!isShippedModel(method.model)) return false;
        for (const NoiseMethod& method : kNoiseMethods)
            if (!isShippedModel(method.model)) return false;
        return true;
    }(),
    "a method names a model that models/manifest.txt does not list");

// The zoom list (`ZoomCombo`, `ZoomCombo1`).
inline constexpr std::array<const char*, 2> kZoomEntries{"x2", "x4"};
inline constexpr int kDefaultZoomSingle = 1;  // "x4" in ZoomCombo
inline constexpr int kDefaultZoomBatch = 0;   // "x2" in ZoomCombo1

// The entries of each list as texts, for filling the window's lists.
QStringList upscaleMethodEntries();
QStringList noiseMethodEntries();
QStringList zoomEntries();

// The zoom factor of a zoom entry: the value of its second character ("x4" -> 4); 0 when that
// is no digit.
int zoomFactorFromText(const QString& zoomEntry);

// The upscale method whose entry starts with the first character of `entry`, or none.
const UpscaleMethod* findUpscaleMethod(const QString& entry);
// The noise method whose entry starts with the first character of `entry`, or none.
const NoiseMethod* findNoiseMethod(const QString& entry);

// The method that `name` names, for command lines and scripts: the entry's whole text
// ("1) Cartoon / Anime"), its text after the number ("Cartoon / Anime") or its model's name
// ("cartoon"), all compared exactly; none when it names no entry of that list.
const UpscaleMethod* findUpscaleMethodByName(const QString& name);
const NoiseMethod* findNoiseMethodByName(const QString& name);

// The name of an entry without its number: "1) Cartoon / Anime" -> "Cartoon / Anime".
QString methodNameOf(const char* entry);

// How an upscale runner brings the engine's result of `outputScale` to zoom `zoom`: the factor
// to shrink it by (1: returned as read), or 0 when that zoom has no entry (no image).
//   scale 4: zoom 2 -> 2, zoom 4 -> 1;  scale 8: zoom 2 -> 4, zoom 4 -> 2, zoom 8 -> 1.
int upscaleShrinkFactor(int outputScale, int zoom);

}  // namespace engine
