/*
 * Does the whole run inside submit and queues the result, so collect hands results back in
 * submission order without waiting; exceeding the limit or collecting from an empty queue throws.
 */
#include "qiro/executor.h"

#include <stdexcept>

namespace qiro {

void Executor::submit(const Tensor& input) {
    if (int(m_finished.size()) >= maxInFlight())
        throw std::logic_error("a run was submitted before the last was collected");
    m_finished.push_back(run(input));
}

Tensor Executor::collect() {
    if (m_finished.empty()) throw std::logic_error("no run to collect");
    Tensor out = std::move(m_finished.front());
    m_finished.pop_front();
    return out;
}

}  // namespace qiro
