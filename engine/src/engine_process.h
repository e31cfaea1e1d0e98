// The engine as a child process, read in chunks while the window's events are processed.
// Internal to the engine library: RunEngine and DetectGpus share it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

#include "engine/engine_host.h"

namespace engine {

// How long an engine asked to end may take before it is killed.
inline constexpr int kTerminateGraceMs = 500;

class EngineProcess {
  public:
    EngineProcess();
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Starts `program` with `arguments` (no shell), standard error merged into standard output,
    // in the current folder with the current environment, and no other descriptor of this process
    // (only its standard input, output and error are passed on); returns once it runs. Throws
    // EngineError "Failed to execute <commandLine> : <errno>" when it cannot be started.
    void start(const QString& program, const QStringList& arguments, const QString& commandLine);

    // Up to `maxBytes` of output. Waits until the engine prints something, its output ends or
    // `giveUp` (asked after each pass of window events) answers true, processing window events
    // meanwhile; an empty result means the output has ended or the wait was given up.
    QByteArray read(EngineHost& host, int maxBytes, const std::function<bool()>& giveUp = {});

    // Ends the engine if it is still running: asks it to end (SIGTERM), and kills it when it has
    // not ended after kTerminateGraceMs. Returns once it has ended.
    void terminate();

    // Waits for the engine's end, processing window events meanwhile; a stop request during
    // this wait ends the engine. True when it exited normally with exit code 0.
    bool waitForEnd(EngineHost& host);

    // After the end: the signal that ended the engine, or 0 when it exited by itself.
    int endingSignal() const;

  private:
    QProcess m_process;
};

}  // namespace engine
