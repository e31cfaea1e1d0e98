// The window state an engine run reads and drives, seen from the engine side.
//
// The main window owns this state (stop request, active progress bar, tile size field, device
// list, no-device panel); the engine library only talks to it through this interface, so it needs
// no widgets. The window implements EngineHost once and passes it to RunEngine, the runners and
// DetectGpus. BasicEngineHost is a plain in-memory implementation for tests and tools.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace engine {

class EngineHost {
  public:
    virtual ~EngineHost() = default;

    // True while the user's stop request is set. The engine side only reads it.
    virtual bool stopRequested() const = 0;

    // Shows `value` (already rounded and limited to 0..100) on the active progress bar and
    // repaints it at once.
    virtual void setProgressValue(int value) = 0;

    // The tile size currently in force (the value of the tile size control). RunEngine limits it
    // to 0..1024 itself; tileSizeFromText gives the control's rule for typed text.
    virtual int tileSize() const = 0;
    // The best-quality mode: every run averages the network's results on the eight flips and
    // quarter turns of the picture, at eight times the time. Off unless the host says otherwise.
    virtual bool bestQuality() const { return false; }

    // The device list (`GpuCheck`): entries in device-number order, each with a check mark.
    virtual int deviceCount() const = 0;
    virtual bool isDeviceChecked(int index) const = 0;
    // A programmatic change: must not raise the item-click handler.
    virtual void setDeviceChecked(int index, bool checked) = 0;
    // Replaces every entry by `names`, in order, none checked.
    virtual void setDevices(const QStringList& names) = 0;

    // Hides the pages and shows the no-device panel in their place (the toolbar stays).
    virtual void showNoDevicePanel() = 0;

    // Called once when an engine run ends in failure (the word "failed" or an exit code other than
    // 0; not when the user stopped it, nor when a signal ended it), with the last line the engine printed,
    // for the notice strip. The default does nothing.
    virtual void engineRunFailed(const QString& lastLine);

    // Called instead of engineRunFailed when the engine was ended by a signal it did not ask for
    // (killed by the system or another program; not a stop request, not our own end after
    // "failed"), with the signal's number: its last line is then a percentage, not a reason. The
    // default passes an empty line to engineRunFailed.
    virtual void engineEndedBySignal(int signalNumber);

    // Called when the device probe did not end within `timeLimitMs` and was ended, for the notice
    // strip. The default does nothing.
    virtual void deviceProbeTimedOut(int timeLimitMs);

    // Processes all pending window events, so the window repaints and Stop can be pressed while
    // the engine runs. The default calls QCoreApplication::processEvents().
    virtual void processEvents();
};

// An EngineHost holding its state in plain members; for tests, tools and headless use.
class BasicEngineHost : public EngineHost {
  public:
    bool stop = false;
    int progress = -1;                 // last value shown; -1 before the first
    std::vector<int> progressHistory;  // every value shown, in order
    int tile = 128;
    bool best = false;
    QStringList devices;
    std::vector<bool> checked;
    bool noDevicePanelShown = false;
    QStringList failureLines;        // every line passed to engineRunFailed, in order
    std::vector<int> probeTimeouts;  // every time limit passed to deviceProbeTimedOut
    std::vector<int> endingSignals;  // every signal passed to engineEndedBySignal
    // Called from processEvents() after the pending events are processed (tests use it to press
    // Stop or to start a nested run in the middle of a run).
    std::function<void()> onProcessEvents;

    bool stopRequested() const override { return stop; }
    void setProgressValue(int value) override;
    int tileSize() const override { return tile; }
    bool bestQuality() const override { return best; }
    int deviceCount() const override { return int(devices.size()); }
    bool isDeviceChecked(int index) const override;
    void setDeviceChecked(int index, bool value) override;
    void setDevices(const QStringList& names) override;
    void showNoDevicePanel() override { noDevicePanelShown = true; }
    void engineRunFailed(const QString& lastLine) override { failureLines.append(lastLine); }
    void deviceProbeTimedOut(int timeLimitMs) override { probeTimeouts.push_back(timeLimitMs); }
    void engineEndedBySignal(int signalNumber) override { endingSignals.push_back(signalNumber); }
    void processEvents() override;
};

}  // namespace engine
