#include "engine/engine_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/errors.h"
#include "engine/folders.h"
#include "engine_process.h"
#include "fileio/atomic_writer.h"
#include "models/manifest.h"

namespace engine {
namespace {

// Blanks and control characters, as trimmed around the number before "%".
bool isBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }

}  // namespace

QString modelOption(const QString& model) {
    for (const manifest::Model& entry : manifest::kModels) {
        if (entry.sendsScale && model == QLatin1String(entry.name))
            return QStringLiteral(" -s %1").arg(entry.outputScale);
    }
    return {};
}

QString engineOutputName(const QString& output) {
    const qsizetype lastSeparator = output.lastIndexOf(QLatin1Char('/'));
    const qsizetype lastDot = output.lastIndexOf(QLatin1Char('.'));
    if (lastDot > lastSeparator) return output.left(lastDot) + QStringLiteral(".png");
    return output + QStringLiteral(".png");
}

QString engineCommandLine(const EngineInvocation& run) {
    return run.program + QStringLiteral(" -i \"") + run.input + QStringLiteral("\"  -t ") +
           QString::number(run.tileSize) + QStringLiteral(" -o \"") + run.engineOutput +
           QStringLiteral("\" -g ") + run.device + QStringLiteral(" -m \"") + run.modelsFolder +
           QStringLiteral("\" -n ") + run.model + modelOption(run.model) +
           (run.ensemble ? QStringLiteral(" --ensemble") : QString());
}

QStringList engineArguments(const EngineInvocation& run) {
    QStringList arguments{
        QStringLiteral("-i"), run.input,        QStringLiteral("-t"), QString::number(run.tileSize),
        QStringLiteral("-o"), run.engineOutput, QStringLiteral("-g"), run.device,
        QStringLiteral("-m"), run.modelsFolder, QStringLiteral("-n"), run.model};
    // The option text is " -s <n>": the same two tokens as on the command line.
    arguments += modelOption(run.model).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (run.ensemble) arguments += QStringLiteral("--ensemble");
    return arguments;
}

int tileSizeFromText(const QString& text, int previous) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) return previous;
    return int(std::clamp<qlonglong>(value, 0, kMaxTileSize));
}

QString GpuArgument(const EngineHost& host) {
    for (int i = 0; i < host.deviceCount(); ++i) {
        if (host.isDeviceChecked(i)) return QString::number(i);
    }
    return QStringLiteral("0");
}

double roundHalfEven(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction < 0.5) return lower;
    if (fraction > 0.5) return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

void SetProgress(EngineHost& host, double percent) {
    if (std::isnan(percent)) return;
    // Limit before converting, so that huge values never overflow the integer.
    const double limited = std::clamp(roundHalfEven(percent), 0.0, 100.0);
    host.setProgressValue(int(limited));
}

bool ParseEngineOutput(EngineHost& host, const QByteArray& text) {
    if (text.contains("failed")) return false;
    const qsizetype percent = text.lastIndexOf('%');
    if (percent < 0) {
        SetProgress(host, 0);
        return true;
    }
    const qsizetype lineFeed = percent > 0 ? text.lastIndexOf('\n', percent - 1) : -1;
    qsizetype begin = lineFeed + 1;
    qsizetype end = percent;
    while (begin < end && isBlankOrControl(text[begin])) ++begin;
    while (end > begin && isBlankOrControl(text[end - 1])) --end;
    QByteArray number = text.mid(begin, end - begin);
    number.replace(',', '.');

    // from_chars ignores the locale: "." is the decimal separator everywhere.
    double value = 0;
    const char* first = number.constData();
    const char* last = first + number.size();
    const auto [stop, error] = std::from_chars(first, last, value);
    if (number.isEmpty() || error != std::errc() || stop != last) return true;
    SetProgress(host, value);
    return true;
}

QString lastOutputLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        qsizetype begin = 0;
        qsizetype end = line->size();
        while (begin < end && isBlankOrControl((*line)[begin])) ++begin;
        while (end > begin && isBlankOrControl((*line)[end - 1])) --end;
        if (end > begin) return QString::fromUtf8(line->mid(begin, end - begin));
    }
    return {};
}

bool renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without no-replace renames: a hard link fails when the target exists, so the
    // existing file is never touched either.
    if (::link(source.constData(), target.constData()) != 0) return false;
    ::unlink(source.constData());
    return true;
}

bool RunEngine(EngineHost& host, const QString& input, const QString& output, const QString& model) {
    SetProgress(host, 0);

    EngineInvocation run;
    run.input = input;
    run.engineOutput = engineOutputName(output);
    run.tileSize = std::clamp(host.tileSize(), 0, kMaxTileSize);
    run.device = GpuArgument(host);
    run.program = enginePath();
    run.modelsFolder = ModelsFolder();
    run.model = model;
    run.ensemble = host.bestQuality();

    checkEngineFilesSafe();

    EngineProcess process;
    process.start(run.program, engineArguments(run), engineCommandLine(run));

    QByteArray outputSoFar;
    bool stopped = false;
    bool reportedFailure = false;
    const auto stopRequested = [&host] { return host.stopRequested(); };
    for (;;) {
        host.processEvents();
        if (host.stopRequested()) {
            process.terminate();
            stopped = true;
            break;
        }
        const QByteArray chunk = process.read(host, kReadChunkBytes, stopRequested);
        if (host.stopRequested()) continue;  // ended at the top of the loop, output or not
        outputSoFar += chunk;
        if (!ParseEngineOutput(host, outputSoFar)) {
            process.terminate();
            reportedFailure = true;
            break;
        }
        if (chunk.isEmpty()) break;
    }
    const bool exitedCleanly = process.waitForEnd(host);
    // A stop request during the wait for the end is the user's stop too, not a failure.
    stopped = stopped || (!exitedCleanly && host.stopRequested());
    const bool succeeded = exitedCleanly && !stopped && !reportedFailure;

    if (succeeded) {
        renameNoReplace(run.engineOutput, output);
    } else {
        // What a stopped, failed or killed engine leaves is unfinished and must never pass for a
        // result; the input is never touched, even when the caller named the same file for both.
        if (QFileInfo(run.engineOutput) != QFileInfo(input)) QFile::remove(run.engineOutput);
        // An engine killed outright (SIGKILL cannot be caught) leaves its half-written temporary
        // beside the output; nobody else would ever remove it.
        fileio::removeStaleTemporariesOf(QFile::encodeName(run.engineOutput).toStdString());
    }
    const int endingSignal = process.endingSignal();
    if (!succeeded && !stopped) {
        if (endingSignal != 0 && !reportedFailure)
            host.engineEndedBySignal(endingSignal);
        else
            host.engineRunFailed(lastOutputLine(outputSoFar));
    }
    SetProgress(host, 100);
    return succeeded;
}

}  // namespace engine
