// For parsers that take a path: a private folder, made once per fuzzing process, whose files are
// rewritten with each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Replaces <folder>/<name> with the bytes and returns its path. Aborts when it cannot: a
    // fuzzer that silently tests nothing is worse than one that stops.
    std::string write(const std::string& name, const void* data, std::size_t size);

  private:
    std::string m_path;
};

}  // namespace fuzz
