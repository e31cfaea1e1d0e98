// Model runners on the paths a real engine cannot be made to take: failed runs, pictures too
// small for their method, entries outside the catalogue. A scripted stand-in plays the engine.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "engine/engine_host.h"
#include "engine/errors.h"
#include "engine/model_runners.h"
#include "engine_test_support.h"
#include "imaging/image.h"
#include "test_support/test_pictures.h"

namespace engine {
namespace {

using engine_test::installStandInEngine;

class RunnersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        work = temp.makeWorkFolder();
        source = temp.path() + QStringLiteral("/source.png");
        // 41 x 29 does not divide evenly by 4, so a test can see that the sizes are cut down to 10
        // x 7 and not rounded up to 11 x 8.
        imaging::writePng(test_support::testPicture(41, 29), QFile::encodeName(source).toStdString());
        ranMarker = temp.path() + QStringLiteral("/engine-ran");
    }
    QStringList sysimgFiles() const {
        return QDir(temp.path()).entryList({QStringLiteral("sysimg.*")}, QDir::Files);
    }

    engine_test::ScopedTempFolder temp;
    QString work, source, ranMarker;
    BasicEngineHost host;
};

// A failed run leaves no scratch file behind: neither the prepared input nor what the engine
// wrote (the stand-in keeps a copy of the input it was given, to check the preparation).
TEST_F(RunnersTest, FailedShrinkFirstRunGivesNoImageAndLeavesNoScratchFile) {
    const QString seen = temp.path() + QStringLiteral("/seen-input.png");
    installStandInEngine(
        work, QStringLiteral("cp \"$in\" '%1'\nprintf 'x' > \"$out\"\nprintf '50%%\\n'\nexit 1").arg(seen));
    // A run that failed gives an empty optional, while an engine that cannot start or a picture
    // that cannot be read raises an exception; callers have to handle both.
    EXPECT_FALSE(RunNoiseMethod(host, QStringLiteral("1) Cartoon / Anime"), false, source).has_value());
    EXPECT_EQ(sysimgFiles(), QStringList());
    // The prepared input was the source shrunk by 4.
    const imaging::Image prepared = imaging::readImage(QFile::encodeName(seen).toStdString());
    EXPECT_EQ(prepared.width, 10);
    EXPECT_EQ(prepared.height, 7);
}

TEST_F(RunnersTest, FailedUpscaleRunGivesNoImageAndLeavesNoScratchFile) {
    // The script exits with 0, since its last printf succeeds, so the word alone must turn the run
    // into a failure.
    installStandInEngine(work, QStringLiteral("printf 'x' > \"$out\"\nprintf 'failed\\n'"));
    EXPECT_FALSE(RunUpscaleMethod(host, QStringLiteral("2) Photograph"), 2, false, source).has_value());
    EXPECT_EQ(sysimgFiles(), QStringList());
    EXPECT_TRUE(QFile::exists(source));
}

// A result the engine claimed but that cannot be read fails with the reason, and its file goes
// too.
TEST_F(RunnersTest, AnUnreadableResultIsAnErrorAndLeavesNoScratchFile) {
    installStandInEngine(work, QStringLiteral("printf 'not a picture' > \"$out\"\nprintf '100%%\\n'"));
    // The engine run itself counts as a success, with exit code 0 and no failure word. The error
    // comes from reading the result afterwards, so the clean-up has to work on the way out through
    // an exception too.
    EXPECT_THROW(RunUpscaleMethod(host, QStringLiteral("2) Photograph"), 2, false, source),
                 imaging::ImageError);
    EXPECT_EQ(sysimgFiles(), QStringList());
}

TEST_F(RunnersTest, JpegArtifactsReturnsWhatTheEngineReturnsWhateverSoftSays) {
    // The script fails unless it is handed source.png itself, so a shrunken or copied input would
    // give no image. What it copies must come back pixel for pixel for both values of soft.
    installStandInEngine(work,
                         QStringLiteral("[ \"$in\" = \"$TEMP/source.png\" ] || exit 1\ncp \"$in\" \"$out\""));
    const imaging::Image expected = test_support::testPicture(41, 29);
    for (bool soft : {false, true}) {
        const MaybeImage result = RunNoiseMethod(host, QStringLiteral("3) JPEG Artifacts"), soft, source);
        ASSERT_TRUE(result.has_value()) << soft;
        EXPECT_EQ(result->width, 41);
        EXPECT_EQ(result->height, 29);
        EXPECT_EQ(result->pixels, expected.pixels);
    }
    EXPECT_TRUE(sysimgFiles().isEmpty()) << sysimgFiles().join(' ').toStdString();
}

struct TooSmallCase {
    const char* entry;
    bool soft;
    int width, height;
};

TEST_F(RunnersTest, ASourceSmallerThanTheShrinkFactorIsRefusedBeforeTheEngineRuns) {
    installStandInEngine(work, QStringLiteral("touch \"$TEMP/engine-ran\""));
    // One short side is enough for a refusal: divided by 4, 3 x 40 gives 0 x 10 and 40 x 2 gives
    // 10 x 0.
    const TooSmallCase cases[] = {
        {"1) Cartoon / Anime", false, 3, 40},  // 3 div 4 = 0
        {"2) Photograph", false, 40, 2},
        {"5) Cartoon 2", true, 1, 9},  // soft shrinks by 2: 1 div 2 = 0
    };
    for (const TooSmallCase& c : cases) {
        const QString tiny = temp.path() + QStringLiteral("/tiny.png");
        imaging::writePng(test_support::testPicture(c.width, c.height),
                          QFile::encodeName(tiny).toStdString());
        try {
            RunNoiseMethod(host, QLatin1String(c.entry), c.soft, tiny);
            // ADD_FAILURE does not return, so the remaining cases still run; FAIL() would end the
            // test at the first one.
            ADD_FAILURE() << c.entry << ": no error raised";
        } catch (const imaging::ImageError& error) {
            EXPECT_EQ(QString::fromStdString(error.what()),
                      QStringLiteral("%1: the picture is %2 x %3 pixels; this method needs at least %4 x %4")
                          .arg(tiny)
                          .arg(c.width)
                          .arg(c.height)
                          .arg(c.soft ? 2 : 4))
                << c.entry;
        }
    }
    EXPECT_FALSE(QFile::exists(ranMarker));
    EXPECT_TRUE(sysimgFiles().isEmpty()) << sysimgFiles().join(' ').toStdString();
}

TEST_F(RunnersTest, EntriesAndZoomsOutsideTheCatalogueRunNothing) {
    installStandInEngine(work, QStringLiteral("touch \"$TEMP/engine-ran\""));
    EXPECT_FALSE(RunUpscaleMethod(host, QStringLiteral("0) Nothing"), 2, false, source).has_value());
    EXPECT_FALSE(RunUpscaleMethod(host, QString(), 2, false, source).has_value());
    EXPECT_FALSE(RunUpscaleMethod(host, QStringLiteral("1) Cartoon / Anime"), 3, false, source).has_value());
    // This entry runs with zoom 2 in the tests above, so it is the 8 that is turned down here. The
    // answer is the same empty optional as for a failed run; the absent marker file shows that no
    // engine was started.
    EXPECT_FALSE(RunUpscaleMethod(host, QStringLiteral("2) Photograph"), 8, false, source).has_value());
    EXPECT_FALSE(RunNoiseMethod(host, QStringLiteral("7) Photo 3"), false, source).has_value());
    EXPECT_FALSE(QFile::exists(ranMarker));
}

TEST_F(RunnersTest, AnEngineThatCannotStartPassesItsErrorThrough) {
    // No engine is installed in this test, so both calls fail at the start. That error must reach
    // the caller and not be turned into an empty optional.
    EXPECT_THROW(RunNoiseMethod(host, QStringLiteral("6) Photo 2"), true, source), EngineError);
    EXPECT_THROW(RunUpscaleMethod(host, QStringLiteral("9) Photo 4"), 4, false, source), EngineError);
}

TEST_F(RunnersTest, AnUnreadableSourceRaisesTheImageError) {
    const QString broken = temp.path() + QStringLiteral("/broken.png");
    engine_test::writeAll(broken, "\x89PNG\r\n\x1a\n but nothing more");
    // No engine is installed here either, yet ImageError comes and not EngineError: the source is
    // read before the engine is started.
    EXPECT_THROW(RunNoiseMethod(host, QStringLiteral("2) Photograph"), false, broken), imaging::ImageError);
}

TEST(ShrinkImage, IntegerDivisionOfTheSizes) {
    const imaging::Image source = test_support::testPicture(1001, 750);
    // Fractions are dropped: 750 / 4 = 187.5 gives 187 and 1001 / 2 = 500.5 gives 500. A factor of
    // 0 must give an empty picture instead of a division by zero.
    const std::tuple<int, int, int> cases[] = {{4, 250, 187}, {2, 500, 375}, {1, 1001, 750}, {0, 0, 0}};
    for (const auto& [factor, width, height] : cases) {
        const imaging::Image small = ShrinkImage(source, factor);
        EXPECT_EQ(small.width, width) << factor;
        EXPECT_EQ(small.height, height) << factor;
    }
    EXPECT_TRUE(ShrinkImage(test_support::testPicture(3, 3), 4).empty());
}

TEST(SoftBlend, MixesTheEnlargedSourceInAtJustUnderHalf) {
    imaging::Image result(8, 8);
    for (std::size_t i = 0; i < result.pixels.size(); i += 4) {
        result.pixels[i] = 0;
        result.pixels[i + 1] = 200;
        result.pixels[i + 2] = 100;
        result.pixels[i + 3] = 255;
    }
    // The source is smaller than the result, so SoftBlend has to enlarge it to 8 x 8 first. It is
    // filled with one colour, so the enlarged picture has that colour throughout and the expected
    // values do not depend on the scaling filter.
    imaging::Image source(2, 2);
    for (std::size_t i = 0; i < source.pixels.size(); i += 4) {
        source.pixels[i] = 254;
        source.pixels[i + 1] = 0;
        source.pixels[i + 2] = 100;
        source.pixels[i + 3] = 255;
    }
    SoftBlend(result, source);
    EXPECT_EQ(result.width, 8);
    EXPECT_EQ(result.height, 8);
    // a = 127/255: 0 -> about 126.5, 200 -> about 100.4, 100 stays, alpha stays opaque.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t* p = result.at(x, y);
            // The mix is result * (1 - a) + source * a: 0 and 254 give 254 * 127 / 255 = 126.5,
            // and 200 and 0 give 200 * 128 / 255 = 100.4. The tolerance of 1 leaves room for
            // rounding to whole bytes.
            EXPECT_NEAR(p[0], 126.5, 1.0);
            EXPECT_NEAR(p[1], 100.4, 1.0);
            EXPECT_NEAR(p[2], 100, 1.0);
            EXPECT_EQ(p[3], 255);
        }
    }
}

}  // namespace
}  // namespace engine
