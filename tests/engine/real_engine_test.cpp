// The whole engine side against the real engine and real models: a work folder provisioned from
// the built Data.spa, the device probe, and every method's result size from the scale tables.
// Pictures are small where the size rule does not depend on the size, to keep the runs short.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <memory>

#include "engine/engine_host.h"
#include "engine/folders.h"
#include "engine/gpu_discovery.h"
#include "engine/model_runners.h"
#include "engine/provision.h"
#include "engine_test_support.h"
#include "imaging/image.h"
#include "test_support/test_pictures.h"

namespace engine {
namespace {

// With NORVALE_BIN unset the result is a null path. No file exists there, so suite setup returns
// early and SetUp then fails each test with the path in its message.
QString builtArchive() {
    const char* bin = std::getenv("NORVALE_BIN");
    return bin ? QString::fromLocal8Bit(bin) + QStringLiteral("/Data.spa") : QString();
}

// The provisioned folder is static and shared by the whole suite, so the archive is unpacked once.
// The host is a plain member, and since the test framework builds a new fixture for each test,
// progress, failure lines and the stop flag start fresh every time.
class RealEngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Leaves temp null, which SetUp and TearDown both read as "nothing was provisioned".
        if (!QFile::exists(builtArchive())) return;
        // Must come before provisioning: ProvisionWorkFolder is told only the archive, and the
        // tests look for its result under this folder's path.
        temp = std::make_unique<engine_test::ScopedTempFolder>();
        engine::ProvisionWorkFolder(builtArchive());
    }
    static void TearDownTestSuite() { temp.reset(); }

    void SetUp() override {
        // The build made the archive before this test: without it nothing here can be checked.
        if (!temp) GTEST_FAIL() << "no built Data.spa at " << builtArchive().toStdString();
        host.tile = 128;
    }
    void TearDown() override {
        // TearDown runs even after a fatal failure in SetUp, so temp can still be null here.
        if (!temp) return;
        // Successful runs leave no temporary picture behind.
        EXPECT_TRUE(QDir(temp->path()).entryList({QStringLiteral("sysimg.*")}, QDir::Files).isEmpty());
    }

    // The size is part of the file name, so sources of different sizes can coexist in the shared
    // folder. Asking for the same size again overwrites the earlier picture.
    QString writeSource(int width, int height) const {
        const QString path = temp->path() + QStringLiteral("/source-%1x%2.png").arg(width).arg(height);
        imaging::writePng(test_support::testPicture(width, height), QFile::encodeName(path).toStdString());
        return path;
    }

    static std::unique_ptr<engine_test::ScopedTempFolder> temp;
    BasicEngineHost host;
};
std::unique_ptr<engine_test::ScopedTempFolder> RealEngineTest::temp;

// As a macro, its ASSERT_TRUE returns from the test that uses it, so the size checks never
// dereference an empty result. The do/while makes it a single statement that needs a closing
// semicolon.
#define EXPECT_SIZE(result, w, h)          \
    do {                                   \
        ASSERT_TRUE((result).has_value()); \
        EXPECT_EQ((result)->width, (w));   \
        EXPECT_EQ((result)->height, (h));  \
    } while (false)

TEST_F(RealEngineTest, ProvisionedWorkFolderHoldsTheEngineAndEveryModel) {
    const QString work = temp->path() + QStringLiteral("/QIRO");
    for (const char* name : engine::kRequiredFiles) {
        // Only the engine sits in the work folder itself; every other required file belongs in
        // models.
        const QString path = (std::string_view(name) == "qiro" ? work : work + QStringLiteral("/models")) +
                             QLatin1Char('/') + QLatin1String(name);
        // QFileInfo reports size 0 for a missing file, so this catches both absent and empty
        // files.
        EXPECT_GT(QFileInfo(path).size(), 0) << name;
    }
    EXPECT_EQ(engine_test::modeOf(work + QStringLiteral("/qiro")), 0755);
}

TEST_F(RealEngineTest, TheProbeListsTheEnginesDevices) {
    DetectGpus(host);
    ASSERT_FALSE(host.devices.isEmpty());
    EXPECT_FALSE(host.noDevicePanelShown);
    // The CPU is always one of the engine's devices.
    EXPECT_TRUE(host.devices.contains(QStringLiteral("CPU"), Qt::CaseInsensitive))
        << host.devices.join(',').toStdString();
}

TEST_F(RealEngineTest, EveryUpscaleEntryGivesTheZoomedSize) {
    const QString source = writeSource(24, 16);
    for (const char* entry : {"1) Cartoon / Anime", "2) Photograph", "3) Text", "4) Cartoon 2",
                              "5) Cartoon 3", "6) Cartoon 4", "7) Photo 2", "8) Photo 3", "9) Photo 4"}) {
        SCOPED_TRACE(entry);
        // Without this, the final 100 checked below could be left over from the previous entry.
        host.progressHistory.clear();
        EXPECT_SIZE(RunUpscaleMethod(host, QLatin1String(entry), 2, false, source), 48, 32);
        EXPECT_EQ(host.progressHistory.back(), 100);
    }
    // "3) Text" enlarges 8 times and is halved for x4; a scale-4 model is returned as read.
    EXPECT_SIZE(RunUpscaleMethod(host, QStringLiteral("3) Text"), 4, false, source), 96, 64);
    // 24x16 times 4 is 96x64, the same size "3) Text" reaches by going to 192x128 and halving.
    EXPECT_SIZE(RunUpscaleMethod(host, QStringLiteral("8) Photo 3"), 4, false, source), 96, 64);
}

TEST_F(RealEngineTest, UpscaleAtX2Of301x201) {
    // Odd sides are doubled exactly, 301 to 602 and 201 to 402, with no rounding of the source
    // first.
    EXPECT_SIZE(RunUpscaleMethod(host, QStringLiteral("9) Photo 4"), 2, false, writeSource(301, 201)), 602,
                402);
}

TEST_F(RealEngineTest, SoftUpscaleIsThePlainResultBlendedWithTheSource) {
    const QString source = writeSource(40, 30);
    MaybeImage plain = RunUpscaleMethod(host, QStringLiteral("5) Cartoon 3"), 2, false, source);
    const MaybeImage soft = RunUpscaleMethod(host, QStringLiteral("5) Cartoon 3"), 2, true, source);
    ASSERT_TRUE(plain && soft);
    // Blends into plain in place, which is why plain is not const. The exact pixel comparison
    // below also relies on two engine runs giving identical output.
    SoftBlend(*plain, imaging::readImage(QFile::encodeName(source).toStdString()));
    EXPECT_EQ(soft->width, 80);
    EXPECT_EQ(soft->height, 60);
    EXPECT_EQ(soft->pixels, plain->pixels);
}

TEST_F(RealEngineTest, EveryNoiseEntryGivesAboutTheSourceSize) {
    const QString source = writeSource(41, 29);
    struct Case {
        const char* entry;
        bool soft;
        int width, height;
    };
    // The 40x28 rows fit sides cut down to a multiple of 4, but also sides merely made even, so
    // this source cannot tell the two apart. The JPEG and dithering entries keep 41x29.
    const Case cases[] = {
        {"1) Cartoon / Anime", false, 40, 28}, {"2) Photograph", false, 40, 28},
        {"3) JPEG Artifacts", false, 41, 29},  {"4) Dithered Colors", false, 41, 29},
        {"5) Cartoon 2", false, 40, 28},       {"6) Photo 2", false, 40, 28},
        {"1) Cartoon / Anime", true, 40, 28},  {"6) Photo 2", true, 40, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + (c.soft ? " soft" : " plain"));
        EXPECT_SIZE(RunNoiseMethod(host, QLatin1String(c.entry), c.soft, source), c.width, c.height);
    }
}

// A width of 33 would show any rounding, and equal pixels show that the soft flag has no effect on
// these two entries.
TEST_F(RealEngineTest, SoftChangesNothingForJpegAndDitheringEntries) {
    const QString source = writeSource(33, 21);
    for (const char* entry : {"3) JPEG Artifacts", "4) Dithered Colors"}) {
        const MaybeImage plain = RunNoiseMethod(host, QLatin1String(entry), false, source);
        const MaybeImage soft = RunNoiseMethod(host, QLatin1String(entry), true, source);
        ASSERT_TRUE(plain && soft) << entry;
        EXPECT_EQ(plain->width, 33);
        EXPECT_EQ(plain->pixels, soft->pixels) << entry;
    }
}

// Height 750 separates the two paths: the plain result drops to 748, a multiple of 4, while the
// soft one keeps 750, which is already even. Width 1001 becomes 1000 in both.
TEST_F(RealEngineTest, NoiseRemovalOf1001x750PlainAndSoft) {
    const QString source = writeSource(1001, 750);
    EXPECT_SIZE(RunNoiseMethod(host, QStringLiteral("5) Cartoon 2"), false, source), 1000, 748);
    EXPECT_SIZE(RunNoiseMethod(host, QStringLiteral("5) Cartoon 2"), true, source), 1000, 750);
}

TEST_F(RealEngineTest, DitheredColorsKeepsTheExactSourceSize) {
    EXPECT_SIZE(RunNoiseMethod(host, QStringLiteral("4) Dithered Colors"), false, writeSource(101, 75)), 101,
                75);
}

TEST_F(RealEngineTest, APictureTheEngineCannotReadGivesNoImageAndTheEnginesReason) {
    const QString notAPicture = temp->path() + QStringLiteral("/notes.png");
    engine_test::writeAll(notAPicture, "these are notes, not a picture");
    EXPECT_FALSE(RunUpscaleMethod(host, QStringLiteral("9) Photo 4"), 2, false, notAPicture).has_value());
    // Fatal on a mismatch, because the next check indexes the first line.
    ASSERT_EQ(host.failureLines.size(), 1);
    EXPECT_TRUE(host.failureLines[0].contains(QStringLiteral("failed")))
        << host.failureLines[0].toStdString();
    // Progress ends at 100 after a failure too, not only after a successful run.
    EXPECT_EQ(host.progressHistory.back(), 100);
}

TEST_F(RealEngineTest, AStopRequestEndsARealRun) {
    const QString source = writeSource(301, 201);
    // Replaces the 128 from SetUp for this test only.
    host.tile = 32;  // many tiles, many progress lines
    host.onProcessEvents = [&] {
        // Stops only strictly between 0 and 100, when the run has started but not finished. If no
        // such value were ever seen, the run would complete and the check for an empty result
        // would fail.
        if (host.progress > 0 && host.progress < 100) host.stop = true;
    };
    EXPECT_FALSE(RunUpscaleMethod(host, QStringLiteral("2) Photograph"), 4, false, source).has_value());
    EXPECT_EQ(host.progressHistory.back(), 100);
    // A stopped run's result file, if any, stays; clear it so the suite's check sees only leaks.
    for (const QString& name : QDir(temp->path()).entryList({QStringLiteral("sysimg.*")}, QDir::Files)) {
        QFile::remove(temp->path() + QLatin1Char('/') + name);
    }
}

}  // namespace
}  // namespace engine
