// The one table of op cases every executor is measured against the reference executor on: each a
// small graph of seeded random weights holding an op in one of its forms (conv k1/k3/k5/k7, stride
// 1/2/3, zero/edge/no padding, every fused activation; deconv; add with coefficients; concat; mul;
// clamp; upsample; d2s DCR and CRD; bilinear2x; prelu; global average, dense, channel mul; crop of
// one and of two inputs; reflect; relu and crelu), up to graphs shaped like the shipped networks.
// tests/qiro/ops_fast_vs_reference_test.cpp runs it on the CPU executors (the graph executor, and
// the small-channel executor on the cases it takes) and checks that every op of the registry and
// every form has a case; tests/qiro/vulkan/executor_test.cpp runs it on a Vulkan device.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "test_models.h"

namespace qiro::testing {

struct OpCase {
    std::string name;
    std::function<TestModel()> build;
    // The largest error of an executor computing in float32, relative to 1 + |reference|
    // (worstSample).
    float tolerance;
    // The model ends in a crop to the picture's size, as the loader asks of an output; the case
    // compares the tensor that crop reads instead, whose size the run decides, so that all of it
    // is checked (a reflect's aligned border, a deconv's last rows). See modelToCompare().
    bool comparesCropInput = false;
};

const std::vector<OpCase>& opCases();
// The case of that name; throws std::out_of_range when there is none.
const OpCase& opCase(const std::string& name);
// The model a case is compared on: its graph, ending at the crop's input where the case says so.
Model modelToCompare(const OpCase& c);
// The case's name as a test name: every character but letters and digits an underscore.
std::string testName(const OpCase& c);

// A residual block, two convs whose second result is scaled and added to the block's input, then
// an add of two convs in the reverse order of inputs (the Vulkan executor folds both adds into the
// convs before them).
TestModel residualBlocks();

struct Size {
    int height;
    int width;
};

// The sizes the CPU executors run every case at: single pixels, edges thinner than a kernel, sizes
// below, at and across a vector of columns, and the larger ones twice (the graph executor's arena
// plan for a size, made by its first run, serves the second after a run of another size).
inline const std::vector<Size> kCpuSizes = {{13, 11}, {1, 1},   {2, 7},    {9, 16},  {5, 17},
                                            {3, 70},  {24, 40}, {90, 120}, {24, 40}, {90, 120}};

}  // namespace qiro::testing
