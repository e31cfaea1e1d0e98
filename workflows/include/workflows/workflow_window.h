// What the workflows need from the main window besides its controls: the engine host (stop
// request, active progress bar, tile size, devices), the document, and the preview.
//
// The main window implements this once; tests implement it with plain members. Progress bars are
// passed as QWidget pointers: any widget with the integer properties "value" and "maximum" will do
// (the window's radial progress bar has both).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "engine/engine_host.h"
#include "imaging/image.h"
#include "workflows/document.h"
#include "workflows/lossy_quality.h"

class QWidget;

namespace workflows {

class WorkflowWindow {
  public:
    virtual ~WorkflowWindow() = default;

    // The host every engine run of a workflow goes through.
    virtual engine::EngineHost& engineHost() = 0;
    // Sets or clears the user's stop request (read back through engineHost().stopRequested()).
    virtual void setStopRequest(bool stop) = 0;
    // Makes `bar` the progress bar that engine runs drive from now on.
    virtual void setActiveProgressBar(QWidget* bar) = 0;
    // The opened picture and its results, read and changed by the workflows.
    virtual Document& document() = 0;
    // ShowResult: installs a copy of `result` as the document's result and shows it beside the
    // opened picture; the caller keeps `result`.
    virtual void showResult(const imaging::Image& result) = 0;
    // ShowImage: redraws the preview.
    virtual void showImage() = 0;
    // Drops the document's result, so that nothing is left to show, save or copy; the window's
    // preview shows the opened picture alone. The default empties the document's result.
    virtual void clearResult();
    // Tells the user that Stop ended a run and nothing of it was kept; the default says nothing.
    virtual void showRunStopped() {}
    // Tells the user that a run on `sourceFile` ended after another picture was opened: its result
    // is the document's result for that picture now, not shown beside the other one. The default
    // says nothing.
    virtual void showResultKeptFor(const QString& sourceFile) { (void)sourceFile; }
    // Tells the user that a repaint of `sourceFile` ended after another picture was opened and was
    // dropped: laid over the other picture it would pass for a repaint of that one. The default
    // says nothing.
    virtual void showRepaintDroppedFor(const QString& sourceFile) { (void)sourceFile; }
    // Tells the user that a Start of a single-picture page did nothing, as no picture is opened
    // yet. The default says nothing.
    virtual void showOpenAPictureFirst() {}
    // Whether saved pictures carry their source's ICC profile and Exif block (a choice of the
    // Settings page; on unless the user turned it off).
    virtual bool keepsMetadata() const { return true; }
    // How JPEG and WebP results are written (a choice of the Settings page); the default is JPEG
    // quality 90 and lossless WebP.
    virtual LossyQuality lossyQuality() const { return {}; }

    // How far a batch has come, reported after each picture and once more when it ends.
    struct BatchProgress {
        int done = 0;     // pictures finished, the skipped ones included, the failed ones not
        int total = 0;    // pictures in the batch
        int skipped = 0;  // pictures left out because their output existed
        std::optional<double> secondsLeft;  // none before the first picture was processed
        bool finished = false;              // the batch's last report (ended, stopped or failed)
        QStringList failures;  // "<picture>: <reason>" for each picture that could not be done so far
        bool stopped = false;  // the last report of a batch the user stopped
    };
    // Shows the batch's progress to the user; the default shows nothing.
    virtual void showBatchProgress(const BatchProgress& progress) { (void)progress; }
};

// An error of a workflow itself (not of a codec or the engine); the message is shown to the user.
class WorkflowError : public std::runtime_error {
  public:
    explicit WorkflowError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A result picture that could not be written (full disk, file-size limit, no rights): the
// message is the writer's, naming the file and the reason; the window says nothing was saved.
class PictureNotSaved : public WorkflowError {
  public:
    using WorkflowError::WorkflowError;
};

// Sets the integer property `name` ("value" or "maximum") of a progress bar widget; null is ignored.
void SetBarProperty(QWidget* bar, const char* name, int value);

}  // namespace workflows
