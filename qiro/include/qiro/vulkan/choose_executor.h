// The Vulkan sibling of chooseCpuExecutor: the executor that runs a model on a Vulkan device.
#pragma once

#include "qiro/cpu/choose_executor.h"
#include "qiro/environment_options.h"
#include "qiro/graph.h"

namespace qiro::vulkan {

// Opens Vulkan physical device `index` (its position in the loader's list, Device::vulkanIndex) and
// makes the executor for `model` there, its weights uploaded, with the memory budget and number
// format `environment` sets. Throws QiroError "<device name>: <reason>" when the device cannot start
// or an op of the model has no shader (a model runs on the device whole or not at all), and for a
// malformed memory budget.
cpu::ChosenExecutor chooseVulkanExecutor(const Model& model, int index,
                                         const EnvironmentOptions& environment);

}  // namespace qiro::vulkan
