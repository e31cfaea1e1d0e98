// The program's standard output as a device that never stops a batch: once a write fails (a pipe
// whose reader has ended, `norvale-batch ... | head -1`; a full disk) the rest of the output is
// dropped, the first failure is said once on standard error, and the batch goes on, its results
// and its failures (on standard error) unaffected.
#pragma once

#include <QIODevice>

namespace batch {

class StandardOutput : public QIODevice {
  public:
    StandardOutput();
    // Whether any output was lost.
    bool failed() const { return m_failed; }
    // A stream: no position to seek to.
    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

  private:
    bool m_failed = false;
};

}  // namespace batch
