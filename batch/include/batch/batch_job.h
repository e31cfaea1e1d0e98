// Running a planned batch: one engine run per picture through the method catalogue's runners,
// each result written as PNG through the file layer's atomic writer (its name holds nothing or
// the whole picture, never a part), one line of progress per picture.
#pragma once

#include <QStringList>
#include <QTextStream>

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "engine/engine_host.h"

namespace batch {

struct BatchSummary {
    int done = 0;
    int skipped = 0;
    QStringList failures;  // "<source>: <reason>", one per picture that failed
    int notProcessed = 0;  // pictures not reached because the batch was stopped or the engine cannot run
    bool stopped = false;  // a stop request ended the batch
    QString fatalError;    // not empty: the engine cannot run at all (not started, not safe); the batch ended
};

// Processes every picture of `plan` with `options`, in order, writing to `progress` one line per
// picture:
//   [3/10] pics/a.jpg -> out/a-out.png: done in 0.41 s
//   [4/10] pics/b.jpg -> out/b-out.png: skipped, the result exists
//   [5/10] pics/c.txt -> out/c-out.png: failed: <reason>
// A result written without its source's colour profile, which PNG would not hold, says so after
// its time: "done in 0.41 s, saved without the colour profile, which this file format cannot hold".
// Each picture is opened as the plan found it (engine::openBatchPicture) and read through that
// descriptor only. A picture that fails (unreadable, engine failure, result not writable) does
// not end the batch;
// a stop request (host.stopRequested) ends it after the engine run in progress has been stopped,
// with that picture's result not written. An engine that cannot be started or is not safe to run
// ends it at once (fatalError). Result folders are created when missing; the hidden temporaries
// that a killed earlier run left of these results are removed first. Never throws for a picture's
// problem.
BatchSummary RunBatchJob(engine::BasicEngineHost& host, const BatchOptions& options, const BatchPlan& plan,
                         QTextStream& progress);

// The exit status for `summary`, with `stopSignal` the signal that stopped the batch (0: none) and
// `leftOut` whether the walk of a folder left entries out (each with a note).
int BatchExitStatus(const BatchSummary& summary, int stopSignal, bool leftOut);

}  // namespace batch
