/*
 * Chooses the small-channel executor when it supports the model, else the graph executor, the only
 * one given `precision`.
 */
#include "qiro/cpu/choose_executor.h"

#include "qiro/cpu/graph_executor.h"
#include "qiro/cpu/small_channel_executor.h"

namespace qiro::cpu {

ChosenExecutor chooseCpuExecutor(const Model& model, ConvPrecision precision) {
    ChosenExecutor chosen;
    if (smallChannelExecutorSupports(model)) {
        auto small = std::make_unique<SmallChannelExecutor>(model);
        // Taken before the move below, which leaves the object at the same address; callable only
        // while that executor lives.
        chosen.workingBytes = [e = small.get()](int h, int w) { return e->peakBytes(h, w); };
        chosen.executor = std::move(small);
    } else {
        auto graph = std::make_unique<GraphExecutor>(model, precision);
        chosen.workingBytes = [e = graph.get()](int h, int w) { return e->peakBytes(h, w); };
        chosen.executor = std::move(graph);
    }
    return chosen;
}

}  // namespace qiro::cpu
