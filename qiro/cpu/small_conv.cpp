/*
 * Rearranges a conv's weights into the order the vector kernels read them in, and sends each band
 * of rows to the kernel for this processor's instruction set. Packing comes first: a run points at
 * the packed weights, whose groups, planes and signs must match what the kernel walks. The choice
 * of kernel is made once and then shared by later calls; the portable entry point bypasses it.
 */
#include "cpu/small_conv.h"

#include <algorithm>

#include "imaging/cpu_level.h"

namespace qiro::cpu {

// One kernel per instruction set (small_conv_<isa>.cpp, all from small_conv_kernel.inl).
namespace avx512 {
void convRows(const SmallConvRun& run, int firstRow, int endRow);
}
namespace avx2 {
void convRows(const SmallConvRun& run, int firstRow, int endRow);
}
namespace portable {
void convRows(const SmallConvRun& run, int firstRow, int endRow);
}

SmallConvWeights packSmallConvWeights(const float* weights, int cin, int cout, int kernel,
                                      const std::vector<SmallConvChannel>& channels, int planes) {
    SmallConvWeights packed;
    packed.kernel = kernel;
    packed.outputs = cout;
    packed.planes = planes;
    packed.pairs = std::any_of(channels.begin(), channels.end(),
                               [](const SmallConvChannel& c) { return c.sign != ChannelSign::Raw; });
    int total = 0;
    for (int left = cout; left > 0;) {
        // A remainder of 5 to 8 outputs still takes a group of 8: cout = 11 gives groups 8 and 4
        // (total 12), cout = 6 gives one group of 8 with two unused lanes.
        const int size = left > 4 ? 8 : 4;
        packed.groupSizes.push_back(size);
        total += size;
        left -= std::min(left, size);
    }
    const int taps = kernel * kernel;
    const int phases = packed.pairs ? 2 : 1;
    // The loops below only add to or subtract from slots, so they need zeros to start from; the
    // lanes past cout are never written and stay zero.
    packed.packed.assign(std::size_t(total) * std::size_t(planes) * std::size_t(taps * phases), 0.0f);
    // Every group but the last is full, so a group's weights start at its first output times the
    // floats per output.
    const std::size_t perOutput = std::size_t(planes) * std::size_t(taps * phases);
    int first = 0;
    for (const int size : packed.groupSizes) {
        float* group = packed.packed.data() + std::size_t(first) * perOutput;
        for (int o = first; o < std::min(first + size, cout); ++o) {
            for (int c = 0; c < cin; ++c) {
                const SmallConvChannel channel = channels[std::size_t(c)];
                for (int t = 0; t < taps; ++t) {
                    const float w = weights[(std::size_t(o) * cin + std::size_t(c)) * taps + std::size_t(t)];
                    // With size 8, two phases and 9 taps, plane 1, tap 2 and the group's output 3
                    // land at ((1 * 9 + 2) * 2) * 8 + 3 = 179; the weight for min(v, 0) sits one
                    // group further, at 187.
                    float* slot = group +
                                  ((std::size_t(channel.plane) * taps + std::size_t(t)) * phases) * size +
                                  std::size_t(o - first);
                    switch (channel.sign) {
                        case ChannelSign::Raw:  // v = max(v, 0) + min(v, 0)
                            slot[0] += w;
                            if (packed.pairs) slot[size] += w;
                            break;
                        case ChannelSign::Positive:
                            slot[0] += w;
                            break;
                        case ChannelSign::Negative:  // max(-v, 0) = -min(v, 0)
                            // For v = -2 the channel holds 2 and adds 2w; the kernel gets the same
                            // from min(v, 0) * -w. This slot exists because one signed channel is
                            // enough to set pairs.
                            slot[size] -= w;
                            break;
                    }
                }
            }
        }
        first += size;
    }
    packed.bias.assign(std::size_t(total), 0.0f);
    std::copy(weights + std::size_t(cout) * cin * taps, weights + std::size_t(cout) * cin * taps + cout,
              packed.bias.begin());
    return packed;
}

void runSmallConvRows(const SmallConvRun& run, int firstRow, int endRow) {
    using Kernel = void (*)(const SmallConvRun&, int, int);
    // Initialised on the first call and fixed from then on, so a CPU level changed later has no
    // effect here.
    static const Kernel kernel = [] {
        switch (imaging::cpuLevel()) {
            case imaging::CpuLevel::Avx512:
                return &avx512::convRows;
            case imaging::CpuLevel::Avx2:
                return &avx2::convRows;
            case imaging::CpuLevel::Portable:
                break;
        }
        return &portable::convRows;
    }();
    kernel(run, firstRow, endRow);
}

void runSmallConvRowsPortable(const SmallConvRun& run, int firstRow, int endRow) {
    portable::convRows(run, firstRow, endRow);
}

}  // namespace qiro::cpu
