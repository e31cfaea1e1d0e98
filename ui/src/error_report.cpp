#include "ui/error_report.h"

#include <QMessageBox>
#include <exception>

namespace ui {
namespace {

std::function<void(const QString&)>& reportHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

}  // namespace

void ShowErrorReport(const QString& message) {
    if (reportHandler()) {
        reportHandler()(message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(), message);
}

void setErrorReportHandler(std::function<void(const QString&)> handler) {
    reportHandler() = std::move(handler);
}

bool runGuarded(const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        ShowErrorReport(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("Unknown error"));
    }
    return false;
}

NorvaleApplication::NorvaleApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The task bar's title. No display name is set: Qt would append it to every window title
    // ("Language — ..."), and each window's caption is its whole title.
    setApplicationName(QStringLiteral("Norvale AI Upscale and Denoise"));
    // The desktop entry norvale.desktop gives the windows their icon and name in task bars.
    setDesktopFileName(QStringLiteral("norvale"));
}

bool NorvaleApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    // The report is shown after the handler has unwound, so the message box's own event loop
    // never runs inside a half-finished handler.
    runGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace ui
