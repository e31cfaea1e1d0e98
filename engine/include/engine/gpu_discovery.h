// Which graphics devices the engine can use, found by running it once in probe mode.
//
// Probe command line: <work folder>/qiro -i "logo.png" -o test.png -g 999 -m "<models folder>" -n gen
// 999 is no valid device number, so the engine prints its device lines and ends. On each device
// line the name stands between the line's first blank and its first "]", e.g. "[0 Mesa Lavapipe]  ...".
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/engine_host.h"

namespace engine {

// The probe command line as one string (for messages), exactly as above.
QString probeCommandLine();
// The same as an argument list for starting the engine without a shell.
QStringList probeArguments();

// The device names in `output`, in order of first appearance, without duplicates (compared
// without regard to letter case). A line ends at CR LF, LF or CR; the name runs from just after
// the line's first blank (the line's start when it has none) to just before its first "]",
// blanks and control characters trimmed; a line without such a name adds nothing.
QStringList parseDeviceNames(const QByteArray& output);

// How long the probe may take before it is given up: a hung graphics driver must not keep the
// window from opening.
inline constexpr int kProbeTimeLimitMs = 10000;

// Runs the probe, reads its whole output (processing window events between reads), fills the
// device list with the names found, none checked, and shows the no-device panel when there are
// none. When the engine cannot be started (missing, or its folder is not safe to run from) it
// ends silently: the list stays as it was and the panel is not shown. A probe that has not ended
// after `timeLimitMs` is ended (terminate, then kill) and counts as having found no device,
// whatever it printed; host.deviceProbeTimedOut tells the user why.
void DetectGpus(EngineHost& host, int timeLimitMs = kProbeTimeLimitMs);

// The device list's item-click rule, called after a click has toggled entry `index`: when that
// entry is now checked every other entry is unchecked; when it was unchecked nothing else changes.
void GpuCheckItemClick(EngineHost& host, int index);

}  // namespace engine
