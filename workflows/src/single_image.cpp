/*
 * Runs the upscale and the noise job on the open document. Each click handler enters the busy
 * state, directs progress to the shared bar, reads its page's controls and calls the engine, then
 * leaves the ending to showOutcome.
 */
#include "workflows/single_image.h"

#include "engine/method_catalogue.h"
#include "engine/model_runners.h"

namespace workflows {

SingleImageWorkflow::SingleImageWorkflow(WorkflowWindow& window, BusyState& busy, QWidget* bar1,
                                         UpscalePageControls upscale, NoisePageControls noise)
    : m_window(window), m_busy(busy), m_bar1(bar1), m_upscale(upscale), m_noise(noise) {}

void SingleImageWorkflow::Button4Click() {
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_bar1);
    // Read once: the user may change the controls or open another picture while the engine runs.
    const QString method = m_upscale.metCombo->currentText();
    const bool soft = m_upscale.softCheck->isChecked();
    const int zoom = engine::ZoomFactorFromText(m_upscale.zoomCombo->currentText());
    showOutcome(busy, engine::RunUpscaleMethod(m_window.engineHost(), method, zoom, soft,
                                               m_window.document().sourceFile));
}

void SingleImageWorkflow::Button7Click() {
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_bar1);
    const QString method = m_noise.metCombo->currentText();
    const bool soft = m_noise.softCheck->isChecked();
    showOutcome(busy,
                engine::RunNoiseMethod(m_window.engineHost(), method, soft, m_window.document().sourceFile));
}

// Ends the busy state on both paths. Without an image the window's result is left as it was; with
// one, showResult comes first and showImage only after the busy state has ended.
void SingleImageWorkflow::showOutcome(BusyScope& busy, engine::MaybeImage image) {
    if (!image) {
        busy.EndBusy();
        return;
    }
    m_window.showResult(*image);
    // Lets go of the local image now instead of keeping it until the function returns.
    image.reset();
    busy.EndBusy();
    m_window.showImage();
}

}  // namespace workflows
