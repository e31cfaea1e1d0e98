// The busy state shared by the upscale, noise and both batch pages: while one of them runs, their
// four Start buttons are disabled and the shared Stop button is enabled. The Repaint page's Start
// button is not part of it.
#pragma once

#include <QPushButton>
#include <cstdint>

#include "workflows/workflow_window.h"

namespace workflows {

// The Start buttons in the order BeginBusy disables (and EndBusy enables) them. A null pointer is
// skipped.
struct StartButtons {
    QPushButton* batchNoise = nullptr;    // Button13, batch noise removal
    QPushButton* batchUpscale = nullptr;  // Button8, batch upscaling
    QPushButton* noise = nullptr;         // Button7, noise removal
    QPushButton* upscale = nullptr;       // Button4, upscale
};

class BusyState {
  public:
    BusyState(WorkflowWindow& window, StartButtons starts, QPushButton* stopButton);

    // Disables the Start buttons in order, clears the stop request, enables StopButton.
    void BeginBusy();
    // Enables the Start buttons in order, disables StopButton.
    void EndBusy();
    // Sets the stop request and ends the busy state at once; the running engine notices the
    // request at its next pass and the waiting Start handler gets no picture.
    void StopButtonClick();
    // True while the Start buttons are disabled by this state.
    bool isBusy() const { return m_busy; }
    // How often work began (BeginBusy) and Stop was pressed so far. A run compares them with what
    // they were at its start: the stop request itself is cleared by the next run, which Stop
    // allows to begin while the stopped engine is still being ended.
    std::uint64_t runsBegun() const { return m_runsBegun; }
    std::uint64_t stopsPressed() const { return m_stopsPressed; }

  private:
    WorkflowWindow& m_window;
    StartButtons m_starts;
    QPushButton* m_stopButton;
    bool m_busy = false;
    std::uint64_t m_runsBegun = 0;
    std::uint64_t m_stopsPressed = 0;
};

// Holds the busy state for one Start handler. The handler calls EndBusy() at the point where its
// work ends; when the handler leaves through an exception instead (engine cannot be started,
// unreadable picture, unwritable file), the destructor ends the busy state, so the window never
// stays stuck with its Start buttons disabled after the error has been reported.
class BusyScope {
  public:
    explicit BusyScope(BusyState& busy) : m_busy(busy) {
        m_busy.BeginBusy();
        m_run = m_busy.runsBegun();
        m_stopsAtStart = m_busy.stopsPressed();
    }
    ~BusyScope() {
        if (!m_ended) m_busy.EndBusy();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    void EndBusy() {
        m_ended = true;
        m_busy.EndBusy();
    }
    // Whether Stop was pressed since this handler began.
    bool stopped() const { return m_busy.stopsPressed() != m_stopsAtStart; }
    // Whether other work began since (after a Stop): that work shows its own progress and result.
    bool newerRunBegun() const { return m_busy.runsBegun() != m_run; }

  private:
    BusyState& m_busy;
    bool m_ended = false;
    std::uint64_t m_run = 0;
    std::uint64_t m_stopsAtStart = 0;
};

}  // namespace workflows
