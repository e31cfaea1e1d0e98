#include "batch/batch_job.h"

#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "engine/batch_files.h"
#include "engine/batch_picture.h"
#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/model_runners.h"
#include "engine/run_failure.h"
#include "engine/temp_names.h"
#include "imaging/image.h"
#include "imaging/metadata.h"

namespace batch {
namespace {

engine::MaybeImage runMethod(engine::EngineHost& host, const BatchOptions& options, const QString& source) {
    if (options.work == BatchWork::Upscale)
        return engine::RunUpscaleMethod(host, options.entry, options.zoom, options.soft, source);
    return engine::RunNoiseMethod(host, options.entry, options.soft, source);
}

// The folder a result goes into, or "" for a bare name (the current folder).
QString folderOf(const QString& output) {
    const qsizetype slash = output.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? output.left(slash) : QString();
}

}  // namespace

BatchSummary RunBatchJob(engine::BasicEngineHost& host, const BatchOptions& options, const BatchPlan& plan,
                         QTextStream& progress) {
    BatchSummary summary;
    host.tile = options.tileSize;
    engine::RunFailureRecorder recorder(host);
    const qsizetype count = plan.pictures.size();
    // A batch killed outright leaves its scratch pictures, and may have left a finished result
    // under its writer's hidden name beside an older one, which this run skips and would never
    // come back to.
    engine::removeStaleTempImages();
    QStringList outputs;
    for (const PlannedPicture& picture : plan.pictures)
        if (picture.problem.isEmpty()) outputs << picture.output;
    engine::removeStaleResultTemporaries(outputs);
    for (qsizetype i = 0; i < count; ++i) {
        const PlannedPicture& picture = plan.pictures[i];
        if (host.stopRequested()) {
            summary.stopped = true;
            summary.notProcessed = int(count - i);
            break;
        }
        const QString head =
            QStringLiteral("[%1/%2] %3 -> %4: ").arg(i + 1).arg(count).arg(picture.source, picture.output);
        const auto failed = [&](const QString& reason) {
            summary.failures.append(picture.source + QStringLiteral(": ") + reason);
            progress << head << "failed: " << reason << Qt::endl;
        };
        const auto notRun = [&](const QString& reason) {
            // Not this picture's fault: no other picture could run either.
            summary.fatalError = reason;
            summary.notProcessed = int(count - i);
            progress << head << "not run: " << summary.fatalError << Qt::endl;
        };
        if (!picture.problem.isEmpty()) {
            failed(picture.problem);
            continue;
        }
        if (!options.overwrite && engine::outputExists(picture.output)) {
            ++summary.skipped;
            progress << head << "skipped, the result exists" << Qt::endl;
            continue;
        }
        QElapsedTimer clock;
        clock.start();
        imaging::WriteReport written;
        std::optional<engine::OpenedPicture> opened;
        try {
            opened.emplace(engine::openBatchPicture(picture.source, picture.origin));
        } catch (const engine::PictureNotOpened& error) {
            failed(QString::fromStdString(error.what()));
            continue;
        } catch (const engine::EngineError& error) {
            notRun(error.message());
            break;
        }
        // Readers and the engine name the picture by its temporary link; the user knows it by its path.
        const auto named = [&](const QString& text) { return opened->naming(text, picture.source); };
        recorder.clear();
        try {
            const engine::MaybeImage image = runMethod(recorder, options, opened->readPath());
            if (!image) {
                if (host.stopRequested()) {
                    summary.stopped = true;
                    summary.notProcessed = int(count - i);
                    progress << head << "stopped, no result written" << Qt::endl;
                    break;
                }
                failed(named(recorder.reason()));
                continue;
            }
            // The folder is made once there is a result to put in it: a stopped or failed picture
            // leaves not even an empty folder.
            const QString folder = folderOf(picture.output);
            if (!folder.isEmpty() && !engine::makeFolders(folder)) {
                failed(QStringLiteral("cannot create the folder %1: %2")
                           .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
                continue;
            }
            imaging::Metadata metadata;
            if (options.keepMetadata)
                metadata = imaging::readMetadataFile(engine::localFileName(opened->readPath()));
            written = imaging::writePng(*image, engine::localFileName(picture.output), {}, metadata);
        } catch (const engine::EngineError& error) {
            notRun(named(error.message()));
            break;
        } catch (const std::exception& error) {
            failed(named(QString::fromLocal8Bit(error.what())));
            continue;
        }
        ++summary.done;
        progress << head << QStringLiteral("done in %1 s").arg(double(clock.elapsed()) / 1000.0, 0, 'f', 2)
                 << (written.iccProfileLeftOut
                         ? ", saved without the colour profile, which this file format cannot hold"
                         : "")
                 << Qt::endl;
    }
    return summary;
}

int BatchExitStatus(const BatchSummary& summary, int stopSignal, bool leftOut) {
    if (summary.stopped && stopSignal != 0) return kExitSignalBase + stopSignal;
    if (!summary.failures.isEmpty() || !summary.fatalError.isEmpty() || summary.stopped)
        return kExitPictureFailed;
    return leftOut ? kExitLeftOut : kExitAllDone;
}

}  // namespace batch
