// The CPU executor for networks made only of narrow layers (the Anime4K ones: 3x3 convs of 16
// channels into 8, a 1x1 of 112 into 12, CReLU, depth to space, bilinear enlargement). Each
// channel is a plane with an edge border (cpu/padded_planes.h); convs run on the direct kernels
// of cpu/small_conv.h; a CReLU or a concat is no copy, only a list of the planes it reads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "qiro/executor.h"

namespace qiro::cpu {

class SmallChannelExecutor : public Executor {
  public:
    // The model must pass smallChannelExecutorSupports().
    explicit SmallChannelExecutor(const Model& model);
    ~SmallChannelExecutor() override;

    Tensor run(const Tensor& input) override;
    std::string describe() const override;
    // The most memory a run on an h x w input holds at once, its result included.
    std::size_t peakBytes(int height, int width) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// Whether every layer is one this executor runs and every conv is narrow enough for its kernels
// (at most 16 outputs; a 3x3 with edge padding of at most 16 inputs, or a 1x1 of at most 128).
bool smallChannelExecutorSupports(const Model& model);

}  // namespace qiro::cpu
