// Prints, per Vulkan device the engine lists and per model, the device memory a run's tensors need
// (the figure the tiler sizes tiles by) at a few input sizes, beside the memory free for them, so
// that a change to how the executor places its tensors can be weighed model by model.
//
//   qiro_device_memory MODELS_FOLDER [NAME...]     (default: every model in the folder)
//
// Software Vulkan devices are listed too with QIRO_VULKAN_SOFTWARE=1.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "devices.h"
#include "qiro/environment_options.h"
#include "qiro/model_loader.h"
#ifdef QIRO_HAVE_VULKAN
#include "qiro/vulkan/choose_executor.h"
#endif

namespace {

// Tile-like sides: a small tile, the tiler's usual ones, and a large whole picture.
constexpr int kSides[] = {64, 200, 400, 800};

std::vector<std::string> modelNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".param") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

double mebibytes(std::size_t bytes) { return double(bytes) / double(1 << 20); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qiro_device_memory MODELS_FOLDER [NAME...]\n");
        return 2;
    }
    std::vector<std::string> names(argv + 2, argv + argc);
    if (names.empty()) names = modelNames(argv[1]);
    std::printf("%-40s %-8s", "device", "model");
    for (int side : kSides) std::printf(" %9s", (std::to_string(side) + "^2").c_str());
    std::printf(" %9s  (MiB)  executor\n", "free");
#ifdef QIRO_HAVE_VULKAN
    const qiro::EnvironmentOptions environment = qiro::readEnvironmentOptions();
    for (const qiro::Device& device : qiro::listDevices(environment)) {
        if (device.vulkanIndex < 0) continue;
        const std::string label = "[" + std::to_string(device.number) + " " + device.name + "]";
        for (const std::string& name : names) {
            try {
                const qiro::Model model = qiro::loadModel(argv[1], name);
                const qiro::cpu::ChosenExecutor chosen =
                    qiro::vulkan::chooseVulkanExecutor(model, device.vulkanIndex, environment);
                std::printf("%-40s %-8s", label.c_str(), name.c_str());
                for (int side : kSides) std::printf(" %9.2f", mebibytes(chosen.workingBytes(side, side)));
                std::printf(" %9.1f  %s\n", mebibytes(chosen.deviceBytes),
                            chosen.executor->describe().c_str());
            } catch (const std::exception& e) {
                std::printf("%-40s %-8s failed: %s\n", label.c_str(), name.c_str(), e.what());
            }
        }
    }
#endif
    return 0;
}
