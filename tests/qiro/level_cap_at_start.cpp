// CTest runs the suites this is linked into once per instruction-set level, the cap in their
// environment: they take it before any test runs, as the engine's main does.
#include "qiro/environment_options.h"

namespace {

const bool kCapApplied = [] {
    qiro::applyCpuLevelCap(qiro::readEnvironmentOptions());
    return true;
}();

}  // namespace
