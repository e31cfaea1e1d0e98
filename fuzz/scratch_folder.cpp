#include "scratch_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fileio/posix_file.h"

namespace fuzz {

ScratchFolder::ScratchFolder() {
    // Memory-backed when the system has it: rewriting a file on a disk file system every input
    // waits on the disk (a truncated file is flushed when closed) and fuzzes a hundred times slower.
    const char* tmp = std::getenv("TMPDIR");
    for (const std::string parent : {std::string("/dev/shm"), std::string(tmp && *tmp ? tmp : "/tmp")}) {
        std::string pattern = parent + "/norvale-fuzz-XXXXXX";
        if (mkdtemp(pattern.data())) {
            m_path = pattern;
            return;
        }
    }
    std::perror("norvale fuzz: cannot make a scratch folder");
    std::abort();
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string ScratchFolder::write(const std::string& name, const void* data, std::size_t size) {
    const std::string path = m_path + "/" + name;
    fileio::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid() || !fileio::writeAll(fd.get(), data, size) || fd.close() != 0) {
        std::perror(("norvale fuzz: cannot write " + path).c_str());
        std::abort();
    }
    return path;
}

}  // namespace fuzz
