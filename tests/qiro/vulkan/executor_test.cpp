// The Vulkan executor against the reference executor on the one table of op cases (op_cases.h), in
// float32 and in 16-bit storage, at sizes that cover single pixels, edges thinner than a kernel and
// sizes no workgroup divides; then the executor's refusals and its reuse of buffers between runs.
#include "qiro/executor.h"

#include <gtest/gtest.h>

#include "op_cases.h"
#include "qiro/error.h"
#include "qiro/graph_plan.h"
#include "test_models.h"
#include "vulkan/vulkan_executor.h"
#include "vulkan_test_support.h"

namespace qiro::vulkan {
namespace {

using qiro::testing::OpCase;
using qiro::testing::opCases;
using qiro::testing::residualBlocks;
using qiro::testing::Size;
using qiro::testing::TestModel;

// With 16-bit storage every stored sample and weight is rounded to 11 significant bits (a relative
// error up to 2^-12); a few layers of rounding stay well within this.
constexpr float kHalfTolerance = 4e-3f;

enum class Storage { Float32, Half };

class VulkanVsReference : public ::testing::TestWithParam<std::tuple<std::size_t, Storage>> {};

TEST_P(VulkanVsReference, AgreesWithinTolerance) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const auto [index, storage] = GetParam();
    const OpCase& c = opCases()[index];
    const Model model = qiro::testing::modelToCompare(c);
    auto reference = makeReferenceExecutor(model);
    ContextOptions options;
    options.float32Only = storage == Storage::Float32;
    auto context = openDevice(device.index, options);
    if (storage == Storage::Half && !context->halfStorage())
        GTEST_SKIP() << device.name << " has no 16-bit storage";
    VulkanExecutor executor(model, std::move(context));
    const float tolerance = storage == Storage::Half ? kHalfTolerance : c.tolerance;
    for (const Size size : {Size{1, 1}, Size{2, 7}, Size{13, 11}, Size{17, 33}, Size{40, 24}}) {
        const Tensor input = qiro::testing::randomInput(size.height, size.width, 99);
        const Tensor want = reference->run(input);
        const Tensor got = executor.run(input);
        const std::string where = "case \"" + c.name + "\" on " + device.name +
                                  (storage == Storage::Half ? " in 16-bit storage" : " in float32") + " at " +
                                  std::to_string(size.height) + "x" + std::to_string(size.width);
        ASSERT_EQ(got.channels, want.channels) << where;
        ASSERT_EQ(got.height, want.height) << where;
        ASSERT_EQ(got.width, want.width) << where;
        const auto [worst, worstAt] = qiro::testing::worstSample(got, want);
        EXPECT_LE(worst, tolerance) << where << ": sample " << worstAt << " is " << got.data[worstAt]
                                    << ", reference " << want.data[worstAt];
    }
}

INSTANTIATE_TEST_SUITE_P(OpTable, VulkanVsReference,
                         ::testing::Combine(::testing::Range<std::size_t>(0, opCases().size()),
                                            ::testing::Values(Storage::Float32, Storage::Half)),
                         [](const auto& info) {
                             return qiro::testing::testName(opCases()[std::get<0>(info.param)]) +
                                    (std::get<1>(info.param) == Storage::Half ? "_f16" : "_f32");
                         });

// Both adds of the residual blocks are done by the convs before them in the engine's plan for
// Vulkan; an add whose conv result is read again stays an add, and so does an add of an add.
TEST(VulkanSteps, ResidualAddsFoldIntoTheConvBeforeThem) {
    const Model blocks = qiro::testing::loadTestModel(residualBlocks());
    const GraphPlan plan(blocks, Backend::Vulkan, 9, 14);
    EXPECT_EQ(plan.steps().size(), blocks.layers.size() - 2);
    for (const PlanStep& step : plan.steps()) {
        EXPECT_NE(blocks.layers[std::size_t(step.layer)].op, OpKind::Add);
        if (step.residual >= 0) {
            EXPECT_NE(step.output, blocks.layers[std::size_t(step.layer)].output);
        }
    }

    TestModel shared;
    const std::string x = shared.conv(shared.input(), 3, 3, 8);
    const std::string y = shared.conv(x, 3, 8, 8);
    shared.setOutput(shared.conv(shared.op("concat", {shared.op("add", {y, x}), y}), 1, 16, 3));
    const Model model = qiro::testing::loadTestModel(shared);
    EXPECT_EQ(GraphPlan(model, Backend::Vulkan, 9, 14).steps().size(), model.layers.size());

    TestModel chain;
    const std::string sum = chain.op("add", {chain.conv(chain.input(), 3, 3, 3), chain.input()});
    chain.setOutput(chain.op("add", {sum, chain.input()}));
    const Model chained = qiro::testing::loadTestModel(chain);
    const GraphPlan chainPlan(chained, Backend::Vulkan, 9, 14);
    ASSERT_EQ(chainPlan.steps().size(), 2u);
    EXPECT_EQ(chained.layers[std::size_t(chainPlan.steps()[0].layer)].op, OpKind::Conv);
    EXPECT_EQ(chainPlan.steps()[0].residual, chained.input);
    EXPECT_EQ(chained.layers[std::size_t(chainPlan.steps()[1].layer)].op, OpKind::Add);
    EXPECT_EQ(chainPlan.steps()[1].residual, -1);
}

// Runs alternate between sizes: buffers kept from a run of one size never serve another wrongly,
// and a repeated size gives the same numbers.
TEST(VulkanExecutorRuns, AlternatingSizesGiveTheSameResults) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const Model model = qiro::testing::loadTestModel(
        qiro::testing::opCase("crop to another tensor's size, times 2, at an offset").build());
    VulkanExecutor executor(model, openDevice(device.index, {}));
    const Tensor small = qiro::testing::randomInput(9, 14, 1), large = qiro::testing::randomInput(31, 20, 2);
    const Tensor first = executor.run(small);
    const Tensor other = executor.run(large);
    EXPECT_EQ(executor.run(small).data, first.data);
    EXPECT_EQ(executor.run(large).data, other.data);
}

// The channel means of planes far larger than a workgroup, on values far from 0: float32 partial
// sums added pairwise stay as close to the reference's double sum as the float32 mean itself.
TEST(VulkanExecutorRuns, ChannelMeansOfLargePlanes) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    TestModel t;
    t.setOutput(t.op("chmul", {t.input(), t.op("gap", {t.input()})}));
    const Model model = qiro::testing::loadTestModel(t);
    auto reference = makeReferenceExecutor(model);
    ContextOptions options;
    options.float32Only = true;
    VulkanExecutor executor(model, openDevice(device.index, options));
    for (const Size size : {Size{200, 200}, Size{251, 317}}) {
        Tensor input = qiro::testing::randomInput(size.height, size.width, 5);
        for (float& v : input.data) v += 100.0f;
        const Tensor want = reference->run(input);
        const Tensor got = executor.run(input);
        const auto [worst, worstAt] = qiro::testing::worstSample(got, want);
        EXPECT_LE(worst, 1e-6f) << size.height << "x" << size.width << ": sample " << worstAt << " is "
                                << got.data[worstAt] << ", reference " << want.data[worstAt];
    }
}

// Two runs in flight give what one run at a time gives, on memory the host maps and through
// staging copies; a size change with a run in flight reads that run before the buffers change.
TEST(VulkanExecutorRuns, RunsInFlightGiveTheResultsOfRunsOneAtATime) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const Model model = qiro::testing::loadTestModel(residualBlocks());
    const Tensor a = qiro::testing::randomInput(9, 14, 1), b = qiro::testing::randomInput(9, 14, 2),
                 other = qiro::testing::randomInput(31, 20, 3);
    for (const bool staged : {false, true}) {
        ContextOptions options;
        options.forceStaging = staged;
        VulkanExecutor executor(model, openDevice(device.index, options));
        ASSERT_EQ(executor.maxInFlight(), 2);
        const Tensor wantA = executor.run(a), wantB = executor.run(b), wantOther = executor.run(other);
        executor.submit(a);
        executor.submit(b);
        EXPECT_THROW(executor.submit(a), std::logic_error);
        EXPECT_THROW(executor.run(a), std::logic_error);
        EXPECT_EQ(executor.collect().data, wantA.data) << "staged " << staged;
        executor.submit(other);
        EXPECT_EQ(executor.collect().data, wantB.data) << "staged " << staged;
        executor.submit(a);
        EXPECT_EQ(executor.collect().data, wantOther.data) << "staged " << staged;
        EXPECT_EQ(executor.collect().data, wantA.data) << "staged " << staged;
        EXPECT_THROW(executor.collect(), std::logic_error);
    }
}

// A run that fails while it is recorded (a picture wider than a dispatch reaches) leaves nothing
// behind: the run in flight before it and the run after it give their own results.
TEST(VulkanExecutorRuns, ARunThatCannotBeRecordedLeavesTheOthersWhole) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const Model model = qiro::testing::loadTestModel(residualBlocks());
    VulkanExecutor executor(model, openDevice(device.index, {}));
    const Tensor a = qiro::testing::randomInput(9, 14, 1), b = qiro::testing::randomInput(9, 14, 2);
    const Tensor wantA = executor.run(a), wantB = executor.run(b);
    // One conv workgroup covers 16 columns, and a dispatch has at most 65535 workgroups a side.
    const Tensor wide = qiro::testing::randomInput(1, 16 * 65535 + 1, 3);
    executor.submit(a);
    EXPECT_THROW(executor.submit(wide), QiroError);
    executor.submit(b);
    EXPECT_EQ(executor.collect().data, wantA.data);
    EXPECT_EQ(executor.collect().data, wantB.data);
}

// The device memory runBytes names is what a run of that size takes: a budget of exactly the
// weights and that runs, a byte less is out of memory (which the tiler answers with smaller tiles).
TEST(VulkanExecutorRuns, ARunNeedsTheDeviceMemoryRunBytesNames) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    TestModel t;
    const std::string wide = t.conv(t.input(), 1, 3, 32);
    t.setOutput(t.conv(t.op("add", {t.conv(wide, 1, 32, 32, "zero", true), wide}), 1, 32, 3));
    const Model model = qiro::testing::loadTestModel(t);
    // Large enough that the run and weights pass the least budget a device may have.
    const int height = 720, width = 640;
    std::unique_ptr<Context> probe = openDevice(device.index, {});
    const std::size_t weights =
        std::max<std::size_t>(model.weights.size() * (probe->halfStorage() ? 2 : 4), 4);
    const std::size_t run = VulkanExecutor(model, std::move(probe)).runBytes(height, width);
    ASSERT_GE(weights + run, kMinDeviceMemoryBytes + 1);
    const Tensor input = qiro::testing::randomInput(height, width, 4);
    ContextOptions exact;
    exact.memoryBudgetBytes = weights + run;
    VulkanExecutor fits(model, openDevice(device.index, exact));
    EXPECT_EQ(fits.runBytes(height, width), run);
    EXPECT_EQ(fits.run(input).height, height);
    ContextOptions less;
    less.memoryBudgetBytes = weights + run - 1;
    VulkanExecutor tight(model, openDevice(device.index, less));
    EXPECT_THROW(tight.run(input), OutOfMemory);
}

// Every op a network may hold has a shader; a registered op without one would fail here first.
TEST(VulkanExecutorRefusals, EveryNetworkOpHasAShader) {
    for (const OpSpec& op : registeredOps()) {
        if (!op.reference) continue;  // the repaint method's op, never in a network
        Layer layer;
        layer.op = op.kind;
        EXPECT_EQ(unsupportedOp(layer), "") << op.name;
    }
}

// An op without a shader (the repaint method's fill) is refused when the executor is made, naming it.
TEST(VulkanExecutorRefusals, AnOpWithoutAShaderIsNamed) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    TestModel t(1, 1, "kind=inpaint");
    t.setOutput(t.op("inpaint", {t.input()}, "key=ff00ff patch=7"));
    const Model model = qiro::testing::loadTestModel(t);
    try {
        VulkanExecutor executor(model, openDevice(device.index, {}));
        ADD_FAILURE() << "op inpaint was accepted";
    } catch (const QiroError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(device.name + ": op inpaint of ", 0), 0u) << message;
        EXPECT_TRUE(message.ends_with(") has no Vulkan shader")) << message;
    }
}

}  // namespace
}  // namespace qiro::vulkan
