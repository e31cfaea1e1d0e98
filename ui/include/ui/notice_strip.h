// The notice strip: InfoPanel, laid over the page below the toolbar, tells the user what just
// happened (an already translated text) and hides again 7 seconds later (Timer1). A batch's
// progress stays on it while the batch runs.
#pragma once

#include <QString>

#include "workflows/workflow_window.h"

class QObject;
class QTimer;
class QWidget;

namespace ui {

class ComparePreview;
class NoticePanel;

class NoticeStrip {
  public:
    // The panel in `parent`, hidden; the timer a child of `timerOwner` (the window). The strip is
    // as wide as `preview` less 22 pixels.
    NoticeStrip(QWidget* parent, QObject* timerOwner, const ComparePreview* preview);
    NoticeStrip(const NoticeStrip&) = delete;
    NoticeStrip& operator=(const NoticeStrip&) = delete;

    NoticePanel* panel;  // InfoPanel
    QTimer* timer;       // Timer1, 7 seconds

    // Shows `text` for 7 seconds. A notice while one shows replaces its text; it still hides
    // 7 seconds after the first.
    void ShowNotice(const QString& text);
    // A batch's progress, kept while the batch runs and hidden 7 seconds after its last report;
    // the first failure is named, the terminal gets them all.
    void ShowBatchProgress(const workflows::WorkflowWindow::BatchProgress& progress);
    // The timer ran out: hides the strip.
    void Timer1Timer();

  private:
    const ComparePreview* m_preview;
};

}  // namespace ui
