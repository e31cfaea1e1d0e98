// Shared helpers of the engine tests: a private temporary folder set as TEMP, scripted stand-in
// engines, and a one-shot gate a stand-in waits on until the test opens it.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "test_support/temp_environment.h"

namespace engine_test {

// The suites' temporary folder as TEMP (test_support/temp_environment.h), so WorkFolder() and
// TempImageName() land inside it.
class ScopedTempFolder : public test_support::ScopedTempFolder {
  public:
    // <path>/QIRO and <path>/QIRO/models, created with mode 0700.
    QString makeWorkFolder() const;
};

// Writes `body` after a "#!/bin/sh" line to `path` with mode `mode`.
void writeScript(const QString& path, const QString& body, int mode = 0755);

// Installs a /bin/sh stand-in engine as <work folder>/qiro. The body sees the engine's options
// as $in, $out (the -o path), $model and $scale, and every argument in "$@".
void installStandInEngine(const QString& workFolder, const QString& body);

// A named pipe a stand-in blocks on with `read x < gate` until open() is called.
class Gate {
  public:
    explicit Gate(const QString& path);
    const QString& path() const { return m_path; }
    // Lets a waiting reader go on; answers false while no reader has opened the pipe yet (call
    // again later). After the first success it does nothing and answers true.
    bool open();

  private:
    QString m_path;
    bool m_opened = false;
};

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);

// Owner-only permission bits of a file (st_mode & 07777), or -1 when it does not exist.
int modeOf(const QString& path);

}  // namespace engine_test
