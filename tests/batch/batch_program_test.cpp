// norvale-batch as a user runs it: the real program, the real engine and models provisioned from
// this build's Data.spa into a private TEMP, tiny pictures. Naming and recursion, the skip rule,
// failures named in the exit status, stopping by signal without leaving anything unfinished.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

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
    QByteArray outBytes;  // standard output as written, for names that are not UTF-8
};

// How a run of the program differs from a plain one.
struct RunSetup {
    std::function<void()> inChild;                   // between fork and exec: another user, another output
    std::optional<QProcessEnvironment> environment;  // unset: the test's own
};

Finished finish(QProcess& process) {
    // No deadline of its own: CTest's timeout ends a run that hangs, however loaded the machine.
    EXPECT_TRUE(process.waitForFinished(-1));
    Finished finished;
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.outBytes = process.readAllStandardOutput();
    finished.out = QString::fromUtf8(finished.outBytes);
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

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

    Finished run(const QStringList& arguments, const RunSetup& setup = {}) const {
        QProcess process;
        if (setup.inChild) process.setChildProcessModifier(setup.inChild);
        if (setup.environment) process.setProcessEnvironment(*setup.environment);
        start(process, arguments);
        return finish(process);
    }

    // The program started by the shell, for names that are bytes rather than text: `script` gets the
    // program as "$0"; printf's octal escapes make the bytes.
    Finished runShell(const QString& script) const {
        QProcess process;
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments({QStringLiteral("-c"), script, program});
        process.setWorkingDirectory(root);
        process.start();
        EXPECT_TRUE(process.waitForStarted());
        return finish(process);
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

// --format: each value's result names and file signatures, the pictures' metadata carried into
// every format; a wrong value is refused with the usage status before anything runs.
TEST_F(BatchProgramTest, TheFormatOptionNamesTheResultsAndWritesThatFormat) {
    const imaging::Image image = test_support::testPicture(16, 16);
    ASSERT_TRUE(QDir().mkpath(root + "/in/sub"));
    const imaging::Metadata metadata{test_support::srgbLikeIccProfile(), {}};
    imaging::writeJpeg(image, local(root + "/in/a.jpg"), 90, metadata);
    imaging::writePng(image, local(root + "/in/sub/b.png"), {}, metadata);
    struct Case {
        QStringList options;
        const char* suffix;
        QByteArray signature;
        qsizetype signatureAt;
    };
    const QList<Case> cases{
        {{}, ".png", QByteArray("\x89PNG\r\n\x1a\n"), 0},
        {{"--format", "png"}, ".png", QByteArray("\x89PNG\r\n\x1a\n"), 0},
        {{"--format", "jpg"}, ".jpg", QByteArray("\xff\xd8\xff"), 0},
        {{"--format", "jpg", "--quality", "40"}, ".jpg", QByteArray("\xff\xd8\xff"), 0},
        {{"--format", "webp"}, ".webp", QByteArray("WEBPVP8X"), 8},
        {{"--format", "webp", "--lossy", "--quality", "70"}, ".webp", QByteArray("WEBPVP8X"), 8},
    };
    int n = 0;
    QList<qint64> jpegSizes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const QString out = QStringLiteral("out%1").arg(n++);
        const Finished finished =
            run(QStringList{"--method", "Photo 3", "-o", out} + c.options + QStringList{"in"});
        EXPECT_EQ(finished.exitCode, 0) << finished.err.toStdString();
        const QString a = QStringLiteral("a-out") + c.suffix, b = QStringLiteral("sub/b-out") + c.suffix;
        EXPECT_EQ(filesUnder(out), (QStringList{a, b}));
        EXPECT_TRUE(finished.out.contains("in/a.jpg -> " + out + "/" + a + ": done in "))
            << finished.out.toStdString();
        for (const QString& result : {a, b}) {
            const QString path = root + "/" + out + "/" + result;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.read(c.signatureAt + c.signature.size()).mid(c.signatureAt), c.signature)
                << local(result);
            EXPECT_EQ(sizeOf(out + "/" + result), QSize(32, 32));
            EXPECT_EQ(imaging::readMetadataFile(local(path)).iccProfile, metadata.iccProfile)
                << local(result);
        }
        if (QLatin1String(c.suffix) == QLatin1String(".jpg"))
            jpegSizes << QFileInfo(root + "/" + out + "/" + a).size();
    }
    ASSERT_EQ(jpegSizes.size(), 2);
    EXPECT_LT(jpegSizes[1], jpegSizes[0]) << "quality 40 against the default 90";

    for (const char* wrong : {"gif", "JPG", "out.png"}) {
        const Finished refused = run({"--method", "Photo 3", "-o", "refused", "--format", wrong, "in"});
        EXPECT_EQ(refused.exitCode, 2) << wrong;
        EXPECT_TRUE(refused.err.contains(
            QStringLiteral("--format \"%1\": the format is png, jpg or webp").arg(QLatin1String(wrong))))
            << refused.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(root + "/refused"));
    }
}

// A result of an earlier run in another format is still that picture's result, not a picture.
TEST_F(BatchProgramTest, ResultsOfAnEarlierRunInAnotherFormatAreNotTakenAsPictures) {
    picture(QStringLiteral("in/a.png"));
    const Finished first = run({"--noise", "jpg1", "-o", "in", "--format", "webp", "in"});
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_TRUE(QFileInfo::exists(root + "/in/a-out.webp"));
    for (const char* format : {"png", "jpg", "webp"}) {
        SCOPED_TRACE(format);
        const Finished dry =
            run({"--noise", "jpg1", "-o", "in", "--format", format, "--overwrite", "--dry-run", "in"});
        EXPECT_EQ(dry.exitCode, 0) << dry.err.toStdString();
        EXPECT_EQ(dry.out, QStringLiteral("in/a.png\tin/a-out.%1\n").arg(QLatin1String(format)));
    }
}

// A result written without its source's profile, which PNG cannot hold (libpng embeds no abstract
// profile), says so on its line. Which profiles the result keeps is the shared step's
// (engine's batch_step_test).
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

// Each picture's reasons, for every kind of failure, are the shared step's (engine's
// batch_step_test); here, that the program names every one on standard error and in its status.
TEST_F(BatchProgramTest, EveryFailedPictureIsNamedAndTheOthersAreStillDone) {
    picture(QStringLiteral("in/good.png"));
    picture(QStringLiteral("in/twin.jpg"));
    picture(QStringLiteral("in/twin.png"));
    QFile text(root + "/notes.png");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is text, not a picture");
    text.close();
    const Finished finished = run({"--method", "pho3", "-o", "out", "notes.png", "gone.png", "in"});
    EXPECT_EQ(finished.exitCode, 1);
    // The start of each "failed: <source>: <reason>" line on stderr.
    const QStringList failures{"notes.png: the engine reported: ", "gone.png: no such file or folder",
                               "in/twin.png: its result out/twin-out.png is also the result of in/twin.jpg"};
    QStringList failed;
    for (const QString& line : finished.err.split('\n'))
        if (line.startsWith("norvale-batch: failed: "))
            failed << line.mid(int(sizeof("norvale-batch: failed: ") - 1));
    ASSERT_EQ(failed.size(), failures.size()) << finished.err.toStdString();
    for (int i = 0; i < failed.size(); ++i)
        EXPECT_TRUE(failed[i].startsWith(failures[i])) << failed[i].toStdString();
    EXPECT_EQ(progressLines(finished.out).filter(": failed: ").size(), failures.size())
        << finished.out.toStdString();
    EXPECT_TRUE(finished.out.contains("2 done, 0 skipped, 3 failed")) << finished.out.toStdString();
    EXPECT_EQ(filesUnder("out"), (QStringList{"good-out.png", "twin-out.png"}));
}

// The command lines of the engines started with the suite's work folder, by process id.
QHash<QString, QList<QByteArray>> enginesOf(const QString& workFolder) {
    QHash<QString, QList<QByteArray>> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = cmdline.readAll();
        if (line.contains(QFile::encodeName(workFolder))) found.insert(pid, line.split('\0'));
    }
    return found;
}

// Those of them at work on `input`. The engine reads the picture through the link the program made
// to its open file, so the link's "-i" argument leads to the picture.
QStringList enginesRunningOn(const QString& workFolder, const QString& input) {
    QStringList found;
    const QHash<QString, QList<QByteArray>> engines = enginesOf(workFolder);
    for (auto engine = engines.cbegin(); engine != engines.cend(); ++engine) {
        const qsizetype i = engine->indexOf(QByteArray("-i"));
        if (i < 0 || i + 1 >= engine->size()) continue;
        char* picture = ::realpath(engine->at(i + 1).constData(), nullptr);
        if (!picture) continue;
        if (QByteArray(picture).endsWith("/" + QFile::encodeName(input))) found << engine.key();
        ::free(picture);
    }
    return found;
}

// The engines working on a picture the program prepared in its temporary folder (a sysimg. name).
QStringList enginesOnPreparedPictures(const QString& workFolder) {
    QStringList found;
    const QHash<QString, QList<QByteArray>> engines = enginesOf(workFolder);
    for (auto engine = engines.cbegin(); engine != engines.cend(); ++engine) {
        const qsizetype i = engine->indexOf(QByteArray("-i"));
        if (i >= 0 && i + 1 < engine->size() && engine->at(i + 1).contains("/sysimg.")) found << engine.key();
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
        EXPECT_TRUE(enginesOf(temp).isEmpty());
    }
    // Run again, the batch goes on where it stopped.
    const Finished resumed = run({"--method", "pho3", "--tile", "64", "-o", "out", "in"});
    EXPECT_EQ(resumed.exitCode, 0);
    EXPECT_TRUE(resumed.out.contains("2 done, 1 skipped, 0 failed")) << resumed.out.toStdString();
}

// The state letter of a process ('R', 'S', 'T' for stopped, ...), from /proc; 0 when it is gone.
char processState(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    // "pid (name) state ...": the name may hold blanks and brackets, so look after the last ')'.
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() ? line[end + 2] : 0;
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
    // Stopped for certain before its starter goes: a signal still waiting beside SIGSTOP would be
    // taken first (the lower number), and on a loaded machine the stop request could then be
    // handled before the engine stops.
    while (processState(engine) != 'T' && processState(engine) != 0) QThread::yieldCurrentThread();
    ASSERT_EQ(processState(engine), 'T');
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGKILL), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_NE(pendingSignals(engine) & (1ull << (SIGTERM - 1)), 0u)
        << "no stop request for engine " << engine.toStdString();
    ASSERT_EQ(::kill(pid_t(engine.toInt()), SIGCONT), 0);
    // Its starter gone, the link it read the picture by leads nowhere: the engine is known by its id.
    QDeadlineTimer patience(120000);
    while (enginesOf(temp).contains(engine) && !patience.hasExpired()) QThread::msleep(10);
    EXPECT_FALSE(enginesOf(temp).contains(engine));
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
    while ((engines = enginesOnPreparedPictures(temp)).isEmpty() && process.state() == QProcess::Running)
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
    while (!enginesOnPreparedPictures(temp).isEmpty() && !patience.hasExpired()) QThread::msleep(10);
    ASSERT_TRUE(enginesOnPreparedPictures(temp).isEmpty());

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

TEST_F(BatchProgramTest, ResultsInsideTheInputAreNeverTakenAsPictures) {
    picture(QStringLiteral("in/a.png"));
    picture(QStringLiteral("in/sub/b.png"));
    // The output folder inside the walked one, run twice to go on as the help says.
    const QStringList inside{"--method", "pho3", "-o", "in/out", "in"};
    const Finished first = run(inside);
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("2 done, 0 skipped, 0 failed")) << first.out.toStdString();
    const Finished again = run(inside);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("0 done, 2 skipped, 0 failed")) << again.out.toStdString();
    EXPECT_EQ(filesUnder("in"), (QStringList{"a.png", "out/a-out.png", "out/sub/b-out.png", "sub/b.png"}));

    // Results beside their pictures: an earlier result there is not a picture of the next run, and
    // with --overwrite it is replaced by its picture's new result.
    picture(QStringLiteral("pics/a.png"));
    picture(QStringLiteral("pics/a-out.png"), 10, 10);
    const Finished beside = run({"--method", "pho3", "--overwrite", "-o", "pics", "pics"});
    EXPECT_EQ(beside.exitCode, 0) << beside.err.toStdString();
    EXPECT_TRUE(beside.out.contains("1 done, 0 skipped, 0 failed")) << beside.out.toStdString();
    EXPECT_EQ(filesUnder("pics"), (QStringList{"a-out.png", "a.png"}));
    EXPECT_EQ(sizeOf("pics/a-out.png"), QSize(32, 32));

    // Named on its own, an earlier result is a picture of this run: no result may replace it.
    const Finished named =
        run({"--method", "pho3", "--overwrite", "-o", "pics", "pics/a.png", "pics/a-out.png"});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_TRUE(
        named.err.contains("norvale-batch: failed: pics/a.png: its result pics/a-out.png would replace "
                           "pics/a-out.png, a picture of this batch"))
        << named.err.toStdString();
    EXPECT_EQ(sizeOf("pics/a-out.png"), QSize(32, 32));
    EXPECT_EQ(sizeOf("pics/a-out-out.png"), QSize(64, 64));
}

TEST_F(BatchProgramTest, WhatTheWalkLeavesOutIsSaidByTheDryRunAndTheRunAndMakesTheStatusNonZero) {
    picture(QStringLiteral("in/a.png"));
    picture(QStringLiteral("elsewhere/b.png"));
    ASSERT_EQ(::symlink("../elsewhere", local(root + "/in/linked").c_str()), 0);
    const QStringList command{"--method", "pho3", "-o", "out", "in"};
    const QString note =
        QStringLiteral("norvale-batch: left out: in/linked: symbolic link to a folder, not followed");

    const Finished dry = run(command + QStringList{"--dry-run"});
    EXPECT_EQ(dry.exitCode, 3);
    EXPECT_EQ(dry.out, QStringLiteral("in/a.png\tout/a-out.png\n"));
    EXPECT_TRUE(dry.err.contains(note)) << dry.err.toStdString();

    const Finished real = run(command);
    EXPECT_EQ(real.exitCode, 3);
    EXPECT_TRUE(real.out.contains("1 done, 0 skipped, 0 failed")) << real.out.toStdString();
    EXPECT_TRUE(real.err.contains(note)) << real.err.toStdString();
    // Going on later leaves it out again, and says so again.
    const Finished again = run(command);
    EXPECT_EQ(again.exitCode, 3);
    EXPECT_TRUE(again.err.contains(note)) << again.err.toStdString();
    EXPECT_EQ(filesUnder("out"), QStringList{"a-out.png"});
}

TEST_F(BatchProgramTest, NamesThatAreNotUtf8AreProcessedThroughTheirBytes) {
    // "caf\xe9" is "cafe" with an acute accent in Latin-1, and no UTF-8 at all.
    const std::string name = local(root) + "/in/caf\xe9.png";
    ASSERT_TRUE(QDir().mkpath(root + "/in"));
    imaging::writePng(test_support::testPicture(16, 16), name);
    struct stat info {};

    const Finished dry = run({"--dry-run", "--method", "pho3", "-o", "out", "in"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err.toStdString();
    EXPECT_EQ(dry.outBytes, QByteArray("in/caf\xe9.png\tout/caf\xe9-out.png\n"));

    const Finished walked = run({"--method", "pho3", "-o", "out", "in"});
    EXPECT_EQ(walked.exitCode, 0) << walked.err.toStdString();
    EXPECT_TRUE(walked.out.contains("1 done, 0 skipped, 0 failed")) << walked.out.toStdString();
    EXPECT_EQ(::stat((local(root) + "/out/caf\xe9-out.png").c_str(), &info), 0);

    // Named on the command line, where the shell hands the program the bytes themselves.
    const Finished named =
        runShell(QStringLiteral("exec \"$0\" --method pho3 -o named \"$(printf 'in/caf\\351.png')\""));
    EXPECT_EQ(named.exitCode, 0) << named.err.toStdString();
    ASSERT_EQ(::stat((local(root) + "/named/caf\xe9-out.png").c_str(), &info), 0);
    const imaging::Image result = imaging::readImage(local(root) + "/named/caf\xe9-out.png");
    EXPECT_EQ(QSize(result.width, result.height), QSize(32, 32));
}

// Standard output into a pipe nobody reads any more (`norvale-batch ... | head -1` once head has
// ended): made here without any timing, as a pipe whose reading end is closed before the start.
TEST_F(BatchProgramTest, AClosedStandardOutputIsSaidOnceAndEveryPictureIsStillDone) {
    picture(QStringLiteral("in/a.png"));
    picture(QStringLiteral("in/b.png"));
    picture(QStringLiteral("in/c.png"));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const int writing = ends[1];
    RunSetup closedOutput;
    closedOutput.inChild = [writing] { ::dup2(writing, STDOUT_FILENO); };
    const QString said = QStringLiteral("norvale-batch: cannot write to standard output");

    const Finished real = run({"--method", "pho3", "-o", "out", "in"}, closedOutput);
    EXPECT_EQ(real.exitCode, 0) << real.err.toStdString();
    EXPECT_EQ(filesUnder("out"), (QStringList{"a-out.png", "b-out.png", "c-out.png"}));
    EXPECT_EQ(real.err.count(said), 1) << real.err.toStdString();

    // A dry run that could not write its list has failed: the list is all it makes.
    const Finished dry = run({"--dry-run", "--method", "pho3", "-o", "elsewhere", "in"}, closedOutput);
    EXPECT_EQ(dry.exitCode, 1);
    EXPECT_EQ(dry.err.count(said), 1) << dry.err.toStdString();
    ::close(writing);
}

// A user of this machine, made for one test and removed after it.
class TestUser {
  public:
    explicit TestUser(const QString& role) : m_name(QStringLiteral("nvb%1%2").arg(::getpid()).arg(role)) {
        QProcess add;
        add.start(QStringLiteral("useradd"), {"-M", "-U", "-s", "/usr/sbin/nologin", m_name});
        if (!add.waitForFinished(-1) || add.exitStatus() != QProcess::NormalExit || add.exitCode() != 0) {
            m_error = QStringLiteral("useradd %1: %2")
                          .arg(m_name, QString::fromLocal8Bit(add.readAllStandardError()));
            return;
        }
        m_added = true;
        const passwd* entry = ::getpwnam(m_name.toLatin1().constData());
        if (!entry) {
            m_error = m_name + QStringLiteral(": made, yet not found");
            return;
        }
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
    }
    ~TestUser() {
        if (m_added) QProcess::execute(QStringLiteral("userdel"), {m_name});
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    const QString& error() const { return m_error; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // Makes the calling process this user; for the child between fork and exec.
    std::function<void()> become() const {
        const uid_t uid = m_uid;
        const gid_t gid = m_gid;
        return [uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        };
    }

  private:
    QString m_name;
    QString m_error;
    bool m_added = false;
    uid_t m_uid = uid_t(-1);
    gid_t m_gid = gid_t(-1);
};

// Someone who can write to a folder that another user batches plants links in it: one to that
// user's private picture, one to a picture of their own. The batch, run as that other user with the
// real engine, follows neither.
TEST_F(BatchProgramTest, PlantedLinksToAnotherUsersOrAPrivatePictureAreNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "two test users need useradd, which only root may run";
    if (::access("/usr/sbin/useradd", X_OK) != 0) GTEST_SKIP() << "no useradd on this machine";
    // The test users run the built program where it lies: every folder above it must let them pass.
    for (QString folder = QFileInfo(program).absolutePath(); folder.size() > 1;
         folder = QFileInfo(folder).absolutePath()) {
        struct stat info {};
        if (::stat(local(folder).c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            GTEST_SKIP() << local(folder)
                         << " is closed to other users, so the test users cannot run the program";
    }
    const TestUser victim(QStringLiteral("v"));
    const TestUser intruder(QStringLiteral("i"));
    if (!victim.error().isEmpty()) GTEST_SKIP() << victim.error().toStdString();
    if (!intruder.error().isEmpty()) GTEST_SKIP() << intruder.error().toStdString();
    // The test's folder is private to root; both users must reach their folders inside it.
    ASSERT_EQ(::chmod(local(root).c_str(), 0755), 0);
    const auto own = [](const QString& path, const TestUser& user, mode_t mode) {
        ASSERT_EQ(::lchown(local(path).c_str(), user.uid(), user.gid()), 0) << local(path);
        if (mode != 0) ASSERT_EQ(::chmod(local(path).c_str(), mode), 0);
    };
    picture(QStringLiteral("victim/private/secret.png"));
    own(root + "/victim", victim, 0755);
    own(root + "/victim/private", victim, 0700);
    own(root + "/victim/private/secret.png", victim, 0600);
    ASSERT_TRUE(QDir().mkpath(root + "/victim/temp"));
    own(root + "/victim/temp", victim, 0700);
    picture(QStringLiteral("shared/mine.png"));
    own(root + "/shared", intruder, 0755);
    own(root + "/shared/mine.png", intruder, 0644);
    ASSERT_EQ(
        ::symlink(local(root + "/victim/private/secret.png").c_str(), local(root + "/shared/b.png").c_str()),
        0);
    own(root + "/shared/b.png", intruder, 0);
    ASSERT_EQ(::symlink("mine.png", local(root + "/shared/c.png").c_str()), 0);
    own(root + "/shared/c.png", intruder, 0);

    RunSetup asVictim;
    asVictim.inChild = victim.become();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TEMP"), root + "/victim/temp");
    environment.insert(QStringLiteral("HOME"), root + "/victim");
    asVictim.environment = environment;
    const Finished finished = run({"--method", "pho3", "-o", "victim/out", "shared"}, asVictim);
    EXPECT_EQ(finished.exitCode, 3) << finished.err.toStdString();
    EXPECT_EQ(filesUnder("victim/out"), QStringList{"mine-out.png"});
    EXPECT_TRUE(finished.err.contains(
        "left out: shared/b.png: symbolic link to a file outside the dropped folder, not followed"))
        << finished.err.toStdString();
    EXPECT_TRUE(finished.err.contains(
        "left out: shared/c.png: symbolic link to a file of another user, not followed"))
        << finished.err.toStdString();
}

}  // namespace
