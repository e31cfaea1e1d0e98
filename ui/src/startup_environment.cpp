/*
 * Gathers the start-up actions, paths and clock that the application uses by default into one
 * structure, as functions and values that a caller can replace one by one.
 */
#include "ui/startup_environment.h"

#include <QElapsedTimer>
#include <QFile>

#include "engine/folders.h"
#include "engine/gpu_discovery.h"
#include "engine/provision.h"
#include "runtime/settings.h"

namespace ui {

StartupEnvironment defaultStartupEnvironment() {
    StartupEnvironment environment;
    environment.provisionWorkFolder = [] { engine::ProvisionWorkFolder(); };
    environment.detectGpus = [](engine::EngineHost& host) { engine::DetectGpus(host); };
    environment.settingsPath = QFile::decodeName(runtime::userSettingsPath().c_str());
    environment.legacySettingsPath = engine::AppFolder() + QStringLiteral("/config.txt");
    // Found wherever the application is started from (a desktop menu starts it in the home folder).
    environment.languageFolder = engine::dataFolder() + QStringLiteral("/lang");
    environment.tickCounter = [] {
        // The clock starts at the first call, so ticks count from there. The 32-bit result wraps
        // to 0 after about 49.7 days, and callers should use only unsigned differences.
        static QElapsedTimer clock = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return std::uint32_t(clock.elapsed());
    };
    return environment;
}

}  // namespace ui
