/*
 * Takes one planned picture at a time from admission to the written file and reports how it ended.
 * BatchStep is built with the whole plan, because the collision rules must know every source and
 * result before the first picture runs. process then admits the entry, opens it behind a temporary
 * link, runs the method and writes the result. Most failures come back as an outcome, but an
 * EngineError leaves as an exception.
 */
#include "engine/batch_step.h"

#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "engine/batch_picture.h"
#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/model_runners.h"
#include "imaging/codecs.h"
#include "imaging/image.h"
#include "imaging/metadata.h"

namespace engine {
namespace {

// Entries with a problem never run, so they must not count as inputs or producers. A non-empty
// origin root marks a file found by walking a folder.
QList<BatchTarget> targetsOf(const QList<BatchEntry>& planned) {
    QList<BatchTarget> targets;
    for (const BatchEntry& entry : planned)
        if (entry.problem.isEmpty())
            targets.append({entry.source, entry.output, !entry.origin.root.isEmpty()});
    return targets;
}

QStringList outputsOf(const QList<BatchEntry>& planned) {
    QStringList outputs;
    for (const BatchEntry& entry : planned)
        if (entry.problem.isEmpty()) outputs << entry.output;
    return outputs;
}

// The folder a result goes into, or "" for a bare name (the current folder).
QString folderOf(const QString& output) {
    const qsizetype slash = output.lastIndexOf(QLatin1Char('/'));
    // A file directly under "/" also gives "", as the root needs no making.
    return slash > 0 ? output.left(slash) : QString();
}

MaybeImage runJob(EngineHost& host, const BatchJob& job, const QString& source) {
    if (job.work == BatchWork::Upscale) return RunUpscaleMethod(host, job.entry, job.zoom, job.soft, source);
    return RunNoiseMethod(host, job.entry, job.soft, source);
}

BatchStepResult outcome(BatchOutcome kind, const QString& reason = {}) { return {kind, reason}; }

}  // namespace

BatchAdmission::BatchAdmission(const QList<BatchEntry>& planned) : m_rules(targetsOf(planned)) {}

// An empty text means the picture may run. That answer also claims the result name, so ask once
// per entry.
QString BatchAdmission::refusal(const BatchEntry& entry) {
    if (!entry.problem.isEmpty()) return entry.problem;
    const ResultVerdict verdict = m_rules.check({entry.source, entry.output, !entry.origin.root.isEmpty()});
    return verdict.check == ResultCheck::Run ? QString() : verdict.reason;
}

BatchStep::BatchStep(EngineHost& host, BatchJob job, const QList<BatchEntry>& planned)
    : m_host(host), m_job(std::move(job)), m_admission(planned) {
    // Done before this batch writes its first result.
    removeStaleResultTemporaries(outputsOf(planned));
}

BatchStepResult BatchStep::process(const BatchEntry& entry) {
    if (const QString refusal = m_admission.refusal(entry); !refusal.isEmpty())
        return outcome(BatchOutcome::Refused, refusal);
    // Comes after admission, so a skipped picture still holds its claim: a second source with the
    // same result is refused, not skipped.
    if (m_job.skipExisting && outputExists(entry.output)) return outcome(BatchOutcome::SkippedExisting);

    QElapsedTimer clock;
    clock.start();
    // Declared outside the try block because its destructor removes the link, which the engine run
    // and the metadata reading below both need.
    std::optional<OpenedPicture> opened;
    try {
        opened.emplace(openBatchPicture(entry.source, entry.origin));
    } catch (const PictureNotOpened& error) {
        return outcome(BatchOutcome::NotOpened, QString::fromStdString(error.what()));
    }
    // The engine and the readers name the picture by its temporary link; the user knows it by its path.
    const auto named = [&](const QString& text) { return opened->naming(text, entry.source); };
    // Without this, reason() could report the failure of an earlier picture.
    m_host.clear();
    MaybeImage image;
    try {
        image = runJob(m_host, m_job, opened->readPath());
    } catch (const EngineError& error) {
        // Thrown on rather than returned as RunFailed, with the link's path replaced by the
        // user's.
        throw EngineError(named(error.message()));
    } catch (const std::exception& error) {
        return outcome(BatchOutcome::RunFailed, named(QString::fromLocal8Bit(error.what())));
    }
    if (!image) {
        // A stopped run gives no picture either, so the stop is asked about before a failure is
        // reported.
        if (m_host.stopRequested()) return outcome(BatchOutcome::Stopped);
        return outcome(BatchOutcome::RunFailed, named(m_host.reason()));
    }

    const QString folder = folderOf(entry.output);
    // Made only once there is a picture to write, so a failed run leaves no empty folders.
    if (!folder.isEmpty() && !makeFolders(folder))
        return outcome(BatchOutcome::NotWritten,
                       QStringLiteral("cannot create the folder %1: %2")
                           .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    imaging::WriteReport written;
    try {
        imaging::Metadata metadata;
        // Read through the link, which leads to the file opened above even if its path has since
        // been given to another. An error here ends as NotWritten, before anything is written.
        if (m_job.keepMetadata) metadata = imaging::readMetadataFile(localFileName(opened->readPath()));
        imaging::WriteOptions options;
        options.jpegQuality = m_job.jpegQuality;
        options.webpLossless = m_job.webpLossless;
        options.metadata = std::move(metadata);
        written = imaging::writeImage(*image, localFileName(entry.output), m_job.format, options);
    } catch (const std::exception& error) {
        return outcome(BatchOutcome::NotWritten, named(QString::fromLocal8Bit(error.what())));
    }
    BatchStepResult result = outcome(BatchOutcome::Written);
    // Covers opening, running and writing, but not admission; 1500000000 ns gives 1.5.
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.iccProfileLeftOut = written.iccProfileLeftOut;
    return result;
}

}  // namespace engine
