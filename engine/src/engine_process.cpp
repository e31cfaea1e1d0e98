#include "engine_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <csignal>

#include "engine/errors.h"

namespace engine {
namespace {

// How long one wait for output lasts before the window's events are processed again.
constexpr int kWaitSliceMs = 25;

// Marks every descriptor above the standard three close-on-exec, so that the engine starts with its
// pipes alone: the window's files, sockets and display connection are none of its business, and a
// descriptor it inherited could keep a pipe of ours open or a deleted file's space in use. Marked
// rather than closed, so that Qt's own pipe that reports a failed start works until the exec.
// Runs between fork and exec: system calls only.
void closeOtherDescriptorsOnExec() {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: each descriptor the limit allows.
    rlimit limit{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : rlim_t(65536);
    for (rlim_t fd = 3; fd < end; ++fd) {
        const int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

// The system's reason why `program` could not be started, as an errno value. QProcess keeps only
// its own error kind, so ask the system what is wrong with the file.
int startErrorCode(const QString& program) {
    if (::access(QFile::encodeName(program).constData(), X_OK) != 0) return errno;
    return ENOEXEC;  // present and executable, yet not startable: not a program the system runs
}

}  // namespace

EngineProcess::EngineProcess() {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // An engine whose starter is killed outright is told to stop as well (it then removes its
    // unfinished output): nobody is left to read its result or to stop it. Runs in the child
    // between fork and exec, where only such system calls may be made; a starter already gone by
    // then is noticed by the changed parent.
    const pid_t starter = ::getpid();
    m_process.setChildProcessModifier([starter] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != starter) ::_exit(127);
        closeOtherDescriptorsOnExec();
    });
}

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

QByteArray EngineProcess::read(EngineHost& host, int maxBytes, const std::function<bool()>& giveUp) {
    for (;;) {
        if (m_process.bytesAvailable() > 0) return m_process.read(maxBytes);
        if (m_process.state() == QProcess::NotRunning) return {};
        // Output arrives in slices so the window keeps repainting while the engine works. An
        // engine may print nothing for many seconds, so the caller's reason to give up (Stop, a
        // time limit) is asked after every pass, not only when output comes.
        if (!m_process.waitForReadyRead(kWaitSliceMs)) {
            host.processEvents();
            if (giveUp && giveUp()) return {};
        }
    }
}

void EngineProcess::terminate() {
    if (m_process.state() == QProcess::NotRunning) return;
    // A polite request first, so the engine can release what it holds; an engine that ignores it
    // or hangs is killed.
    m_process.terminate();
    if (m_process.waitForFinished(kTerminateGraceMs)) return;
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

int EngineProcess::endingSignal() const {
    // For a process that did not exit by itself QProcess keeps the signal number as its exit code.
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::CrashExit) return 0;
    return m_process.exitCode();
}

}  // namespace engine
