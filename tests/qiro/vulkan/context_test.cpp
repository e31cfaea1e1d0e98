// The compute layer on a real Vulkan device: buffers within a budget, uploads and downloads through
// both memory paths (mapped, and staged as on discrete GPUs), dispatches that see each other's
// writes, and errors that name what failed.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "qiro/error.h"
#include "vulkan/error.h"
#include "vulkan_test_support.h"

namespace qiro::vulkan {
namespace {

// Runs a small arithmetic shader and compares its output with the same sum computed on the host,
// then checks memory limits and error texts. The parameterised tests share one path: open a
// context, build the pipeline, upload inputs, dispatch with a push block, download and compare.
// Each runs with staging forced and not forced. The remaining tests cover the allocation budget,
// pipeline creation and the mapping of Vulkan results to exceptions. Dispatches are recorded first
// and run later, by an explicit submit or by the download that needs their results.
struct ScaleAddPush {
    std::uint32_t count;
    float a;
    float b;
};

// Serves both as the shader's specialisation constant and as the divisor in groupsFor. The two
// must agree, or a dispatch would cover too few or too many elements.
constexpr std::uint32_t kGroup = 64;

// A fixed seed gives the same values on every run. Inputs within -2 to 2 keep results small (at
// most 0.5 * 2 + 3 * 2 = 7), which is what makes an absolute tolerance of 1e-5 reasonable.
std::vector<float> randomFloats(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    std::vector<float> v(n);
    for (float& x : v) x = uniform(rng);
    return v;
}

// The test shader out = a * x + b * y over three buffers, its workgroup size set by the one
// specialisation constant.
Pipeline scaleAddPipeline(Context& context) {
    const std::uint32_t constants[] = {kGroup};
    return context.createPipeline("scale_add", 3, constants, sizeof(ScaleAddPush));
}

// Rounds up so that a partly filled last group still runs: 64 floats give 127 / 64 = 1 group, 65
// give 128 / 64 = 2.
std::uint32_t groupsFor(std::size_t n) { return std::uint32_t((n + kGroup - 1) / kGroup); }

// The parameter goes into ContextOptions::forceStaging.
class VulkanContext : public ::testing::TestWithParam<bool> {};

// Sizes around the workgroup's edges; both memory paths.
TEST_P(VulkanContext, ScaleAddMatchesTheHostAtEverySize) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    ContextOptions options;
    options.forceStaging = GetParam();
    const std::unique_ptr<Context> owned = openDevice(device.index, options);
    Context& context = *owned;
    // Without forcing, the answer depends on the device, so just the forced case has a known value
    // to check.
    if (options.forceStaging) {
        EXPECT_FALSE(context.unifiedMemory());
    }
    const Pipeline pipeline = scaleAddPipeline(context);
    for (const std::size_t n :
         {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(65), std::size_t(100003)}) {
        SCOPED_TRACE("floats " + std::to_string(n));
        // Different seeds make x and y differ, so swapped inputs would show up in the result.
        const std::vector<float> x = randomFloats(n, 1), y = randomFloats(n, 2);
        Buffer bx = context.createBuffer(n * 4), by = context.createBuffer(n * 4),
               out = context.createBuffer(n * 4);
        context.upload(bx, x.data(), n * 4);
        context.upload(by, y.data(), n * 4);
        const ScaleAddPush push{std::uint32_t(n), 0.5f, -3.0f};
        context.dispatch(pipeline, {&bx, &by, &out}, &push, groupsFor(n));
        context.submit();
        // NaN fails every comparison, so an element the download leaves unwritten cannot pass by
        // chance.
        std::vector<float> got(n, NAN);
        context.download(out, got.data(), n * 4);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(got[i], 0.5f * x[i] - 3.0f * y[i], 1e-5f) << "at " << i;
    }
}

// A chain recorded in one batch: each step reads what the one before wrote, across more
// dispatches than one batch's descriptor sets hold.
TEST_P(VulkanContext, DispatchesOfOneBatchSeeEachOthersWrites) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    ContextOptions options;
    options.forceStaging = GetParam();
    const std::unique_ptr<Context> owned = openDevice(device.index, options);
    Context& context = *owned;
    const Pipeline pipeline = scaleAddPipeline(context);
    const std::size_t n = 1000;
    const std::vector<float> ones(n, 1.0f);
    std::vector<float> start(n);
    // Whole numbers up to 999 + 1500 = 2499 are exact in float32, which allows the exact
    // comparison at the end.
    for (std::size_t i = 0; i < n; ++i) start[i] = float(i);
    Buffer one = context.createBuffer(n * 4), a = context.createBuffer(n * 4),
           b = context.createBuffer(n * 4);
    context.upload(one, ones.data(), n * 4);
    context.upload(a, start.data(), n * 4);
    // a -> b -> a ..., adding 1 each time.
    const int steps = 1500;
    const ScaleAddPush push{std::uint32_t(n), 1.0f, 1.0f};
    for (int s = 0; s < steps; ++s) {
        const bool even = s % 2 == 0;
        // Even steps read a and write b, odd steps the reverse. The last step, 1499, is odd, so
        // the final values lie in a. A step that read stale data would leave the sum short.
        context.dispatch(pipeline, {even ? &a : &b, &one, even ? &b : &a}, &push, groupsFor(n));
    }
    std::vector<float> got(n);
    // download runs what is recorded first.
    context.download(steps % 2 ? b : a, got.data(), n * 4);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], float(i) + steps) << "at " << i;
}

// Partial uploads and downloads land at their offsets and leave the rest alone.
TEST_P(VulkanContext, UploadAndDownloadAtAnOffset) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    ContextOptions options;
    options.forceStaging = GetParam();
    const std::unique_ptr<Context> owned = openDevice(device.index, options);
    Context& context = *owned;
    Buffer buffer = context.createBuffer(64);
    const std::vector<float> zeros(16, 0.0f), part{1.0f, 2.0f, 3.0f};
    context.upload(buffer, zeros.data(), 64);
    // Sizes and offsets are in bytes: 12 bytes at offset 20 are three floats from index 20 / 4 =
    // 5.
    context.upload(buffer, part.data(), 12, 20);
    std::vector<float> all(16, NAN);
    context.download(buffer, all.data(), 64);
    std::vector<float> want(16, 0.0f);
    want[5] = 1.0f, want[6] = 2.0f, want[7] = 3.0f;
    EXPECT_EQ(all, want);
    float middle = 0;
    context.download(buffer, &middle, 4, 24);
    EXPECT_EQ(middle, 2.0f);
    // The offset lies inside the buffer but the end does not: 60 + 8 = 68 of 64 bytes. The
    // download below already starts past the end.
    EXPECT_THROW(context.upload(buffer, zeros.data(), 8, 60), QiroError);
    EXPECT_THROW(context.download(buffer, all.data(), 4, 65), QiroError);
}

// Three tensors in one buffer, as a run's arena holds them: each dispatch sees only its ranges, at
// offsets of the device's alignment, and what lies beyond the written range stays as it was.
TEST_P(VulkanContext, RangesOfOneBufferBindAsBuffersOfTheirOwn) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    ContextOptions options;
    options.forceStaging = GetParam();
    const std::unique_ptr<Context> owned = openDevice(device.index, options);
    Context& context = *owned;
    const Pipeline pipeline = scaleAddPipeline(context);
    const std::size_t n = 1001, align = context.storageOffsetAlignment();
    // Rounds the 4004 bytes of a tensor up to the next aligned offset: with an alignment of 256
    // the stride is 4096.
    const std::size_t stride = (n * 4 + align - 1) / align * align;
    const std::vector<float> x = randomFloats(n, 1), y = randomFloats(n, 2);
    const std::vector<float> sentinel(stride / 4, 7.0f);
    // Four slots of one stride each: x, y, the output and a sentinel that must survive the
    // dispatch.
    Buffer arena = context.createBuffer(4 * stride);
    context.upload(arena, x.data(), n * 4);
    context.upload(arena, y.data(), n * 4, stride);
    context.upload(arena, sentinel.data(), stride, 3 * stride);
    const ScaleAddPush push{std::uint32_t(n), 2.0f, 1.0f};
    context.dispatch(pipeline,
                     {BufferRange(arena, 0, n * 4), BufferRange(arena, stride, n * 4),
                      BufferRange(arena, 2 * stride, n * 4)},
                     &push, groupsFor(n));
    // Reads from the output slot on into the sentinel: one whole stride, then n more floats.
    std::vector<float> got(n + stride / 4, NAN);
    context.download(arena, got.data(), got.size() * 4, 2 * stride);
    for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(got[i], 2.0f * x[i] + y[i], 1e-5f) << "at " << i;
    // Starts at the sentinel slot. The padding between n and stride / 4 is skipped because nothing
    // was uploaded there, so its contents are unknown.
    for (std::size_t i = stride / 4; i < got.size(); ++i)
        ASSERT_EQ(got[i], 7.0f) << "past the range at " << i;

    // The second range starts at an aligned offset but ends 4 bytes past the buffer.
    EXPECT_THROW(context.dispatch(pipeline,
                                  {BufferRange(arena, 0, n * 4), BufferRange(arena, 3 * stride, stride + 4),
                                   BufferRange(arena, 2 * stride, n * 4)},
                                  &push, groupsFor(n)),
                 QiroError);
    // With an alignment of 1 every offset is valid and align / 2 would be 0, leaving nothing to
    // refuse.
    if (align > 1) {
        EXPECT_THROW(
            context.dispatch(pipeline,
                             {BufferRange(arena, align / 2, n * 4), BufferRange(arena, stride, n * 4),
                              BufferRange(arena, 2 * stride, n * 4)},
                             &push, groupsFor(n)),
            QiroError);
    }
}

INSTANTIATE_TEST_SUITE_P(MemoryPaths, VulkanContext, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Staged" : "AsTheDeviceHasIt"; });

TEST(VulkanBudget, BuffersPastTheBudgetAreRefusedAndFreedBuffersReturnIt) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    ContextOptions options;
    options.memoryBudgetBytes = kMinDeviceMemoryBytes;
    const std::unique_ptr<Context> owned = openDevice(device.index, options);
    Context& context = *owned;
    EXPECT_EQ(context.memoryBudget(), kMinDeviceMemoryBytes);
    {
        Buffer most = context.createBuffer(kMinDeviceMemoryBytes - 1024);
        EXPECT_EQ(context.allocatedBytes(), kMinDeviceMemoryBytes - 1024);
        // Only 1024 bytes are left, so 2048 must fail. The next allocation takes exactly those
        // 1024, which shows that the refused request was not charged.
        EXPECT_THROW(context.createBuffer(2048), std::bad_alloc);
        Buffer rest = context.createBuffer(1024);
        EXPECT_EQ(context.allocatedBytes(), kMinDeviceMemoryBytes);
        // A move transfers the bytes without counting them again. When the scope ends, the
        // moved-from buffer must not return them a second time.
        Buffer moved = std::move(rest);
        EXPECT_EQ(context.allocatedBytes(), kMinDeviceMemoryBytes);
    }
    EXPECT_EQ(context.allocatedBytes(), 0u);
    EXPECT_NO_THROW(context.createBuffer(kMinDeviceMemoryBytes));
}

TEST(VulkanBudget, ADeviceWithTooLittleMemoryFailsNamingItself) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    ContextOptions options;
    // One MiB below the minimum, hence the 63 MiB in the expected message.
    options.memoryBudgetBytes = kMinDeviceMemoryBytes - (1 << 20);
    try {
        openDevice(device.index, options);
        FAIL() << "a device below the minimum memory was opened";
    } catch (const QiroError& e) {
        EXPECT_EQ(std::string(e.what()),
                  device.name + ": too little memory (63 MiB usable, at least 64 MiB needed)");
    }
}

TEST(VulkanPipelines, AnUnknownShaderIsAnErrorNamingIt) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const std::unique_ptr<Context> owned = openDevice(device.index, {});
    Context& context = *owned;
    try {
        context.createPipeline("no_such_shader", 1, {}, 0);
        FAIL() << "a pipeline without a shader was made";
    } catch (const QiroError& e) {
        EXPECT_EQ(std::string(e.what()), "no compute shader named no_such_shader");
    }
    const Pipeline pipeline = scaleAddPipeline(context);
    Buffer buffer = context.createBuffer(16);
    // Four floats fit the 16-byte buffers, so what is wrong with the dispatch is its two buffers
    // where the pipeline was created for three.
    const ScaleAddPush push{4, 1.0f, 1.0f};
    EXPECT_THROW(context.dispatch(pipeline, {&buffer, &buffer}, &push, 1), QiroError);
}

TEST(VulkanErrors, ResultsBecomeErrorsNamingTheCallOrOutOfMemory) {
    EXPECT_NO_THROW(check(VK_SUCCESS, "vkCreateDevice"));
    try {
        check(VK_ERROR_DEVICE_LOST, "vkQueueSubmit");
        FAIL() << "no error thrown";
    } catch (const VulkanError& e) {
        EXPECT_EQ(std::string(e.what()), "vkQueueSubmit: VK_ERROR_DEVICE_LOST");
        EXPECT_EQ(e.result(), VK_ERROR_DEVICE_LOST);
    }
    // Out of memory is retried with smaller tiles by the tiler, like the host running out.
    EXPECT_THROW(check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkAllocateMemory"), std::bad_alloc);
    EXPECT_THROW(check(VK_ERROR_OUT_OF_HOST_MEMORY, "vkCreateBuffer"), std::bad_alloc);
    // A value without a known name is reported by its number.
    EXPECT_EQ(resultName(VkResult(-123456)), "VkResult -123456");
}

}  // namespace
}  // namespace qiro::vulkan
