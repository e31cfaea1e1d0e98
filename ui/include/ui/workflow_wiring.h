// Connects the main window's pages and toolbar to the workflows: the four Start buttons and Stop,
// the batch pages' Choose/Open buttons and the list's Delete key, the repaint view, and the
// "Save image", "Quick save" and "Copy to clipbrd" toolbar buttons. Every handler runs through the
// general error report.
#pragma once

#include <QObject>

namespace workflows {
class BusyState;
class SingleImageWorkflow;
class BatchWorkflow;
class RepaintEditor;
}  // namespace workflows

namespace ui {

class TForm1;

// Creates the workflows for `form` (owned by the form, living as long as it) and connects its
// controls to them. Call once, right after the window has been created.
void connectWorkflows(TForm1& form);

// The workflows of a window, for tests that drive them directly.
struct WindowWorkflows {
    workflows::BusyState* busy = nullptr;
    workflows::SingleImageWorkflow* single = nullptr;
    workflows::BatchWorkflow* batch = nullptr;
    workflows::RepaintEditor* repaint = nullptr;
};
// The workflows connectWorkflows gave `form`; all null before.
WindowWorkflows workflowsOf(TForm1& form);

}  // namespace ui
