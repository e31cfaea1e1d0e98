// How qiro's heap is set up before a run: see heap_setup.cpp.
#pragma once

#include <string>

namespace qiro {

// Call first in main(). May replace the process with a fresh copy of itself (same arguments) whose
// C library was started with huge-page heap settings; returns when nothing needs to change or the
// restart is not possible. `tunables`: GLIBC_TUNABLES as the process was started with.
void prepareHeap(char** argv, const std::string& tunables);

}  // namespace qiro
