// The entry point of the repaint method, for models whose .param says kind=inpaint. The engine's
// driver calls it instead of the network executors; inpaint_method.cpp implements it with the fill
// of qiro_inpaint.
#pragma once

#include <functional>

#include "imaging/image.h"
#include "qiro/graph.h"

namespace qiro {

using ProgressFn = std::function<void(double percent)>;

// Repaints `picture` as the model's inpaint layer says and returns the result (model.scale times
// the picture's size; alpha as it should be written). Reports progress in percent through
// `progress`, reaching 100. Throws QiroError (message naming the file and the reason) on failure.
imaging::Image runInpaintModel(const Model& model, const imaging::Image& picture, const ProgressFn& progress);

}  // namespace qiro
