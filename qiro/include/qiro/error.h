// The one error type of the engine: every failure the user should see carries a message that names
// the file (where there is one) and the reason, e.g. "gen.bin: truncated (expected 29042936 bytes,
// found 1000)". The driver prints it after "failed: ".
#pragma once

#include <stdexcept>
#include <string>

namespace qiro {

class QiroError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace qiro
