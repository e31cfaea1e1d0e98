// norvale-batch as a user runs it: the real program, the real engine and models provisioned from
// this build's Data.spa into a private TEMP, tiny pictures. Naming and recursion, the skip rule,
// failures named in the exit status, stopping by signal without leaving anything unfinished.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QThread>
#include <memory>

#include "imaging/image.h"
#include "imaging/metadata.h"
#include "test_support/metadata_samples.h"
#include "test_support/temp_environment.h"
#include "test_support/test_pictures.h"

namespace {

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

class BatchProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { s_temp = std::make_unique<test_support::ScopedTempFolder>(); }
    static void TearDownTestSuite() { s_temp.reset(); }

    void SetUp() override {
        root = QFile::decodeName(folder.path().c_str());
        program = qEnvironmentVariable("NORVALE_BIN") + QStringLiteral("/norvale-batch");
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << local(program);
    }

    void picture(const QString& relative, int width = 16, int height = 16) {
        const QString path = root + QLatin1Char('/') + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        const imaging::Image image = test_support::testPicture(width, height);
        if (relative.endsWith(QLatin1String(".jpg")))
            imaging::writeJpeg(image, local(path), 90);
        else if (relative.endsWith(QLatin1String(".bmp")))
            imaging::writeBmp(image, local(path));
        else
            imaging::writePng(image, local(path));
    }

    void start(QProcess& process, const QStringList& arguments) const {
        process.setProgram(program);
        process.setArguments(arguments);
        process.setWorkingDirectory(root);
        process.start();
        ASSERT_TRUE(process.waitForStarted());
    }

    Finished run(const QStringList& arguments) const {
        QProcess process;
        start(process, arguments);
        // No deadline of its own: CTest's timeout ends a run that hangs, however loaded the machine.
        EXPECT_TRUE(process.waitForFinished(-1));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QSize sizeOf(const QString& relative) const {
        const imaging::Image image = imaging::readImage(local(root + QLatin1Char('/') + relative));
        return {image.width, image.height};
    }

    // Every file under `relative`, hidden ones included, relative to it and sorted.
    QStringList filesUnder(const QString& relative) const {
        const QString top = root + QLatin1Char('/') + relative;
        QStringList files;
        QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(top).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    static QStringList progressLines(const QString& out) {
        QStringList lines;
        for (const QString& line : out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1Char('['))) lines << line;
        return lines;
    }

    static std::unique_ptr<test_support::ScopedTempFolder> s_temp;
    test_support::TempFolder folder;
    QString root;
    QString program;
};

std::unique_ptr<test_support::ScopedTempFolder> BatchProgramTest::s_temp;

struct MethodCase {
    QStringList options;
    int scale;  // result side / source side, times 2 (so 1 means half)
};

TEST_F(BatchProgramTest, EachMethodKindWritesTheMirroredTreeWithOneLinePerPicture) {
    picture(QStringLiteral("in/a.png"));
    picture(QStringLiteral("in/sub/b.jpg"));
    picture(QStringLiteral("in/sub/deeper/c.bmp"), 16, 12);
    const QList<MethodCase> cases{
        {{"--method", "Photo 3"}, 4},
        {{"--method", "cart3", "--zoom", "4", "--tile", "0"}, 8},
        {{"--noise", "JPEG Artifacts"}, 2},
        {{"--noise", "4) Dithered Colors"}, 2},
    };
    int n = 0;
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const QString out = QStringLiteral("out%1").arg(n++);
        const Finished finished = run(c.options + QStringList{"--output", out, "in"});
        EXPECT_EQ(finished.exitCode, 0) << finished.err.toStdString();
        EXPECT_EQ(filesUnder(out), (QStringList{"a-out.png", "sub/b-out.png", "sub/deeper/c-out.png"}));
        EXPECT_EQ(sizeOf(out + "/a-out.png"), QSize(8 * c.scale, 8 * c.scale));
        EXPECT_EQ(sizeOf(out + "/sub/deeper/c-out.png"), QSize(8 * c.scale, 6 * c.scale));
        const QStringList lines = progressLines(finished.out);
        ASSERT_EQ(lines.size(), 3) << finished.out.toStdString();
        EXPECT_TRUE(lines[0].startsWith("[1/3] in/a.png -> " + out + "/a-out.png: done in "))
            << lines[0].toStdString();
        EXPECT_TRUE(
            lines[2].startsWith("[3/3] in/sub/deeper/c.bmp -> " + out + "/sub/deeper/c-out.png: done"));
        EXPECT_TRUE(finished.out.contains("3 done, 0 skipped, 0 failed"));
    }
}

// A result keeps its source's profile, unless PNG cannot hold it (libpng embeds no abstract
// profile): then the result is written without it and its line says so.
TEST_F(BatchProgramTest, AProfileTheResultCannotHoldIsLeftOutAndSaid) {
    const imaging::Image image = test_support::testPicture(16, 16);
    ASSERT_TRUE(QDir().mkpath(root + "/in"));
    imaging::writeJpeg(image, local(root + "/in/a.jpg"), 90, {test_support::abstractIccProfile(), {}});
    imaging::writeJpeg(image, local(root + "/in/b.jpg"), 90, {test_support::srgbLikeIccProfile(), {}});
    const Finished finished = run({"--method", "Photo 3", "-o", "out", "in"});
    EXPECT_EQ(finished.exitCode, 0) << finished.err.toStdString();
    const QStringList lines = progressLines(finished.out);
    ASSERT_EQ(lines.size(), 2) << finished.out.toStdString();
    const QString note =
        QStringLiteral(", saved without the colour profile, which this file format cannot hold");
    EXPECT_TRUE(lines[0].startsWith("[1/2] in/a.jpg -> out/a-out.png: done in ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(note)) << lines[0].toStdString();
    EXPECT_FALSE(lines[1].contains(note)) << lines[1].toStdString();
    EXPECT_TRUE(imaging::readMetadataFile(local(root + "/out/a-out.png")).iccProfile.empty());
    EXPECT_EQ(imaging::readMetadataFile(local(root + "/out/b-out.png")).iccProfile,
              test_support::srgbLikeIccProfile());
}

TEST_F(BatchProgramTest, ExistingResultsAreSkippedUnlessOverwriteAndTheDryRunListsWhatIsMissing) {
    picture(QStringLiteral("in/a.png"));
    picture(QStringLiteral("in/sub/b.png"));
    const QStringList command{"--method", "pho3", "-o", "out", "in"};
    ASSERT_EQ(run(command).exitCode, 0);
    // A result that was already there, even one no run of ours made, is left alone.
    QFile mine(root + "/out/sub/b-out.png");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("the user's own file");
    mine.close();

    const Finished again = run(command);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(progressLines(again.out),
              (QStringList{"[1/2] in/a.png -> out/a-out.png: skipped, the result exists",
                           "[2/2] in/sub/b.png -> out/sub/b-out.png: skipped, the result exists"}));
    EXPECT_EQ(QFileInfo(root + "/out/sub/b-out.png").size(), qint64(sizeof("the user's own file") - 1));

    ASSERT_TRUE(QFile::remove(root + "/out/a-out.png"));
    const Finished dry = run(command + QStringList{"--dry-run"});
    EXPECT_EQ(dry.exitCode, 0);
    EXPECT_EQ(dry.out, QStringLiteral("in/a.png\tout/a-out.png\n"));
    EXPECT_FALSE(QFileInfo::exists(root + "/out/a-out.png"));

    const Finished overwrite = run(command + QStringList{"--overwrite"});
    EXPECT_EQ(overwrite.exitCode, 0) << overwrite.err.toStdString();
    EXPECT_TRUE(overwrite.out.contains("2 done, 0 skipped"));
    EXPECT_EQ(sizeOf("out/sub/b-out.png"), QSize(32, 32));
}

TEST_F(BatchProgramTest, EveryFailedPictureIsNamedAndTheOthersAreStillDone) {
    picture(QStringLiteral("in/good.png"));
    picture(QStringLiteral("in/twin.jpg"));
    picture(QStringLiteral("in/twin.png"));
    picture(QStringLiteral("tiny.png"), 3, 3);
    QFile text(root + "/notes.png");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is text, not a picture");
    text.close();
    struct FailureCase {
        QStringList options;
        QStringList inputs;
        QStringList failures;  // the start of each "failed: <source>: <reason>" line on stderr
        int done;
    };
    const QList<FailureCase> cases{
        {{"--method", "pho3"},
         {"notes.png", "gone.png", "in"},
         {"notes.png: the engine reported: ", "gone.png: no such file or folder",
          "in/twin.png: its result out0/twin-out.png is also the result of in/twin.jpg"},
         2},
        // The shrink-first methods read the picture themselves: an unreadable one and one too small.
        {{"--noise", "cart2"},
         {"notes.png", "tiny.png", "in/good.png"},
         {"notes.png: ", "tiny.png: tiny.png: the picture is 3 x 3 pixels; this method needs at least 4 x 4"},
         1},
    };
    int n = 0;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const QString out = QStringLiteral("out%1").arg(n++);
        const Finished finished = run(c.options + QStringList{"-o", out} + c.inputs);
        EXPECT_EQ(finished.exitCode, 1);
        QStringList failed;
        for (const QString& line : finished.err.split('\n'))
            if (line.startsWith("norvale-batch: failed: "))
                failed << line.mid(int(sizeof("norvale-batch: failed: ") - 1));
        ASSERT_EQ(failed.size(), c.failures.size()) << finished.err.toStdString();
        for (int i = 0; i < failed.size(); ++i)
            EXPECT_TRUE(failed[i].startsWith(c.failures[i])) << failed[i].toStdString();
        EXPECT_TRUE(finished.out.contains(
            QStringLiteral("%1 done, 0 skipped, %2 failed").arg(c.done).arg(c.failures.size())))
            << finished.out.toStdString();
        EXPECT_TRUE(QFileInfo::exists(root + "/" + out + "/good-out.png"));
        EXPECT_FALSE(QFileInfo::exists(root + "/" + out + "/notes-out.png"));
    }
}

// The engines started with the suite's work folder on `input`: processes whose command line holds
// both.
QStringList enginesRunningOn(const QString& workFolder, const QString& input) {
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = cmdline.readAll();
        if (line.contains(QFile::encodeName(workFolder)) && line.contains(QFile::encodeName(input)))
            found << pid;
    }
    return found;
}

TEST_F(BatchProgramTest, AStopSignalEndsTheEngineAndLeavesOnlyFinishedResults) {
    picture(QStringLiteral("in/1-small.png"));
    // Large enough that the engine is still at work when the signal comes.
    picture(QStringLiteral("in/2-large.png"), 640, 640);
    picture(QStringLiteral("in/3-never.png"));
    for (const auto& [signal, status] :
         {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}, std::pair{SIGHUP, 129}}) {
        SCOPED_TRACE(signal);
        QDir(root + "/out").removeRecursively();
        QProcess process;
        start(process, {"--method", "pho3", "--tile", "64", "-o", "out", "in"});
        // The signal comes while the engine works on the large picture.
        const QString temp = s_temp->path();
        while (enginesRunningOn(temp, "in/2-large.png").isEmpty() && process.state() == QProcess::Running)
            process.waitForFinished(10);
        QByteArray out = process.readAllStandardOutput();
        ASSERT_EQ(process.state(), QProcess::Running) << out.toStdString();
        ASSERT_GT(process.processId(), 0);
        ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(30000));
        out += process.readAllStandardOutput();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), status);
        EXPECT_TRUE(out.contains("2-large.png -> out/2-large-out.png: stopped, no result written"))
            << out.toStdString();
        // The finished result, and nothing else: no unfinished picture, no hidden temporary file.
        EXPECT_EQ(filesUnder("out"), QStringList{"1-small-out.png"});
        EXPECT_EQ(sizeOf("out/1-small-out.png"), QSize(32, 32));
        QStringList scratch = QDir(temp).entryList({"sysimg.*"}, QDir::Files | QDir::Hidden);
        scratch +=
            QDir(temp + "/norvale-" + QString::number(::geteuid())).entryList({"sysimg.*"}, QDir::Files);
        EXPECT_TRUE(scratch.isEmpty()) << scratch.join(' ').toStdString();
        EXPECT_TRUE(enginesRunningOn(temp, "in/2-large.png").isEmpty());
    }
    // Run again, the batch goes on where it stopped.
    const Finished resumed = run({"--method", "pho3", "--tile", "64", "-o", "out", "in"});
    EXPECT_EQ(resumed.exitCode, 0);
    EXPECT_TRUE(resumed.out.contains("2 done, 1 skipped, 0 failed")) << resumed.out.toStdString();
}

// The signals waiting for a process (pending for it or for its threads), from /proc.
unsigned long long pendingSignals(const QString& pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    unsigned long long mask = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
            mask |= line.mid(7).trimmed().toULongLong(nullptr, 16);
    return mask;
}

// Killed outright, the program cannot stop its engine itself: the engine is told to stop when its
// starter dies. The engine is held stopped meanwhile, so the stop request waits for it where it can
// be seen, whatever the machine's speed; let go, it ends and writes no result.
TEST_F(BatchProgramTest, AnEngineWhoseProgramIsKilledOutrightIsToldToStop) {
    picture(QStringLiteral("in/large.png"), 640, 640);
    QProcess process;
    start(process, {"--method", "pho3", "--tile", "64", "-o", "out", "in"});
    const QString temp = s_temp->path();
    QStringList engines;
    while ((engines = enginesRunningOn(temp, "in/large.png")).isEmpty() &&
           process.state() == QProcess::Running)
        process.waitForFinished(10);
    ASSERT_EQ(engines.size(), 1) << process.readAllStandardOutput().toStdString();
    const QString engine = engines.front();
    ASSERT_EQ(::kill(pid_t(engine.toInt()), SIGSTOP), 0);
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGKILL), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_NE(pendingSignals(engine) & (1ull << (SIGTERM - 1)), 0u)
        << "no stop request for engine " << engine.toStdString();
    ASSERT_EQ(::kill(pid_t(engine.toInt()), SIGCONT), 0);
    QDeadlineTimer patience(120000);
    while (!enginesRunningOn(temp, "in/large.png").isEmpty() && !patience.hasExpired()) QThread::msleep(10);
    EXPECT_TRUE(enginesRunningOn(temp, "in/large.png").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root + "/out/large-out.png"));
}

// A first start on a full temporary folder (the file-size limit stands in for it): the program says
// which file could not be written and why, and leaves none of the extraction behind.
TEST_F(BatchProgramTest, AFullTemporaryFolderIsNamedWithItsReasonAndLeftAsItWas) {
    const QString temp = root + QStringLiteral("/full-temp");
    ASSERT_TRUE(QDir().mkpath(temp));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TEMP"), temp);
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] {
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    start(process, {"--list-devices"});
    ASSERT_TRUE(process.waitForFinished(-1));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 1);
    // The first file larger than the limit is the first network's weights.
    EXPECT_EQ(err.toStdString(),
              local(QStringLiteral("norvale-batch: %1/QIRO/models/gen.bin: File too large\n").arg(temp)));
    QStringList left;
    QDirIterator it(temp + "/QIRO", QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) left << QDir(temp).relativeFilePath(it.next());
    left.sort();
    EXPECT_EQ(left.join(' ').toStdString(), "QIRO/provision.lock QIRO/provisioned.txt");
}

// The whole of a file, or nothing when it cannot be read.
QByteArray readAllOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program killed outright (SIGKILL) cannot clean up: its reserved names and the picture it
// prepared for the engine stay in the temporary folder. The next run removes them, and the finished
// result a killed run left under its writer's hidden name beside an older result it then skips.
TEST_F(BatchProgramTest, WhatAProgramKilledOutrightLeftIsRemovedByTheNextRun) {
    const QString temp = s_temp->path();
    picture(QStringLiteral("in/large.png"), 1280, 1280);
    picture(QStringLiteral("in/old.png"));
    const QStringList command{"--noise", "cart2", "--tile", "64", "-o", "out", "in"};
    QProcess process;
    start(process, command);
    QStringList engines;
    while ((engines = enginesRunningOn(temp, "sysimg.")).isEmpty() && process.state() == QProcess::Running)
        process.waitForFinished(10);
    ASSERT_EQ(engines.size(), 1) << process.readAllStandardOutput().toStdString();
    // Held while the program is killed, so what it left is there to be seen.
    ASSERT_EQ(::kill(pid_t(engines.front().toInt()), SIGSTOP), 0);
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGKILL), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    const QStringList left = QDir(temp).entryList({"sysimg.*"}, QDir::Files);
    EXPECT_FALSE(left.filter(QRegularExpression(QStringLiteral("^sysimg\\.\\d{6}$"))).isEmpty())
        << left.join(' ').toStdString();
    EXPECT_FALSE(left.filter(QRegularExpression(QStringLiteral("^sysimg\\.\\d{6}\\.png$"))).isEmpty())
        << left.join(' ').toStdString();
    ASSERT_EQ(::kill(pid_t(engines.front().toInt()), SIGCONT), 0);
    QDeadlineTimer patience(120000);
    while (!enginesRunningOn(temp, "sysimg.").isEmpty() && !patience.hasExpired()) QThread::msleep(10);
    ASSERT_TRUE(enginesRunningOn(temp, "sysimg.").isEmpty());

    // An older result, and beside it what a run killed between writing and renaming leaves.
    QFile older(root + "/out/old-out.png");
    ASSERT_TRUE(QDir().mkpath(root + "/out"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("an older result");
    older.close();
    const pid_t goneProcess = ::fork();
    if (goneProcess == 0) ::_exit(0);
    ::waitpid(goneProcess, nullptr, 0);
    const QString hidden = QStringLiteral("out/.old-out.png.tmp-%1-0").arg(goneProcess);
    QFile killedRunsResult(root + "/" + hidden);
    ASSERT_TRUE(killedRunsResult.open(QIODevice::WriteOnly));
    killedRunsResult.write("a result nobody renamed");
    killedRunsResult.close();

    // A run that has nothing to compute cleans up as well.
    const Finished again = run({"--noise", "cart2", "-o", "out", "in/old.png"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("0 done, 1 skipped, 0 failed")) << again.out.toStdString();
    EXPECT_EQ(QDir(temp).entryList({"sysimg.*"}, QDir::Files).join(' ').toStdString(), "");
    EXPECT_EQ(filesUnder("out").join(' ').toStdString(), "old-out.png");
    EXPECT_EQ(readAllOf(root + "/out/old-out.png"), QByteArray("an older result"));
}

TEST_F(BatchProgramTest, DevicesAreListedAndANumberTheEngineDoesNotHaveIsRefused) {
    const Finished list = run({"--list-devices"});
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    ASSERT_TRUE(list.out.startsWith("0  ")) << list.out.toStdString();
    const int devices = int(list.out.count('\n'));
    picture(QStringLiteral("a.png"));
    const Finished first = run({"--method", "pho3", "--device", "0", "-o", "out", "a.png"});
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    const Finished beyond =
        run({"--method", "pho3", "--device", QString::number(devices), "-o", "out2", "a.png"});
    EXPECT_EQ(beyond.exitCode, 2);
    EXPECT_TRUE(
        beyond.err.contains(QStringLiteral("--device %1: the engine lists %1 device(s)").arg(devices)))
        << beyond.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/out2"));
}

}  // namespace
