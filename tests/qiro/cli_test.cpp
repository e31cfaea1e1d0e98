// The engine's command-line contract, through the real program: progress lines, result file,
// "failed" lines with exit code 1, the device probe, --convert and --raw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

#include "imaging/image.h"
#include "qiro/executor.h"
#include "qiro/model_loader.h"
#include "qiro/picture_io.h"
#include "qiro/raw_output.h"
#include "qiro/reference_ops.h"
#include "qiro/self_ensemble.h"
#include "test_models.h"
#include "test_support/temp_folder.h"
#include "test_support/test_pictures.h"

// The engine is built with the same flags as this test.
#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_BUILT_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_BUILT_WITH_ASAN 1
#endif
#endif
#ifndef ENGINE_BUILT_WITH_ASAN
#define ENGINE_BUILT_WITH_ASAN 0
#endif

namespace qiro {
namespace {

namespace fs = std::filesystem;

struct EngineRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr together, as the application reads them
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

std::string enginePath() {
    const char* bin = std::getenv("NORVALE_BIN");
    return std::string(bin ? bin : "../build/app") + "/qiro";
}

// Resource limits for the engine's process, in bytes (0 = none). `addressSpace` keeps a test of a
// run which must be refused from taking the machine's memory when the refusal is missing;
// `fileSize` makes writes fail the way a full disk does.
struct ChildLimits {
    std::uint64_t addressSpace = 0;
    std::uint64_t fileSize = 0;
};

EngineRun runEngine(const std::vector<std::string>& args, const ChildLimits& limits = {}) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    const std::string program = enginePath();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [resource, bytes] : {std::pair{RLIMIT_AS, limits.addressSpace}, {RLIMIT_FSIZE, limits.fileSize}})
            if (bytes > 0) {
                const rlimit limit{bytes, bytes};
                ::setrlimit(resource, &limit);
            }
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    EngineRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The test picture, its left half transparent when asked.
imaging::Image gradientPicture(int w, int h, bool withTransparency = false) {
    imaging::Image p = test_support::testPicture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2 && withTransparency; ++x) p.at(x, y)[3] = 0;
    return p;
}

class EngineCli : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(models());
        m_model = testing::deepTestModel();
        m_model.write(models(), "deep");
        imaging::writePng(gradientPicture(40, 30), path("in.png"));
    }

  public:
    std::string path(const std::string& name) const { return m_folder + "/" + name; }
    std::string models() const { return m_folder + "/models"; }

    // The contract's command line for the deep test model.
    std::vector<std::string> modelRun(const std::string& in, const std::string& out, int tile = 0) const {
        return {"-i", in, "-t", std::to_string(tile), "-o", out, "-g", "0", "-m", models(), "-n", "deep"};
    }

    // What the engine must produce for a picture: the whole-picture reference ops, 8-bit.
    imaging::Image expectedResult(const imaging::Image& input) const {
        Model model = parseParam(m_model.paramText(), "deep.param");
        model.weights = m_model.weights();
        const Tensor out = makeReferenceExecutor(model)->run(
            pictureToTensor(input, 0, 0, input.width, input.height, model.range));
        imaging::Image result(out.width, out.height);
        storeResult(out, 0, 0, out.width, out.height, model.range, result, 0, 0);
        return result;
    }

    test_support::TempFolder m_temp;
    std::string m_folder = m_temp.path().string();
    testing::TestModel m_model;
};

void expectProgressLines(const EngineRun& run) {
    const std::regex percent(R"(\d{1,3}\.\d\d%)");
    std::vector<double> values;
    for (const std::string& line : run.lines()) {
        EXPECT_TRUE(std::regex_match(line, percent)) << "unexpected line: " << line;
        values.push_back(std::atof(line.c_str()));
    }
    ASSERT_FALSE(values.empty());
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]);
    EXPECT_EQ(run.lines().back(), "100.00%");
}

void expectSamePicture(const imaging::Image& got, const imaging::Image& want, int tolerance) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int worst = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i)
        if (i % 4 != 3) worst = std::max(worst, std::abs(int(got.pixels[i]) - int(want.pixels[i])));
    EXPECT_LE(worst, tolerance);
}

TEST_F(EngineCli, RunWritesTheScaledResultAndReportsProgress) {
    const EngineRun run = runEngine(modelRun(path("in.png"), path("out.png")));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    expectProgressLines(run);
    const imaging::Image out = imaging::readImage(path("out.png"));
    expectSamePicture(out, expectedResult(gradientPicture(40, 30)), 1);
    for (std::size_t i = 3; i < out.pixels.size(); i += 4)
        ASSERT_EQ(out.pixels[i], 255) << "opaque stays opaque";
    // Nothing but the result is left in the folder (no temporary files).
    int files = 0;
    for (const auto& entry : fs::directory_iterator(m_folder)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2);
}

TEST_F(EngineCli, TiledRunPrintsALinePerTileAndGivesTheSamePicture) {
    imaging::writePng(gradientPicture(80, 70), path("big.png"));
    const EngineRun run = runEngine(modelRun(path("big.png"), path("out.png"), 32));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    expectProgressLines(run);
    EXPECT_EQ(run.lines().size(), 9u);  // 3 x 3 tiles
    expectSamePicture(imaging::readImage(path("out.png")), expectedResult(gradientPicture(80, 70)), 1);
}

TEST_F(EngineCli, EnsembleAveragesTheRunsOnTheEightOrientations) {
    Model model = parseParam(m_model.paramText(), "deep.param");
    model.weights = m_model.weights();
    const imaging::Image input = gradientPicture(40, 30);
    const Tensor picture = pictureToTensor(input, 0, 0, input.width, input.height, model.range);
    Tensor sum;
    for (int o = 0; o < kOrientationCount; ++o) {
        const Tensor out = unorient(makeReferenceExecutor(model)->run(orient(picture, o)), o);
        if (sum.data.empty()) sum = Tensor(out.channels, out.height, out.width);
        for (std::size_t i = 0; i < out.data.size(); ++i) sum.data[i] += out.data[i] / kOrientationCount;
    }
    imaging::Image averaged(sum.width, sum.height);
    storeResult(sum, 0, 0, sum.width, sum.height, model.range, averaged, 0, 0);
    for (int tile : {0, 32}) {
        std::vector<std::string> args = modelRun(path("in.png"), path("out.png"), tile);
        args.push_back("--ensemble");
        const EngineRun run = runEngine(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        expectProgressLines(run);
        expectSamePicture(imaging::readImage(path("out.png")), averaged, 1);
    }
    // Not what one run gives: the test model is not symmetric.
    int differing = 0;
    const imaging::Image single = expectedResult(input);
    for (std::size_t i = 0; i < single.pixels.size(); ++i) differing += single.pixels[i] != averaged.pixels[i];
    EXPECT_GT(differing, int(single.pixels.size() / 8));
}

TEST_F(EngineCli, InputAndOutputMayBeTheSameFile) {
    const EngineRun run = runEngine(modelRun(path("in.png"), path("in.png")));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    expectSamePicture(imaging::readImage(path("in.png")), expectedResult(gradientPicture(40, 30)), 1);
}

TEST_F(EngineCli, ScaleOptionMustMatchTheModel) {
    std::vector<std::string> args = modelRun(path("in.png"), path("out.png"));
    args.insert(args.end(), {"-s", "2"});
    EXPECT_EQ(runEngine(args).exitCode, 0);
    args.back() = "4";
    const EngineRun wrong = runEngine(args);
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.output.find("failed: -s 4 does not match the scale 2 of model deep"), std::string::npos)
        << wrong.output;
}

// Real transparency is enlarged by the network itself, as a grey picture, so enlarged icons keep
// crisp edges; the colours come out as for an opaque picture.
TEST_F(EngineCli, TransparencyGoesThroughTheNetwork) {
    const imaging::Image input = gradientPicture(40, 30, true);
    imaging::writePng(input, path("alpha.png"));
    const EngineRun run = runEngine(modelRun(path("alpha.png"), path("out.png")));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const imaging::Image out = imaging::readImage(path("out.png"));
    ASSERT_EQ(out.width, 80);
    const imaging::Image colours = expectedResult(input);
    const imaging::Image alpha = expectedResult(alphaAsGrey(input));
    int worst = 0;
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(out.pixels[i + c] - colours.pixels[i + c]));
        const int mean = (alpha.pixels[i] + alpha.pixels[i + 1] + alpha.pixels[i + 2] + 1) / 3;
        worst = std::max(worst, std::abs(out.pixels[i + 3] - mean));
    }
    EXPECT_LE(worst, 1);
    expectProgressLines(run);  // one scale for both passes: it only grows and ends at 100 %
}

TEST_F(EngineCli, RawOutputHoldsTheUnclampedFloats) {
    std::vector<std::string> args = modelRun(path("in.png"), path("out.png"));
    args.insert(args.end(), {"--raw", path("out.raw")});
    const EngineRun run = runEngine(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const RawPicture raw = readRaw(path("out.raw"));
    const imaging::Image png = imaging::readImage(path("out.png"));
    ASSERT_EQ(raw.width, 80);
    ASSERT_EQ(raw.height, 60);
    bool outsideRange = false;
    for (int y = 0; y < raw.height; ++y)
        for (int x = 0; x < raw.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v = raw.hwc[(std::size_t(y) * raw.width + x) * 3 + c];
                outsideRange |= v < 0.0f || v > 1.0f;
                ASSERT_EQ(outputToByte(v, 1), png.at(x, y)[c]) << x << "," << y << "," << c;
            }
    EXPECT_TRUE(outsideRange) << "the deep model's output reaches past 0..1 before clamping";
}

TEST_F(EngineCli, ConvertWritesTheDecodedPictureAsPng) {
    const imaging::Image picture = gradientPicture(33, 17, true);
    imaging::writeBmp(picture, path("p.bmp"));
    const EngineRun run = runEngine({"--convert", "-i", path("p.bmp"), "-o", path("p.png")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const imaging::Image back = imaging::readImage(path("p.png"));
    EXPECT_EQ(back.width, 33);
    EXPECT_EQ(back.height, 17);
    EXPECT_EQ(back.pixels, picture.pixels);
}

TEST_F(EngineCli, DeviceProbeListsTheCpuAndFailsWithoutLoadingAModel) {
    // The application's probe: relative names that do not exist and a models folder without models.
    const EngineRun run =
        runEngine({"-i", "logo.png", "-o", "test.png", "-g", "999", "-m", path("nowhere"), "-n", "gen"});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(\[0 CPU\]  .+, \d+ threads?, oneDNN \d+\.\d+\.\d+)")))
        << lines[0];
    EXPECT_EQ(lines[1], "failed: invalid device 999");
    EXPECT_FALSE(fs::exists("test.png"));
}

// The result is renamed over -o; over a FIFO or a device (as root, /dev/null) that would replace it
// with a plain file. Such an output is refused before any work, in both kinds of run.
TEST_F(EngineCli, OutputThatIsNotARegularFileIsRefusedBeforeAnyWork) {
    const std::string fifo = path("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--convert", "-i", path("in.png"), "-o", fifo}, modelRun(path("in.png"), fifo)}) {
        const EngineRun run = runEngine(args);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(run.output, "failed: " + fifo + ": not a regular file\n");
        EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_folder)) ++entries;
    EXPECT_EQ(entries, 3) << "in.png, models and the FIFO only";
}

// Killed by the file-size limit, the engine left its hidden temporary file beside the output. The
// signal is ignored now, so the write fails, the file is removed and the reason is printed.
TEST_F(EngineCli, FileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
    imaging::writePng(gradientPicture(200, 150), path("big.png"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--convert", "-i", path("big.png"), "-o",
                                                                          path("out.png")},
                                                 modelRun(path("big.png"), path("out.png"))}) {
        const EngineRun run = runEngine(args, ChildLimits{0, 4096});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        ASSERT_FALSE(run.lines().empty()) << "killed without a word";
        EXPECT_EQ(run.lines().back(), "failed: " + path("out.png") + ": write error: File too large");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"big.png", "in.png", "models"}));
    }
}

// A run killed outright (SIGKILL, as the application does to an engine that does not stop) cannot
// remove its temporary file; the next run writing the same result removes it. Nothing else in the
// folder is touched, however much it looks like a temporary file: a hidden file of the user's, the
// temporaries of other results, of a process still running, or of another user.
TEST_F(EngineCli, NextRunRemovesOnlyTheStaleTemporariesOfItsOwnResult) {
    const pid_t goneProcess = ::fork();
    if (goneProcess == 0) ::_exit(0);
    ::waitpid(goneProcess, nullptr, 0);
    const std::string gone = std::to_string(goneProcess);
    const std::string stale = ".out.png.tmp-" + gone + "-7";
    const std::vector<std::string> kept = {
        ".thesis.tmp-" + gone + "-final",        ".notes.qiro-" + gone + "-a1b2c3",
        ".sysimg.123456.png.tmp-" + gone + "-3", ".out.png.tmp-" + std::to_string(::getpid()) + "-1",
        ".out.png.tmp-" + gone + "-x9",          "out.png.tmp-" + gone + "-7.keep",
    };
    const std::string otherUsers = ".out.png.tmp-" + gone + "-8";
    const bool canGiveAway = ::geteuid() == 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--convert", "-i", path("in.png"), "-o", path("out.png")},
          modelRun(path("in.png"), path("out.png"))}) {
        SCOPED_TRACE(args.front());
        testing::writeText(path(stale), "partial");
        for (const std::string& name : kept) testing::writeText(path(name), "keep");
        if (canGiveAway) {
            testing::writeText(path(otherUsers), "theirs");
            ASSERT_EQ(::chown(path(otherUsers).c_str(), 65534, 65534), 0);
        }
        const EngineRun run = runEngine(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(fs::exists(path(stale)));
        for (const std::string& name : kept) EXPECT_TRUE(fs::exists(path(name))) << name;
        if (canGiveAway) {
            EXPECT_TRUE(fs::exists(path(otherUsers))) << "another user's file";
        }
    }
    if (!canGiveAway) std::cout << "not run as root: the file of another user was not tried\n";
}

// An output folder that takes no new file was reported only after the whole run; it is tried first.
TEST_F(EngineCli, UnwritableOutputFolderFailsBeforeTheRun) {
    const EngineRun run = runEngine(modelRun(path("in.png"), "/proc/norvale-out.png"));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    ASSERT_EQ(run.lines().size(), 1u) << "no work may start: " << run.output;
    EXPECT_EQ(run.lines()[0].rfind("failed: /proc/norvale-out.png: cannot create a file in that folder", 0), 0u)
        << run.output;
}

// Names up to the file system's limit work although the temporary name adds a suffix.
TEST_F(EngineCli, OutputNamesOfTheLongestLengthWork) {
    for (std::size_t length : {248u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".png";
        const EngineRun run = runEngine({"--convert", "-i", path("in.png"), "-o", path(name)});
        EXPECT_EQ(run.exitCode, 0) << length << ": " << run.output;
        EXPECT_TRUE(fs::exists(path(name))) << length;
    }
}

TEST_F(EngineCli, HelpPrintsUsage) {
    const EngineRun run = runEngine({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.rfind("usage: qiro -i IN -t TILE -o OUT.png", 0), 0u) << run.output;
    EXPECT_EQ(run.output.find("failed"), std::string::npos);
}

struct FailureCase {
    const char* name;
    std::function<std::vector<std::string>(EngineCli&)> args;
    const char* expected;
};

// A BMP header that claims 100000 x 100000 pixels and carries no pixel data.
std::vector<std::uint8_t> hugeBmpHeader() {
    std::vector<std::uint8_t> b(54, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 100000);
    put32(22, 100000);
    b[26] = 1;
    b[28] = 24;
    return b;
}

TEST_F(EngineCli, EveryFailurePrintsFailedAndExitsWithOne) {
    testing::writeText(path("foreign.png"), "this is not a picture at all\n");
    testing::writeText(path("empty.png"), "");
    testing::writeBytes(path("huge.bmp"), hugeBmpHeader());
    fs::create_directory(path("damaged"));
    m_model.write(path("damaged"), "deep");
    std::vector<std::uint8_t> bin = m_model.binBytes();
    bin.resize(bin.size() / 2);
    testing::writeBytes(path("damaged") + "/deep.bin", bin);

    auto with = [](std::vector<std::string> args, const std::string& flag, const std::string& value) {
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == flag) args[i + 1] = value;
        return args;
    };
    const std::vector<FailureCase> cases = {
        {"unreadable input",
         [&](EngineCli& t) { return t.modelRun(t.path("missing.png"), t.path("out.png")); }, "missing.png"},
        {"foreign input", [&](EngineCli& t) { return t.modelRun(t.path("foreign.png"), t.path("out.png")); },
         "foreign.png"},
        {"empty input", [&](EngineCli& t) { return t.modelRun(t.path("empty.png"), t.path("out.png")); },
         "empty.png"},
        {"100000x100000 header",
         [&](EngineCli& t) { return t.modelRun(t.path("huge.bmp"), t.path("out.png")); }, "huge.bmp"},
        {"missing model",
         [&](EngineCli& t) { return with(t.modelRun(t.path("in.png"), t.path("out.png")), "-n", "gen"); },
         "gen.param: missing"},
        {"damaged .bin",
         [&](EngineCli& t) {
             return with(t.modelRun(t.path("in.png"), t.path("out.png")), "-m", t.path("damaged"));
         },
         "deep.bin: truncated (expected"},
        {"output folder missing",
         [&](EngineCli& t) { return t.modelRun(t.path("in.png"), t.path("no/such/out.png")); },
         "does not exist"},
        {"unknown option",
         [&](EngineCli& t) {
             auto a = t.modelRun(t.path("in.png"), t.path("out.png"));
             a.push_back("-q");
             return a;
         },
         "unknown option -q"},
        {"missing value",
         [&](EngineCli& t) {
             auto a = t.modelRun(t.path("in.png"), t.path("out.png"));
             a.push_back("-s");
             return a;
         },
         "missing value for -s"},
        {"tile out of range",
         [&](EngineCli& t) { return t.modelRun(t.path("in.png"), t.path("out.png"), 2000); },
         "invalid tile size 2000"},
        {"missing option",
         [&](EngineCli& t) {
             return std::vector<std::string>{"-i", t.path("in.png"), "-o", t.path("out.png")};
         },
         "missing option -m"},
        {"model name with a path",
         [&](EngineCli& t) {
             return with(t.modelRun(t.path("in.png"), t.path("out.png")), "-n", "../models/deep");
         },
         "invalid model name"},
    };
    for (const FailureCase& c : cases) {
        const EngineRun run = runEngine(c.args(*this));
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.output;
        const std::vector<std::string> lines = run.lines();
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back().rfind("failed: ", 0), 0u) << c.name << ": " << run.output;
        EXPECT_NE(lines.back().find(c.expected), std::string::npos) << c.name << ": " << run.output;
        EXPECT_FALSE(fs::exists(path("out.png"))) << c.name << " left an output file";
    }
}

TEST_F(EngineCli, ResultTooLargeFailsBeforeAnyWork) {
    // A plain 2600 x 2600 picture through an 8x model would be 20800 x 20800 pixels.
    testing::TestModel eight(8, 1);
    eight.setOutput(eight.op("upsample", {eight.input()}, "factor=8"));
    eight.write(models(), "eight");
    imaging::Image big(2600, 2600);
    imaging::writePng(big, path("big.png"));
    const EngineRun run = runEngine(
        {"-i", path("big.png"), "-t", "0", "-o", path("out.png"), "-g", "0", "-m", models(), "-n", "eight"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output.find('%'), std::string::npos) << "no work may start: " << run.output;
    EXPECT_NE(run.output.find("failed: the result would be 20800x20800 pixels"), std::string::npos)
        << run.output;
    // Refused from the header, before the picture is decoded: the message gives its declared size.
    EXPECT_NE(run.output.find("big.png is 2600x2600"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

// A small, valid model file with a branch nothing reads: 1024 channels upsampled 64 times, 17 GB of
// working memory for even a 32 x 32 picture. The plan is checked against the budget before anything
// is allocated, so the run fails with a reason instead of being killed by the system. Both executors:
// an unpadded conv sends the graph to the general one.
TEST_F(EngineCli, ModelPastTheMemoryBudgetFailsWithAReason) {
#if ENGINE_BUILT_WITH_ASAN
    // AddressSanitizer reserves terabytes of address space at start, so an engine built with it
    // cannot run under the address-space limit this case needs; the plain build runs it.
    GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot run under";
#endif
    imaging::writePng(gradientPicture(32, 32), path("small.png"));
    for (const std::string pad : {"zero", "none"}) {
        testing::TestModel greedy(1, 1, pad == "none" ? "halo=1" : "");  // no derived halo without padding
        const std::string wide = greedy.conv(greedy.input(), 1, 3, 1024, pad);
        greedy.op("upsample", {greedy.op("upsample", {wide}, "factor=8")}, "factor=8");
        greedy.setOutput(greedy.conv(greedy.input(), 3, 3, 3));
        greedy.write(models(), "greedy-" + pad);
        const EngineRun run =
            runEngine({"-i", path("small.png"), "-t", "0", "-o", path("out.png"), "-g", "0", "-m", models(), "-n",
                       "greedy-" + pad},
                      ChildLimits{std::uint64_t(6) << 30, 0});
        EXPECT_EQ(run.exitCode, 1) << pad << ": " << run.output;
        ASSERT_FALSE(run.lines().empty()) << pad;
        EXPECT_EQ(run.lines().back().rfind("failed: " + models() + "/greedy-" + pad + ".param: a run of 32x32 pixels",
                                           0),
                  0u)
            << pad << ": " << run.output;
        EXPECT_NE(run.output.find("of working memory, more than the"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('%'), std::string::npos) << "no work may start: " << run.output;
        EXPECT_FALSE(fs::exists(path("out.png")));
    }
}

}  // namespace
}  // namespace qiro
