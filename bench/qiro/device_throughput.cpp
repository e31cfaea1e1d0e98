// Prints, per device the engine lists and per model, the input megapixels per second of one
// executor run on a square picture (no tiling, no files) and the GFLOP/s of its multiply-adds
// (qiro/multiply_adds.h, with the executor's number format), so that
// figures from machines with GPUs can be set beside the CPU's.
//
//   qiro_device_throughput MODELS_FOLDER [SIDE [NAME...]]     (default: 256 pho3 cart3)
//
// Software Vulkan devices are timed too with QIRO_VULKAN_SOFTWARE=1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "devices.h"
#include "qiro/cpu/choose_executor.h"
#include "qiro/environment_options.h"
#include "qiro/model_loader.h"
#include "qiro/multiply_adds.h"
#ifdef QIRO_HAVE_VULKAN
#include "qiro/vulkan/choose_executor.h"
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qiro_device_throughput MODELS_FOLDER [SIDE [NAME...]]\n");
        return 2;
    }
    const int side = argc > 2 ? std::atoi(argv[2]) : 256;
    std::vector<std::string> names;
    for (int i = 3; i < argc; ++i) names.push_back(argv[i]);
    if (names.empty()) names = {"pho3", "cart3"};
    if (side < 1 || side > 4096) {
        std::fprintf(stderr, "SIDE must be 1 to 4096\n");
        return 2;
    }
    std::printf("%-48s %-7s %6s %10s %9s %9s  %s\n", "device", "model", "side", "s/run", "MP/s", "GFLOP/s",
                "executor");
    const qiro::EnvironmentOptions environment = qiro::readEnvironmentOptions();
    qiro::applyCpuLevelCap(environment);
    for (const qiro::Device& device : qiro::listDevices(environment)) {
        const std::string label = "[" + std::to_string(device.number) + " " + device.name + "]";
        for (const std::string& name : names) {
            try {
                const qiro::Model model = qiro::loadModel(argv[1], name);
                qiro::cpu::ChosenExecutor chosen;
#ifdef QIRO_HAVE_VULKAN
                if (device.vulkanIndex >= 0)
                    chosen = qiro::vulkan::chooseVulkanExecutor(model, device.vulkanIndex, environment);
#endif
                if (!chosen.executor)
                    chosen =
                        qiro::cpu::chooseCpuExecutor(model, qiro::cpu::preferredConvPrecision(environment));
                qiro::Tensor input(model.tensors[model.input].channels, side, side);
                for (std::size_t i = 0; i < input.data.size(); ++i) input.data[i] = float(i % 251) / 250.0f;
                // The first run makes the per-size buffers and pipelines; it is not timed.
                chosen.executor->run(input);
                int runs = 0;
                const auto start = std::chrono::steady_clock::now();
                double seconds = 0;
                while (runs < 2 || seconds < 2.0) {
                    chosen.executor->run(input);
                    ++runs;
                    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                }
                const double perRun = seconds / runs;
                std::printf("%-48s %-7s %6d %10.3f %9.3f %9.1f  %s\n", label.c_str(), name.c_str(), side,
                            perRun, double(side) * side / perRun / 1e6,
                            2.0 * qiro::modelMultiplyAdds(model, side, side) / perRun / 1e9,
                            chosen.executor->describe().c_str());
            } catch (const std::exception& e) {
                std::printf("%-48s %-7s failed: %s\n", label.c_str(), name.c_str(), e.what());
            }
        }
    }
    return 0;
}
