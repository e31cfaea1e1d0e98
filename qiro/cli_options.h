// The command line of the engine:
//   qiro -i IN -t TILE -o OUT.png -g DEVICE -m MODELS_FOLDER -n NAME [-s N] [--raw PATH] [--ensemble]
//   qiro --convert -i IN -o OUT.png
//   qiro --help
// Options come in any order, each at most once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qiro {

struct CliOptions {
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
};

// Throws QiroError with the reason ("unknown option -x", "missing value for -i", ...).
CliOptions parseCommandLine(const std::vector<std::string>& args);

// The usage text printed by --help.
std::string usageText();

}  // namespace qiro
