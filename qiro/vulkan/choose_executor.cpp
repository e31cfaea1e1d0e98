#include "qiro/vulkan/choose_executor.h"

#include "vulkan/probe.h"
#include "vulkan/vulkan_executor.h"

namespace qiro::vulkan {

cpu::ChosenExecutor chooseVulkanExecutor(const Model& model, int index,
                                         const EnvironmentOptions& environment) {
    auto executor = std::make_unique<VulkanExecutor>(model, openDevice(index, contextOptions(environment)));
    cpu::ChosenExecutor chosen;
    // The tensors of a run live in device memory; sizing tiles by them keeps a run within both.
    chosen.workingBytes = [e = executor.get()](int h, int w) { return e->runBytes(h, w); };
    chosen.deviceBytes = executor->freeBytes();
    chosen.executor = std::move(executor);
    return chosen;
}

}  // namespace qiro::vulkan
