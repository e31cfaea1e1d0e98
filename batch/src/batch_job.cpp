/*
 * Sends the planned pictures one by one through a single engine::BatchStep, sorts each outcome
 * into the summary and prints its line as it goes. A failed or skipped picture moves the loop on;
 * a stop or an engine error breaks out of it, with the current picture and those behind it counted
 * as not processed. The summary then becomes the exit status, where a stop by signal outranks
 * failures and failures outrank left-out entries.
 */
#include "batch/batch_job.h"

#include "engine/batch_step.h"
#include "engine/errors.h"
#include "engine/temp_names.h"

namespace batch {

BatchSummary RunBatchJob(engine::BasicEngineHost& host, const BatchOptions& options, const BatchPlan& plan,
                         QTextStream& progress) {
    BatchSummary summary;
    // The tile size is handed over on the host; the step's settings below do not carry it.
    host.tile = options.tileSize;
    const qsizetype count = plan.pictures.size();
    // A batch killed outright leaves its scratch pictures; what it left beside the results, the
    // step removes.
    engine::removeStaleTempImages();
    engine::BatchStep step(host,
                           {.work = options.work,
                            .entry = options.entry,
                            .zoom = options.zoom,
                            .soft = options.soft,
                            .skipExisting = !options.overwrite,
                            .keepMetadata = options.keepMetadata,
                            .format = options.format,
                            .jpegQuality = options.quality,
                            .webpLossless = !options.lossy},
                           plan.pictures);
    for (qsizetype i = 0; i < count; ++i) {
        const PlannedPicture& picture = plan.pictures[i];
        if (host.stopRequested()) {
            summary.stopped = true;
            // The picture at i has not been started, so it counts too: a stop seen at i = 3 of 10
            // gives 7.
            summary.notProcessed = int(count - i);
            break;
        }
        // Both names go into one arg() call, which fills %3 and %4 in a single pass. With chained
        // calls, a source name that holds "%4" would itself be filled in with the output's name.
        const QString head =
            QStringLiteral("[%1/%2] %3 -> %4: ").arg(i + 1).arg(count).arg(picture.source, picture.output);
        engine::BatchStepResult result;
        try {
            result = step.process(picture);
        } catch (const engine::EngineError& error) {
            // Not this picture's fault: no other picture could run either.
            summary.fatalError = error.message();
            summary.notProcessed = int(count - i);
            progress << head << "not run: " << summary.fatalError << Qt::endl;
            break;
        }
        if (result.failed()) {
            summary.failures.append(result.failure(picture));
            progress << head << "failed: " << result.reason << Qt::endl;
            continue;
        }
        if (result.outcome == engine::BatchOutcome::SkippedExisting) {
            ++summary.skipped;
            progress << head << "skipped, the result exists" << Qt::endl;
            continue;
        }
        if (result.outcome == engine::BatchOutcome::Stopped) {
            summary.stopped = true;
            summary.notProcessed = int(count - i);
            progress << head << "stopped, no result written" << Qt::endl;
            break;
        }
        ++summary.done;
        progress << head << QStringLiteral("done in %1 s").arg(result.seconds, 0, 'f', 2)
                 << (result.iccProfileLeftOut
                         ? ", saved without the colour profile, which this file format cannot hold"
                         : "")
                 << Qt::endl;
    }
    return summary;
}

int BatchExitStatus(const BatchSummary& summary, int stopSignal, bool leftOut) {
    // A signal that arrives too late to stop anything, say during the last picture's final steps,
    // leaves `stopped` false and does not change the status.
    if (summary.stopped && stopSignal != 0) return kExitSignalBase + stopSignal;
    if (!summary.failures.isEmpty() || !summary.fatalError.isEmpty() || summary.stopped)
        return kExitPictureFailed;
    return leftOut ? kExitLeftOut : kExitAllDone;
}

}  // namespace batch
