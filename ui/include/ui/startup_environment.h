// What the main window's start-up and exit touch outside itself. The application passes the real
// engine and runtime steps; tests pass their own to check the order and a failing step.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "engine/engine_host.h"

namespace ui {

struct StartupEnvironment {
    // Extracts the missing engine and model files; throws an error carrying its message.
    std::function<void()> provisionWorkFolder;
    // Probes the engine for graphics devices and lists them through the host (the window); shows
    // the no-device panel through it when there is none.
    std::function<void(engine::EngineHost&)> detectGpus;
    // config.txt, read at start-up and written when the window is destroyed.
    QString settingsPath;
    // Where earlier versions kept config.txt; read once while settingsPath does not exist yet.
    QString legacySettingsPath;
    // The folder of the language files, set on the translator before the first translation;
    // empty keeps the translator's own ("lang" in the current folder).
    QString languageFolder;
    // The folder of the user guide's pages; empty: "guide" in engine::dataFolder().
    QString guideFolder;
    // Where Quick save puts the results of pasted pictures; empty: the desktop's pictures folder.
    QString picturesFolder;
    // The system's millisecond tick counter, low 32 bits (the divider's redraw throttle).
    std::function<std::uint32_t()> tickCounter;
    // Called after each start-up step with the step's name, for tests of the order.
    std::function<void(const QString&)> stepFinished;
};

// The real steps: provisioning from Data.spa, the engine's device probe, config.txt in the user's
// configuration folder (taken over from the application folder) and the monotonic clock.
StartupEnvironment defaultStartupEnvironment();

}  // namespace ui
