/*
 * Provisions the engine once per suite and opens a new main window for each test. Between
 * ProvisionedSuite::start and stop, messages to the general error report collect in `errors`,
 * which freshFolder empties before each test and WindowSuite::cleanup requires to be still empty.
 * A window's settings go to the folder that init has just made, so one test's settings don't reach
 * the next.
 */
#include "window_test_support.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "engine/engine_host.h"
#include "engine/provision.h"
#include "ui/error_report.h"
#include "ui/workflow_wiring.h"

namespace workflow_test {

bool ProvisionedSuite::start() {
    if (!QFile::exists(builtArchive())) return false;
    m_temp = std::make_unique<ScopedTempFolder>();
    engine::ProvisionWorkFolder(builtArchive());
    // The handler captures this suite, so stop() must remove it before the suite object goes away.
    ui::setErrorReportHandler([this](const QString& message) { errors << message; });
    return true;
}

void ProvisionedSuite::stop() {
    ui::setErrorReportHandler({});
    m_temp.reset();
}

QString ProvisionedSuite::path() const { return m_temp->path(); }

QString ProvisionedSuite::freshFolder(const QString& name) {
    errors.clear();
    const QString folder = path() + QLatin1Char('/') + name;
    QDir(folder).removeRecursively();
    return QDir().mkpath(folder) ? folder : QString();
}

void WindowSuite::initTestCase() {
    if (!start()) QFAIL("no built Data.spa beside the application");
}

void WindowSuite::cleanupTestCase() { stop(); }

void WindowSuite::init() {
    pictures = freshFolder(QStringLiteral("pictures"));
    QVERIFY(!pictures.isEmpty());
    openWindow(environmentIn(pictures));
}

void WindowSuite::cleanup() {
    // The window closes before the check, so a message reported while it closes also fails the
    // test.
    form.reset();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

void WindowSuite::openWindow(const ui::StartupEnvironment& environment) {
    form = std::make_unique<ui::TForm1>(QStringList(), environment);
    QVERIFY2(form->startupError().isEmpty(), qPrintable(form->startupError()));
    ui::connectWorkflows(*form);
    // Set after connectWorkflows and before any test action, so each run a test starts finds tile
    // size 0.
    form->settingsPage()->tileEdit->setText(QStringLiteral("0"));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

ui::StartupEnvironment environmentIn(const QString& folder) {
    ui::StartupEnvironment environment;
    // Does nothing because start() has already provisioned the work folder for the whole suite.
    environment.provisionWorkFolder = [] {};
    environment.detectGpus = [](engine::EngineHost& host) { host.setDevices({QStringLiteral("CPU")}); };
    environment.settingsPath = folder + QStringLiteral("/config.txt");
    return environment;
}

QToolButton* toolButton(ui::TForm1& form, const QString& name) {
    for (QToolButton* button : form.toolBar()->buttons())
        if (button->objectName() == name) return button;
    return nullptr;
}

}  // namespace workflow_test
