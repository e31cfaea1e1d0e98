#include "workflows/single_image.h"

#include "engine/method_catalogue.h"
#include "engine/model_runners.h"

namespace workflows {

SingleImageWorkflow::SingleImageWorkflow(WorkflowWindow& window, BusyState& busy, QWidget* bar1,
                                         UpscalePageControls upscale, NoisePageControls noise)
    : m_window(window), m_busy(busy), m_bar1(bar1), m_upscale(upscale), m_noise(noise) {}

SingleImageWorkflow::RunOrigin SingleImageWorkflow::originOfRun() {
    const Document& document = m_window.document();
    return {document.pictureNumber, document.sourceFile, document.sourceMetadata};
}

bool SingleImageWorkflow::refusedForNoPicture() {
    // The engine would only fail on the missing input, in words meant for its command line.
    if (!m_window.document().noImage) return false;
    m_window.showOpenAPictureFirst();
    return true;
}

void SingleImageWorkflow::Button4Click() {
    if (refusedForNoPicture()) return;
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_bar1);
    // Read once: the user may change the controls or open another picture while the engine runs.
    const QString method = m_upscale.metCombo->currentText();
    const bool soft = m_upscale.softCheck->isChecked();
    const int zoom = engine::zoomFactorFromText(m_upscale.zoomCombo->currentText());
    const RunOrigin origin = originOfRun();
    showOutcome(busy, origin, ResultRun::Upscale,
                engine::RunUpscaleMethod(m_window.engineHost(), method, zoom, soft, origin.sourceFile));
}

void SingleImageWorkflow::Button7Click() {
    if (refusedForNoPicture()) return;
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_bar1);
    const QString method = m_noise.metCombo->currentText();
    const bool soft = m_noise.softCheck->isChecked();
    const RunOrigin origin = originOfRun();
    showOutcome(busy, origin, ResultRun::NoiseRemoval,
                engine::RunNoiseMethod(m_window.engineHost(), method, soft, origin.sourceFile));
}

void SingleImageWorkflow::showOutcome(BusyScope& busy, const RunOrigin& origin, ResultRun run,
                                      engine::MaybeImage image) {
    if (busy.stopped()) {
        // Even a picture the engine finished just before the stop reached it is the stopped run's.
        image.reset();
        busy.EndBusy();
        // Work begun after the stop shows its own progress and result.
        if (busy.newerRunBegun()) return;
        // The engine run ends its ring at 100 %, and the result shown from before would look like
        // this run's: neither may stay.
        SetBarProperty(m_bar1, "value", 0);
        m_window.clearResult();
        m_window.showRunStopped();
        return;
    }
    if (!image) {
        busy.EndBusy();
        return;
    }
    // The result is its own picture's: Quick save names it after that picture, and saved files
    // carry that picture's metadata.
    Document& document = m_window.document();
    document.resultSource = origin.sourceFile;
    document.resultMetadata = origin.metadata;
    document.resultRun = run;
    if (document.pictureNumber != origin.pictureNumber) {
        // Another picture was opened meanwhile: beside it the result would pass for its own.
        document.resultImage = std::make_shared<const imaging::Image>(std::move(*image));
        image.reset();
        busy.EndBusy();
        m_window.showResultKeptFor(origin.sourceFile);
        return;
    }
    m_window.showResult(*image);
    image.reset();
    busy.EndBusy();
    m_window.showImage();
}

}  // namespace workflows
