#include "convert.h"

#include "modelc_error.h"
#include "network_import.h"

namespace modelc {

ModelBuilder buildModel(const Recipe& recipe, const std::string& packagesDir, const std::string& publishedDir) {
    ModelBuilder builder(recipe.scale, 1, recipe.halo);
    builder.input("input");
    std::string current = "input";
    int scale = 1;
    for (size_t i = 0; i < recipe.steps.size(); ++i) {
        const NetStep& step = recipe.steps[i];
        const std::string prefix = "n" + std::to_string(i + 1) + "_";
        ImportedNet net;
        if (step.kind == NetKind::Published) {
            const PublishedFeed feed{step.pad, step.align, step.residualNearest};
            net = importPublishedNetwork(publishedDir + "/" + step.path, builder, current, prefix, feed);
        } else {
            net = importAnime4kNetwork(packagesDir + "/" + step.path, builder, current, prefix);
        }
        current = net.output;
        scale *= net.scale;
    }
    if (scale != recipe.scale)
        throw ModelcError(recipe.name + ": the networks enlarge " + std::to_string(scale) +
                          "x, the recipe says " + std::to_string(recipe.scale) + "x");
    builder.output(current);
    return builder;
}

std::string convertRecipe(const std::string& recipePath, const std::string& packagesDir, const std::string& outDir,
                          const std::string& publishedDir) {
    Recipe recipe = readRecipe(recipePath);
    ModelBuilder builder = buildModel(recipe, packagesDir, publishedDir);
    builder.write(outDir, recipe.name);
    return recipe.name;
}

}  // namespace modelc
