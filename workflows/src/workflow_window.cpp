/*
 * Empties the document's result along with its source and metadata.
 */
#include "workflows/workflow_window.h"

namespace workflows {

void WorkflowWindow::clearResult() {
    Document& shown = document();
    // An empty image rather than null keeps the pointer dereferenceable.
    shown.resultImage = std::make_shared<const imaging::Image>();
    shown.resultSource.clear();
    shown.resultMetadata = imaging::Metadata();
}

}  // namespace workflows
