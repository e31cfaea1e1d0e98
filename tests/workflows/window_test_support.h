// Shared pieces of the tests that drive the real main window: the engine provisioned for a
// suite, the window's start-up in a test folder and its toolbar buttons.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <memory>

#include "engine/engine_host.h"
#include "engine/provision.h"
#include "ui/error_report.h"
#include "ui/form1.h"
#include "workflow_test_support.h"

namespace workflow_test {

// The engine and models from the built Data.spa in a private TEMP folder for a whole suite, and
// what reaches the general error report meanwhile.
class ProvisionedSuite {
  public:
    // For initTestCase: false, with nothing changed, when the build made no archive.
    bool start() {
        if (!QFile::exists(builtArchive())) return false;
        m_temp = std::make_unique<ScopedTempFolder>();
        engine::ProvisionWorkFolder(builtArchive());
        ui::setErrorReportHandler([this](const QString& message) { errors << message; });
        return true;
    }
    // For cleanupTestCase.
    void stop() {
        ui::setErrorReportHandler({});
        m_temp.reset();
    }
    // The TEMP folder.
    QString path() const { return m_temp->path(); }
    // For init: the TEMP folder's sub-folder `name`, made anew and empty, with the error list
    // cleared; empty when it cannot be made.
    QString freshFolder(const QString& name) {
        errors.clear();
        const QString folder = path() + QLatin1Char('/') + name;
        QDir(folder).removeRecursively();
        return QDir().mkpath(folder) ? folder : QString();
    }

    QStringList errors;  // every message the general error report got, in order

  private:
    std::unique_ptr<ScopedTempFolder> m_temp;
};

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
    for (QToolButton* button : form.toolBar()->buttons())
        if (button->objectName() == name) return button;
    return nullptr;
}

}  // namespace workflow_test
