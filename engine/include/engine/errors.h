// The error type of the engine side: an engine that cannot be started, a work folder or engine
// file that is not safe to run from, a temporary name that cannot be reserved. The message is the
// text the user sees in the application's general error report.
#pragma once

#include <QString>
#include <stdexcept>

namespace engine {

class EngineError : public std::runtime_error {
  public:
    explicit EngineError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

}  // namespace engine
