// The loop the CPU kernels between convs share: every row of every channel, spread over the OpenMP
// threads oneDNN also uses.
#pragma once

namespace qiro::cpu {

// Runs fn(c, y) for c < channels and y < rows.
template <class Fn>
void forChannelRows(int channels, int rows, Fn fn) {
    const long total = long(channels) * rows;
#pragma omp parallel for schedule(static)
    for (long i = 0; i < total; ++i) fn(int(i / rows), int(i % rows));
}

}  // namespace qiro::cpu
