// The desktop application: sets the title and DPI scaling, creates the main window (which runs the
// start-up sequence), then the About and Language windows, and enters the event loop.
#include "imaging/cpu_level.h"
#include "ui/about_form.h"
#include "ui/error_report.h"
#include "ui/form1.h"
#include "ui/lang_form.h"
#include "ui/workflow_wiring.h"

int main(int argc, char** argv) {
    // Qt 6 scales every window to the screen's DPI by itself; the application object sets the
    // title.
    ui::NorvaleApplication application(argc, argv);
    // The resampling passes take the instruction-set cap the engine takes (imaging/cpu_level.h).
    imaging::setCpuLevelCap(
        imaging::cpuLevelCapSetting(qEnvironmentVariable(imaging::kMaxCpuIsaVariable).toStdString(),
                                    qEnvironmentVariable("ONEDNN_MAX_CPU_ISA").toStdString()));

    QStringList arguments = application.arguments();
    arguments.removeFirst();
    ui::TForm1 mainWindow(arguments, ui::defaultStartupEnvironment());
    ui::connectWorkflows(mainWindow);
    ui::TAboutForm aboutForm;
    ui::TLangForm langForm(&mainWindow);
    mainWindow.setSecondaryWindows(&langForm, &aboutForm);
    mainWindow.show();

    // Closing the main window ends the application even while the other two are open.
    aboutForm.setAttribute(Qt::WA_QuitOnClose, false);
    langForm.setAttribute(Qt::WA_QuitOnClose, false);
    return application.exec();
}
