// Shared pieces of the tests that drive the real main window: the engine provisioned for a
// suite, the window's start-up in a test folder and its toolbar buttons.
#pragma once

#include <QString>
#include <QStringList>
#include <QToolButton>
#include <memory>

#include "ui/form1.h"
#include "workflow_test_support.h"

namespace workflow_test {

// The engine and models from the built Data.spa in a private TEMP folder for a whole suite, and
// what reaches the general error report meanwhile.
class ProvisionedSuite {
  public:
    // For initTestCase: false, with nothing changed, when the build made no archive.
    bool start();
    // For cleanupTestCase.
    void stop();
    // The TEMP folder.
    QString path() const;
    // For init: the TEMP folder's sub-folder `name`, made anew and empty, with the error list
    // cleared; empty when it cannot be made.
    QString freshFolder(const QString& name);

    QStringList errors;  // every message the general error report got, in order

  private:
    std::unique_ptr<ScopedTempFolder> m_temp;
};

// The fixture of the window suites: the provisioned engine for the suite; per test a fresh
// "pictures" folder and the main window started there. Each of the four calls is the body of the
// suite's slot of that name; a check that fails is the slot's failure.
class WindowSuite : public ProvisionedSuite {
  public:
    // Fails the suite when the build made no archive.
    void initTestCase();
    void cleanupTestCase();
    // A fresh `pictures` folder and, in it, the window (openWindow(environmentIn(pictures))).
    void init();
    // Closes the window; fails the test when the general error report got anything meanwhile.
    void cleanup();

    // Starts `form` in `environment`: no start-up error, the workflows connected, whole pictures
    // (tile size 0, so that runs are quick and give one progress step), shown and exposed.
    void openWindow(const ui::StartupEnvironment& environment);

    std::unique_ptr<ui::TForm1> form;
    QString pictures;
};

// Start-up with the provisioned engine and one device; settings in the test's folder.
ui::StartupEnvironment environmentIn(const QString& folder);

// The toolbar button with that object name, or null.
QToolButton* toolButton(ui::TForm1& form, const QString& name);

}  // namespace workflow_test
