// Where the work folder and temporary files go, and the checks before anything runs from there.
#include "engine/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// All three variables are set at first and then dropped one by one, so each step shows which comes
// next in the order.
TEST(TempFolder, TempThenTmpThenTmpdir) {
    engine_test::ScopedTempFolder temp;
    const QString a = makeFolder(temp.path() + "/a", 0700);
    const QString b = makeFolder(temp.path() + "/b", 0700);
    const QString c = makeFolder(temp.path() + "/c", 0700);
    ::setenv("TEMP", QFile::encodeName(a + "/").constData(), 1);
    ::setenv("TMP", QFile::encodeName(b).constData(), 1);
    ::setenv("TMPDIR", QFile::encodeName(c).constData(), 1);
    EXPECT_EQ(TempFolder(), a);  // without the trailing separator
    ::setenv("TEMP", "", 1);
    // An empty TEMP counts as not set.
    EXPECT_EQ(TempFolder(), b);
    ::unsetenv("TMP");
    EXPECT_EQ(TempFolder(), c);
}

// A folder that everyone can write to is not used directly. TempFolder() makes a sub-folder in it,
// named after the effective user id so that users do not collide, and WorkFolder() builds on that
// one.
TEST(TempFolder, ASharedFolderGetsAPrivateSubFolder) {
    engine_test::ScopedTempFolder temp;
    const QString shared = makeFolder(temp.path() + "/shared", 01777);
    ::setenv("TEMP", QFile::encodeName(shared).constData(), 1);
    const QString own = shared + QStringLiteral("/norvale-%1").arg(::geteuid());
    EXPECT_EQ(TempFolder(), own);
    EXPECT_EQ(engine_test::modeOf(own), 0700);
    EXPECT_EQ(WorkFolder(), own + "/QIRO");
}

TEST(TempFolder, WithoutVariablesAPrivateFolderUnderTmp) {
    engine_test::ScopedTempFolder temp;
    ::unsetenv("TEMP");
    const QString own = QStringLiteral("/tmp/norvale-%1").arg(::geteuid());
    EXPECT_EQ(TempFolder(), own);
    // Only the bits for group and others are checked; the owner's bits may be any.
    EXPECT_EQ(engine_test::modeOf(own) & 077, 0);
}

// The name TempFolder() would choose is already taken by a symbolic link. Its target is a private
// folder of the same user, so the refusal can only come from the link itself: following it would
// let the check pass on a folder somewhere else.
TEST(TempFolder, APlantedPrivateFolderIsRefused) {
    engine_test::ScopedTempFolder temp;
    const QString shared = makeFolder(temp.path() + "/shared", 01777);
    ::setenv("TEMP", QFile::encodeName(shared).constData(), 1);
    const QString own = shared + QStringLiteral("/norvale-%1").arg(::geteuid());
    makeFolder(temp.path() + "/target", 0700);
    ASSERT_TRUE(QFile::link(temp.path() + "/target", own));
    try {
        TempFolder();
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        // The message names the link's own path, not the target's.
        EXPECT_TRUE(error.message().startsWith(own + ": refusing to use it")) << error.what();
    }
}

// WorkFolder() creates the folder as a side effect of each call, so it comes back after being
// deleted during a run. ModelsFolder() only forms a path, and whoever puts models there has to
// create it.
TEST(WorkFolder, CreatedPrivateOnEachCallModelsFolderNot) {
    engine_test::ScopedTempFolder temp;
    const QString work = temp.path() + "/QIRO";
    EXPECT_EQ(WorkFolder(), work);
    EXPECT_EQ(engine_test::modeOf(work), 0700);
    EXPECT_EQ(ModelsFolder(), work + "/models");
    EXPECT_FALSE(QFile::exists(work + "/models"));
    EXPECT_EQ(EnginePath(), work + "/qiro");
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

// The three layouts are tried in order: Data.spa beside the program, then share/norvale next to
// the program's bin folder, then the program's own folder as the fallback.
TEST(DataFolder, BesideTheExecutableOrInstalledUnderShare) {
    engine_test::ScopedTempFolder temp;
    const QString root = temp.path();
    // The build's output folder: Data.spa beside the program.
    QDir().mkpath(root + "/build/app");
    engine_test::writeAll(root + "/build/app/Data.spa", "SPack");
    EXPECT_EQ(DataFolder(root + "/build/app"), root + "/build/app");
    // Installed: <prefix>/bin/norvale with its files in <prefix>/share/norvale.
    QDir().mkpath(root + "/prefix/bin");
    // The folder stays empty here, so its existence alone is enough for it to be chosen.
    QDir().mkpath(root + "/prefix/share/norvale");
    EXPECT_EQ(DataFolder(root + "/prefix/bin"), root + "/prefix/share/norvale");
    // Neither: the program's own folder, where a missing Data.spa is then reported.
    QDir().mkpath(root + "/loose");
    EXPECT_EQ(DataFolder(root + "/loose"), root + "/loose");
}

// The check looks at the models folder as well as at the engine. Mode 0770 gives the group write
// permission, which is enough to be refused although others have no access.
TEST(CheckEngineFilesSafe, AcceptsPrivateFilesAndNamesTheOffendingPath) {
    engine_test::ScopedTempFolder temp;
    const QString work = temp.makeWorkFolder();
    engine_test::writeScript(work + "/qiro", "exit 0", 0755);
    // The same files must pass first, so that the later error can only come from the changed mode.
    EXPECT_NO_THROW(CheckEngineFilesSafe());

    ::chmod(QFile::encodeName(work + "/models").constData(), 0770);
    try {
        CheckEngineFilesSafe();
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        // The message holds the path and the octal mode, so the user can see what to correct.
        EXPECT_EQ(error.message(),
                  work + "/models: refusing to use it: other users can write to it (mode 0770)");
    }
}

}  // namespace
}  // namespace engine
