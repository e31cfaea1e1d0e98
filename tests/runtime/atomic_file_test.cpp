// AtomicFile: the target holds the old file or the whole new one, never a half-written one.
#include "runtime/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/pack_error.h"
#include "scratch_dir.h"

namespace {

using runtime::AtomicFile;
using runtime::PackError;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

// The names are sorted because directory_iterator gives no fixed order. Tests compare the whole
// listing, so a leftover temporary file fails them whatever its name is.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFileTest, TargetChangesOnlyAtCommit) {
    ScratchDir dir;
    const std::string target = dir.file("config.txt");
    writeFile(target, "old");
    AtomicFile file(target);
    file.write("new ", 4);
    file.write("content", 7);
    EXPECT_EQ(readFile(target), "old");
    // Both writes must be readable through the temporary path before commit, so bytes may not sit
    // in a buffer until then.
    EXPECT_EQ(readFile(file.temporaryPath()), "new content");
    file.commit();
    EXPECT_EQ(readFile(target), "new content");
    // A single entry shows that commit leaves no temporary name beside the target.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"config.txt"});
}

TEST(AtomicFileTest, DroppedWithoutCommitLeavesTargetAndNoTemporaryFile) {
    ScratchDir dir;
    const std::string target = dir.file("qiro");
    writeFile(target, "old");
    {
        // The inner scope ends the writer's life before the checks, so its destructor alone has to
        // remove the temporary file.
        AtomicFile file(target);
        file.write("half", 4);
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"qiro"});

    {
        // This target never existed. Commit after discard must throw and not create an empty
        // "never", which the listing below would show.
        AtomicFile file(dir.file("never"));
        file.discard();
        EXPECT_THROW(file.commit(), PackError);
    }
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"qiro"});
}

// The message is the file layer's: which file, and why (here the file-size limit standing in for
// a full disk), not a fixed text that names neither.
TEST(AtomicFileTest, FullDiskNamesTheFileAndItsReasonAndLeavesNothingBehind) {
    ScratchDir dir;
    const std::string target = dir.file("gen.bin");
    writeFile(target, "old");
    {
        AtomicFile file(target);
        // Declared after the writer, the limit is destroyed first, so it is gone when the writer
        // cleans up. It also starts only after "old" is on disk. Of the 1000 bytes at most 100
        // fit, so the write cannot complete.
        testing_support::FileSizeLimit limit(100);
        const std::string data(1000, 'x');
        try {
            file.write(data.data(), data.size());
            ADD_FAILURE() << "the write went through";
        } catch (const PackError& error) {
            // The text is the system's for EFBIG, and the name is the target's, although the bytes
            // were going to the temporary file.
            EXPECT_EQ(std::string(error.what()), target + ": File too large");
        }
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"gen.bin"});
}

TEST(AtomicFileTest, MissingFolderNamesTheTarget) {
    ScratchDir dir;
    const std::string target = dir.file("absent/config.txt");
    try {
        // The constructor itself must fail here, before any write or commit.
        AtomicFile file(target);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const PackError& error) {
        EXPECT_EQ(std::string(error.what()), target + ": No such file or directory");
    }
}

TEST(AtomicFileTest, ModeIsAppliedSoExtractedProgramsCanRun) {
    ScratchDir dir;
    // The umask belongs to the whole process, so it is fixed for the test and put back afterwards.
    // 022 clears only the write bits of group and others, which none of the three modes has: 0755
    // stays 0755.
    const mode_t savedMask = ::umask(022);
    for (const mode_t mode : {mode_t(0644), mode_t(0755), mode_t(0600)}) {
        SCOPED_TRACE(mode);
        // The mode is printed in decimal, so 0644 gives "file420" and each mode gets its own
        // target.
        const std::string target = dir.file("file" + std::to_string(mode));
        AtomicFile file(target, mode);
        // Commit without any write is valid and makes an empty file.
        file.commit();
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, mode);
    }
    ::umask(savedMask);
}

TEST(AtomicFileTest, ReplacesASymlinkInsteadOfWritingThroughIt) {
    ScratchDir dir;
    writeFile(dir.file("elsewhere"), "precious");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
    AtomicFile file(dir.file("link"));
    file.write("new", 3);
    file.commit();
    EXPECT_EQ(readFile(dir.file("elsewhere")), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("link")));
    EXPECT_EQ(readFile(dir.file("link")), "new");
}

TEST(AtomicFileTest, TwoWritersForOneTargetGetDistinctTemporaryFiles) {
    ScratchDir dir;
    AtomicFile first(dir.file("t"));
    AtomicFile second(dir.file("t"));
    // Both writers live in one process, so the process id alone cannot tell their temporary files
    // apart.
    EXPECT_NE(first.temporaryPath(), second.temporaryPath());
    first.write("1", 1);
    second.write("2", 1);
    first.commit();
    EXPECT_EQ(readFile(dir.file("t")), "1");
    // The first commit must leave the second writer's temporary file alone; the later commit then
    // wins.
    second.commit();
    EXPECT_EQ(readFile(dir.file("t")), "2");
}

}  // namespace

namespace {

// Renaming over a device or a FIFO would replace it with a plain file (as root, /dev/null for
// every program); such a target is refused before anything is written, directly or through a link.
TEST(AtomicFileTest, RefusesATargetThatIsNotARegularFile) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("pipe"), dir.file("link"));
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        std::string target;
        std::string message;
    };
    // The link's message names the link and not the pipe it leads to. The folder is reported with
    // the system's own text for EISDIR.
    for (const Case& c : {Case{dir.file("pipe"), dir.file("pipe") + ": not a regular file"},
                          Case{dir.file("link"), dir.file("link") + ": not a regular file"},
                          Case{dir.file("folder"), dir.file("folder") + ": Is a directory"}}) {
        try {
            AtomicFile file(c.target);
            ADD_FAILURE() << "opened " << c.target;
        } catch (const PackError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // The full listing shows that a refused target leaves no temporary file either.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"folder", "link", "pipe"}));
}

}  // namespace

namespace {

// A writer killed outright leaves its temporary file; the next writer of that target removes the
// ones whose process is gone, and keeps those of processes still running and anything else.
TEST(AtomicFileTest, NextWriterRemovesTheTemporariesOfKilledWriters) {
    ScratchDir dir;
    const pid_t gone = ::fork();
    // _exit skips the exit handlers and stream flushes copied from the test process. The wait then
    // reaps the child; until that happens its id would still belong to an existing process.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = "gen.bin.tmp-" + std::to_string(gone) + "-7";
    const std::string live = "gen.bin.tmp-" + std::to_string(::getpid()) + "-100";
    // The process is gone here too, but the name belongs to another target, so a writer of gen.bin
    // must not touch it.
    const std::string otherTarget = "gen.param.tmp-" + std::to_string(gone) + "-7";
    const std::string notOurs = "gen.bin.tmp-notes";
    for (const std::string& name : {stale, live, otherTarget, notOurs}) writeFile(dir.file(name), "partial");
    AtomicFile file(dir.file("gen.bin"));
    file.write("new", 3);
    file.commit();
    std::vector<std::string> kept = {"gen.bin", live, otherTarget, notOurs};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(folderEntries(dir.path()), kept);
}

TEST(AtomicFileTest, NamesOfTheLongestLengthWork) {
    ScratchDir dir;
    // A name may have 255 bytes on common Linux file systems. A suffix such as ".tmp-1234-7" adds
    // 11: 240 becomes 251 and fits, 248 becomes 259 and does not. The temporary name therefore
    // cannot always be the full target name plus a suffix.
    for (std::size_t length : {240u, 248u, 255u}) {
        const std::string target = dir.file(std::string(length, 'n'));
        AtomicFile file(target);
        file.write("x", 1);
        file.commit();
        EXPECT_EQ(readFile(target), "x") << length;
    }
}

}  // namespace
