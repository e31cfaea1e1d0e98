// norvale-batch: the batch pages' methods without a window, for scripts, GNU parallel and Slurm.
#include <QCoreApplication>
#include <QTextStream>
#include <exception>

#include "batch/batch_job.h"
#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "batch/standard_output.h"
#include "batch/stop_signals.h"
#include "batch/work_folder_lock.h"
#include "engine/batch_files.h"
#include "engine/file_names.h"
#include "engine/gpu_discovery.h"
#include "engine/provision.h"
#include "imaging/cpu_level.h"

namespace {

batch::StandardOutput& outputDevice() {
    static batch::StandardOutput device;
    return device;
}

QTextStream& out() {
    static QTextStream stream(&outputDevice());
    return stream;
}

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

int usageError(const QString& message) {
    err() << "norvale-batch: " << message << "\nTry 'norvale-batch --help'." << Qt::endl;
    return batch::kExitUsage;
}

void printNotes(const batch::BatchPlan& plan) {
    for (const QString& note : plan.notes) err() << "norvale-batch: left out: " << note << Qt::endl;
}

// What would run, for scripts that spread the work: "source<TAB>result" per picture to process,
// the names as their bytes, so that each line leads back to its files. The notes and the status
// are the real run's: what a walk left out is said, and makes the status say so.
int dryRun(const batch::BatchOptions& options, const batch::BatchPlan& plan) {
    printNotes(plan);
    // The check a run makes at each picture's turn, so that the list holds what a run would process.
    engine::BatchAdmission admission(plan.pictures);
    int problems = 0;
    for (const batch::PlannedPicture& picture : plan.pictures) {
        if (const QString refusal = admission.refusal(picture); !refusal.isEmpty()) {
            err() << "norvale-batch: " << picture.source << ": " << refusal << Qt::endl;
            ++problems;
            continue;
        }
        // A tab or line break in a name would split its line for the scripts that read it.
        const QByteArray line =
            engine::encodeFileName(picture.source) + '\t' + engine::encodeFileName(picture.output);
        if (line.count('\t') != 1 || line.contains('\n') || line.contains('\r')) {
            err() << "norvale-batch: " << picture.source
                  << ": a tab or line break in the name; left out of the list" << Qt::endl;
            ++problems;
            continue;
        }
        if (!options.overwrite && engine::outputExists(picture.output)) continue;
        outputDevice().write(line + '\n');
    }
    // The list is all a dry run makes: one that could not be written is a failure.
    if (problems > 0 || outputDevice().failed()) return batch::kExitPictureFailed;
    return plan.notes.isEmpty() ? batch::kExitAllDone : batch::kExitLeftOut;
}

// The command line as the system passed it: QCoreApplication::arguments() turns the bytes of a
// name that is not UTF-8 into U+FFFD, which leads to no file; engine::decodeFileName keeps them.
QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(engine::decodeFileName(QByteArray(argv[i])));
    return arguments;
}

// Extracts the engine and models into the private work folder, one process at a time.
void provision() {
    const batch::WorkFolderLock lock;
    engine::ProvisionWorkFolder();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvale-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVALE_VERSION));
    batch::InstallStopSignals();
    // The resampling passes take the instruction-set cap the engine takes (imaging/cpu_level.h).
    imaging::setCpuLevelCap(
        imaging::cpuLevelCapSetting(qEnvironmentVariable(imaging::kMaxCpuIsaVariable).toStdString(),
                                    qEnvironmentVariable("ONEDNN_MAX_CPU_ISA").toStdString()));

    const batch::BatchCommandLine commandLine = batch::ParseBatchCommandLine(argumentsOf(argc, argv));
    if (!commandLine.error.isEmpty()) return usageError(commandLine.error);
    if (commandLine.command == batch::BatchCommand::Help) {
        out() << batch::BatchHelpText() << Qt::flush;
        return batch::kExitAllDone;
    }
    if (commandLine.command == batch::BatchCommand::Version) {
        out() << "norvale-batch " << NORVALE_VERSION << Qt::endl;
        return batch::kExitAllDone;
    }
    const batch::BatchOptions& options = commandLine.options;

    if (options.dryRun && commandLine.command == batch::BatchCommand::Run)
        return dryRun(options,
                      batch::PlanBatch(options.inputs, options.outputFolder, options.base, options.format));

    batch::SignalStopHost host;
    try {
        provision();
        if (commandLine.command == batch::BatchCommand::ListDevices || options.device) {
            engine::DetectGpus(host);
            if (commandLine.command == batch::BatchCommand::ListDevices) {
                for (int i = 0; i < host.devices.size(); ++i) out() << i << "  " << host.devices[i] << '\n';
                out().flush();
                return host.devices.isEmpty() ? batch::kExitPictureFailed : batch::kExitAllDone;
            }
            if (*options.device >= host.deviceCount())
                return usageError(
                    QStringLiteral("--device %1: the engine lists %2 device(s), numbered from 0 "
                                   "(see --list-devices)")
                        .arg(*options.device)
                        .arg(host.deviceCount()));
            host.setDeviceChecked(*options.device, true);
        }
    } catch (const std::exception& error) {
        err() << "norvale-batch: " << QString::fromLocal8Bit(error.what()) << Qt::endl;
        return batch::kExitPictureFailed;
    }

    const batch::BatchPlan plan =
        batch::PlanBatch(options.inputs, options.outputFolder, options.base, options.format);
    printNotes(plan);

    const batch::BatchSummary summary = batch::RunBatchJob(host, options, plan, out());
    out() << "norvale-batch: " << summary.done << " done, " << summary.skipped << " skipped, "
          << summary.failures.size() << " failed";
    if (summary.notProcessed > 0) out() << ", " << summary.notProcessed << " not processed";
    out() << Qt::endl;
    for (const QString& failure : summary.failures) err() << "norvale-batch: failed: " << failure << Qt::endl;
    if (!summary.fatalError.isEmpty()) err() << "norvale-batch: " << summary.fatalError << Qt::endl;
    if (summary.stopped) err() << "norvale-batch: stopped; run the same command again to go on" << Qt::endl;
    return batch::BatchExitStatus(summary, batch::StopSignal(), !plan.notes.isEmpty());
}
