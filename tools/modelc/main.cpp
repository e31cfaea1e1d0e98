// modelc: converts published network weights into engine model files.
//
//   modelc --packages DIR [--published DIR] [--trained DIR] --out DIR RECIPE...
//
// For each recipe writes <out>/<name>.param and <out>/<name>.bin. Exit code 0 only when every
// recipe converted; each failure prints "modelc: <file>: <reason>".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "modelc_error.h"

namespace {

void usage(FILE* to) {
    std::fputs(
        "usage: modelc --packages DIR [--published DIR] [--trained DIR] --out DIR RECIPE...\n"
        "  --packages DIR  folder holding the npm packages with the published weights (models/node_modules)\n"
        "  --published DIR folder of the extracted text-param weight files (models/published)\n"
        "  --trained DIR   folder of our own trained weight files (models/trained)\n"
        "  --out DIR       folder the .param and .bin files are written to\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    modelc::WeightFolders folders;
    std::string out;
    std::vector<std::string> recipes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if ((a == "--packages" || a == "--out" || a == "--published" || a == "--trained") && i + 1 < argc) {
            // Picks the destination first, so one store below serves all four options; an option
            // given twice keeps its last value.
            std::string& value = a == "--packages"    ? folders.packages
                                 : a == "--published" ? folders.published
                                 : a == "--trained"   ? folders.trained
                                                      : out;
            // Advancing i here keeps the loop from taking the folder for a recipe.
            value = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            // A known option standing last, with no value after it, also lands here.
            std::fprintf(stderr, "modelc: unknown option '%s'\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            recipes.push_back(a);
        }
    }
    // The published and trained folders stay optional, as a recipe made only of anime4k steps
    // reads neither.
    if (folders.packages.empty() || out.empty() || recipes.empty()) {
        usage(stderr);
        return 2;
    }
    // Failures are counted rather than ending the loop, so one bad recipe does not keep the later
    // ones from being converted.
    int failures = 0;
    for (const auto& r : recipes) {
        try {
            std::string name = modelc::convertRecipe(r, folders, out);
            std::printf("modelc: %s -> %s/%s.param, %s.bin\n", r.c_str(), out.c_str(), name.c_str(),
                        name.c_str());
        } catch (const modelc::ModelcError& e) {
            // These messages carry the name of the file or model themselves, so no recipe path is
            // added; the handler below adds it for other exceptions. This one must come first if
            // ModelcError derives from std::exception.
            std::fprintf(stderr, "modelc: %s\n", e.what());
            ++failures;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "modelc: %s: %s\n", r.c_str(), e.what());
            ++failures;
        }
    }
    // 1 means at least one recipe failed; 2 is kept for a wrong command line.
    return failures == 0 ? 0 : 1;
}
