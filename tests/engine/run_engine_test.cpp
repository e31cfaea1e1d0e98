// RunEngine against scripted stand-in engines that honour the engine contract, for the paths a
// real engine cannot be made to take on demand: failure word, exit code, stop, silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>

#include "engine/engine_host.h"
#include "engine/engine_run.h"
#include "engine/errors.h"
#include "engine/folders.h"
#include "engine_test_support.h"

namespace engine {
namespace {

using engine_test::Gate;
using engine_test::installStandInEngine;
using engine_test::readAll;
using engine_test::writeAll;

// The values the bar showed, with immediate repeats folded (a chunk that changes nothing shows
// the same value again).
std::vector<int> shownValues(const BasicEngineHost& host) {
    std::vector<int> values = host.progressHistory;
    // std::unique drops only neighbouring repeats: 0, 10, 10, 42 becomes 0, 10, 42, while 0, 10,
    // 42, 10 stays as it is, so a bar that moved backwards would still show in the comparison.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// Gives each test its own temporary folder with a work folder, an input picture and two output
// names, and a fresh host. A test writes a shell script into the work folder as the engine, then
// calls RunEngine and checks the host and the files left behind.
class RunEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        work = temp.makeWorkFolder();
        input = temp.path() + QStringLiteral("/in put.png");
        writeAll(input, "picture");
        output = temp.path() + QStringLiteral("/sysimg.222222.ngg");
        // RunEngine gives the engine the output name with ".png" in place of the caller's ending,
        // and renames the result afterwards. Both names must therefore keep the same stem, or the
        // checks on the intermediate file would look at the wrong path.
        engineOutput = temp.path() + QStringLiteral("/sysimg.222222.png");
    }

    engine_test::ScopedTempFolder temp;
    QString work;
    QString input;
    QString output;
    QString engineOutput;
    BasicEngineHost host;
};

TEST_F(RunEngineTest, SuccessFollowsPercentagesAndRenamesTheResult) {
    // The script records its arguments one per line, so an argument split at a blank would show as
    // an extra line. In these literals "%%" is printf's escape for one percent sign and "\\n"
    // reaches the shell as "\n".
    installStandInEngine(work, QStringLiteral("printf '%s\\n' \"$@\" > \"$TEMP/args.txt\"\n"
                                              "printf '[0 Test device]\\n25%%\\n'\n"
                                              "printf '75,5%%\\n'\n"
                                              "printf 'result' > \"$out\"\n"
                                              "exit 0"));
    host.tile = 5000;
    host.setDevices({"A", "B"});
    // The second device is checked, so its index 1 is what the argument list below expects after
    // "-g". With no devices set, as in the missing-engine test, the value is 0.
    host.setDeviceChecked(1, true);

    EXPECT_TRUE(RunEngine(host, input, output, QStringLiteral("gen")));

    EXPECT_EQ(readAll(output), QByteArray("result"));
    EXPECT_FALSE(QFile::exists(engineOutput));
    EXPECT_TRUE(host.failureLines.isEmpty());
    const std::vector<int> shown = shownValues(host);
    // An assertion that ends the test, because front() and back() on an empty vector are
    // undefined.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), 100);
    // Which middle values appear depends on how the output is cut into reads: if both percentages
    // arrive together, only the last is shown. "75,5" lies halfway between 75 and 76 and goes to
    // the even 76.
    for (int value : shown) EXPECT_TRUE(value == 0 || value == 25 || value == 76 || value == 100) << value;
    // Arguments arrive one by one, unquoted, the blank in the input path kept, the tile limited.
    const QStringList expected{"-i",         input, "-t", "1024", "-o",
                               engineOutput, "-g",  "1",  "-m",   work + "/models",
                               "-n",         "gen", "-s", "4"};
    EXPECT_EQ(QString::fromUtf8(readAll(temp.path() + "/args.txt")).split('\n', Qt::SkipEmptyParts),
              expected);
}

TEST_F(RunEngineTest, PercentageSplitAcrossTwoReads) {
    Gate gate(temp.path() + QStringLiteral("/gate"));
    // The engine writes "10%" and a lone "4", then waits at the gate, so the rest of the number
    // cannot arrive in the same read.
    installStandInEngine(work,
                         QStringLiteral("printf '10%%\\n4'\nread x < \"$TEMP/gate\"\nprintf '2.5%%\\n'"));
    // RunEngine calls this hook while it waits. The gate opens only once the bar shows 10, which
    // proves the first part was parsed on its own. The hook may run again before the next read, so
    // open() can be called more than once.
    host.onProcessEvents = [&] {
        if (host.progress == 10) gate.open();
    };
    EXPECT_TRUE(RunEngine(host, input, output, QStringLiteral("pho4")));
    // The gate fixes the order of the reads, so the whole list can be compared exactly. "4" and
    // "2.5%" join to 42.5, which rounds to the even 42; 0 comes from the start of the run and 100
    // from its end.
    EXPECT_EQ(shownValues(host), (std::vector<int>{0, 10, 42, 100}));
}

TEST_F(RunEngineTest, FailedInALaterChunkStopsTheEngine) {
    Gate gate(temp.path() + QStringLiteral("/gate"));
    // After "failed" the stand-in would hang for good: only termination ends the run.
    installStandInEngine(work, QStringLiteral("printf '30%%\\n'\nread x < \"$TEMP/gate\"\n"
                                              "printf 'tile 3: allocation failed\\n'\nexec sleep 100000"));
    host.onProcessEvents = [&] {
        if (host.progress == 30) gate.open();
    };
    EXPECT_FALSE(RunEngine(host, input, output, QStringLiteral("gen")));
    // The bar is filled at the end of a failed run too, so 100 alone does not mean success; the
    // return value decides.
    EXPECT_EQ(shownValues(host), (std::vector<int>{0, 30, 100}));
    EXPECT_EQ(host.failureLines, QStringList{"tile 3: allocation failed"});
}

// What a failed engine wrote is unfinished: it never appears under the caller's name, and its
// own file is gone too.
TEST_F(RunEngineTest, ExitCodeOneWithoutFailureWordIsAFailureAndItsOutputIsRemoved) {
    installStandInEngine(work, QStringLiteral("printf '50%%\\n'\nprintf 'partial' > \"$out\"\nexit 1"));
    EXPECT_FALSE(RunEngine(host, input, output, QStringLiteral("cart2")));
    EXPECT_EQ(host.progress, 100);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_FALSE(QFile::exists(engineOutput));
    // Without a failure word the last line with text is still what the host is told, here the
    // percentage itself.
    EXPECT_EQ(host.failureLines, QStringList{"50%"});
    EXPECT_TRUE(host.endingSignals.empty());
}

// Killed from outside (SIGKILL cannot be caught): the host hears the signal instead of a
// percentage as the reason, and neither the engine's half-written output nor the hidden temporary
// its writer had open beside it is left.
TEST_F(RunEngineTest, AnEngineKilledMidRunIsReportedBySignalAndLeavesNothing) {
    // The script kills its own shell, so the last printf is never reached and a 100 on the bar can
    // only come from RunEngine. The hidden file's name holds the shell's process id, which is why
    // the check below uses a wildcard.
    installStandInEngine(
        work, QStringLiteral("printf 'half' > \"$out\"\n"
                             "printf 'half' > \"$(dirname \"$out\")/.$(basename \"$out\").tmp-$$-0\"\n"
                             "printf '40%%\\n'\nkill -KILL $$\nprintf '100%%\\n'"));
    EXPECT_FALSE(RunEngine(host, input, output, QStringLiteral("gen")));
    EXPECT_EQ(host.endingSignals, std::vector<int>{SIGKILL});
    EXPECT_TRUE(host.failureLines.isEmpty());
    EXPECT_EQ(host.progress, 100);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_FALSE(QFile::exists(engineOutput));
    const QFileInfo target(engineOutput);
    // QDir leaves out names that begin with a dot unless Hidden is given; without it this list
    // would be empty even if the temporary were still there.
    EXPECT_EQ(QDir(target.absolutePath())
                  .entryList({"." + target.fileName() + ".tmp-*"}, QDir::Files | QDir::Hidden),
              QStringList());
    EXPECT_EQ(readAll(input), QByteArray("picture"));
}

// The engine gets its standard input, output and error and nothing else of the program that starts
// it: descriptors the window holds (a picture it reads, a pipe to another program), even ones not
// marked close-on-exec, are not the engine's to read or keep open.
TEST_F(RunEngineTest, TheEngineInheritsNoDescriptorButItsStandardThree) {
    const QString held = temp.path() + QStringLiteral("/held open.png");
    writeAll(held, "picture");
    // Neither this open nor the pipe below sets close-on-exec, so by default both would pass
    // through fork and exec into the engine.
    const int file = ::open(QFile::encodeName(held).constData(), O_RDONLY);
    ASSERT_GE(file, 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // Each descriptor of the engine's shell: "<number> -> <what it is>".
    installStandInEngine(work,
                         QStringLiteral("ls -l /proc/$$/fd > \"$TEMP/fds.txt\"\nprintf 'result' > \"$out\""));
    const bool succeeded = RunEngine(host, input, output, QStringLiteral("gen"));
    ::close(file);
    ::close(pipe[0]);
    ::close(pipe[1]);
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(readAll(output), QByteArray("result"));

    std::map<int, QString> descriptors;
    for (const QString& line : QString::fromUtf8(readAll(temp.path() + "/fds.txt")).split('\n')) {
        // A line of "ls -l" ends like "64 Jan 1 10:00 3 -> /path": the last word before the arrow
        // is the descriptor number, and the target starts four characters after the arrow's
        // leading blank. The "total" line has no arrow and is skipped.
        const qsizetype arrow = line.indexOf(QLatin1String(" -> "));
        if (arrow >= 0)
            descriptors[line.left(arrow).section(QLatin1Char(' '), -1).toInt()] = line.mid(arrow + 4);
    }
    // Must hold before the lookups below: operator[] would add an empty entry for a missing
    // descriptor, and that empty text would then count as one of the shell's own.
    ASSERT_TRUE(descriptors.count(0) && descriptors.count(1) && descriptors.count(2)) << descriptors.size();
    // Beyond them the shell holds only the script it reads and copies of its own standard ones
    // (saved around a redirection).
    const QStringList own{work + "/qiro", descriptors[0], descriptors[1], descriptors[2]};
    for (const auto& [fd, what] : descriptors)
        EXPECT_TRUE(fd <= 2 || own.contains(what)) << "descriptor " << fd << ": " << what.toStdString();
}

TEST_F(RunEngineTest, StopRequestTerminatesTheEngineAndRemovesItsUnfinishedOutput) {
    // "exec" makes the sleep take over the shell's process, so ending the engine ends the sleep as
    // well and no child stays behind with the output pipe open.
    installStandInEngine(work,
                         QStringLiteral("printf 'early' > \"$out\"\nprintf '25%%\\n'\nexec sleep 100000"));
    host.onProcessEvents = [&] {
        if (host.progress == 25) host.stop = true;
    };
    EXPECT_FALSE(RunEngine(host, input, output, QStringLiteral("gen")));
    EXPECT_TRUE(host.stop);                    // RunEngine only reads the request
    EXPECT_TRUE(host.failureLines.isEmpty());  // a stop is no failure to report
    EXPECT_EQ(shownValues(host), (std::vector<int>{0, 25, 100}));
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_FALSE(QFile::exists(engineOutput));
    EXPECT_EQ(readAll(input), QByteArray("picture"));
}

// An engine that prints nothing for a long time (the heaviest models take many seconds per
// band) must still end as soon as Stop is pressed, also when it ignores the request to end.
struct SilentEngineCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* script;
};

// RunEngineTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StopSilentEngineTest : public RunEngineTest, public ::testing::WithParamInterface<SilentEngineCase> {};

TEST_P(StopSilentEngineTest, StopEndsItWithoutWaitingForItsNextLine) {
    // After the first line the stand-in works silently for 20 s; left alone it would mark the
    // end of its work and succeed.
    installStandInEngine(work, QString::fromLatin1(GetParam().script));
    // Stop is pressed while the run waits for the silent engine: a few passes of window events
    // after its first line.
    int passesAfterFirstLine = 0;
    host.onProcessEvents = [&] {
        // The counter moves only while the bar stands at 10, because && skips the increment
        // otherwise. Stop is therefore set on the fourth such pass, when the first line has long
        // been handled.
        if (host.progress == 10 && ++passesAfterFirstLine == 4) host.stop = true;
    };
    EXPECT_FALSE(RunEngine(host, input, output, QStringLiteral("gen")));
    // The script writes its process id before it prints 10%, so the file is complete by the time
    // Stop can be pressed.
    const QString pid = QString::fromLatin1(readAll(temp.path() + "/pid")).trimmed();
    // An empty text would turn into 0, and kill(0, 0) addresses the test's own process group,
    // which exists.
    ASSERT_FALSE(pid.isEmpty());
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that has
    // not been waited for still exists, so this also requires RunEngine to have collected it.
    EXPECT_NE(::kill(pid.toInt(), 0), 0) << "the engine still runs";
    EXPECT_FALSE(QFile::exists(temp.path() + "/ran-to-end"));
    EXPECT_FALSE(QFile::exists(engineOutput));
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_TRUE(host.failureLines.isEmpty());
    EXPECT_EQ(host.progress, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, StopSilentEngineTest,
    ::testing::Values(
        SilentEngineCase{"EndsWhenAsked",
                         "echo $$ > \"$TEMP/pid\"\nprintf 'half' > \"$out\"\nprintf '10%%\\n'\n"
                         "sleep 20\ntouch \"$TEMP/ran-to-end\"\nprintf '100%%\\n'"},
        SilentEngineCase{"IgnoresTheRequestToEnd",
                         "trap '' TERM\necho $$ > \"$TEMP/pid\"\nprintf 'half' > \"$out\"\nprintf '10%%\\n'\n"
                         "i=0\nwhile [ $i -lt 20 ]; do sleep 1; i=$((i+1)); done\n"
                         "touch \"$TEMP/ran-to-end\"\nprintf '100%%\\n'"}),
    [](const ::testing::TestParamInfo<SilentEngineCase>& info) { return std::string(info.param.name); });

TEST_F(RunEngineTest, StopRequestAlreadySetStopsBeforeTheFirstRead) {
    installStandInEngine(work, QStringLiteral("printf 'x' > \"$out\"\nprintf '80%%\\n'\nexec sleep 100000"));
    host.stop = true;
    EXPECT_FALSE(RunEngine(host, input, output, QStringLiteral("gen")));
    // The 80 the engine prints is not shown: the request is honoured before any output reaches the
    // bar.
    EXPECT_EQ(shownValues(host), (std::vector<int>{0, 100}));
}

TEST_F(RunEngineTest, SilentEngineWithExitCodeZeroSucceedsWithoutResult) {
    installStandInEngine(work, QStringLiteral("exit 0"));
    // Success rests on the exit code and the absence of the failure word. A result file that was
    // never written does not turn it into a failure, so a caller must check for the file itself.
    EXPECT_TRUE(RunEngine(host, input, output, QStringLiteral("jpg1")));
    EXPECT_EQ(shownValues(host), (std::vector<int>{0, 100}));
    EXPECT_FALSE(QFile::exists(output));
}

TEST_F(RunEngineTest, AnExistingOutputIsNeverReplaced) {
    writeAll(output, "old result");
    installStandInEngine(work, QStringLiteral("printf 'new result' > \"$out\"\nprintf '100%%\\n'"));
    // The run counts as successful although the rename is refused; the new result then stays under
    // the engine's own ".png" name.
    EXPECT_TRUE(RunEngine(host, input, output, QStringLiteral("gen")));
    EXPECT_EQ(readAll(output), QByteArray("old result"));
    EXPECT_EQ(readAll(engineOutput), QByteArray("new result"));
}

TEST_F(RunEngineTest, StandardErrorIsReadToo) {
    installStandInEngine(
        work, QStringLiteral("printf '20%%\\n'\nprintf 'out of memory: failed\\n' >&2\nexec sleep 100000"));
    // The engine would sleep on after its message, so the run can end this soon only if the word
    // on standard error was seen.
    EXPECT_FALSE(RunEngine(host, input, output, QStringLiteral("gen")));
    EXPECT_EQ(host.progress, 100);
}

TEST_F(RunEngineTest, MissingEngineRaisesFailedToExecuteWithTheCommandLine) {
    host.tile = 64;
    // The message shows the paths in quotes, although the engine receives them unquoted, and ends
    // with the error number, 2 for "no such file". The arg() call with several values fills all
    // places in one pass, so a "%1" inside a path would not be replaced again.
    const QString expected =
        QStringLiteral(
            "Failed to execute %1/qiro -i \"%2\"  -t 64 -o \"%3\" -g 0 -m \"%1/models\" -n gen -s 4 : 2")
            .arg(work, input, engineOutput);
    try {
        RunEngine(host, input, output, QStringLiteral("gen"));
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(), expected);
    }
    // The bar is set to 0 before the engine is started, and an error at the start leaves it there
    // without the closing 100.
    EXPECT_EQ(host.progressHistory, std::vector<int>{0});
}

TEST_F(RunEngineTest, EngineThatIsNotExecutableRaisesWithPermissionDenied) {
    // Without any execute bit not even root may start it.
    installStandInEngine(work, QStringLiteral("exit 0"));
    QFile::setPermissions(work + "/qiro", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    try {
        RunEngine(host, input, output, QStringLiteral("gen"));
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        // 13 is EACCES, permission denied.
        EXPECT_TRUE(error.message().endsWith(QStringLiteral(" : 13"))) << error.what();
    }
}

TEST_F(RunEngineTest, EngineThatIsNoProgramRaisesFailedToExecute) {
    // The literal is split after "\x7f" because a hex escape takes every hex digit that follows,
    // and "E" is one. The length is 1 + 11 = 12 bytes.
    writeAll(work + "/qiro", QByteArray("\x7f"
                                        "ELF garbage",
                                        12));
    // The execute bit is set so that the start fails because of the content and not for lack of
    // permission.
    QFile::setPermissions(work + "/qiro",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    try {
        RunEngine(host, input, output, QStringLiteral("gen"));
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Failed to execute "))) << error.what();
    }
    EXPECT_EQ(host.progressHistory, std::vector<int>{0});
}

TEST_F(RunEngineTest, RefusesAWorkFolderOthersCanWrite) {
    installStandInEngine(work, QStringLiteral("printf 'ran' > \"$TEMP/ran\""));
    QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::WriteOther | QFileDevice::ReadOther | QFileDevice::ExeOther);
    try {
        RunEngine(host, input, output, QStringLiteral("gen"));
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("other users can write"))) << error.what();
        EXPECT_TRUE(error.message().startsWith(work)) << error.what();
    }
    // The script's only act is to create this file, so its absence shows that the refusal came
    // before the engine was started.
    EXPECT_FALSE(QFile::exists(temp.path() + "/ran"));
}

TEST_F(RunEngineTest, RefusesAnEngineFileOthersCanWriteOrThatIsALink) {
    installStandInEngine(work, QStringLiteral("printf 'ran' > \"$TEMP/ran\""));
    // Write permission for the group alone is enough for a refusal.
    QFile::setPermissions(work + "/qiro", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::WriteGroup |
                                              QFileDevice::ExeGroup);
    EXPECT_THROW(RunEngine(host, input, output, QStringLiteral("gen")), EngineError);

    QFile::rename(work + "/qiro", temp.path() + "/elsewhere");
    // The moved file gets acceptable permissions again, so the link is the only reason left to
    // refuse it.
    QFile::setPermissions(temp.path() + "/elsewhere",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QFile::link(temp.path() + "/elsewhere", work + "/qiro"));
    try {
        RunEngine(host, input, output, QStringLiteral("gen"));
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("symbolic link"))) << error.what();
    }
    EXPECT_FALSE(QFile::exists(temp.path() + "/ran"));
}

TEST_F(RunEngineTest, RefusesAnEngineOwnedBySomeoneElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
    installStandInEngine(work, QStringLiteral("printf 'ran' > \"$TEMP/ran\""));
    ASSERT_EQ(::chown(QFile::encodeName(work + "/qiro").constData(), 65534, 65534), 0);
    try {
        RunEngine(host, input, output, QStringLiteral("gen"));
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("belongs to user 65534"))) << error.what();
    }
    EXPECT_FALSE(QFile::exists(temp.path() + "/ran"));
}

TEST_F(RunEngineTest, ANestedRunStartedWhileWaitingFinishesFirst) {
    Gate gate(temp.path() + QStringLiteral("/gate"));
    // One script serves both runs and tells them apart by the model: "gen" is the outer run that
    // waits at the gate, while "inp" falls to the other branch and ends at once.
    installStandInEngine(
        work, QStringLiteral("case \"$model\" in\n"
                             "  gen) printf '40%%\\n'; read x < \"$TEMP/gate\"; printf 'outer' > \"$out\";;\n"
                             "  *) printf 'inner' > \"$out\";;\n"
                             "esac"));
    const QString innerOutput = temp.path() + QStringLiteral("/inner.ngg");
    bool innerResult = false;
    bool innerStarted = false;
    host.onProcessEvents = [&] {
        // Before the bar reaches 40 nothing happens. Once the inner run has started, each further
        // call only opens the gate, which lets the outer engine finish.
        if (host.progress != 40 || innerStarted) {
            if (innerStarted) gate.open();
            return;
        }
        // Set before the nested call, because that run calls this same hook on the same host while
        // it waits, and without the flag it could start yet another run.
        innerStarted = true;
        innerResult = RunEngine(host, input, innerOutput, QStringLiteral("inp"));
    };
    // The nested call runs inside this one's wait, so the outer run cannot return before the inner
    // one has.
    EXPECT_TRUE(RunEngine(host, input, output, QStringLiteral("gen")));
    EXPECT_TRUE(innerResult);
    EXPECT_EQ(readAll(innerOutput), QByteArray("inner"));
    EXPECT_EQ(readAll(output), QByteArray("outer"));
}

TEST(lastOutputLine, LastLineWithTextTrimmed) {
    const std::pair<const char*, const char*> cases[] = {
        {"10%\nfailed: invalid device 999\r\n\n  \n", "failed: invalid device 999"},
        {"only", "only"},
        {"", ""},
        {"\n\r\n\t\n", ""},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(lastOutputLine(output), QString::fromLatin1(expected));
}

TEST(renameNoReplace, MovesOnlyOntoAFreeName) {
    engine_test::ScopedTempFolder temp;
    const QString a = temp.path() + "/a";
    const QString b = temp.path() + "/b";
    writeAll(a, "A");
    EXPECT_TRUE(renameNoReplace(a, b));
    EXPECT_EQ(readAll(b), QByteArray("A"));
    writeAll(a, "A2");
    // A refused move leaves both files as they were, which the next two checks confirm. A missing
    // source also gives false, so the result alone does not tell the two cases apart.
    EXPECT_FALSE(renameNoReplace(a, b));
    EXPECT_EQ(readAll(b), QByteArray("A"));
    EXPECT_EQ(readAll(a), QByteArray("A2"));
    EXPECT_FALSE(renameNoReplace(temp.path() + "/missing", temp.path() + "/c"));
}

}  // namespace
}  // namespace engine
