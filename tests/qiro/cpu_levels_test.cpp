// Every shipped network through the real program at each instruction-set level below this
// machine's, in float32: the results agree with the machine's own level within one grey level.
// Each level runs other kernels (oneDNN's SSE4.1, AVX2 and AVX-512 ones, the small-channel
// kernels' portable, AVX2 and AVX-512 ones), so a kernel that is wrong at one level shows here
// even on a processor that never dispatches to it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/codecs.h"
#include "imaging/image.h"
#include "shipped_networks.h"
#include "test_support/temp_folder.h"
#include "test_support/test_pictures.h"

namespace qiro {
namespace {

std::string buildFolder() {
    const char* build = std::getenv("NORVALE_BUILD_DIR");
    return build ? build : "../build";
}

// Runs qiro on `input` with the instruction set capped at `level` ("" for none), in float32.
// Returns its exit code; its output goes to `log`.
int runEngine(const std::string& level, const std::string& network, const std::string& input,
              const std::string& output, const std::string& log) {
    const std::string program = buildFolder() + "/app/qiro";
    const std::string models = buildFolder() + "/models";
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::FILE* out = std::freopen(log.c_str(), "w", stdout);
        if (!out) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        ::setenv("QIRO_FLOAT32", "1", 1);
        // The kernels' results do not depend on the thread count; two threads keep these tiny runs
        // quick where other suites load the other cores (a barrier waits for a preempted thread).
        ::setenv("OMP_NUM_THREADS", "2", 1);
        if (level.empty()) {
            ::unsetenv("QIRO_MAX_CPU_ISA");
            ::unsetenv("ONEDNN_MAX_CPU_ISA");
        } else {
            ::setenv("QIRO_MAX_CPU_ISA", level.c_str(), 1);
            ::setenv("ONEDNN_MAX_CPU_ISA", level.c_str(), 1);
        }
        ::execl(program.c_str(), program.c_str(), "-i", input.c_str(), "-t", "0", "-o", output.c_str(), "-g", "0",
                "-m", models.c_str(), "-n", network.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string lastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

TEST(CpuLevels, EveryShippedNetworkGivesTheSamePictureAtEveryLevel) {
    test_support::TempFolder folder;
    const std::string input = folder.file("in.png");
    // Small enough for the slowest level, with edges that are no multiple of any vector width.
    imaging::writeImage(test_support::testPicture(29, 21), input, imaging::Format::Png);
    const std::vector<std::string> networks = testing::shippedNetworks();
    ASSERT_GE(networks.size(), 10u);
    for (const std::string& network : networks) {
        const std::string log = folder.file(network + ".log");
        const std::string own = folder.file(network + "-own.png");
        ASSERT_EQ(runEngine("", network, input, own, log), 0) << network << ": " << lastLine(log);
        const imaging::Image want = imaging::readImage(own);
        for (const std::string level : {"SSE41", "AVX2", "AVX512_CORE"}) {
            const std::string capped = folder.file(network + "-" + level + ".png");
            ASSERT_EQ(runEngine(level, network, input, capped, log), 0) << network << " at " << level << ": " << lastLine(log);
            const imaging::Image got = imaging::readImage(capped);
            ASSERT_EQ(got.width, want.width) << network;
            ASSERT_EQ(got.height, want.height) << network;
            ASSERT_EQ(got.pixels.size(), want.pixels.size()) << network;
            int worst = 0;
            for (std::size_t i = 0; i < got.pixels.size(); ++i)
                worst = std::max(worst, std::abs(int(got.pixels[i]) - int(want.pixels[i])));
            EXPECT_LE(worst, 1) << network << " at " << level << " against this machine's own level";
        }
    }
}

}  // namespace
}  // namespace qiro
