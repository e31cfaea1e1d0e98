// The shipped narrow networks through the real program on a Vulkan device, whole and in tiles,
// against the same program on the CPU: every sample within one grey level.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devices.h"
#include "imaging/image.h"
#include "test_support/temp_folder.h"
#include "test_support/test_pictures.h"
#include "vulkan_test_support.h"

// Starts the built engine as a separate process, once on the processor and once on the first
// listed device, and compares the two pictures it writes byte by byte. The paths of program and
// models come from environment variables with fallbacks relative to the working directory. Each
// run's output goes into a log file, which is read back after the process ends and shown if the
// run failed.
extern char** environ;

namespace qiro {
namespace {

std::string modelsFolder() {
    const char* build = std::getenv("NORVALE_BUILD_DIR");
    return std::string(build ? build : "../build") + "/models";
}

std::string enginePath() {
    const char* bin = std::getenv("NORVALE_BIN");
    return std::string(bin ? bin : "../build/app") + "/qiro";
}

struct EngineRun {
    // Stays -1 if the process could not be started; a process ended by a signal gives -1 too.
    int exitCode = -1;
    std::string output;
};

EngineRun runEngine(const std::vector<std::string>& args, const std::string& outputFile) {
    // Holds bare pointers into `program` and `args`, which must stay alive and unchanged until the
    // spawn; the list has to end in a null pointer.
    std::vector<char*> argv;
    const std::string program = enginePath();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order counts: descriptor 1 is opened on the file first and then copied to 2. The other
    // way round, errors would go to this test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    EngineRun run;
    // posix_spawn returns 0 on success and an error number otherwise, so there is a process to
    // wait for only in this branch.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after the wait, when the log is complete.
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

struct Case {
    const char* model;
    // Passed as text to -t; "0" runs the picture whole.
    const char* tile;
};

class VulkanModels : public ::testing::TestWithParam<Case> {};

TEST_P(VulkanModels, AgreeWithTheCpuWithinOneGreyLevel) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const Case c = GetParam();
    // The build converted the models before this test: a missing one is a failure.
    ASSERT_TRUE(std::filesystem::exists(modelsFolder() + "/" + c.model + ".bin"))
        << c.model << " in " << modelsFolder();
    test_support::TempFolder folder;
    // Sizes no tile divides, so tiled runs have edge tiles of odd sizes.
    imaging::writePng(test_support::testPicture(45, 31), folder.file("in.png"));
    // The CPU is the last device.
    const std::vector<Device> devices = listDevices();
    const std::string cpu = std::to_string(devices.size() - 1);
    auto runOn = [&](const std::string& deviceNumber, const std::string& tile, const std::string& out) {
        const EngineRun r = runEngine({"-i", folder.file("in.png"), "-o", folder.file(out), "-t", tile, "-g",
                                       deviceNumber, "-m", modelsFolder(), "-n", c.model},
                                      folder.file(out + ".log"));
        // Not an ASSERT: those return without a value, which a lambda that returns an image does
        // not allow.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return imaging::readImage(folder.file(out));
    };
    const imaging::Image want = runOn(cpu, "0", "cpu.png");
    const imaging::Image got = runOn("0", c.tile, "vulkan.png");
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        const int d = std::abs(int(got.pixels[i]) - int(want.pixels[i]));
        // Strictly greater, so the first of several equally bad bytes is the one reported.
        if (d > worst) worst = d, worstAt = i;
    }
    EXPECT_LE(worst, 1) << c.model << " -t " << c.tile << ": byte " << worstAt << " differs by " << worst;
}

// On 45x31 pixels a tile of 16 leaves remainders of 13 and 15, one of 24 leaves 21 and 7.
INSTANTIATE_TEST_SUITE_P(Narrow, VulkanModels,
                         ::testing::Values(Case{"pho3", "0"}, Case{"pho3", "16"}, Case{"cart3", "0"},
                                           Case{"cart3", "24"}),
                         [](const auto& info) {
                             return std::string(info.param.model) + "_tile" + info.param.tile;
                         });

}  // namespace
}  // namespace qiro
