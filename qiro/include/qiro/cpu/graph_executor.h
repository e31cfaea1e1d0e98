// The CPU executor for any graph of the registry, whatever its tensors' sizes: layers run one after
// the other on plain CHW tensors whose sizes come from the ops' shape functions; convs and deconvs
// (nearly all the work) run as oneDNN primitives with their activation fused, every other op through
// its reference kernel. Primitives and reordered weights are cached per layer and input size, so
// the tiles of a picture reuse them.
#pragma once

#include <memory>
#include <string>

#include "qiro/cpu/precision.h"
#include "qiro/executor.h"

namespace qiro::cpu {

class GraphExecutor : public Executor {
  public:
    // With Bfloat16 the convs between the first and the last layer take bf16 inputs and weights
    // and sum in float32 (see computesInBfloat16); pass preferredConvPrecision() for this machine.
    explicit GraphExecutor(const Model& model, ConvPrecision precision = ConvPrecision::Float32);
    ~GraphExecutor() override;

    Tensor run(const Tensor& input) override;
    std::string describe() const override;

    // The most bytes of tensors alive at once for an h x w input, from the shapes alone (nothing runs).
    // Throws QiroError when the graph cannot take that size.
    std::size_t peakBytes(int height, int width) const;
    // oneDNN's implementation name of each conv and deconv for an h x w input (tests and benchmarks
    // check that none falls back to a reference kernel).
    std::vector<std::string> convImplementations(int height, int width);
    // True when every buffer of the last run came from the arena plan of its input size (a run
    // that leaves its plan is still correct, only slower).
    bool lastRunFollowedPlan() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace qiro::cpu
