#include "batch/stop_signals.h"

#include <csignal>

namespace batch {
namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void rememberStopSignal(int signal) {
    // Only the first counts: it decides the exit status.
    if (g_stopSignal == 0) g_stopSignal = signal;
}

}  // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = rememberStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: the engine's output is read in short waits that look at the flag.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

int StopSignal() { return g_stopSignal; }

}  // namespace batch
