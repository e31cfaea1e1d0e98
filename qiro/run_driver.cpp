#include "qiro/run_driver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>

#include "cli_options.h"
#include "devices.h"
#include "network_run.h"
#include "qiro/error.h"
#include "qiro/model_loader.h"
#include "qiro/picture_io.h"
#include "qiro/raw_output.h"
#include "qiro/receptive_field.h"
#include "qiro/self_ensemble.h"
#include "qiro/tiler.h"
#ifdef QIRO_HAVE_VULKAN
#include "qiro/vulkan/choose_executor.h"
#endif

namespace qiro {

namespace fs = std::filesystem;

std::size_t allowedMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::size_t(4) << 30;
    return std::size_t(pages) / 4 * 3 * std::size_t(pageSize);
}

namespace {

// What the kernel could give now without swapping: free memory plus caches it can drop
// (MemAvailable); the allowance when the kernel does not say.
std::size_t availableMemoryBytes() {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        unsigned long long kilobytes = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kilobytes) == 1)
            return std::size_t(kilobytes) * 1024;
    }
    return allowedMemoryBytes();
}

// The largest working set one tile run may take (the rest is for the result and headroom): enough
// for -t 256 with the deepest model's halo of 154 pixels, while a whole run stays under 2 GB.
constexpr std::size_t kRunBudgetBytes = std::size_t(3) << 29;

void printProgress(std::ostream& out, double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", percent);
    out << text << '\n' << std::flush;
}

// Before any work: the folder exists and takes a new file, and the name is free or a regular file
// to replace. Temporaries that killed earlier runs left of this very result are removed on the way
// (checkWritable); the folder's other files are the user's.
void checkOutputFolder(const std::string& path, const char* what) {
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw QiroError(path + ": the " + std::string(what) + " folder " + folder.string() +
                        " does not exist");
    checkWritable(path);
}

QiroError resultTooLarge(std::uint64_t width, std::uint64_t height, const std::string& detail = "") {
    return QiroError("the result would be " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels, more than the " + std::to_string(kMaxResultPixels) + " pixels allowed" +
                     detail);
}

// Decodes the input, refusing from its header alone a picture whose result would exceed the pixel
// budget: neither the decoder nor the network spends anything on it.
imaging::Image readInput(const std::string& path, int scale) {
    const std::uint64_t perPixel = std::uint64_t(scale) * std::uint64_t(scale);
    try {
        return imaging::readImage(path, imaging::DecodeLimits{kMaxResultPixels / perPixel});
    } catch (const imaging::PictureTooLarge& e) {
        throw resultTooLarge(
            e.width * std::uint64_t(scale), e.height * std::uint64_t(scale),
            " (" + path + " is " + std::to_string(e.width) + "x" + std::to_string(e.height) + ")");
    }
}

int runConvert(const RunOptions& o, std::ostream& out) {
    if (o.input.empty() || o.output.empty()) throw QiroError("--convert needs -i and -o");
    checkOutputFolder(o.output, "output");
    const imaging::Image picture = imaging::readImage(o.input);
    writeResultPng(picture, o.output);
    printProgress(out, 100.0);
    return 0;
}

Device checkDevice(const RunOptions& o, std::ostream& out) {
    const std::string& text = o.device;
    const std::vector<Device> devices = listDevices(o.environment);
    for (const Device& d : devices)
        if (text == std::to_string(d.number)) return d;
    for (const Device& d : devices) out << deviceLine(d) << '\n';
    out << std::flush;
    throw QiroError("invalid device " + text);
}

cpu::ChosenExecutor chooseExecutor(const Model& model, const Device& device,
                                   const EnvironmentOptions& environment) {
#ifdef QIRO_HAVE_VULKAN
    if (device.vulkanIndex >= 0) return vulkan::chooseVulkanExecutor(model, device.vulkanIndex, environment);
#endif
    return cpu::chooseCpuExecutor(model, cpu::preferredConvPrecision(environment));
}

int runModel(const RunOptions& o, const Device& device, std::ostream& out, const DriverHooks& hooks) {
    for (const auto& [value, flag] :
         {std::pair{&o.input, "-i"}, {&o.output, "-o"}, {&o.modelsFolder, "-m"}, {&o.modelName, "-n"}})
        if (value->empty()) throw QiroError(std::string("missing option ") + flag + " (see --help)");
    checkOutputFolder(o.output, "output");
    if (!o.rawPath.empty()) checkOutputFolder(o.rawPath, "raw output");

    const Model model = loadModel(o.modelsFolder, o.modelName);
    if (o.scale && *o.scale != model.scale)
        throw QiroError("-s " + std::to_string(*o.scale) + " does not match the scale " +
                        std::to_string(model.scale) + " of model " + o.modelName);
    // Read the whole input before anything is written: -i and -o may name the same file.
    const imaging::Image input = readInput(o.input, model.scale);
    if (input.empty()) throw QiroError(o.input + ": empty picture");

    const std::uint64_t outWidth = std::uint64_t(input.width) * model.scale;
    const std::uint64_t outHeight = std::uint64_t(input.height) * model.scale;
    const std::uint64_t outPixels = outWidth * outHeight;
    const std::string outSize = std::to_string(outWidth) + "x" + std::to_string(outHeight);
    if (outPixels > kMaxResultPixels || outWidth > std::uint64_t(imaging::kMaxSide) ||
        outHeight > std::uint64_t(imaging::kMaxSide))
        throw resultTooLarge(outWidth, outHeight);
    // Result picture, its PNG encoding, the enlarged alpha and the raw floats, before any tile.
    const bool opaque = imaging::isOpaque(input);
    const std::uint64_t fixedBytes = outPixels * (4 + 4 + (opaque ? 0 : 8) + (o.rawPath.empty() ? 0 : 12)) +
                                     std::uint64_t(input.pixels.size());
    const std::size_t allowed = allowedMemoryBytes();
    if (fixedBytes + kRunBudgetBytes / 4 > allowed)
        throw QiroError("the result would be " + outSize + " pixels and need about " + megabytes(fixedBytes) +
                        ", more than the " + megabytes(allowed) + " this machine allows");

    auto progress = [&out](double percent) { printProgress(out, percent); };
    imaging::Image result;
    if (model.kind == ModelKind::Inpaint) {
        if (!hooks.inpaint)
            throw QiroError(model.paramPath + ": inpaint models are not available in this build");
        result = hooks.inpaint(model, input, progress);
        if (std::uint64_t(result.width) != outWidth || std::uint64_t(result.height) != outHeight)
            throw QiroError(model.paramPath + ": the repaint method returned a picture of the wrong size");
    } else {
        // Half of what is free now, so the window and the rest of the desktop keep theirs: a run
        // that would not fit is cut into smaller tiles or bands rather than pushed into swap.
        const std::size_t spare = std::min(std::size_t(allowed - fixedBytes), availableMemoryBytes() / 2);
        NetworkRun network(model, input.width, input.height, o.tile, std::min(kRunBudgetBytes, spare), spare,
                           [&device, &o](const Model& part) {
                               cpu::ChosenExecutor chosen = chooseExecutor(part, device, o.environment);
                               if (o.ensemble) return withSelfEnsemble(std::move(chosen), part.scale);
                               return chosen;
                           });
        // Real transparency goes through the network too, as a grey picture: conventional
        // resizing of alpha leaves soft, haloed edges around enlarged icons and stickers. The
        // two passes share the percentages.
        const bool alphaPass = !opaque && model.scale > 1;
        result = imaging::Image(int(outWidth), int(outHeight));
        RawPicture raw;
        if (!o.rawPath.empty()) {
            raw.width = int(outWidth);
            raw.height = int(outHeight);
            raw.hwc.assign(std::size_t(outPixels) * 3, 0.0f);
        }
        network.run(input, result, o.rawPath.empty() ? nullptr : &raw,
                    alphaPass ? std::function<void(double)>([&](double p) { progress(p / 2); }) : progress);
        if (alphaPass) {
            imaging::Image alpha(static_cast<int>(outWidth), static_cast<int>(outHeight));
            network.run(alphaAsGrey(input), alpha, nullptr, [&](double p) { progress(50 + p / 2); });
            takeAlphaFrom(alpha, result);
        } else {
            transferAlpha(input, result);
        }
        if (!o.rawPath.empty()) writeRaw(raw, o.rawPath);
    }
    writeResultPng(result, o.output);
    return 0;
}

}  // namespace

int runQiro(const std::vector<std::string>& args, const EnvironmentOptions& environment, std::ostream& out,
            const DriverHooks& hooks) {
    try {
        const RunOptions o = parseRunOptions(args, environment);
        if (o.help) {
            out << usageText() << std::flush;
            return 0;
        }
        if (o.convert) return runConvert(o, out);
        const Device device = checkDevice(o, out);
        return runModel(o, device, out, hooks);
    } catch (const OutOfMemory& e) {
        out << "failed: " << e.what() << std::endl;
    } catch (const std::bad_alloc&) {
        out << "failed: out of memory" << std::endl;
    } catch (const std::exception& e) {
        out << "failed: " << e.what() << std::endl;
    }
    return 1;
}

}  // namespace qiro
