// One run of the engine from its command line: options, device probe, model, picture, tiles,
// result file. Prints "NN.NN%" progress lines and, on any failure, one line "failed: <reason>".
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qiro/environment_options.h"
#include "qiro/inpaint_method.h"

namespace qiro {

struct DriverHooks {
    // Runs kind=inpaint models; empty when the program is built without the repaint method.
    std::function<imaging::Image(const Model&, const imaging::Image&, const ProgressFn&)> inpaint;
};

// Returns the exit code: 0 on success, 1 on any failure. `args` excludes the program name;
// `environment` is what main read at start-up.
int runQiro(const std::vector<std::string>& args, const EnvironmentOptions& environment, std::ostream& out,
            const DriverHooks& hooks);

// The pixel budget of one run's result (so an input may have this divided by the model's scale
// squared); a larger picture is refused from its header, before it is decoded. Stated in --help.
inline constexpr std::uint64_t kMaxResultPixels = imaging::kMaxPixels;

// The memory the engine allows itself: three quarters of the machine's physical memory.
std::size_t allowedMemoryBytes();

}  // namespace qiro
