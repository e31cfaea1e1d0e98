/*
 * Gives the engine code default host reactions and an in-memory host that stores progress and
 * device checkmarks. The default answer to an engine ended by a signal is engineRunFailed with an
 * empty text, so a host that handles only that one hears of both.
 */
#include "engine/engine_host.h"

#include <QCoreApplication>

namespace engine {

void EngineHost::engineRunFailed(const QString&) {}

void EngineHost::engineEndedBySignal(int) { engineRunFailed(QString()); }

void EngineHost::deviceProbeTimedOut(int) {}

void EngineHost::processEvents() { QCoreApplication::processEvents(); }

void BasicEngineHost::setProgressValue(int value) {
    progress = value;
    progressHistory.push_back(value);
}

bool BasicEngineHost::isDeviceChecked(int index) const {
    return index >= 0 && index < int(checked.size()) && checked[std::size_t(index)];
}

void BasicEngineHost::setDeviceChecked(int index, bool value) {
    if (index < 0 || index >= deviceCount()) return;
    // The flags can be shorter than the device list, which isDeviceChecked reads as unchecked;
    // fitting them first makes the index valid and keeps earlier flags.
    checked.resize(std::size_t(deviceCount()), false);
    checked[std::size_t(index)] = value;
}

void BasicEngineHost::setDevices(const QStringList& names) {
    devices = names;
    checked.assign(std::size_t(names.size()), false);
}

void BasicEngineHost::processEvents() {
    EngineHost::processEvents();
    if (onProcessEvents) onProcessEvents();
}

}  // namespace engine
