// The one error type of the model converter: every failure carries a message that names the file
// (recipe, model.json, shard or weight file) and the reason.
#pragma once

#include <stdexcept>
#include <string>

namespace modelc {

class ModelcError : public std::runtime_error {
  public:
    explicit ModelcError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace modelc
