// The kernels oneDNN picks for every conv and deconv of every shipped network, at the instruction-set
// level this test runs at (CTest runs it at each level: see tests/qiro/CMakeLists.txt). A reference
// kernel there is tens of times slower than a direct one: a network would still give the right
// picture, only in minutes, so nothing but this test would show it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dnnl.hpp>
#include <filesystem>

#include "qiro/cpu/choose_executor.h"
#include "qiro/cpu/graph_executor.h"
#include "qiro/cpu/precision.h"
#include "qiro/model_loader.h"
#include "qiro/stages.h"
#include "shipped_networks.h"

namespace qiro {
namespace {

std::string modelsFolder() {
    const char* build = std::getenv("NORVALE_BUILD_DIR");
    return std::string(build ? build : "../build") + "/models";
}

// Whether the engine runs a network's stage on the graph executor (the small-channel kernels take
// the narrow networks, whose layers never reach oneDNN).
bool runsOnTheGraphExecutor(const Model& stage) {
    const cpu::ChosenExecutor chosen = cpu::chooseCpuExecutor(stage, cpu::ConvPrecision::Float32);
    return dynamic_cast<const cpu::GraphExecutor*>(chosen.executor.get()) != nullptr;
}

TEST(ShippedNetworkKernels, NoConvOfAnyShippedNetworkRunsAReferenceKernel) {
    const std::vector<std::string> networks = testing::shippedNetworks();
    ASSERT_GE(networks.size(), 10u) << "the manifest lists the shipped networks";
    std::vector<cpu::ConvPrecision> precisions = {cpu::ConvPrecision::Float32};
    if (cpu::nativeBfloat16()) precisions.push_back(cpu::ConvPrecision::Bfloat16);
    SCOPED_TRACE("oneDNN dispatches to ISA " + std::to_string(int(dnnl::get_effective_cpu_isa())));
    int checked = 0;
    for (const std::string& name : networks) {
        ASSERT_TRUE(std::filesystem::exists(modelsFolder() + "/" + name + ".bin"))
            << name << " not converted";
        const Model whole = loadModel(modelsFolder(), name);
        for (const Model& stage : splitIntoStages(whole)) {
            if (!runsOnTheGraphExecutor(stage)) continue;
            for (const cpu::ConvPrecision precision : precisions) {
                cpu::GraphExecutor executor(stage, precision);
                // A size like a tile's, not a multiple of any block: odd edges take other kernels.
                for (const std::string& impl : executor.convImplementations(52, 37)) {
                    EXPECT_EQ(impl.find("ref"), std::string::npos)
                        << name << (precision == cpu::ConvPrecision::Bfloat16 ? " (bf16)" : "")
                        << ": reference kernel " << impl;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 100) << "the networks' convs were reached";
}

}  // namespace
}  // namespace qiro
