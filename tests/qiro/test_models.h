// Synthetic models for the engine's tests, with seeded random weights, written by the engine's own
// model writer, so the tests need none of the published networks.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "qiro/executor.h"
#include "qiro/graph.h"
#include "qiro/model_writer.h"
#include "qiro/tensor.h"

namespace qiro::testing {

class TestModel {
  public:
    explicit TestModel(int scale = 1, int range = 1, std::string extraModelKeys = "", std::uint32_t seed = 1);

    // The graph input's tensor name.
    const std::string& input() const { return m_input; }
    // Adds a conv with random weights (uniform, scaled by the fan-in) and returns its output name.
    std::string conv(const std::string& in, int k, int cin, int cout, const std::string& pad = "zero",
                     bool relu = false);
    // Adds a layer that owns `count` random weights (deconv, dense, prelu), scaled by `fanIn`.
    std::string weighted(const std::string& name, const std::string& in, const std::string& keys, int count,
                         int fanIn);
    // A conv or a deconv with every key given after cin and cout ("pad=none stride=2 act=leaky
    // slope=0.1"; a deconv's "stride=2 trim=1"), random weights and biases.
    std::string convWith(const std::string& in, int k, int cin, int cout, const std::string& keys);
    std::string deconv(const std::string& in, int k, int cin, int cout, const std::string& keys);
    // Adds any other op line: "<op> <new> <inputs> <keys>".
    std::string op(const std::string& name, const std::vector<std::string>& inputs,
                   const std::string& keys = "");
    void setOutput(const std::string& tensor) { m_output = tensor; }

    std::string paramText() const;
    const std::vector<float>& weights() const { return m_weights; }
    // The .bin bytes: header and weights.
    std::vector<std::uint8_t> binBytes() const;
    // Writes <folder>/<name>.param and .bin (ModelWriter::write: checked by the loader).
    void write(const std::string& folder, const std::string& name) const;

  private:
    std::string fresh();
    qiro::ModelWriter writer() const;

    std::string m_modelLine;
    std::string m_input = "x";
    std::string m_output;
    std::vector<std::string> m_lines;
    std::vector<float> m_weights;
    std::mt19937 m_rng;
    int m_next = 0;
};

// A deep scale-2 network touching most ops (convs of every size and padding, concat, add, mul,
// clamp, crelu, upsample, d2s, bilinear2x): receptive radius 6 input pixels.
TestModel deepTestModel(std::uint32_t seed = 7);

// Graphs of the shapes of the shipped networks, narrower, for the tests that run what the engine
// runs them on (cpu::chooseCpuExecutor):
// One Anime4K pass (cart3, the end of gif4): `layers` 3x3 edge convs of 8 channels, each
// reading the CReLU of the one before; a 1x1 over the concat of every CReLU gives the 2x detail,
// spread by d2s and added to the bilinear enlargement. Small-channel executor.
std::string anime4kPass(TestModel& m, const std::string& in, int layers);
// Two such passes, 4x.
TestModel anime4kShapedModel(std::uint32_t seed = 3);
// The GAN-trained photo network (pho4), 4x: zero-padded convs, a residual-in-residual block of dense
// blocks (leaky convs reading the concat of the block's input and every conv before), residuals
// scaled by 0.2, two nearest 2x enlargements each into a conv, the crop to the picture's size;
// halo=16. Graph executor.
TestModel esrganShapedModel(std::uint32_t seed = 5);
// One level of the CUNet U-Nets (the other shipped networks), 2x: the picture mirrored by 7 and
// aligned to 2, unpadded leaky convs, a stride-2 conv down and a transposed conv up, the skip
// cropped and added, the 4x4 transposed conv that enlarges, the crop to twice the picture; halo=12.
// Its stride-2 grid follows windows that start at even pixels. Graph executor.
TestModel unetShapedModel(std::uint32_t seed = 9);

// The model as the loader reads it ("case.param" in messages), its weights taken from memory: for
// the executor tables, which need no files.
Model loadTestModel(const TestModel& t);

// A 3-channel input tensor, values uniform in [-1, 1.5) drawn from `seed`.
Tensor randomInput(int height, int width, std::uint32_t seed);

// Where a fast executor's output is farthest from the reference's: the sample and its error
// relative to 1 + |reference| (NaN counts as the worst).
struct WorstSample {
    float error = 0;
    std::size_t index = 0;
};
WorstSample worstSample(const Tensor& got, const Tensor& want);

// The picture `executor` makes of `input` in tiles of side `tile` (0: whole), with the model's halo
// (tileHalo), scale and range; `progress`, when given, gets every percentage reported.
imaging::Image runWithTile(Executor& executor, const Model& model, const imaging::Image& input, int tile,
                           std::vector<double>* progress = nullptr);
// The largest difference of two pictures' samples, in grey levels (their sizes must agree).
int maxDifference(const imaging::Image& a, const imaging::Image& b);

// Writes bytes to a file (tests make their fixtures with it).
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void writeText(const std::string& path, const std::string& text);

}  // namespace qiro::testing
