// The CPU executors that run the shipped networks against the reference executor on the one table
// of op cases (op_cases.h): the graph executor on every case, the small-channel executor on the
// cases it takes, each at every size of kCpuSizes with seeded random data and the case's own
// tolerance; a failure names the case, the executor, the size and the worst sample. CTest also runs
// this suite with the instruction set capped at each level below this machine's. And the table
// itself: every op of the registry that a network may hold, and every form of an op that takes
// other kernels or other index arithmetic, has a case.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "op_cases.h"
#include "qiro/cpu/graph_executor.h"
#include "qiro/cpu/small_channel_executor.h"
#include "qiro/executor.h"
#include "qiro/op_registry.h"

namespace qiro {
namespace {

using testing::OpCase;
using testing::opCases;

enum class Cpu { Graph, SmallChannel };

const char* executorName(Cpu e) { return e == Cpu::Graph ? "graph executor" : "small-channel executor"; }

class CpuVsReference : public ::testing::TestWithParam<std::tuple<std::size_t, Cpu>> {};

TEST_P(CpuVsReference, AgreesWithinTolerance) {
    const auto [index, which] = GetParam();
    const OpCase& c = opCases()[index];
    const Model model = testing::modelToCompare(c);
    std::unique_ptr<Executor> fast;
    cpu::GraphExecutor* graph = nullptr;
    if (which == Cpu::Graph) {
        auto made = std::make_unique<cpu::GraphExecutor>(model, cpu::ConvPrecision::Float32);
        graph = made.get();
        fast = std::move(made);
    } else {
        if (!cpu::smallChannelExecutorSupports(model))
            GTEST_SKIP() << "the small-channel executor does not take \"" << c.name << "\"";
        fast = std::make_unique<cpu::SmallChannelExecutor>(model);
    }
    auto reference = makeReferenceExecutor(model);
    std::map<std::pair<int, int>, Tensor> wanted;  // the reference's result of each size, once
    for (const testing::Size size : testing::kCpuSizes) {
        const std::string where = "case \"" + c.name + "\" on the " + executorName(which) + " at " +
                                  std::to_string(size.height) + "x" + std::to_string(size.width);
        const Tensor input = testing::randomInput(size.height, size.width, 99);
        auto [known, fresh] = wanted.try_emplace({size.height, size.width});
        if (fresh) known->second = reference->run(input);
        const Tensor& want = known->second;
        const Tensor got = fast->run(input);
        ASSERT_EQ(got.channels, want.channels) << where;
        ASSERT_EQ(got.height, want.height) << where;
        ASSERT_EQ(got.width, want.width) << where;
        const auto [worst, worstAt] = testing::worstSample(got, want);
        EXPECT_LE(worst, c.tolerance) << where << ": sample " << worstAt << " is " << got.data[worstAt]
                                      << ", reference " << want.data[worstAt];
        if (graph) {
            EXPECT_GE(graph->peakBytes(size.height, size.width), want.data.size() * sizeof(float)) << where;
            EXPECT_TRUE(graph->lastRunFollowedPlan()) << where;
        }
        // A second run reuses the cached primitives and buffers and must give the same numbers.
        EXPECT_EQ(fast->run(input).data, got.data) << where << ": a second run differs";
    }
    if (graph) {
        for (const std::string& impl : graph->convImplementations(64, 48))
            EXPECT_EQ(impl.find("ref"), std::string::npos) << c.name << ": slow oneDNN kernel " << impl;
    }
}

INSTANTIATE_TEST_SUITE_P(OpTable, CpuVsReference,
                         ::testing::Combine(::testing::Range<std::size_t>(0, opCases().size()),
                                            ::testing::Values(Cpu::Graph, Cpu::SmallChannel)),
                         [](const auto& info) {
                             return testing::testName(opCases()[std::get<0>(info.param)]) +
                                    (std::get<1>(info.param) == Cpu::Graph ? "_graph" : "_small_channel");
                         });

// The forms of a layer that take other kernels or other index arithmetic: "conv k3", "conv stride
// 2", "conv pad none", "conv act leaky", "d2s crd", "crop of 2 inputs", ...
std::set<std::string> formsOf(const Layer& l) {
    const std::string op(opSpec(l.op).name);
    auto activation = [&] {
        static const char* const names[] = {"none", "relu", "leaky", "sigmoid"};
        return op + " act " + names[int(l.conv().activation)];
    };
    switch (l.op) {
        case OpKind::Conv: {
            static const char* const pads[] = {"zero", "edge", "none"};
            return {op + " k" + std::to_string(l.conv().kernel),
                    op + " stride " + std::to_string(l.conv().stride), op + " pad " + pads[int(l.conv().pad)],
                    activation()};
        }
        case OpKind::Deconv:
            return {op + " stride " + std::to_string(l.conv().stride),
                    op + (l.conv().trim ? " trimmed" : " whole"), activation()};
        case OpKind::Dense:
            return {activation()};
        case OpKind::Add:
            return {op + (l.inputs.size() == 2 ? " of 2" : " of 3 or more"),
                    op + (l.add().coeffs.empty() ? " plain" : " with coefficients")};
        case OpKind::D2s:
            return {op + (l.d2s().crd ? " crd" : " dcr"), op + " x" + std::to_string(l.d2s().factor)};
        case OpKind::Upsample:
            return {op + " x" + std::to_string(l.upsample().factor)};
        case OpKind::Crop:
            return {op + " of " + std::to_string(l.inputs.size()) +
                    (l.inputs.size() == 1 ? " input" : " inputs")};
        case OpKind::Reflect:
            return {op + (l.reflect().alignment > 1 ? " aligned" : " unaligned")};
        default:
            return {op};
    }
}

std::set<std::string> formsOfTheTable(const std::function<bool(const Model&)>& taken = nullptr) {
    std::set<std::string> forms;
    for (const OpCase& c : opCases()) {
        const Model model = testing::loadTestModel(c.build());
        if (taken && !taken(model)) continue;
        for (const Layer& layer : model.layers) forms.merge(formsOf(layer));
    }
    return forms;
}

// A new op in the registry needs its case in the table: every executor runs every op that has a
// reference implementation. The ops without one (the repaint method's inpaint) are in no network,
// and no network executor runs them.
TEST(OpTable, EveryOpOfTheRegistryHasACase) {
    const std::set<std::string> forms = formsOfTheTable();
    std::set<std::string> ops;
    for (const std::string& form : forms) ops.insert(form.substr(0, form.find(' ')));
    for (const OpSpec& op : registeredOps()) {
        if (!op.reference) continue;  // in no network: exempt
        EXPECT_TRUE(ops.count(std::string(op.name))) << "op " << op.name << " has no case";
    }
}

TEST(OpTable, EveryFormOfAnOpHasACase) {
    const std::set<std::string> forms = formsOfTheTable();
    for (const char* form : {"conv k1",
                             "conv k2",
                             "conv k3",
                             "conv k5",
                             "conv k7",
                             "conv stride 1",
                             "conv stride 2",
                             "conv stride 3",
                             "conv pad zero",
                             "conv pad edge",
                             "conv pad none",
                             "conv act none",
                             "conv act relu",
                             "conv act leaky",
                             "conv act sigmoid",
                             "deconv stride 1",
                             "deconv stride 2",
                             "deconv stride 4",
                             "deconv trimmed",
                             "deconv whole",
                             "deconv act none",
                             "deconv act relu",
                             "deconv act leaky",
                             "deconv act sigmoid",
                             "dense act relu",
                             "dense act sigmoid",
                             "add of 2",
                             "add of 3 or more",
                             "add plain",
                             "add with coefficients",
                             "d2s dcr",
                             "d2s crd",
                             "d2s x2",
                             "d2s x4",
                             "upsample x2",
                             "upsample x4",
                             "crop of 1 input",
                             "crop of 2 inputs",
                             "reflect aligned",
                             "reflect unaligned",
                             "concat",
                             "mul",
                             "clamp",
                             "bilinear2x",
                             "prelu",
                             "gap",
                             "chmul",
                             "relu",
                             "crelu"})
        EXPECT_TRUE(forms.count(form)) << "no case holds a " << form;
}

// The small-channel executor runs the Anime4K networks: each of its ops has cases it takes.
TEST(OpTable, TheSmallChannelExecutorTakesCasesOfEachOfItsOps) {
    const std::set<std::string> forms = formsOfTheTable(cpu::smallChannelExecutorSupports);
    for (const char* form : {"conv k1", "conv k3", "conv pad edge", "conv act relu", "relu", "crelu",
                             "add of 2", "add of 3 or more", "add with coefficients", "concat", "mul",
                             "clamp", "upsample x2", "d2s dcr", "d2s crd", "bilinear2x"})
        EXPECT_TRUE(forms.count(form)) << "no case the small-channel executor takes holds a " << form;
}

}  // namespace
}  // namespace qiro
