// The fast CPU executor on oneDNN. Convolutions run as oneDNN primitives in the blocked layout of
// blocked_layout.h, with the ops that follow them fused as post-ops (relu, x*V, clamp, and the sum of a
// residual add); the layout is kept between layers; concat inputs are written straight into the
// concat's buffer where their channels line up with the blocks; all tensors live in one arena whose
// offsets come from the tensors' lifetimes. Primitives, reordered weights and arena plans are
// cached per input size, so the tiles of a picture reuse them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qiro/executor.h"

namespace qiro::cpu {

class CpuExecutor : public Executor {
  public:
    explicit CpuExecutor(const Model& model);
    ~CpuExecutor() override;

    Tensor run(const Tensor& input) override;
    std::string describe() const override;

    // oneDNN's implementation name of each conv for an h x w input (benchmarks and tests use it to
    // make sure no conv falls back to a slow reference kernel).
    std::vector<std::string> convImplementations(int height, int width);
    // Bytes of the arena for an h x w input.
    std::size_t arenaBytes(int height, int width);

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The channel block of the layout on this machine: 16 with AVX-512, else 8.
int blockSize();
// "oneDNN 2.6.3"
std::string dnnlVersionText();

}  // namespace qiro::cpu
