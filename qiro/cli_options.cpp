/*
 * Turns the argument list into one RunOptions and supplies the help text. A single left-to-right
 * pass handles flags on the spot and lets an option with a value consume the argument after it.
 * Numbers go through a strict integer parser and are range-checked at once, and the first problem
 * throws QiroError, so a caller never receives a half-filled result. Options that are not given
 * keep the defaults of RunOptions, and no check here requires any of them.
 */
#include "cli_options.h"

#include <charconv>
#include <set>

#include "qiro/error.h"
#include "qiro/run_driver.h"

namespace qiro {

namespace {

// The whole text must be one decimal int: from_chars skips no spaces and takes no plus sign, and
// the end test turns down "12px", where parsing stops at "p". Overflow fails through ec. After a
// false return `value` may still have been changed, as with "12px", which leaves 12 in it.
bool parseInt(const std::string& text, int& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

RunOptions parseRunOptions(const std::vector<std::string>& args, const EnvironmentOptions& environment) {
    RunOptions o;
    o.environment = environment;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Parsing goes on after the flag, so a bad argument later in the list still throws even
        // when help was asked for.
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (a == "--convert") {
            o.convert = true;
            continue;
        }
        if (a == "--ensemble") {
            if (!seen.insert(a).second) throw QiroError("option " + a + " given twice");
            o.ensemble = true;
            continue;
        }
        static const std::set<std::string> valued = {"-i", "-t", "-o", "-g", "-m", "-n", "-s", "--raw"};
        if (!valued.count(a)) {
            if (!a.empty() && a[0] == '-') throw QiroError("unknown option " + a + " (see --help)");
            throw QiroError("unexpected argument \"" + a + "\" (see --help)");
        }
        // Tested before the duplicate check, so "-i a -i" is reported as a missing value.
        if (i + 1 >= args.size()) throw QiroError("missing value for " + a);
        if (!seen.insert(a).second) throw QiroError("option " + a + " given twice");
        // The increment steps over the value, which is taken as it stands even if it looks like an
        // option: "-i -t 256" makes "-t" the input and then rejects "256" as unexpected.
        const std::string& v = args[++i];
        if (a == "-i") {
            o.input = v;
        } else if (a == "-o") {
            o.output = v;
        } else if (a == "-m") {
            o.modelsFolder = v;
        } else if (a == "-n") {
            o.modelName = v;
        } else if (a == "--raw") {
            o.rawPath = v;
        } else if (a == "-g") {
            o.device = v;
        } else if (a == "-t") {
            if (!parseInt(v, o.tile) || o.tile < 0 || o.tile > 1024)
                throw QiroError("invalid tile size " + v + " (0 to 1024)");
        } else if (a == "-s") {
            // Parsed into a local so that o.scale is set only by a valid -s; without the option it
            // stays empty, which differs from any number.
            int s = 0;
            if (!parseInt(v, s) || s < 1 || s > 64) throw QiroError("invalid scale " + v);
            o.scale = s;
        }
    }
    // A std::string can hold a NUL byte, but a C file call would end the path there and reach
    // another file.
    for (const std::string& path : {o.input, o.output, o.modelsFolder, o.rawPath})
        if (path.find('\0') != std::string::npos) throw QiroError("invalid path");
    return o;
}

// The pixel limit is inserted from its constant, while the tile range is typed out and has to be
// changed together with the check in parseRunOptions.
std::string usageText() {
    return "usage: qiro -i IN -t TILE -o OUT.png -g DEVICE -m MODELS_FOLDER -n NAME [-s N] [--raw PATH]\n"
           "                 [--ensemble]\n"
           "       qiro --convert -i IN -o OUT.png\n"
           "       qiro --help\n"
           "\n"
           "  -i IN       input picture (any format the application opens)\n"
           "  -t TILE     tile size in input pixels, 0 to 1024; 0 = no tiling\n"
           "  -o OUT.png  result, an RGBA PNG; may be the input file\n"
           "  -g DEVICE   device number; an invalid number lists the devices\n"
           "  -m FOLDER   folder holding NAME.param and NAME.bin\n"
           "  -n NAME     model name\n"
           "  -s N        expected scale of the model (the run fails when it differs)\n"
           "  --raw PATH  also write the model's unclamped float output (QIRORAW format)\n"
           "  --ensemble  best quality: run the network on the 8 flips and quarter turns of the\n"
           "              picture and average them (8 times the time)\n"
           "  --convert   decode IN and write it as an RGBA PNG, running no model\n"
           "\n"
           "Limits: the result may have at most " +
           std::to_string(kMaxResultPixels) +
           " pixels; an input whose result would be larger is refused\n"
           "from its header, before it is decoded. A run whose working memory would exceed what the\n"
           "machine allows is refused before it starts.\n"
           "\n"
           "Progress is printed as NN.NN% lines. When a run cannot be done, the last line gives the\n"
           "reason and the exit code is 1.\n"
           "\n"
           "Where the processor has native bfloat16 instructions, the large convolutions take bfloat16\n"
           "inputs and weights and sum in float32; QIRO_FLOAT32=1 in the environment keeps everything\n"
           "in float32.\n"
           "\n"
           "Devices: the Vulkan devices (discrete GPUs first, then integrated ones), then the CPU.\n"
           "QIRO_VULKAN=0 in the environment leaves the GPUs out. Software Vulkan devices, which run\n"
           "on the processor, are listed only with QIRO_VULKAN_SOFTWARE=1. QIRO_VULKAN_MEMORY_MIB=N\n"
           "limits the memory a run takes on a Vulkan device to N MiB. Vulkan devices store tensors\n"
           "as 16-bit floats where they can (and compute in float32); QIRO_FLOAT32=1 keeps float32.\n";
}

}  // namespace qiro
