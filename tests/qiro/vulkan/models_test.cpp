// Every shipped network through the real program on a Vulkan device, whole and in tiles, against
// the same program on the CPU in float32.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devices.h"
#include "imaging/image.h"
#include "qiro/environment_options.h"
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

// Whether the device stores tensors in 16-bit floats (its default where it can) or in float32.
enum class Storage { Float32, Half };

struct Case {
    const char* model;
    const char* tile;  // the same for both devices, so that both cut the picture alike
    Storage storage;
    int side;  // of the photo crop: small for the heavy networks, lavapipe runs them on the processor
};

// A crop of the test photo, so that the networks see real detail.
imaging::Image photoCrop(int width, int height) {
    const char* source = std::getenv("NORVALE_SOURCE_DIR");
    const imaging::Image photo =
        imaging::readImage(std::string(source ? source : "..") + "/test-images/photo-cat.png");
    imaging::Image crop(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(crop.at(x, y),
                        photo.at(x + (photo.width - width) / 2, y + (photo.height - height) / 2), 4);
    return crop;
}

class VulkanModels : public ::testing::TestWithParam<Case> {
  protected:
    void TearDown() override { ::unsetenv(kForceFloat32Variable); }
};

// In float32 every sample is within one grey level of the CPU's float32 result; with 16-bit
// storage the result keeps the guard bfloat16 must pass on the CPU: at least 45 dB against float32
// and no more than 4 grey levels off on 99.9 % of the samples.
TEST_P(VulkanModels, AgreeWithTheCpu) {
    QIRO_REQUIRE_VULKAN_DEVICE(device);
    const Case c = GetParam();
    // The build converted the models before this test: a missing one is a failure.
    ASSERT_TRUE(std::filesystem::exists(modelsFolder() + "/" + c.model + ".bin"))
        << c.model << " in " << modelsFolder();
    test_support::TempFolder folder;
    // Sides no tile divides, so tiled runs have edge tiles of odd sizes.
    imaging::writePng(photoCrop(c.side, c.side * 3 / 4 + 1), folder.file("in.png"));
    // The CPU is the last device of those the engine lists in this environment.
    const std::vector<Device> devices = listDevices(readEnvironmentOptions());
    const std::string cpu = std::to_string(devices.size() - 1);
    auto runOn = [&](const std::string& deviceNumber, const std::string& out) {
        const EngineRun r = runEngine({"-i", folder.file("in.png"), "-o", folder.file(out), "-t", c.tile,
                                       "-g", deviceNumber, "-m", modelsFolder(), "-n", c.model},
                                      folder.file(out + ".log"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return imaging::readImage(folder.file(out));
    };
    ::setenv(kForceFloat32Variable, "1", 1);
    const imaging::Image want = runOn(cpu, "cpu.png");
    if (c.storage == Storage::Half) ::unsetenv(kForceFloat32Variable);
    const imaging::Image got = runOn("0", "vulkan.png");
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int worst = 0;
    std::size_t worstAt = 0, farOff = 0, samples = 0;
    double squares = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const int d = std::abs(int(got.pixels[i]) - int(want.pixels[i]));
        if (d > worst) worst = d, worstAt = i;
        squares += double(d) * d;
        farOff += d > 4;
        ++samples;
    }
    const std::string what = std::string(c.model) + " -t " + c.tile;
    if (c.storage == Storage::Float32) {
        EXPECT_LE(worst, 1) << what << ": byte " << worstAt << " differs by " << worst;
        return;
    }
    const double psnr = squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(samples) / squares);
    RecordProperty("f16_psnr_db", std::to_string(psnr));
    EXPECT_GE(psnr, 45.0) << what;
    EXPECT_LE(farOff, samples / 1000) << what << ": " << farOff << " of " << samples << " samples";
}

// Every shipped network, whole and in tiles, in both storage types.
std::vector<Case> cases() {
    struct Network {
        const char* model;
        const char* tile;
        int side;
    };
    // The U-Nets and GANs cost millions of multiply-adds a pixel: small crops keep lavapipe quick.
    const Network networks[] = {{"gen", "20", 28},   {"pho2", "0", 24},   {"pho3", "16", 45},
                                {"pho4", "16", 20},  {"type", "0", 16},   {"cartoon", "0", 28},
                                {"cart2", "20", 28}, {"cart3", "24", 45}, {"cart4", "24", 36},
                                {"jpg1", "24", 48},  {"gif4", "0", 32}};
    std::vector<Case> all;
    for (const Network& n : networks)
        for (const Storage storage : {Storage::Float32, Storage::Half})
            all.push_back({n.model, n.tile, storage, n.side});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Shipped, VulkanModels, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.model) + "_tile" + info.param.tile +
           (info.param.storage == Storage::Half ? "_f16" : "_f32");
});

}  // namespace
}  // namespace qiro
