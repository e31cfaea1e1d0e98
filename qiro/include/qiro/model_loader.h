// Reading model files (format in model_file.h) into a checked Model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qiro/graph.h"

namespace qiro {

// Hard limits, checked before allocating anything a file asks for.
inline constexpr std::uintmax_t kMaxParamBytes = 4u << 20;
inline constexpr std::size_t kMaxLayers = 10000;
inline constexpr std::uint64_t kMaxWeights = 128u << 20;  // floats: 512 MB

// True when `name` can name model files: letters, digits, '_' and '-', 1 to 64 characters. Keeps
// "-n" from reaching outside the models folder.
bool isValidModelName(std::string_view name);

// Parses the text of a .param file; `fileName` names it in messages. The weights stay empty.
// Throws QiroError naming the file, the line and the reason.
Model parseParam(std::string_view text, const std::string& fileName);

// The number of floats the .bin of this graph must hold.
std::uint64_t requiredWeightCount(const Model& model);

// Reads the .bin at `path` into model.weights after checking its header and size against the graph.
void loadWeights(Model& model, const std::string& path);

// Reads <folder>/<name>.param and <folder>/<name>.bin. Throws QiroError naming the file.
Model loadModel(const std::string& folder, const std::string& name);

// Reads the .param at `paramPath` and the .bin at `binPath`, naming them `paramName` and `binName`
// in messages and in the Model (the writer checks files under temporary names and reports the
// names they are written for). Throws QiroError as loadModel.
Model loadModelFiles(const std::string& paramPath, const std::string& binPath, const std::string& paramName,
                     const std::string& binName);

}  // namespace qiro
