// Turns a recipe into an engine model.
#pragma once

#include <string>

#include "model_builder.h"
#include "recipe.h"

namespace modelc {

// Builds the model a recipe describes, reading the networks from packagesDir (npm packages) and
// publishedDir (extracted weight files, for `net` steps). Checks that the chain's scale equals the
// recipe's. Throws ModelcError naming the file and the reason.
ModelBuilder buildModel(const Recipe& recipe, const std::string& packagesDir, const std::string& publishedDir = "");

// Reads the recipe, builds the model and writes <outDir>/<name>.param and .bin. Returns the name.
std::string convertRecipe(const std::string& recipePath, const std::string& packagesDir, const std::string& outDir,
                          const std::string& publishedDir = "");

}  // namespace modelc
