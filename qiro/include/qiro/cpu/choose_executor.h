// Which CPU executor runs a model: the narrowest that takes it, as each is faster than the next
// on the graphs it accepts. The engine, its benchmarks and its tests all choose here.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "qiro/cpu/precision.h"
#include "qiro/executor.h"

namespace qiro::cpu {

struct ChosenExecutor {
    std::unique_ptr<Executor> executor;
    // Working memory of a run on an h x w input, for the tiler's budget.
    std::function<std::size_t(int height, int width)> workingBytes;
    // Where that working memory lives on a device of its own (a GPU): the bytes of it a run may
    // take. 0: it is the host's memory, within the run's budget.
    std::size_t deviceBytes = 0;
};

// Small-channel kernels for networks of narrow layers, the graph executor (in `precision`, usually
// preferredConvPrecision) for the rest.
ChosenExecutor chooseCpuExecutor(const Model& model, ConvPrecision precision);

}  // namespace qiro::cpu
