#include "batch/batch_job.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "engine/batch_files.h"
#include "engine/errors.h"
#include "engine/model_runners.h"
#include "engine/temp_names.h"
#include "imaging/image.h"
#include "imaging/metadata.h"

namespace batch {
namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Why the runner gave no picture, from what the engine host was told during the run.
QString engineFailureReason(const engine::BasicEngineHost& host, qsizetype failuresBefore,
                            std::size_t signalsBefore) {
    if (host.endingSignals.size() > signalsBefore)
        return QStringLiteral("the engine was ended by signal %1").arg(host.endingSignals.back());
    if (host.failureLines.size() > failuresBefore) {
        const QString& line = host.failureLines.last();
        return line.isEmpty() ? QStringLiteral("the engine failed")
                              : QStringLiteral("the engine reported: ") + line;
    }
    return QStringLiteral("the method gave no picture");
}

engine::MaybeImage runMethod(engine::EngineHost& host, const BatchOptions& options, const QString& source) {
    if (options.work == BatchWork::Upscale)
        return engine::RunUpscaleMethod(host, options.entry, options.zoom, options.soft, source);
    return engine::RunNoiseMethod(host, options.entry, options.soft, source);
}

}  // namespace

BatchSummary RunBatchJob(engine::BasicEngineHost& host, const BatchOptions& options, const BatchPlan& plan,
                         QTextStream& progress) {
    BatchSummary summary;
    host.tile = options.tileSize;
    const qsizetype count = plan.pictures.size();
    // A batch killed outright leaves its scratch pictures, and may have left a finished result
    // under its writer's hidden name beside an older one, which this run skips and would never
    // come back to.
    engine::RemoveStaleTempImages();
    QStringList outputs;
    for (const PlannedPicture& picture : plan.pictures)
        if (picture.problem.isEmpty()) outputs << picture.output;
    engine::RemoveStaleResultTemporaries(outputs);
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
        if (!picture.problem.isEmpty()) {
            failed(picture.problem);
            continue;
        }
        if (!options.overwrite && engine::OutputExists(picture.output)) {
            ++summary.skipped;
            progress << head << "skipped, the result exists" << Qt::endl;
            continue;
        }
        QElapsedTimer clock;
        clock.start();
        imaging::WriteReport written;
        const qsizetype failuresBefore = host.failureLines.size();
        const std::size_t signalsBefore = host.endingSignals.size();
        try {
            const engine::MaybeImage image = runMethod(host, options, picture.source);
            if (!image) {
                if (host.stopRequested()) {
                    summary.stopped = true;
                    summary.notProcessed = int(count - i);
                    progress << head << "stopped, no result written" << Qt::endl;
                    break;
                }
                failed(engineFailureReason(host, failuresBefore, signalsBefore));
                continue;
            }
            // The folder is made once there is a result to put in it: a stopped or failed picture
            // leaves not even an empty folder.
            const QString folder = QFileInfo(picture.output).path();
            if (!QDir().mkpath(folder)) {
                failed(QStringLiteral("cannot create the folder %1").arg(folder));
                continue;
            }
            imaging::Metadata metadata;
            if (options.keepMetadata) metadata = imaging::readMetadataFile(localPath(picture.source));
            written = imaging::writePng(*image, localPath(picture.output), {}, metadata);
        } catch (const engine::EngineError& error) {
            // Not this picture's fault: no other picture could run either.
            summary.fatalError = error.message();
            summary.notProcessed = int(count - i);
            progress << head << "not run: " << summary.fatalError << Qt::endl;
            break;
        } catch (const std::exception& error) {
            failed(QString::fromLocal8Bit(error.what()));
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

int BatchExitStatus(const BatchSummary& summary, int stopSignal) {
    if (summary.stopped && stopSignal != 0) return kExitSignalBase + stopSignal;
    if (!summary.failures.isEmpty() || !summary.fatalError.isEmpty() || summary.stopped)
        return kExitPictureFailed;
    return kExitAllDone;
}

}  // namespace batch
