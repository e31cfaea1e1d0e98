// The file layer's tests use the runtime tests' scratch folder and file-size limit, plus a view of
// a folder's entries and the umask.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace fileio_test {

using testing_support::FileSizeLimit;
using testing_support::ScratchDir;

inline const auto& writeText = testing_support::writeFile;
inline const auto& readText = testing_support::readFile;

// The names in `folder`, sorted.
inline std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the umask for the scope and puts the old one back (the tests run on one thread).
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : m_saved(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_saved); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

  private:
    mode_t m_saved;
};

// The current umask, read the only way umask(2) allows (single-threaded test).
inline mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace fileio_test
