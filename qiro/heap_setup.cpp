#include "qiro/heap_setup.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qiro {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kHugePageHeap = "glibc.malloc.hugetlb=1";

}  // namespace

void prepareHeap(char** argv, const std::string& tunables) {
    // A run allocates and frees the same few hundred-megabyte tensors layer after layer. Served
    // by mmap, each would come back as fresh pages to fault in (as costly as the convs); kept in
    // the heap, they are reused. The process lives for one run, so nothing is held for long.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);

    // Even reused, the heap's pages are faulted in once each, 4 KiB at a time: on a one-shot run
    // that was a third of the CPU time. With this tunable the C library asks the kernel for
    // transparent huge pages on its heap; it reads its tunables only at start, so set it and start
    // again. The variable stays set, so the second start goes on; an exec that fails changes nothing.
    if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
    const std::string wanted = tunables.empty() ? std::string(kHugePageHeap) : tunables + ":" + kHugePageHeap;
    if (::setenv(kTunables, wanted.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
}

}  // namespace qiro
