/*
 * Chains a recipe's networks into one engine model. Every step is handed the same ModelBuilder and
 * the name of the tensor the step before it ended on, and returns its own output name and scale.
 * The output is declared after the last step, and convertRecipe writes files only once the whole
 * chain has been built.
 */
#include "convert.h"

#include "modelc_error.h"
#include "network_import.h"

namespace modelc {

ModelBuilder buildModel(const Recipe& recipe, const WeightFolders& folders) {
    ModelBuilder builder(recipe.scale, 1, recipe.halo);
    builder.input("input");
    std::string current = "input";
    int scale = 1;
    for (size_t i = 0; i < recipe.steps.size(); ++i) {
        const NetStep& step = recipe.steps[i];
        // Tensor names must be unique in the whole model, so each step gets its own prefix: n1_,
        // then n2_.
        const std::string prefix = "n" + std::to_string(i + 1) + "_";
        ImportedNet net;
        const PublishedFeed feed{step.pad, step.align, step.residualNearest};
        switch (step.kind) {
        case NetKind::Published:
            net = importPublishedNetwork(folders.published + "/" + step.path, builder, current, prefix, feed);
            break;
        case NetKind::Trained:
            net = importPublishedNetwork(folders.trained + "/" + step.path, builder, current, prefix, feed);
            break;
        case NetKind::Anime4k:
            net = importAnime4kNetwork(folders.packages + "/" + step.path, builder, current, prefix);
            break;
        }
        current = net.output;
        // Factors multiply along the chain: two 2x steps give 4.
        scale *= net.scale;
    }
    if (scale != recipe.scale)
        throw ModelcError(recipe.name + ": the networks enlarge " + std::to_string(scale) +
                          "x, the recipe says " + std::to_string(recipe.scale) + "x");
    builder.output(current);
    return builder;
}

std::string convertRecipe(const std::string& recipePath, const WeightFolders& folders, const std::string& outDir) {
    Recipe recipe = readRecipe(recipePath);
    ModelBuilder builder = buildModel(recipe, folders);
    builder.write(outDir, recipe.name);
    return recipe.name;
}

}  // namespace modelc
