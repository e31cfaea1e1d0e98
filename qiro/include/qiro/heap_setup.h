// How qiro's heap is set up before a run: see heap_setup.cpp.
#pragma once

namespace qiro {

// Call first in main(). May replace the process with a fresh copy of itself (same arguments) whose
// C library was started with huge-page heap settings; returns when nothing needs to change or the
// restart is not possible.
void prepareHeap(char** argv);

}  // namespace qiro
