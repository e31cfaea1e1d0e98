// The command line of the engine:
//   qiro -i IN -t TILE -o OUT.png -g DEVICE -m MODELS_FOLDER -n NAME [-s N] [--raw PATH] [--ensemble]
//   qiro --convert -i IN -o OUT.png
//   qiro --help
// Options come in any order, each at most once. With the environment (environment_options.h) they
// make the options of one run, which the driver passes down.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qiro/environment_options.h"

namespace qiro {

struct RunOptions {
    bool help = false;
    bool convert = false;
    bool ensemble = false;  // average the runs on the eight orientations (self_ensemble.h)
    std::string input;
    std::string output;
    std::string modelsFolder;
    std::string modelName;
    std::string rawPath;
    int tile = 0;
    std::string device = "0";  // checked against the device list by the driver
    std::optional<int> scale;
    EnvironmentOptions environment;
};

// The options of a run of `args` in `environment`. Throws QiroError with the reason ("unknown option
// -x", "missing value for -i", ...).
RunOptions parseRunOptions(const std::vector<std::string>& args, const EnvironmentOptions& environment);

// The usage text printed by --help.
std::string usageText();

}  // namespace qiro
