// Stopping a headless batch from outside: Ctrl+C (SIGINT), SIGTERM (kill, a batch system ending a
// job) and SIGHUP (a closed terminal or SSH session) ask the batch to stop instead of ending the
// process on the spot. The engine run in progress is then ended through the ordinary stop request,
// so the engine's unfinished result and the batch's scratch files are removed, and no result is
// ever half written.
#pragma once

#include "engine/engine_host.h"

namespace batch {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP. Ignores SIGXFSZ, so that an output over
// the file-size limit fails like any write error, and SIGPIPE, so that a closed standard output
// (`norvale-batch ... | head -1`) makes writes to it fail instead of ending the batch unseen. For
// the program's main only.
void InstallStopSignals();

// The number of the first stop signal received, or 0.
int StopSignal();

// An engine host whose stop request is set by a stop signal; the rest as BasicEngineHost.
class SignalStopHost : public engine::BasicEngineHost {
  public:
    bool stopRequested() const override { return stop || StopSignal() != 0; }
};

}  // namespace batch
