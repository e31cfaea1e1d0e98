// The Start buttons of the "Upscale image" page (Button4) and the "Remove noise" page (Button7):
// one engine run on the opened file, the result shown beside the source.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QWidget>

#include "engine/model_runners.h"
#include "workflows/busy_state.h"
#include "workflows/workflow_window.h"

namespace workflows {

struct UpscalePageControls {
    QComboBox* metCombo = nullptr;   // MetCombo: upscale method
    QCheckBox* softCheck = nullptr;  // CheckBox1 "soft"
    QComboBox* zoomCombo = nullptr;  // ZoomCombo: "x2" / "x4"
};

struct NoisePageControls {
    QComboBox* metCombo = nullptr;   // MetCombo3: noise method
    QCheckBox* softCheck = nullptr;  // CheckBox3 "soft"
};

class SingleImageWorkflow {
  public:
    // `bar1` is the page's progress bar (shared by both pages).
    SingleImageWorkflow(WorkflowWindow& window, BusyState& busy, QWidget* bar1, UpscalePageControls upscale,
                        NoisePageControls noise);

    // Upscales SourceFile with the chosen method, zoom and soft flag. With a picture: ShowResult,
    // end of busy state, ShowImage. Without (failed run, unknown entry): end of busy state only;
    // the previous result stays. Stopped: nothing of the run is kept, the previous result is
    // dropped too, Bar1 goes back to 0 and the window says so, so that nothing passes for the
    // stopped run's result. A picture opened during the run: its result is not shown beside it but
    // kept as the document's result for the picture it was made from, and the window says so.
    // Errors underneath propagate after the busy state ends. Before any picture was opened nothing
    // is started, the busy state is not entered, and the window asks for a picture.
    void Button4Click();
    // The same for noise removal with the chosen noise method and soft flag.
    void Button7Click();

  private:
    // The picture a run starts on.
    struct RunOrigin {
        std::uint64_t pictureNumber = 0;
        QString sourceFile;
        imaging::Metadata metadata;
    };
    RunOrigin originOfRun();
    // True, after asking the window for a picture, when there is none to run on.
    bool refusedForNoPicture();
    void showOutcome(BusyScope& busy, const RunOrigin& origin, ResultRun run, engine::MaybeImage image);

    WorkflowWindow& m_window;
    BusyState& m_busy;
    QWidget* m_bar1;
    UpscalePageControls m_upscale;
    NoisePageControls m_noise;
};

}  // namespace workflows
