// The engine's entry point for models with kind=inpaint: reads the method's parameters from the
// model's one `inpaint` layer and runs the fill. The tile size (-t) plays no part: the fill needs
// the context around each hole, wherever it lies, so it always works on the whole picture.
#include "qiro/inpaint_method.h"

#include <string>

#include "qiro/error.h"
#include "qiro/inpaint/inpaint.h"

namespace qiro {

imaging::Image runInpaintModel(const Model& model, const imaging::Image& picture,
                               const ProgressFn& progress) {
    const Layer* fill = nullptr;
    for (const Layer& layer : model.layers) {
        // Any other layer would be silently skipped, so a model that has one is refused.
        if (layer.op != OpKind::Inpaint) {
            throw QiroError(model.paramPath + ": line " + std::to_string(layer.line) +
                            ": a repaint model has only its inpaint layer");
        }
        if (fill) {
            throw QiroError(model.paramPath + ": line " + std::to_string(layer.line) +
                            ": a repaint model has one inpaint layer");
        }
        fill = &layer;
    }
    if (!fill) throw QiroError(model.paramPath + ": no inpaint layer");
    if (model.output != fill->output) {
        throw QiroError(model.paramPath + ": the output must be the inpaint layer's result");
    }

    inpaint::InpaintParams params;
    try {
        params = inpaint::parseParams({fill->inpaint().params.begin(), fill->inpaint().params.end()});
    } catch (const inpaint::InpaintError& e) {
        throw QiroError(model.paramPath + ": line " + std::to_string(fill->line) + ": " + e.what());
    }
    try {
        return inpaint::inpaint(picture, params, progress);
    } catch (const inpaint::InpaintError& e) {
        throw QiroError("model " + model.name + ": " + e.what());
    }
}

}  // namespace qiro
