/*
 * Switches the start and stop buttons between idle and running and passes stop requests to the
 * window. BeginBusy opens a run and EndBusy closes it; a stop press closes it too, and a second
 * EndBusy changes nothing.
 */
#include "workflows/busy_state.h"

#include <QVariant>
#include <QWidget>

namespace workflows {

void SetBarProperty(QWidget* bar, const char* name, int value) {
    if (bar) bar->setProperty(name, value);
}

BusyState::BusyState(WorkflowWindow& window, StartButtons starts, QPushButton* stopButton)
    : m_window(window), m_starts(starts), m_stopButton(stopButton) {}

namespace {

void setEnabledInOrder(const StartButtons& starts, bool enabled) {
    for (QPushButton* button : {starts.batchNoise, starts.batchUpscale, starts.noise, starts.upscale})
        if (button) button->setEnabled(enabled);
}

}  // namespace

void BusyState::BeginBusy() {
    setEnabledInOrder(m_starts, false);
    // A stop request left from an earlier run must be gone before this one starts.
    m_window.setStopRequest(false);
    if (m_stopButton) m_stopButton->setEnabled(true);
    m_busy = true;
    ++m_runsBegun;
}

void BusyState::EndBusy() {
    setEnabledInOrder(m_starts, true);
    if (m_stopButton) m_stopButton->setEnabled(false);
    m_busy = false;
}

void BusyState::StopButtonClick() {
    ++m_stopsPressed;
    m_window.setStopRequest(true);
    EndBusy();
}

}  // namespace workflows
