// Which devices the engine lists, in which order and under which names, and what choosing a Vulkan
// device that cannot run does: through the listing functions with made-up devices, and through the
// run driver on this machine's devices.
#include "devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "imaging/image.h"
#include "qiro/error.h"
#include "qiro/run_driver.h"
#include "test_models.h"
#include "test_support/temp_folder.h"
#include "test_support/test_pictures.h"
#include "vulkan_test_support.h"

namespace qiro {
namespace {

namespace fs = std::filesystem;

// Checks device listing at two levels. The first tests feed made-up physical devices and names to
// the pure functions that order, describe, clean and number them, so the results do not depend on
// the machine. The fixture's tests then call the run driver in this process with command-line
// arguments, steer it through environment variables and judge it by exit code, printed lines and
// whether a picture was written. Those variables belong to the whole process, so the fixture
// resets them around each test.
vulkan::PhysicalDevice physical(const char* name, VkPhysicalDeviceType type, std::uint64_t mib,
                                std::uint32_t version = VK_MAKE_API_VERSION(0, 1, 3, 260)) {
    vulkan::PhysicalDevice d;
    d.name = name;
    d.type = type;
    d.memoryBytes = mib << 20;
    d.apiVersion = version;
    return d;
}

TEST(VulkanListing, DiscreteThenIntegratedThenOthersSoftwareOnlyWhenAsked) {
    // Listed in a mixed order on purpose, so that an unsorted result cannot pass. Position
    // matters: the expected orders below are indices into this vector.
    const std::vector<vulkan::PhysicalDevice> devices = {
        physical("llvmpipe", VK_PHYSICAL_DEVICE_TYPE_CPU, 2048),
        physical("Intel UHD 630", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 3072),
        physical("RTX 3060", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 12288),
        physical("virtio-gpu", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, 512, VK_MAKE_API_VERSION(0, 1, 1, 0)),
        physical("RX 6600", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8176),
    };
    struct Case {
        bool software;
        // Holds each listed device's index in the input, not its place in the list. Index 0, the
        // software device, appears only when asked for, and then last.
        std::vector<int> order;
    };
    for (const Case& c : {Case{false, {2, 4, 1, 3}}, Case{true, {2, 4, 1, 3, 0}}}) {
        const std::vector<vulkan::ListedDevice> listed = vulkan::listingOrder(devices, c.software);
        std::vector<int> order;
        for (const auto& d : listed) order.push_back(d.index);
        EXPECT_EQ(order, c.order) << "software " << c.software;
    }
    // With QIRO_VULKAN=0 only the software device is left.
    std::vector<int> withoutGpus;
    // The third argument set to false takes the GPUs out, even with software devices allowed.
    for (const auto& d : vulkan::listingOrder(devices, true, false)) withoutGpus.push_back(d.index);
    EXPECT_EQ(withoutGpus, std::vector<int>{0});
    const std::vector<vulkan::ListedDevice> listed = vulkan::listingOrder(devices, true);
    EXPECT_EQ(listed[0].name, "RTX 3060");
    EXPECT_EQ(listed[0].details, "discrete GPU, 12.0 GiB, Vulkan 1.3.260");
    // 8176 MiB is 7.98 GiB and is shown rounded to one decimal. The 512 MiB device further down
    // stays in MiB because it is below 1 GiB.
    EXPECT_EQ(listed[1].details, "discrete GPU, 8.0 GiB, Vulkan 1.3.260");
    EXPECT_EQ(listed[2].details, "integrated GPU, 3.0 GiB, Vulkan 1.3.260");
    EXPECT_EQ(listed[3].details, "virtual GPU, 512 MiB, Vulkan 1.1.0");
    EXPECT_EQ(listed[4].details, "software Vulkan on the processor, 2.0 GiB, Vulkan 1.3.260");
}

// The device's memory budget is a whole number of MiB, and float32 storage follows the CPU's switch.
TEST(VulkanContextOptions, FollowTheEnvironment) {
    EnvironmentOptions environment;
    EXPECT_EQ(vulkan::contextOptions(environment).memoryBudgetBytes,
              vulkan::ContextOptions{}.memoryBudgetBytes);
    EXPECT_FALSE(vulkan::contextOptions(environment).float32Only);
    environment.float32Only = true;
    environment.vulkanMemoryMib = "64";
    EXPECT_TRUE(vulkan::contextOptions(environment).float32Only);
    EXPECT_EQ(vulkan::contextOptions(environment).memoryBudgetBytes, std::uint64_t(64) << 20);
    for (const char* value : {"abc", "-5", "0", "12x", "99999999999999"}) {
        environment.vulkanMemoryMib = value;
        try {
            vulkan::contextOptions(environment);
            ADD_FAILURE() << value << " was taken";
        } catch (const QiroError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("QIRO_VULKAN_MEMORY_MIB=") + value + ": not a number of MiB");
        }
    }
}

TEST(VulkanListing, MemorySizes) {
    // One byte below 1 GiB shows 1023 MiB: whole MiB are cut off, not rounded up to 1024. From 1
    // GiB on the text switches to GiB with one decimal, as 17 GiB / 2 = 8.5.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 MiB"},
        {(1ull << 30) - 1, "1023 MiB"},
        {1ull << 30, "1.0 GiB"},
        {(17ull << 30) / 2, "8.5 GiB"},
        {24ull << 30, "24.0 GiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(vulkan::memoryText(bytes), text) << bytes;
}

TEST(DeviceNames, CleanedForTheDeviceLine) {
    // A device line has the form "[0 name]  details", so a closing bracket inside a name would end
    // it early and is removed, while an opening one may stay. The length 7 takes in the literal's
    // terminating NUL after its six characters: tab and newline become spaces, DEL and NUL leave
    // no trace at the end.
    const std::pair<std::string, std::string> cases[] = {
        {"  Radeon RX 6600  ", "Radeon RX 6600"},
        {"GPU [rev 2]", "GPU [rev 2"},
        {std::string("A\tB\nC\x7f", 7), "A B C"},
        {"]]", ""},
        {"", ""},
    };
    for (const auto& [raw, clean] : cases) EXPECT_EQ(cleanDeviceName(raw), clean) << raw;
}

// The application lists each name once (regardless of case) and numbers the entries by position:
// names repeated by the engine would leave devices unreachable and shift the later numbers.
TEST(DeviceNames, EveryLineHasItsOwnNameAndTheCpuKeepsItsName) {
    std::vector<Device> devices(6);
    const char* names[] = {"GeForce RTX", "geforce rtx", "GeForce RTX", "cpu", "", "CPU"};
    for (int i = 0; i < 6; ++i) {
        devices[i].name = names[i];
        // -1 marks the processor; the other five count as Vulkan devices, including the one that
        // is named "cpu".
        devices[i].vulkanIndex = i < 5 ? i : -1;
    }
    numberDevices(devices);
    // Repeats are counted regardless of case and keep their own spelling: the second gets #2, the
    // third #3. The Vulkan device "cpu" comes before the processor, yet it is the one renamed, so
    // "CPU" still means the processor. An empty name gets a placeholder.
    const std::vector<std::string> want = {"GeForce RTX", "geforce rtx #2", "GeForce RTX #3",
                                           "cpu #2",      "unnamed device", "CPU"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(devices[i].number, i);
        EXPECT_EQ(devices[i].name, want[i]);
    }
    // The two spaces separate the name from the details, which are empty here.
    EXPECT_EQ(deviceLine(devices[1]), "[1 geforce rtx #2]  ");
}

class VulkanDeviceChoice : public ::testing::Test {
  protected:
    struct Run {
        int exitCode;
        std::vector<std::string> lines;
    };
    Run run(const std::vector<std::string>& args) {
        std::ostringstream out;
        const int code = runQiro(args, m_environment, out, {});
        Run r{code, {}};
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) r.lines.push_back(line);
        return r;
    }

    // A small model and picture in a fresh folder; returns the arguments of a run on `device`.
    std::vector<std::string> modelRun(const std::string& device) {
        testing::TestModel model;
        model.setOutput(model.conv(model.input(), 3, 3, 3, "edge"));
        model.write(m_folder.path().string(), "m");
        imaging::writePng(imaging::Image(9, 7), m_folder.file("in.png"));
        return {"-i", m_folder.file("in.png"),
                "-o", m_folder.file("out.png"),
                "-t", "0",
                "-g", device,
                "-m", m_folder.path().string(),
                "-n", "m"};
    }

    test_support::TempFolder m_folder;
    EnvironmentOptions m_environment = vulkan::testing::withSoftwareDevices();
};

TEST_F(VulkanDeviceChoice, TheProbeListsVulkanDevicesBeforeTheCpu) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    // No device has the number 999, so the run prints the list and then fails; neither the picture
    // nor the model folder is prepared for it.
    const Run r = run({"-i", "logo.png", "-o", "test.png", "-g", "999", "-m", "nowhere", "-n", "gen"});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_GE(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0], "[0 " + cleanDeviceName(device.name) + "]  " + device.details);
    // The failure is the last line and the CPU the one before it. With three lines that is index
    // 1, which must also be the number printed in its brackets. The size check above keeps the
    // subtraction from wrapping.
    const std::size_t cpu = r.lines.size() - 2;
    EXPECT_EQ(r.lines[cpu].rfind("[" + std::to_string(cpu) + " CPU]  ", 0), 0u) << r.lines[cpu];
    EXPECT_EQ(r.lines.back(), "failed: invalid device 999");
}

TEST_F(VulkanDeviceChoice, SoftwareDevicesAreHiddenUnlessAsked) {
    m_environment.vulkanSoftware = false;
    for (const Device& d : listDevices(m_environment)) {
        if (d.vulkanIndex < 0) continue;
        const auto physical = vulkan::Instance::create()->physicalDevices();
        EXPECT_NE(physical[std::size_t(d.vulkanIndex)].type, VK_PHYSICAL_DEVICE_TYPE_CPU) << d.name;
    }
    EXPECT_EQ(listDevices(m_environment).back().name, "CPU");
}

TEST_F(VulkanDeviceChoice, ADeviceWithTooLittleMemoryFailsNamingItselfAndWritesNothing) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    m_environment.vulkanMemoryMib = "16";
    const Run r = run(modelRun("0"));
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0],
              "failed: " + device.name + ": too little memory (16 MiB usable, at least 64 MiB needed)");
    EXPECT_FALSE(fs::exists(m_folder.file("out.png")));
}

TEST_F(VulkanDeviceChoice, AMalformedMemoryLimitIsRefused) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    for (const char* value : {"abc", "-5", "0", "12x"}) {
        m_environment.vulkanMemoryMib = value;
        const Run r = run(modelRun("0"));
        EXPECT_EQ(r.exitCode, 1);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0],
                  std::string("failed: QIRO_VULKAN_MEMORY_MIB=") + value + ": not a number of MiB");
    }
}

// A model of `branches` wide 1x1 convs, all alive until their add: about branches x channels floats
// per pixel at once, whatever its halo.
void writeWideModel(const std::string& folder, const std::string& name, int channels, int branches) {
    testing::TestModel model;
    std::vector<std::string> wide;
    // Each branch reads the same input and gives `channels` outputs; the add needs them all at
    // once, so none of their buffers can be reused before it.
    for (int b = 0; b < branches; ++b) wide.push_back(model.conv(model.input(), 1, 3, channels));
    model.setOutput(model.conv(model.op("add", wide), 1, channels, 3));
    model.write(folder, name);
}

// A whole run past the device's budget is cut into tiles that fit, with the same picture.
TEST_F(VulkanDeviceChoice, ARunPastTheMemoryBudgetIsCutIntoTilesThatFit) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    // 8 x 512 samples a pixel: 8 bytes a pixel more than 64 MiB hold, even as 16-bit floats.
    writeWideModel(m_folder.path().string(), "wide", 512, 8);
    imaging::writePng(test_support::testPicture(100, 90), m_folder.file("in.png"));
    auto args = [&](const std::string& deviceNumber, const std::string& out) {
        return std::vector<std::string>{"-i", m_folder.file("in.png"),
                                        "-o", m_folder.file(out),
                                        "-t", "0",
                                        "-g", deviceNumber,
                                        "-m", m_folder.path().string(),
                                        "-n", "wide"};
    };
    const Run cpu = run(args(std::to_string(listDevices(m_environment).size() - 1), "cpu.png"));
    ASSERT_EQ(cpu.exitCode, 0) << cpu.lines.back();
    m_environment.vulkanMemoryMib = "64";
    const Run gpu = run(args("0", "gpu.png"));
    ASSERT_EQ(gpu.exitCode, 0) << gpu.lines.back();
    // Cut into tiles: progress is reported once per tile, a whole run says only 100%.
    EXPECT_GE(gpu.lines.size(), 2u);
    const imaging::Image want = imaging::readImage(m_folder.file("cpu.png"));
    const imaging::Image got = imaging::readImage(m_folder.file("gpu.png"));
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    for (std::size_t i = 0; i < got.pixels.size(); ++i)
        ASSERT_LE(std::abs(int(got.pixels[i]) - int(want.pixels[i])), 1) << "byte " << i;
}

// A run whose smallest tile does not fit fails with the device, the sizes and nothing written.
TEST_F(VulkanDeviceChoice, ARunWhoseSmallestTileDoesNotFitFailsSayingWhy) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    writeWideModel(m_folder.path().string(), "wider", 4096, 8);
    // The smallest tile the tiler tries: no smaller run is left to try.
    imaging::writePng(test_support::testPicture(32, 32), m_folder.file("in.png"));
    m_environment.vulkanMemoryMib = "64";
    const Run r = run({"-i", m_folder.file("in.png"), "-o", m_folder.file("out.png"), "-t", "0", "-g", "0",
                       "-m", m_folder.path().string(), "-n", "wider"});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_FALSE(r.lines.empty());
    const std::string& last = r.lines.back();
    EXPECT_EQ(last.rfind("failed: " + device.name + ": out of memory: a run of 32x32 pixels needs ", 0), 0u)
        << last;
    EXPECT_NE(last.find(" MiB of device memory; at most "), std::string::npos) << last;
    EXPECT_FALSE(fs::exists(m_folder.file("out.png")));
}

}  // namespace
}  // namespace qiro
