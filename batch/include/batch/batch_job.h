// Running a planned batch: each picture's turn is the step the batch pages take too (engine::BatchStep:
// the rules for the results, the skip rule, one engine run through the method catalogue's runners,
// the result written through the file layer's atomic writer), and this loop prints one line of
// progress per picture.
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
// A picture that fails (its plan's problem, unreadable, engine failure, result not writable) does
// not end the batch; a stop request (host.stopRequested) ends it before the next picture, or after
// the engine run in progress has been stopped, with that picture's result not written. An engine
// that cannot be started or is not safe to run ends it at once (fatalError). The scratch pictures
// a killed earlier run left are removed first. Never throws for a picture's problem.
BatchSummary RunBatchJob(engine::BasicEngineHost& host, const BatchOptions& options, const BatchPlan& plan,
                         QTextStream& progress);

// The exit status for `summary`, with `stopSignal` the signal that stopped the batch (0: none) and
// `leftOut` whether the walk of a folder left entries out (each with a note).
int BatchExitStatus(const BatchSummary& summary, int stopSignal, bool leftOut);

}  // namespace batch
