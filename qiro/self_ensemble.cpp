/*
 * Runs an inner executor on flipped and transposed copies of the input, turns each output back and
 * returns the mean. orient and unorient share one coordinate map, read in one and written in the
 * other, so unorient undoes orient at any output scale. run submits orientations in ascending
 * order and pairs each result with the next number. withSelfEnsemble wraps a chosen executor and
 * raises its memory estimate by the tensors added here.
 */
#include "qiro/self_ensemble.h"

#include <algorithm>
#include <string>

namespace qiro {

namespace {

bool transposes(int orientation) { return (orientation & 4) != 0; }

// Where the sample (y, x) of an oriented picture of `height` x `width` (its own size) comes from in
// the picture before orienting.
struct Source {
    int y, x;
};
// The mirrors act on the oriented picture's own axes, before the swap. With orientation 5 and a 2
// x 3 oriented picture, (0, 0) is mirrored to x = 2 and then swapped, so it comes from row 2,
// column 0 of the 3 x 2 picture.
Source sourceOf(int orientation, int y, int x, int height, int width) {
    if (orientation & 1) x = width - 1 - x;
    if (orientation & 2) y = height - 1 - y;
    return transposes(orientation) ? Source{x, y} : Source{y, x};
}

}  // namespace

Tensor orient(const Tensor& picture, int orientation) {
    const bool t = transposes(orientation);
    const int height = t ? picture.width : picture.height;
    const int width = t ? picture.height : picture.width;
    Tensor out = Tensor::uninitialized(picture.channels, height, width);
    for (int c = 0; c < picture.channels; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Source s = sourceOf(orientation, y, x, height, width);
                out.at(c, y, x) = picture.at(c, s.y, s.x);
            }
    return out;
}

Tensor unorient(const Tensor& picture, int orientation) {
    const bool t = transposes(orientation);
    // The map reaches each output sample exactly once, so uninitialized storage ends up fully
    // written.
    Tensor out = Tensor::uninitialized(picture.channels, t ? picture.width : picture.height,
                                       t ? picture.height : picture.width);
    for (int c = 0; c < picture.channels; ++c)
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const Source s = sourceOf(orientation, y, x, picture.height, picture.width);
                out.at(c, s.y, s.x) = picture.at(c, y, x);
            }
    return out;
}

namespace {

class SelfEnsemble final : public Executor {
  public:
    explicit SelfEnsemble(std::unique_ptr<Executor> inner) : m_inner(std::move(inner)) {}

    Tensor run(const Tensor& input) override {
        Tensor sum;
        int submitted = 0, collected = 0;
        auto collectOne = [&] {
            // The counter doubles as the orientation, so this relies on the inner executor
            // returning results in the order of submission.
            const int orientation = collected++;
            Tensor out = unorient(m_inner->collect(), orientation);
            // An empty sum marks the first result, which becomes the accumulator without a copy.
            if (sum.data.empty()) {
                sum = std::move(out);
                return;
            }
            for (std::size_t i = 0; i < sum.data.size(); ++i) sum.data[i] += out.data[i];
        };
        while (submitted < kOrientationCount) {
            // Room is made before submitting: with a limit of 2, orientations 0 and 1 go in, then
            // 0 is collected before 2 follows.
            if (submitted - collected >= m_inner->maxInFlight()) collectOne();
            m_inner->submit(orient(input, submitted++));
        }
        while (collected < kOrientationCount) collectOne();
        for (float& v : sum.data) v *= 1.0f / kOrientationCount;
        return sum;
    }

    std::string describe() const override { return m_inner->describe() + ", averaged over 8 orientations"; }

  private:
    std::unique_ptr<Executor> m_inner;
};

}  // namespace

cpu::ChosenExecutor withSelfEnsemble(cpu::ChosenExecutor inner, int scale) {
    cpu::ChosenExecutor chosen;
    chosen.executor = std::make_unique<SelfEnsemble>(std::move(inner.executor));
    chosen.deviceBytes = inner.deviceBytes;
    chosen.workingBytes = [working = std::move(inner.workingBytes), scale](int height, int width) {
        // The oriented input, the sum and the output being turned back, beside the inner run.
        const std::size_t samples = std::size_t(height) * std::size_t(width);
        // For 100 x 100 at scale 2 this is (10,000 + 80,000) * 3 * 4 = 1,080,000 bytes.
        const std::size_t own =
            (samples + 2 * samples * std::size_t(scale) * std::size_t(scale)) * 3 * sizeof(float);
        // Transposed orientations run the picture as width x height, so the costlier of the two
        // shapes counts.
        return std::max(working(height, width), working(width, height)) + own;
    };
    return chosen;
}

}  // namespace qiro
