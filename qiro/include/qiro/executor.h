// Something that runs a network model's graph on one picture (or tile) at a time.
#pragma once

#include <memory>
#include <string>

#include "qiro/graph.h"
#include "qiro/tensor.h"

namespace qiro {

class Executor {
  public:
    virtual ~Executor() = default;
    // Runs the graph on `input` (model-range values, CHW, the input tensor's channels) and returns
    // the output tensor, `scale` times larger, unclamped. Throws std::bad_alloc when memory runs out.
    virtual Tensor run(const Tensor& input) = 0;
    // A short description for device lines and benchmarks.
    virtual std::string describe() const = 0;
};

// The plain reference implementation: every op from the registry, one after the other.
std::unique_ptr<Executor> makeReferenceExecutor(const Model& model);

}  // namespace qiro
