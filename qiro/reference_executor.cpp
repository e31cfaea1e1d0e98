/*
 * Runs a model one layer at a time with the plain reference functions from the op registry. The
 * constructor notes the last layer that reads each tensor, and run drops a tensor once that layer
 * is done.
 */
#include <optional>
#include <vector>

#include "qiro/error.h"
#include "qiro/executor.h"
#include "qiro/op_registry.h"

namespace qiro {

namespace {

class ReferenceExecutor : public Executor {
  public:
    explicit ReferenceExecutor(const Model& model) : m_model(model) {
        // Free each tensor after its last reader so long graphs fit in memory.
        m_lastUse.assign(model.tensors.size(), -1);
        for (int i = 0; i < int(model.layers.size()); ++i)
            for (int t : model.layers[i].inputs) m_lastUse[t] = i;
        // Set after the loop so that it overrides earlier readers: no layer index reaches this
        // value, so the output is not freed.
        m_lastUse[model.output] = int(model.layers.size());
    }

    Tensor run(const Tensor& input) override {
        std::vector<std::optional<Tensor>> values(m_model.tensors.size());
        values[m_model.input] = input;
        for (int i = 0; i < int(m_model.layers.size()); ++i) {
            const Layer& layer = m_model.layers[i];
            const OpSpec& spec = opSpec(layer.op);
            if (!spec.reference)
                throw QiroError(m_model.paramPath + ": op " + std::string(spec.name) + " cannot run here");
            std::vector<const Tensor*> inputs;
            // These pointers stay valid through the call because values is not resized and tensors
            // are freed only afterwards.
            for (int t : layer.inputs) inputs.push_back(&*values[t]);
            Tensor out;
            spec.reference(m_model, layer, inputs, out);
            values[layer.output] = std::move(out);
            for (int t : layer.inputs)
                if (m_lastUse[t] == i) values[t].reset();
        }
        return std::move(*values[m_model.output]);
    }

    std::string describe() const override { return "reference"; }

  private:
    // Held by reference, so the model must outlive the executor.
    const Model& m_model;
    std::vector<int> m_lastUse;
};

}  // namespace

std::unique_ptr<Executor> makeReferenceExecutor(const Model& model) {
    return std::make_unique<ReferenceExecutor>(model);
}

}  // namespace qiro
