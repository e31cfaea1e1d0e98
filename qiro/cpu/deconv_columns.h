// A deconv of the graph executor, after its 1x1 conv (conv_primitives.h) made the columns, one per
// kernel tap: the bands of output rows it is made in, and the add of the columns into place.
#pragma once

#include <cstddef>
#include <utility>

#include "qiro/graph.h"
#include "qiro/op_registry.h"
#include "qiro/tensor.h"

namespace qiro::cpu {

// A deconv is made a band of output rows at a time: the 1x1 conv runs on the input rows that reach
// the band, and their columns are added into place while they are still in the cache. The columns
// of the whole input (one float per kernel tap, 256 channels for a 64-channel 2x2 deconv) were the
// largest buffer of a run and a round trip through memory.
constexpr std::size_t kDeconvBandBytes = std::size_t(8) << 20;

// Output rows per band: about kDeconvBandBytes of columns, and rows enough for every thread.
int deconvBandRows(const Layer& l, const Shape& in, int outHeight);
// The input rows [first, end) that reach output rows [firstRow, endRow); empty when none does.
std::pair<int, int> deconvBandInputs(const Layer& l, int inHeight, int firstRow, int endRow);
// The largest input band of a deconv, for the memory estimate and the columns' buffer.
int deconvBandInputRows(const Layer& l, const Shape& in, int outHeight);

// out[o][y*s + ky - trim][x*s + kx - trim] += the column of tap (ky*k + kx)*cout + o at input sample
// (y, x), then bias and activation. The columns are channels-last, [y][x][tap]: in that layout the
// conv that makes them runs on oneDNN's direct kernels; in the plain one it takes the GEMM route,
// whose first call generates its kernels for tens of milliseconds, a fixed cost on every run. The
// taps of one kernel position are the cout channels side by side, as in a channels-last `out`, so
// each add is one vectorised run of cout samples. `out` is plain or channels-last, as
// `channelsLast` says. Each output row is made by one thread, from the input rows that reach it;
// every sample gets its terms in the order ky, x, kx whatever the layout. Only output rows
// [firstRow, endRow) are made; `columns` holds the input rows from `firstInputRow` on, all those
// rows reach (see deconvBandInputs), of an input `inHeight` rows high.
void addColumns(const Tensor& columns, int firstInputRow, int inHeight, const Layer& l, const float* bias,
                float* out, const Shape& outShape, bool channelsLast, int firstRow, int endRow);

}  // namespace qiro::cpu
