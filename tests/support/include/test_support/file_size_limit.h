// A limit on the size of the files this process writes, so that a test can make a write fail the
// way a full disk does (EFBIG instead of ENOSPC), with real files.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace test_support {

// Lowers the limit for the scope and ignores the signal such a write raises meanwhile (a process
// that ignores SIGXFSZ gets the write's error instead of being ended).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct rlimit m_saved {};
    void (*m_savedHandler)(int) = nullptr;
};

}  // namespace test_support
