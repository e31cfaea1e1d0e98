// The time left shown to the user: beside the progress ring of a single run, and on the notice
// strip while a batch runs.
#pragma once

#include <QLabel>
#include <QString>
#include <cstdint>

#include "workflows/time_left.h"
#include "workflows/workflow_window.h"

namespace ui {

// A label under Bar1 that shows "About m:ss left" while a run has an estimate
// (workflows::RunTimeLeft: not in a run's first seconds, not while it is stalled) and is hidden
// otherwise.
class TimeLeftLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TimeLeftLabel(QWidget* parent = nullptr);
    // The run's bar shows `percent` at the millisecond tick `tickMs`: 0 starts a run, 100 ends it.
    void progress(int percent, std::uint32_t tickMs);

  private:
    workflows::RunTimeLeft m_estimate;
    std::uint32_t m_origin = 0;  // the tick the run started at; times are seconds since
    bool m_running = false;
};

// "3 of 10 pictures done, about 2:05 left" and its shorter forms (no estimate yet; the last
// report, with the skipped pictures and the failed ones, naming the first; "Stopped: 3 of 10
// pictures done" after Stop), translated.
QString BatchProgressText(const workflows::WorkflowWindow::BatchProgress& progress);

}  // namespace ui
