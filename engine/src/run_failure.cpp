/*
 * Keeps the latest reported engine failure, passes each report on to m_inner, and turns the kept
 * state into a sentence on request.
 */
#include "engine/run_failure.h"

namespace engine {

void RunFailureRecorder::clear() {
    m_failed = false;
    m_lastLine.clear();
    m_signal = 0;
}

QString RunFailureRecorder::reason() const {
    // Tested first because engineEndedBySignal() leaves m_lastLine as it was; an older line must
    // not win.
    if (m_signal != 0) return QStringLiteral("the engine was ended by signal %1").arg(m_signal);
    if (!m_failed) return QStringLiteral("the method gave no picture");
    return m_lastLine.isEmpty() ? QStringLiteral("the engine failed")
                                : QStringLiteral("the engine reported: ") + m_lastLine;
}

void RunFailureRecorder::engineRunFailed(const QString& lastLine) {
    m_failed = true;
    m_lastLine = lastLine;
    // Without this reset, an earlier signal would hide the new line in reason().
    m_signal = 0;
    m_inner.engineRunFailed(lastLine);
}

void RunFailureRecorder::engineEndedBySignal(int signalNumber) {
    m_failed = true;
    m_signal = signalNumber;
    m_inner.engineEndedBySignal(signalNumber);
}

}  // namespace engine
