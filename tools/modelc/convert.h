// Turns a recipe into an engine model.
#pragma once

#include <string>

#include "model_builder.h"
#include "recipe.h"

namespace modelc {

// Where a recipe's statements find their weights.
struct WeightFolders {
    std::string packages;   // npm packages (models/node_modules), for `anime4k` steps
    std::string published;  // extracted published weight files (models/published), for `net` steps
    std::string trained;    // our own trained weights (models/trained), for `trained` steps
};

// Builds the model a recipe describes, reading each network from its folder. Checks that the
// chain's scale equals the recipe's. Throws ModelcError naming the file and the reason.
ModelBuilder buildModel(const Recipe& recipe, const WeightFolders& folders);

// Reads the recipe, builds the model and writes <outDir>/<name>.param and .bin. Returns the name.
std::string convertRecipe(const std::string& recipePath, const WeightFolders& folders, const std::string& outDir);

}  // namespace modelc
