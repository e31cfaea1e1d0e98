// Running a network model over a picture: the networks it chains one after another (stages.h),
// each over the whole picture in tiles sized to the memory budget, the intermediate results kept
// as unclamped floats; or, where the whole chain runs on the whole picture at once, as one graph.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "qiro/cpu/choose_executor.h"
#include "qiro/graph.h"
#include "qiro/raw_output.h"

namespace qiro {

// "12 MB": bytes in whole megabytes, rounded up, for the messages about memory.
std::string megabytes(std::size_t bytes);

class NetworkRun {
  public:
    // Makes the executor of one stage on the device chosen for the run.
    using ExecutorMaker = std::function<cpu::ChosenExecutor(const Model&)>;

    // Plans the run of `model` on a width x height picture: an executor and tiles per stage. `tile`
    // is -t (in each stage's input pixels); one tile run may take `runBudget` bytes of working
    // memory; `spare` bytes are left beside the result for the intermediate pictures between
    // stages (the model runs as one graph when they do not fit). Throws QiroError when even the
    // smallest tile does not fit, and whatever `makeExecutor` throws. `model` must outlive the run.
    NetworkRun(const Model& model, int width, int height, int tile, std::size_t runBudget, std::size_t spare,
               ExecutorMaker makeExecutor);
    ~NetworkRun();

    // Fills the RGB of `result` (allocated at the model's scale) and, when given, `raw`, from the RGB
    // of `picture` (width x height). `progress` gets percentages from 0 to 100.
    void run(const imaging::Image& picture, imaging::Image& result, RawPicture* raw,
             const std::function<void(double)>& progress);

    // How many networks run one after another (1 for a model run as one graph).
    int stageCount() const;

  private:
    struct Stage;
    std::vector<std::unique_ptr<Stage>> m_stages;
    ExecutorMaker m_makeExecutor;
};

}  // namespace qiro
