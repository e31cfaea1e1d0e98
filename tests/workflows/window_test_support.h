// Shared pieces of the tests that drive the real main window: its start-up in a test folder and
// its toolbar buttons.
#pragma once

#include <QString>
#include <QToolButton>

#include "engine/engine_host.h"
#include "ui/form1.h"

namespace workflow_test {

// Start-up with the provisioned engine and one device; settings in the test's folder.
inline ui::StartupEnvironment environmentIn(const QString& folder) {
    ui::StartupEnvironment environment;
    environment.provisionWorkFolder = [] {};
    environment.detectGpus = [](engine::EngineHost& host) { host.setDevices({QStringLiteral("CPU")}); };
    environment.settingsPath = folder + QStringLiteral("/config.txt");
    return environment;
}

// The toolbar button with that object name, or null.
inline QToolButton* toolButton(ui::TForm1& form, const QString& name) {
    for (QToolButton* button : form.toolbarButtons())
        if (button->objectName() == name) return button;
    return nullptr;
}

}  // namespace workflow_test
