// Where the work folder and temporary files go, and the checks before anything runs from there.
#include "engine/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <optional>

#include "engine/errors.h"
#include "engine_test_support.h"

namespace engine {
namespace {

// The umask can take bits away from the mode given to mkdir, so chmod sets the exact one
// afterwards, including the sticky bit of 01777.
QString makeFolder(const QString& path, int mode) {
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    return path;
}

// Sets (or, with an empty value, unsets) an environment variable for the scope and puts the old
// value back afterwards: the session's runtime folder would otherwise decide where a test's work
// folder goes.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const QString& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_saved = QByteArray(old);
        if (value.isEmpty())
            ::unsetenv(name);
        else
            ::setenv(name, QFile::encodeName(value).constData(), 1);
    }
    ~ScopedVariable() {
        if (m_saved)
            ::setenv(m_name, m_saved->constData(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* m_name;
    std::optional<QByteArray> m_saved;
};

TEST(tempFolder, TempThenTmpThenTmpdir) {
    engine_test::ScopedTempFolder temp;
    const QString a = makeFolder(temp.path() + "/a", 0700);
    const QString b = makeFolder(temp.path() + "/b", 0700);
    const QString c = makeFolder(temp.path() + "/c", 0700);
    ::setenv("TEMP", QFile::encodeName(a + "/").constData(), 1);
    ::setenv("TMP", QFile::encodeName(b).constData(), 1);
    ::setenv("TMPDIR", QFile::encodeName(c).constData(), 1);
    EXPECT_EQ(tempFolder(), a);  // without the trailing separator
    ::setenv("TEMP", "", 1);
    EXPECT_EQ(tempFolder(), b);
    ::unsetenv("TMP");
    EXPECT_EQ(tempFolder(), c);
}

TEST(tempFolder, ASharedFolderGetsAPrivateSubFolder) {
    engine_test::ScopedTempFolder temp;
    const ScopedVariable noRuntimeFolder("XDG_RUNTIME_DIR", {});
    const QString shared = makeFolder(temp.path() + "/shared", 01777);
    ::setenv("TEMP", QFile::encodeName(shared).constData(), 1);
    const QString own = shared + QStringLiteral("/norvale-%1").arg(::geteuid());
    EXPECT_EQ(tempFolder(), own);
    EXPECT_EQ(engine_test::modeOf(own), 0700);
    EXPECT_EQ(WorkFolder(), own + "/QIRO");
}

TEST(tempFolder, WithoutVariablesAPrivateFolderUnderTmp) {
    engine_test::ScopedTempFolder temp;
    const ScopedVariable noRuntimeFolder("XDG_RUNTIME_DIR", {});
    ::unsetenv("TEMP");
    const QString own = QStringLiteral("/tmp/norvale-%1").arg(::geteuid());
    EXPECT_EQ(tempFolder(), own);
    EXPECT_EQ(engine_test::modeOf(own) & 077, 0);
}

// Another user who makes "norvale-<uid>" in a shared folder first (or a link there) blocks that
// folder: the refusal says which variable leads elsewhere, the one the program read.
TEST(tempFolder, APlantedPrivateFolderIsRefusedWithTheWayOn) {
    const ScopedVariable noRuntimeFolder("XDG_RUNTIME_DIR", {});
    for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
        SCOPED_TRACE(variable);
        engine_test::ScopedTempFolder temp;
        ::unsetenv("TEMP");
        const QString shared = makeFolder(temp.path() + "/shared", 01777);
        ::setenv(variable, QFile::encodeName(shared).constData(), 1);
        const QString own = shared + QStringLiteral("/norvale-%1").arg(::geteuid());
        makeFolder(temp.path() + "/target", 0700);
        ASSERT_TRUE(QFile::link(temp.path() + "/target", own));
        try {
            tempFolder();
            FAIL() << "no error raised";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.message(),
                      own + QStringLiteral(": refusing to use it: it is a symbolic link. To go "
                                           "on, set %1 to a folder of your own, such as ~/.cache")
                                .arg(QLatin1String(variable)));
        }
    }
}

TEST(tempFolder, AFolderOfAnotherUserIsRefusedWithTheWayOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    const ScopedVariable noRuntimeFolder("XDG_RUNTIME_DIR", {});
    engine_test::ScopedTempFolder temp;
    const QString shared = makeFolder(temp.path() + "/shared", 01777);
    ::setenv("TEMP", QFile::encodeName(shared).constData(), 1);
    const QString own = makeFolder(shared + QStringLiteral("/norvale-%1").arg(::geteuid()), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
    try {
        tempFolder();
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(),
                  own + QStringLiteral(": refusing to use it: it belongs to user 65534, not to the "
                                       "current user %1. To go on, set TEMP to a folder of your "
                                       "own, such as ~/.cache")
                            .arg(::geteuid()));
    }
}

// The session's runtime folder ($XDG_RUNTIME_DIR) is private by design, so nobody can plant
// anything there: instead of a shared folder, the work goes to a folder of ours inside it.
TEST(tempFolder, ThePrivateRuntimeFolderComesBeforeASharedOne) {
    engine_test::ScopedTempFolder temp;
    const QString shared = makeFolder(temp.path() + "/shared", 01777);
    ::setenv("TEMP", QFile::encodeName(shared).constData(), 1);
    // Blocked, as another user could have made it; never even looked at.
    ASSERT_TRUE(QFile::link(temp.path(), shared + QStringLiteral("/norvale-%1").arg(::geteuid())));
    const QString runtime = makeFolder(temp.path() + "/run-user", 0700);
    const ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(tempFolder(), runtime + "/norvale");
    EXPECT_EQ(engine_test::modeOf(runtime + "/norvale"), 0700);
    EXPECT_EQ(WorkFolder(), runtime + "/norvale/QIRO");
}

// A runtime folder that is not what the system makes (others may write it, it is a link, it is
// gone) is no safer than the shared folder: the private sub-folder of the shared one is used.
TEST(tempFolder, ARuntimeFolderThatIsNotPrivateIsPassedOver) {
    engine_test::ScopedTempFolder temp;
    const QString shared = makeFolder(temp.path() + "/shared", 01777);
    ::setenv("TEMP", QFile::encodeName(shared).constData(), 1);
    const QString open = makeFolder(temp.path() + "/open", 0777);
    const QString link = temp.path() + "/link";
    ASSERT_TRUE(QFile::link(makeFolder(temp.path() + "/private", 0700), link));
    for (const QString& runtime : {open, link, temp.path() + "/missing", QStringLiteral("relative")}) {
        SCOPED_TRACE(runtime.toStdString());
        const ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(tempFolder(), shared + QStringLiteral("/norvale-%1").arg(::geteuid()));
        EXPECT_FALSE(QFileInfo::exists(runtime + "/norvale"));
    }
}

// A temporary folder the user chose that only they can write is theirs to use, runtime folder or not.
TEST(tempFolder, AChosenPrivateFolderComesBeforeTheRuntimeFolder) {
    engine_test::ScopedTempFolder temp;
    const ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", makeFolder(temp.path() + "/run-user", 0700));
    EXPECT_EQ(tempFolder(), temp.path());
}

TEST(WorkFolder, CreatedPrivateOnEachCallModelsFolderNot) {
    engine_test::ScopedTempFolder temp;
    const QString work = temp.path() + "/QIRO";
    EXPECT_EQ(WorkFolder(), work);
    EXPECT_EQ(engine_test::modeOf(work), 0700);
    EXPECT_EQ(ModelsFolder(), work + "/models");
    EXPECT_FALSE(QFile::exists(work + "/models"));
    EXPECT_EQ(enginePath(), work + "/qiro");
    ASSERT_TRUE(QDir(work).removeRecursively());
    EXPECT_EQ(WorkFolder(), work);
    EXPECT_TRUE(QFileInfo(work).isDir());
}

TEST(AppFolder, TheExecutablesFolderWithoutTrailingSeparator) {
    EXPECT_EQ(AppFolder(), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(AppFolder().endsWith('/'));
    EXPECT_TRUE(
        QFile::exists(AppFolder() + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

TEST(dataFolder, BesideTheExecutableOrInstalledUnderShare) {
    engine_test::ScopedTempFolder temp;
    const QString root = temp.path();
    // The build's output folder: Data.spa beside the program.
    QDir().mkpath(root + "/build/app");
    engine_test::writeAll(root + "/build/app/Data.spa", "SPack");
    EXPECT_EQ(dataFolder(root + "/build/app"), root + "/build/app");
    // Installed: <prefix>/bin/norvale with its files in <prefix>/share/norvale.
    QDir().mkpath(root + "/prefix/bin");
    QDir().mkpath(root + "/prefix/share/norvale");
    EXPECT_EQ(dataFolder(root + "/prefix/bin"), root + "/prefix/share/norvale");
    // Neither: the program's own folder, where a missing Data.spa is then reported.
    QDir().mkpath(root + "/loose");
    EXPECT_EQ(dataFolder(root + "/loose"), root + "/loose");
}

TEST(checkEngineFilesSafe, AcceptsPrivateFilesAndNamesTheOffendingPath) {
    engine_test::ScopedTempFolder temp;
    const QString work = temp.makeWorkFolder();
    engine_test::writeScript(work + "/qiro", "exit 0", 0755);
    EXPECT_NO_THROW(checkEngineFilesSafe());

    ::chmod(QFile::encodeName(work + "/models").constData(), 0770);
    try {
        checkEngineFilesSafe();
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(),
                  work + "/models: refusing to use it: other users can write to it (mode 0770)");
    }
}

}  // namespace
}  // namespace engine
