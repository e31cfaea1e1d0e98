// Something that runs a network model's graph on one picture (or tile) at a time.
#pragma once

#include <deque>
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

    // Runs in a pipeline, for executors on a device of their own: submit() starts a run and may
    // return before it is done, so that the host prepares the next tile (and stores the last one)
    // while the device computes; collect() returns the results in the order submitted, waiting for
    // them. At most maxInFlight() runs may be submitted and not yet collected. The executors that
    // run on the host compute in submit(); their maxInFlight() is 1.
    virtual int maxInFlight() const { return 1; }
    // Throws as run() does; std::logic_error when maxInFlight() runs are already waiting.
    virtual void submit(const Tensor& input);
    // The oldest submitted run's output; std::logic_error when none is waiting.
    virtual Tensor collect();

  private:
    std::deque<Tensor> m_finished;  // for the default submit() and collect()
};

// The plain reference implementation: every op from the registry, one after the other.
std::unique_ptr<Executor> makeReferenceExecutor(const Model& model);

}  // namespace qiro
