#include "qiro/vulkan/choose_executor.h"

#include <string>

#include "qiro/error.h"
#include "qiro/op_registry.h"
#include "vulkan/probe.h"

namespace qiro::vulkan {

namespace {

bool hasShader(OpKind) { return false; }

}  // namespace

cpu::ChosenExecutor chooseVulkanExecutor(const Model& model, int index) {
    const std::unique_ptr<Context> context = openDevice(index);
    for (const Layer& layer : model.layers)
        if (!hasShader(layer.op))
            throw QiroError(context->name() + ": op " + std::string(opSpec(layer.op).name) + " of " +
                            model.paramPath + " (line " + std::to_string(layer.line) +
                            ") has no Vulkan shader");
    throw QiroError(context->name() + ": no Vulkan executor");
}

}  // namespace qiro::vulkan
