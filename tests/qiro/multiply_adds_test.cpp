// The multiply-adds the engine and its benchmarks count: per layer from its shapes, and per model
// from the shapes a run of a given size gives its tensors.
#include "qiro/multiply_adds.h"

#include <gtest/gtest.h>

#include <array>

#include "test_models.h"

namespace qiro {
namespace {

TEST(MultiplyAdds, EachLayerWithWeightsCountsItsTapsWhereTheyApply) {
    struct Case {
        OpKind op;
        int kernel, cin, cout;
        Shape input, output;
        double macs;
    };
    const Case cases[] = {
        // A valid conv: its taps once per output sample, the margin it eats not counted.
        {OpKind::Conv, 3, 2, 4, {2, 10, 12}, {4, 8, 10}, 9.0 * 2 * 4 * 8 * 10},
        // A deconv spreads every input sample over its kernel.
        {OpKind::Deconv, 2, 8, 3, {8, 5, 7}, {3, 10, 14}, 4.0 * 8 * 3 * 5 * 7},
        {OpKind::Dense, 1, 64, 16, {64, 1, 1}, {16, 1, 1}, 64.0 * 16},
        {OpKind::Add, 0, 0, 0, {8, 5, 7}, {8, 5, 7}, 0},
    };
    for (const Case& c : cases) {
        Layer layer;
        layer.op = c.op;
        layer.kernel = c.kernel;
        layer.cin = c.cin;
        layer.cout = c.cout;
        const std::array<Shape, 1> inputs = {c.input};
        EXPECT_DOUBLE_EQ(layerMultiplyAdds(layer, inputs, c.output), c.macs) << opSpec(c.op).name;
    }
}

// A conv, a 2x deconv and a squeeze block's two dense layers, on inputs of several sizes.
TEST(MultiplyAdds, AModelCountsEveryLayerAtTheSizeItRunsAt) {
    testing::TestModel m(2);
    const std::string lifted = m.conv(m.input(), 3, 3, 8);
    // The crop tells the loader the deconv's output is twice the input.
    const std::string enlarged =
        m.op("crop", {m.deconv(lifted, 2, 8, 3, "stride=2"), m.input()}, "x=0 y=0 factor=2");
    const std::string mean = m.op("gap", {enlarged});
    const std::string a = m.weighted("dense", mean, "cin=3 cout=4 act=relu", 3 * 4 + 4, 3);
    const std::string s = m.weighted("dense", a, "cin=4 cout=3 act=sigmoid", 4 * 3 + 3, 4);
    m.setOutput(m.op("chmul", {enlarged, s}));
    const Model model = testing::loadTestModel(m);
    for (const auto& [width, height] : {std::pair{1, 1}, {16, 9}, {300, 200}}) {
        const double pixels = double(width) * height;
        EXPECT_DOUBLE_EQ(modelMultiplyAdds(model, width, height),
                         9.0 * 3 * 8 * pixels + 4.0 * 8 * 3 * pixels + 24)
            << width << "x" << height;
    }
}

}  // namespace
}  // namespace qiro
