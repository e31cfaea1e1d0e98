// One picture's turn in a batch, the same on the batch pages and in norvale-batch: whether it may
// run (engine::BatchResultRules, the skip rule), opening it as it was found
// (engine::openBatchPicture), the engine run through the method catalogue's runners (which prepare
// the engine's input and bring its result to the size asked for), the folder of its result, the
// result written through the file layer's atomic writer in the batch's format with the source's
// metadata, and what came
// of it, with the reason, naming the picture as the user knows it.
//
// What a loop does with each outcome is its own: the window counts and shows them, goes on past a
// picture that failed and ends the batch on a result it cannot write; norvale-batch prints a line
// per picture and turns them into its exit status. Checking the stop request between pictures,
// and a list that changes during the run, are the loops' too.
#pragma once

#include <QList>
#include <QString>

#include "engine/batch_files.h"
#include "engine/batch_results.h"
#include "engine/engine_host.h"
#include "engine/run_failure.h"

namespace engine {

enum class BatchWork { Upscale, Noise };

// What every picture of one batch is done with.
struct BatchJob {
    BatchWork work = BatchWork::Upscale;
    QString entry;  // the method list's entry text, as the runners take it
    int zoom = 2;   // upscaling only: 2 or 4
    bool soft = false;
    bool skipExisting = false;  // a picture whose result exists already (outputExists) is not run
    bool keepMetadata = true;   // the source's ICC profile and Exif block go into the result
    // The results' format, one of kBatchFormats; the entries' outputs are to end in its suffix.
    imaging::Format format = imaging::Format::Png;
    int jpegQuality = 90;      // JPEG results, and WebP ones when not lossless: 1..100
    bool webpLossless = true;  // WebP results
};

// One picture of a batch, as its loop planned it.
struct BatchEntry {
    QString source;        // the picture as the user named or the walk found it
    QString output;        // its result; the folder holding it is made when missing
    PictureOrigin origin;  // how it is opened (an empty root: named by itself)
    // Not empty: the picture was refused before its turn (norvale-batch's plan: a missing source,
    // one outside the base folder), and this says why.
    QString problem;
};

enum class BatchOutcome {
    Written,          // the result was written
    SkippedExisting,  // skipExisting, and something is at the result's name: not run
    Refused,          // not run: its problem, or the rules for the results of one batch
    NotOpened,        // the picture cannot be opened: missing, not a regular file, moved since found
    RunFailed,        // the run gave no picture: the engine failed, or the picture is damaged or
                      // not one, too small for the method, or the engine's input cannot be made
    NotWritten,       // the result's folder cannot be made, or the result cannot be written
    Stopped,          // the stop request ended the engine run; nothing was written
};

struct BatchStepResult {
    BatchOutcome outcome = BatchOutcome::Written;
    // Refused, NotOpened, RunFailed, NotWritten: why, with the picture named by its path.
    QString reason;
    double seconds = 0;              // Written: from opening the picture to the written result
    bool iccProfileLeftOut = false;  // Written: the source's profile is one the result cannot hold

    // Refused, NotOpened, RunFailed and NotWritten.
    bool failed() const {
        return outcome != BatchOutcome::Written && outcome != BatchOutcome::SkippedExisting &&
               outcome != BatchOutcome::Stopped;
    }
    // "<source>: <reason>", as both loops list a picture that failed.
    QString failure(const BatchEntry& entry) const { return entry.source + QStringLiteral(": ") + reason; }
};

// The check every picture of a batch passes at its turn, before anything is done with it: its
// problem, else the rules for the results (BatchResultRules). BatchStep makes it first; a loop that
// runs nothing (norvale-batch's dry run) makes it alone, with the same verdicts and reasons.
class BatchAdmission {
  public:
    // `planned`: every picture the batch means to run, as planned before the first one runs; the
    // rules see all of them but those with a problem.
    explicit BatchAdmission(const QList<BatchEntry>& planned);

    // Why `entry` may not run, at its turn in the batch's order: its problem, or the rules' reason;
    // empty when it may, its result then claimed.
    QString refusal(const BatchEntry& entry);

  private:
    BatchResultRules m_rules;
};

class BatchStep {
  public:
    // `host`: what every engine run goes through (stop request, progress, tile size, devices).
    // `planned`: every picture the batch means to run, as planned before the first one runs; the
    // rules for the results see all of them but those with a problem, and the hidden temporaries
    // that a writer killed outright left beside their results are removed now (a picture whose
    // result then exists and is skipped would leave such a copy there for good).
    BatchStep(EngineHost& host, BatchJob job, const QList<BatchEntry>& planned);

    // The picture's turn, in the batch's order, in this order:
    //   a problem, or a verdict of the rules other than Run: Refused, with its reason;
    //   with skipExisting, something at the result's name: SkippedExisting;
    //   opening it (PictureNotOpened): NotOpened;
    //   the runner giving no picture while the stop request is set: Stopped; otherwise, or the
    //   runner throwing (imaging::ImageError, any std::exception but EngineError): RunFailed;
    //   the result's folder not made: NotWritten, "cannot create the folder <folder>: <reason>";
    //   the writer failing: NotWritten, with its reason (naming the result's file); the file at
    //   that name, if any, stays as it was;
    //   else Written. A result replaces a file at its name only once the new one is complete.
    // The folder is made only once there is a result to put in it: a picture that fails or is
    // stopped leaves not even an empty folder. Throws EngineError (its message naming the picture
    // by its path) when the engine cannot run at all (not started, not safe, no temporary name):
    // no other picture could run either.
    BatchStepResult process(const BatchEntry& entry);

  private:
    RunFailureRecorder m_host;
    BatchJob m_job;
    BatchAdmission m_admission;
};

}  // namespace engine
