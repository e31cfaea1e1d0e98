#include "engine_process.h"

#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "engine/errors.h"

namespace engine {
namespace {

// How long one wait for output lasts before the window's events are processed again.
constexpr int kWaitSliceMs = 25;

// The system's reason why `program` could not be started, as an errno value. QProcess keeps only
// its own error kind, so ask the system what is wrong with the file.
int startErrorCode(const QString& program) {
    if (::access(QFile::encodeName(program).constData(), X_OK) != 0) return errno;
    return ENOEXEC;  // present and executable, yet not startable: not a program the system runs
}

}  // namespace

EngineProcess::EngineProcess() { m_process.setProcessChannelMode(QProcess::MergedChannels); }

EngineProcess::~EngineProcess() { terminate(); }

void EngineProcess::start(const QString& program, const QStringList& arguments, const QString& commandLine) {
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.start(QIODevice::ReadWrite);
    if (!m_process.waitForStarted(-1)) {
        throw EngineError(
            QStringLiteral("Failed to execute %1 : %2").arg(commandLine).arg(startErrorCode(program)));
    }
    // Nothing is ever written to the engine's input; closing it means a read there ends at once.
    m_process.closeWriteChannel();
}

QByteArray EngineProcess::read(EngineHost& host, int maxBytes) {
    for (;;) {
        if (m_process.bytesAvailable() > 0) return m_process.read(maxBytes);
        if (m_process.state() == QProcess::NotRunning) return {};
        // Output arrives in slices so the window keeps repainting while the engine works; the
        // stop request is still honoured only at the top of the caller's loop.
        if (!m_process.waitForReadyRead(kWaitSliceMs)) host.processEvents();
    }
}

void EngineProcess::terminate() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(-1);
}

bool EngineProcess::waitForEnd(EngineHost& host) {
    while (m_process.state() != QProcess::NotRunning) {
        if (m_process.waitForFinished(kWaitSliceMs)) break;
        host.processEvents();
        if (host.stopRequested()) terminate();
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

}  // namespace engine
