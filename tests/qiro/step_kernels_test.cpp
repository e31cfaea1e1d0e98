// The graph executor's choice of kernel per layer, made once per input size: an op between convs
// stays in the convs' channels-last layout exactly when what it reads is held there (and, for a
// concat or an upsample, when only convs read its result); anything else takes the reference kernel
// on plain tensors. The executor's results for these choices are checked against the reference by
// ops_fast_vs_reference_test.cpp.
#include "cpu/step_kernels.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qiro/graph_plan.h"
#include "test_models.h"

namespace qiro::cpu {
namespace {

using testing::TestModel;

const char* nameOf(StepKernel k) {
    switch (k) {
        case StepKernel::Conv:
            return "Conv";
        case StepKernel::Deconv:
            return "Deconv";
        case StepKernel::ConcatInConvLayout:
            return "ConcatInConvLayout";
        case StepKernel::CropInConvLayout:
            return "CropInConvLayout";
        case StepKernel::AverageInConvLayout:
            return "AverageInConvLayout";
        case StepKernel::ChannelMulInConvLayout:
            return "ChannelMulInConvLayout";
        case StepKernel::UpsampleInConvLayout:
            return "UpsampleInConvLayout";
        case StepKernel::AddInConvLayout:
            return "AddInConvLayout";
        case StepKernel::Reference:
            return "Reference";
    }
    return "?";
}

struct Expected {
    std::string tensor;  // the layer's output
    StepKernel kernel;
};

// The kernels chosen for `t` at 24x20 by the tensor each layer writes, every conv's result held as
// channels-last float32 but those in `bfloat16Results`, held in bf16.
std::map<std::string, StepKernel> chosen(const TestModel& t,
                                         const std::vector<std::string>& bfloat16Results = {}) {
    const Model model = testing::loadTestModel(t);
    const GraphPlan plan(model, Backend::Graph, 24, 20);
    const ConvReaders readers(model, plan, ConvPrecision::Float32);
    const auto isBfloat16 = [&](int layer) {
        for (const std::string& name : bfloat16Results)
            if (model.tensors[std::size_t(model.layers[std::size_t(layer)].output)].name == name) return true;
        return false;
    };
    const std::vector<StepKernel> kernels = chooseStepKernels(model, plan, readers, [&](int layer) {
        return isBfloat16(layer) ? HeldForm::ChannelsLastBfloat16 : HeldForm::ChannelsLast;
    });
    EXPECT_EQ(kernels.size(), model.layers.size());
    std::map<std::string, StepKernel> byOutput;
    for (std::size_t i = 0; i < kernels.size(); ++i)
        byOutput[model.tensors[std::size_t(model.layers[i].output)].name] = kernels[i];
    return byOutput;
}

// The models' result: `t` cut to `scale` times the picture.
std::string cropToPicture(TestModel& m, const std::string& t, int scale) {
    return m.op("crop", {t, m.input()}, "x=0 y=0 factor=" + std::to_string(scale));
}

void expectKernels(const std::map<std::string, StepKernel>& got, const std::vector<Expected>& want) {
    for (const Expected& e : want) {
        ASSERT_TRUE(got.count(e.tensor)) << e.tensor;
        EXPECT_STREQ(nameOf(got.at(e.tensor)), nameOf(e.kernel)) << "the layer writing " << e.tensor;
    }
}

TEST(StepKernels, OpsBetweenConvsStayInTheConvLayoutOnlyWhenTheirInputsAreHeldThere) {
    TestModel m(8);
    const std::string a = m.conv(m.op("reflect", {m.input()}, "pad=2"), 3, 3, 8);
    const std::string b = m.conv(a, 3, 8, 8);
    const std::string residual = m.op("add", {a, b});  // both channels-last
    const std::string plain = m.op("relu", {residual});
    const std::string mixed = m.op("add", {plain, m.conv(plain, 3, 8, 8)});  // one input plain
    const std::string c = m.conv(mixed, 3, 8, 8);
    const std::string up = m.op("upsample", {c}, "factor=2");  // only a conv reads it
    const std::string d = m.conv(up, 3, 8, 8);
    const std::string upRead = m.op("upsample", {d}, "factor=2");  // a relu reads it too
    const std::string e = m.op("add", {m.conv(upRead, 3, 8, 8), m.op("relu", {upRead})});
    const std::string upPlain = m.op("upsample", {m.op("relu", {e})}, "factor=2");   // of a plain tensor
    const std::string joined = m.op("concat", {m.conv(upPlain, 3, 8, 4), upPlain});  // only convs read it
    const std::string f = m.conv(joined, 3, 12, 8);
    const std::string joinedRead = m.op("concat", {f, f});  // a relu reads it
    const std::string g = m.conv(joinedRead, 1, 16, 8);
    const std::string avg = m.op("gap", {g});
    const std::string scaled = m.op("chmul", {g, avg});
    const std::string cut = m.op("crop", {scaled}, "left=1 top=2 right=1 bottom=0");
    const std::string cutPlain = m.op("crop", {m.op("relu", {joinedRead})}, "left=1 top=2 right=1 bottom=0");
    const std::string sum =
        m.op("add", {m.op("add", {cut, m.conv(cut, 1, 8, 8)}), m.conv(cutPlain, 1, 16, 8)});
    m.setOutput(cropToPicture(m, m.conv(sum, 1, 8, 3), 8));
    expectKernels(chosen(m), {{a, StepKernel::Conv},
                              {residual, StepKernel::AddInConvLayout},
                              {plain, StepKernel::Reference},
                              {mixed, StepKernel::Reference},
                              {up, StepKernel::UpsampleInConvLayout},
                              {upRead, StepKernel::Reference},
                              {upPlain, StepKernel::Reference},
                              {joined, StepKernel::ConcatInConvLayout},
                              {joinedRead, StepKernel::Reference},
                              {avg, StepKernel::AverageInConvLayout},
                              {scaled, StepKernel::ChannelMulInConvLayout},
                              {cut, StepKernel::CropInConvLayout},
                              {cutPlain, StepKernel::Reference}});
}

// A conv result in bf16 is no float32 channels-last tensor: the ops after it go through plain.
TEST(StepKernels, ABfloat16ConvResultIsNotSummedOrCutInTheConvLayout) {
    TestModel m;
    const std::string a = m.conv(m.op("reflect", {m.input()}, "pad=2"), 3, 3, 8);
    const std::string b = m.conv(a, 3, 8, 8);
    const std::string sum = m.op("add", {a, b});
    const std::string cut = m.op("crop", {b}, "left=1 top=1 right=1 bottom=1");
    m.setOutput(cropToPicture(
        m, m.conv(m.op("add", {m.op("crop", {sum}, "left=1 top=1 right=1 bottom=1"), cut}), 1, 8, 3), 1));
    expectKernels(chosen(m), {{sum, StepKernel::AddInConvLayout}, {cut, StepKernel::CropInConvLayout}});
    expectKernels(chosen(m, {b}), {{sum, StepKernel::Reference}, {cut, StepKernel::Reference}});
}

// A crop read in place by an add is a window; the add still sums in the convs' layout, and so does
// an add whose other input is plain once the window is made.
TEST(StepKernels, AWindowIsSummedInPlaceOrMadeFirst) {
    TestModel m;
    const std::string padded = m.op("reflect", {m.input()}, "pad=2");
    const std::string a = m.conv(padded, 3, 3, 8, "none");
    const std::string big = m.conv(padded, 3, 3, 8);
    const std::string window = m.op("crop", {big, a});
    const std::string sum = m.op("add", {window, a});
    const std::string other = m.conv(padded, 3, 3, 8);
    const std::string otherWindow = m.op("crop", {other, a});
    const std::string withPlain = m.op("add", {otherWindow, m.op("relu", {a})});
    m.setOutput(cropToPicture(m, m.conv(m.op("add", {sum, withPlain}), 1, 8, 3), 1));
    expectKernels(chosen(m), {{window, StepKernel::CropInConvLayout},
                              {sum, StepKernel::AddInConvLayout},
                              {otherWindow, StepKernel::CropInConvLayout},
                              {withPlain, StepKernel::Reference}});
}

}  // namespace
}  // namespace qiro::cpu
