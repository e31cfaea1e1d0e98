// The one error type of the engine: every failure the user should see carries a message that names
// the file (where there is one) and the reason, e.g. "gen.bin: truncated (expected 29042936 bytes,
// found 1000)". The driver prints it after "failed: ".
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace qiro {

class QiroError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Memory ran out for a reason worth telling (a device's memory budget): still a std::bad_alloc, so
// the tiler retries with smaller tiles, but a run that fails at the smallest prints this message.
class OutOfMemory : public std::bad_alloc {
  public:
    explicit OutOfMemory(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

  private:
    std::string m_message;
};

}  // namespace qiro
