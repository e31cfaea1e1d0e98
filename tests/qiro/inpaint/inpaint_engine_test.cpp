// The repaint model through the real engine: the application's 24-bit BMP with key-colour marks in,
// a PNG out, percentage lines on the way, and "failed" with a reason when the run cannot succeed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "imaging/image.h"
#include "qiro/inpaint/inpaint.h"
#include "test_pictures.h"
#include "test_support/temp_folder.h"

namespace qiro::inpaint {
namespace {

namespace fs = std::filesystem;
using testing::makePicture;
using testing::mark;
using testing::Rgba;

// Each test writes a picture into its own temporary folder, starts the engine program as a child
// process, and judges it by exit code, printed text and the file it leaves behind. The fixture
// first copies the two model files into that folder, so a test may edit its copy without affecting
// the others. The input has to be on disk before run is called, because only paths reach the
// program. Pictures go in and come back through the imaging library, which lets results be
// compared pixel by pixel.
struct RunResult {
    // Stays -1 when popen fails or the shell does not exit normally, so a check for 0 can't pass
    // by accident.
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string text;
};

class InpaintEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(m_dir / "models");
        for (const char* file : {"inp.param", "inp.bin"}) {
            fs::copy_file(fs::path(QIRO_INP_MODEL_DIR) / file, m_dir / "models" / file);
        }
    }

    // Runs the engine the way the application does; the paths are this test's own temporary names.
    RunResult run(const fs::path& in, const fs::path& out, int tile = 0) {
        // Quotes keep paths with spaces whole in the shell, so a path must not itself hold a
        // single quote. Joining stderr to stdout puts failure reasons into the same text, and also
        // makes stray stderr output visible to the line-by-line progress check.
        const std::string command = std::string("'") + QIRO_PROGRAM + "' -i '" + in.string() + "' -t " +
                                    std::to_string(tile) + " -o '" + out.string() + "' -g 0 -m '" +
                                    (m_dir / "models").string() + "' -n inp -s 1 2>&1";
        RunResult result;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return result;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) result.text += buffer;
        const int status = pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(result.text);
        for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
        return result;
    }

    imaging::Image markedScene() {
        imaging::Image picture = makePicture(72, 56, [](int x, int y) {
            return Rgba{testing::clampByte(40 + 2 * x + testing::grain(x, y, 6)),
                        testing::clampByte(200 - y * 2 + testing::grain(y, x, 6)),
                        std::uint8_t((x / 8 + y / 8) % 2 ? 60 : 160), 255};
        });
        // A slanted band 7 pixels tall, for x from 11 to 59. At x=36 the centre is row 28, so rows
        // 25 to 31 are marked; at x=59 the integer division gives 23/4=5 and rows 30 to 36. The
        // band stays clear of the borders, leaving unmarked pixels on every side.
        mark(picture, [](int x, int y) { return std::abs(y - 28 - (x - 36) / 4) < 4 && x > 10 && x < 60; });
        return picture;
    }

    test_support::TempFolder m_temp;
    // Members are initialised in declaration order, so this must stay below m_temp, whose path it
    // reads.
    fs::path m_dir = m_temp.path();
};

TEST_F(InpaintEngine, FillsTheMarksOfABmpAndWritesAPng) {
    const imaging::Image picture = markedScene();
    // Without marks in the input, the later check for zero key pixels would prove nothing.
    ASSERT_GT(countKeyPixels(picture), 0u);
    imaging::writeBmp(picture, (m_dir / "in.bmp").string());
    const RunResult r = run(m_dir / "in.bmp", m_dir / "out.png");
    ASSERT_EQ(r.exitCode, 0) << r.text;
    EXPECT_THAT(r.text, ::testing::Not(::testing::HasSubstr("failed")));

    const std::regex percentLine(R"(\d{1,3}\.\d\d%)");
    // Starting below zero lets a first line of 0.00% pass; equal neighbours are accepted, only a
    // step backwards fails.
    double last = -1;
    for (const std::string& line : r.lines) {
        ASSERT_TRUE(std::regex_match(line, percentLine)) << "unexpected line: " << line;
        const double value = std::stod(line);
        EXPECT_GE(value, last);
        last = value;
    }
    EXPECT_EQ(r.lines.back(), "100.00%");

    const imaging::Image result = imaging::readImage((m_dir / "out.png").string());
    ASSERT_EQ(result.width, picture.width);
    ASSERT_EQ(result.height, picture.height);
    EXPECT_EQ(countKeyPixels(result), 0u);
    // The engine's result is the library's fill, byte for byte (the BMP carries no alpha: opaque).
    const imaging::Image expected = inpaint(picture, InpaintParams{});
    // The comparison holds only while the parameters in inp.param give the same fill as the
    // InpaintParams defaults, so change the two together.
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(result.at(x, y)[c], expected.at(x, y)[c]) << x << "," << y << " channel " << c;
            }
        }
    }
}

TEST_F(InpaintEngine, TileSizeDoesNotChangeTheResult) {
    imaging::writeBmp(markedScene(), (m_dir / "in.bmp").string());
    ASSERT_EQ(run(m_dir / "in.bmp", m_dir / "whole.png", 0).exitCode, 0);
    // The 72x56 picture is larger than 32 in both directions, so the tile size is smaller than the
    // picture.
    ASSERT_EQ(run(m_dir / "in.bmp", m_dir / "tiled.png", 32).exitCode, 0);
    EXPECT_EQ(imaging::readImage((m_dir / "whole.png").string()).pixels,
              imaging::readImage((m_dir / "tiled.png").string()).pixels);
}

TEST_F(InpaintEngine, InputAndOutputMayBeTheSameFile) {
    const imaging::Image picture = markedScene();
    imaging::writePng(picture, (m_dir / "same.png").string());
    const RunResult r = run(m_dir / "same.png", m_dir / "same.png");
    ASSERT_EQ(r.exitCode, 0) << r.text;
    const imaging::Image result = imaging::readImage((m_dir / "same.png").string());
    // An engine that exited with 0 but left the file untouched would be caught here, as the marks
    // would still be in it.
    EXPECT_EQ(countKeyPixels(result), 0u);
    EXPECT_EQ(result.width, picture.width);
}

TEST_F(InpaintEngine, FullyMarkedPictureFailsWithTheReason) {
    imaging::Image picture = makePicture(8, 8, [](int, int) { return Rgba{1, 2, 3, 255}; });
    mark(picture, [](int, int) { return true; });
    imaging::writeBmp(picture, (m_dir / "in.bmp").string());
    const RunResult r = run(m_dir / "in.bmp", m_dir / "out.png");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.text, ::testing::HasSubstr("failed"));
    EXPECT_THAT(r.text, ::testing::HasSubstr("every pixel is marked"));
    EXPECT_FALSE(fs::exists(m_dir / "out.png"));
}

TEST_F(InpaintEngine, BadMethodParameterFailsNamingTheModelFile) {
    const fs::path param = m_dir / "models" / "inp.param";
    std::ifstream in(param);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    const std::string edited = std::regex_replace(text.str(), std::regex("patch=7"), "patch=8");
    // If the model file stops saying patch=7, the replacement does nothing and the test stops here
    // instead of running with a valid model.
    ASSERT_NE(edited, text.str());
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the engine reads it.
    std::ofstream(param, std::ios::trunc) << edited;

    imaging::writeBmp(markedScene(), (m_dir / "in.bmp").string());
    const RunResult r = run(m_dir / "in.bmp", m_dir / "out.png");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.text, ::testing::HasSubstr("failed"));
    EXPECT_THAT(r.text, ::testing::HasSubstr("inp.param"));
    EXPECT_THAT(r.text, ::testing::HasSubstr("patch=8 must be odd"));
    EXPECT_FALSE(fs::exists(m_dir / "out.png"));
}

}  // namespace
}  // namespace qiro::inpaint
