/*
 * Finds the graphics devices by running the engine once with a fixed probe command and picking
 * device names out of the text it prints. DetectGpus gathers that output under a time limit,
 * parseDeviceNames reduces it to distinct names, and the host receives the list. The host also
 * holds the check marks, which GpuCheckItemClick cuts down to one after a click.
 */
#include "engine/gpu_discovery.h"

#include <QDeadlineTimer>

#include "engine/engine_run.h"
#include "engine/errors.h"
#include "engine/folders.h"
#include "engine_process.h"

namespace engine {
namespace {

bool isBlankOrControl(QChar c) { return c.unicode() <= ' ' || c.unicode() == 0x7f; }

QString trimmedOfBlanksAndControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin])) ++begin;
    while (end > begin && isBlankOrControl(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// The name runs from after the first space to the first "]": in "[0 Foo GPU] x" the space is at 2
// and the bracket at 10, which gives "Foo GPU". Without a space it starts at 0.
QString deviceNameOf(const QString& line) {
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    const qsizetype begin = blank < 0 ? 0 : blank + 1;
    const qsizetype bracket = line.indexOf(QLatin1Char(']'));
    if (bracket < begin) return {};  // no "]", or it comes before the name would start
    return trimmedOfBlanksAndControls(line.mid(begin, bracket - begin));
}

}  // namespace

QString probeCommandLine() {
    return enginePath() + QStringLiteral(" -i \"logo.png\" -o test.png -g 999 -m \"") + ModelsFolder() +
           QStringLiteral("\" -n gen");
}

// The same arguments as in probeCommandLine, but as separate items, so the models folder needs no
// quotes. Both describe one command and must change together.
QStringList probeArguments() {
    return {
        QStringLiteral("-i"), QStringLiteral("logo.png"), QStringLiteral("-o"), QStringLiteral("test.png"),
        QStringLiteral("-g"), QStringLiteral("999"),      QStringLiteral("-m"), ModelsFolder(),
        QStringLiteral("-n"), QStringLiteral("gen")};
}

QStringList parseDeviceNames(const QByteArray& output) {
    QString text = QString::fromUtf8(output);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList names;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString name = deviceNameOf(line);
        // Names that differ only in case count as one; the first spelling and the order of
        // appearance are kept.
        if (!name.isEmpty() && !names.contains(name, Qt::CaseInsensitive)) names.append(name);
    }
    return names;
}

void DetectGpus(EngineHost& host, int timeLimitMs) {
    QByteArray output;
    bool timedOut = false;
    try {
        checkEngineFilesSafe();
        EngineProcess process;
        // The clock starts before the process does, so a slow start uses up part of the limit.
        QDeadlineTimer deadline(timeLimitMs);
        process.start(enginePath(), probeArguments(), probeCommandLine());
        const auto late = [&deadline] { return deadline.hasExpired(); };
        for (;;) {
            host.processEvents();
            const QByteArray chunk = process.read(host, kReadChunkBytes, late);
            // Tested before the empty chunk, because a read cut short by the deadline could
            // otherwise pass for the end of the output.
            if (late()) {
                process.terminate();
                timedOut = true;
                break;
            }
            if (chunk.isEmpty()) break;
            output += chunk;
        }
    } catch (const EngineError&) {
        // An engine that cannot be started is reported by the first real run, not here.
        return;
    }
    if (timedOut) {
        // Devices named by a probe that then hung would hang the runs too.
        host.showNoDevicePanel();
        host.setDevices({});
        host.deviceProbeTimedOut(timeLimitMs);
        return;
    }
    const QStringList names = parseDeviceNames(output);
    if (names.isEmpty()) host.showNoDevicePanel();
    host.setDevices(names);
}

void GpuCheckItemClick(EngineHost& host, int index) {
    // A click that unchecks a device leaves the others alone, so having none checked is possible.
    if (!host.isDeviceChecked(index)) return;
    for (int i = 0; i < host.deviceCount(); ++i) {
        if (i != index && host.isDeviceChecked(i)) host.setDeviceChecked(i, false);
    }
}

}  // namespace engine
