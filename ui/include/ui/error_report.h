// The application's general error report: the one place where an error's text reaches the user.
// Exceptions never unwind through Qt's event loop: handlers run their bodies through runGuarded,
// and NorvaleApplication::notify catches whatever still escapes an event handler.
#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <functional>
#include <type_traits>

namespace ui {

// Shows `message` in a message box (or hands it to the handler installed below).
void ShowErrorReport(const QString& message);

// Replaces the message box, e.g. with a recorder in tests; an empty function restores the box.
void setErrorReportHandler(std::function<void(const QString&)> handler);

// Runs `body`; an exception it throws is shown by ShowErrorReport and goes no further.
// Returns false when the body ended with an error.
bool runGuarded(const std::function<void()>& body);

// Connects `signal` to `handler` so that the handler's errors go to the general error report.
// The handler may take the signal's arguments or none of them.
template <typename Sender, typename Signal, typename Handler>
void connectGuarded(Sender* sender, Signal signal, QObject* context, Handler handler) {
    QObject::connect(sender, signal, context, [handler](auto&&... args) {
        runGuarded([&] {
            if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                handler(args...);
            else
                handler();
        });
    });
}

// The application object: its name (the task bar's title) and desktop entry, window titles left
// exactly as each window's caption, and the general error report for escaping exceptions.
class NorvaleApplication : public QApplication {
  public:
    NorvaleApplication(int& argc, char** argv);
    // Delivers the event; an exception from its handler ends that handler only and is reported.
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ui
