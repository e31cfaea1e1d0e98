// Why a model runner gave no picture, for a batch that names every picture it could not do.
#pragma once

#include <QString>

#include "engine/engine_host.h"

namespace engine {

// An engine host that passes everything on to `inner` and remembers how the last engine run
// failed: the engine's last line, or the signal that ended it.
class RunFailureRecorder : public EngineHost {
  public:
    explicit RunFailureRecorder(EngineHost& inner) : m_inner(inner) {}

    // Forgets what earlier runs reported; for the start of each picture.
    void clear();
    // Why the runs since clear() gave no picture: "the engine reported: <line>", "the engine
    // failed", "the engine was ended by signal N", or "the method gave no picture" when no run
    // failed (an entry the catalogue does not know).
    QString reason() const;

    bool stopRequested() const override { return m_inner.stopRequested(); }
    void setProgressValue(int value) override { m_inner.setProgressValue(value); }
    int tileSize() const override { return m_inner.tileSize(); }
    bool bestQuality() const override { return m_inner.bestQuality(); }
    int deviceCount() const override { return m_inner.deviceCount(); }
    bool isDeviceChecked(int index) const override { return m_inner.isDeviceChecked(index); }
    void setDeviceChecked(int index, bool checked) override { m_inner.setDeviceChecked(index, checked); }
    void setDevices(const QStringList& names) override { m_inner.setDevices(names); }
    void showNoDevicePanel() override { m_inner.showNoDevicePanel(); }
    void engineRunFailed(const QString& lastLine) override;
    void engineEndedBySignal(int signalNumber) override;
    void deviceProbeTimedOut(int timeLimitMs) override { m_inner.deviceProbeTimedOut(timeLimitMs); }
    void processEvents() override { m_inner.processEvents(); }

  private:
    EngineHost& m_inner;
    bool m_failed = false;
    QString m_lastLine;
    int m_signal = 0;
};

}  // namespace engine
