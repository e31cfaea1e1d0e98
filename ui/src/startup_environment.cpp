#include "ui/startup_environment.h"

#include <QElapsedTimer>

#include "engine/folders.h"
#include "engine/gpu_discovery.h"
#include "runtime/provision.h"

namespace ui {

StartupEnvironment defaultStartupEnvironment() {
    StartupEnvironment environment;
    environment.provisionWorkFolder = [] { runtime::ProvisionWorkFolder(); };
    environment.detectGpus = [](engine::EngineHost& host) { engine::DetectGpus(host); };
    environment.settingsPath = engine::AppFolder() + QStringLiteral("/config.txt");
    environment.tickCounter = [] {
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
