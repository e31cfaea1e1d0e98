// Best quality at eight times the cost: a network run on the eight flips and quarter turns of its
// input, each output turned back and the eight averaged. A network's errors differ from one
// orientation to the next while the picture does not, so the average is closer to the truth
// (about +0.15 to +0.25 dB on photos) than any one run.
#pragma once

#include <memory>

#include "qiro/cpu/choose_executor.h"
#include "qiro/executor.h"
#include "qiro/tensor.h"

namespace qiro {

// The orientations of a square's symmetry group, 0 being the picture as it is: bit 2 transposes
// (rows become columns), then bit 0 mirrors left to right and bit 1 top to bottom.
inline constexpr int kOrientationCount = 8;
Tensor orient(const Tensor& picture, int orientation);
// The inverse: orient(picture, o) turned back.
Tensor unorient(const Tensor& picture, int orientation);

// An executor averaging `inner`'s outputs over the eight orientations of every input. Runs one
// orientation after another (as many in flight as `inner` takes), so its working memory is
// `inner`'s for the larger of the two orientations' sizes plus the sum and one output.
cpu::ChosenExecutor withSelfEnsemble(cpu::ChosenExecutor inner, int scale);

}  // namespace qiro
