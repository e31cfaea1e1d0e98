// The non-convolution ops on blocked tensors (layout in blocked_layout.h), parallel over rows.
// Every function writes the whole output, padding lanes included (as zeros).
#pragma once

#include "cpu/blocked_layout.h"
#include "qiro/tensor.h"

namespace qiro::cpu {

void zeroPadding(const BlockedView& t);
void toBlocked(const Tensor& in, const BlockedView& out);
void fromBlocked(const BlockedView& in, Tensor& out);
void reluBlocked(const BlockedView& in, const BlockedView& out);
void mulBlocked(const BlockedView& in, float value, const BlockedView& out);
void clampBlocked(const BlockedView& in, float minValue, float maxValue, const BlockedView& out);
void addBlocked(const BlockedView& a, const BlockedView& b, const BlockedView& out);
void creluBlocked(const BlockedView& in, const BlockedView& out);
// Copies all channels of `in` to channels [offset, offset + in.channels) of `out`.
void copyChannels(const BlockedView& in, const BlockedView& out, int offset);
void upsampleBlocked(const BlockedView& in, int factor, const BlockedView& out);
void depthToSpaceBlocked(const BlockedView& in, int factor, const BlockedView& out);
void bilinear2xBlocked(const BlockedView& in, const BlockedView& out);
// out is `in` with `pad` samples replicated from the nearest edge on every side.
void edgePadBlocked(const BlockedView& in, int pad, const BlockedView& out);

}  // namespace qiro::cpu
