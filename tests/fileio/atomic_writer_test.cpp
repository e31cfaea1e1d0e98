// The atomic writer: the target holds the old file or the whole new one, with one set of rules for
// permissions, refusals and clean-up.
#include "fileio/atomic_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_error.h"
#include "scratch.h"

namespace {

using fileio::AtomicWriter;
using fileio::FileError;
using fileio::FileStep;
using fileio_test::currentUmask;
using fileio_test::readText;
using fileio_test::ScratchDir;
using fileio_test::UmaskScope;
using fileio_test::writeText;

mode_t permissionsOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return mode_t(-1);
    return info.st_mode & 07777;
}

TEST(AtomicWriterTest, TargetChangesOnlyAtCommit) {
    ScratchDir dir;
    const std::string target = dir.file("picture.png");
    writeText(target, "old");
    AtomicWriter file(target);
    file.write("new ", 4);
    file.write("content", 7);
    file.finish();
    EXPECT_EQ(readText(target), "old");
    EXPECT_EQ(readText(file.temporaryPath()), "new content") << "finish() leaves a complete file to check";
    file.commit();
    EXPECT_EQ(readText(target), "new content");
    EXPECT_EQ(fileio_test::entriesOf(dir.path()), std::vector<std::string>{"picture.png"});
}

// The umask is applied by the kernel at creation, never read by setting it: other threads may be
// creating files at the same moment.
TEST(AtomicWriterTest, NewFileGetsTheUsualPermissionsAndTheUmaskIsLeftAlone) {
    ScratchDir dir;
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002), mode_t(0)}) {
        SCOPED_TRACE(mask);
        UmaskScope scope(mask);
        const std::string target = dir.file("new" + std::to_string(mask));
        fileio::writeFileAtomically(target, "x", 1);
        EXPECT_EQ(permissionsOf(target), 0666 & ~mask);
        EXPECT_EQ(currentUmask(), mask);
    }
}

TEST(AtomicWriterTest, ReplacedFileKeepsItsPermissions) {
    ScratchDir dir;
    UmaskScope scope(077);
    for (const mode_t mode : {mode_t(0640), mode_t(0755), mode_t(0604), mode_t(0600)}) {
        SCOPED_TRACE(mode);
        const std::string target = dir.file("kept" + std::to_string(mode));
        writeText(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        fileio::writeFileAtomically(target, "new", 3);
        EXPECT_EQ(readText(target), "new");
        EXPECT_EQ(permissionsOf(target), mode);
    }
    // Set-id bits belong to the old content, not to whatever is written in its place.
    const std::string target = dir.file("setid");
    writeText(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
    fileio::writeFileAtomically(target, "new", 3);
    EXPECT_EQ(permissionsOf(target), 0755);
}

TEST(AtomicWriterTest, AGivenModeIsUsedLessTheUmaskForNewAndReplacedFiles) {
    ScratchDir dir;
    UmaskScope scope(022);
    writeText(dir.file("replaced"), "old");
    ASSERT_EQ(::chmod(dir.file("replaced").c_str(), 0644), 0);
    for (const mode_t mode : {mode_t(0755), mode_t(0600), mode_t(0777)}) {
        for (const char* name : {"fresh", "replaced"}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(mode));
            fileio::writeFileAtomically(dir.file(name), "x", 1, mode);
            EXPECT_EQ(permissionsOf(dir.file(name)), mode & ~022);
        }
    }
}

// Renaming over a device or a FIFO would replace it with a plain file (as root, /dev/null for
// every program); such a target is refused before anything is written, directly or through a link.
TEST(AtomicWriterTest, RefusesATargetThatIsNotARegularFile) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("pipe"), dir.file("link"));
    std::filesystem::create_symlink("/dev/null", dir.file("null"));
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        std::string target;
        int code;
        std::string message;
    };
    for (const Case& c : {Case{dir.file("pipe"), fileio::kNotRegularFile, dir.file("pipe") + ": not a regular file"},
                          Case{dir.file("link"), fileio::kNotRegularFile, dir.file("link") + ": not a regular file"},
                          Case{dir.file("null"), fileio::kNotRegularFile, dir.file("null") + ": not a regular file"},
                          Case{dir.file("folder"), EISDIR, dir.file("folder") + ": Is a directory"},
                          Case{dir.file("folder") + "/", EISDIR, dir.file("folder") + "/: Is a directory"}}) {
        SCOPED_TRACE(c.target);
        try {
            AtomicWriter file(c.target);
            ADD_FAILURE() << "opened " << c.target;
        } catch (const FileError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.step(), FileStep::Open);
            EXPECT_EQ(error.path(), c.target);
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(fileio_test::entriesOf(dir.path()), (std::vector<std::string>{"folder", "link", "null", "pipe"}));
}

TEST(AtomicWriterTest, ReplacesASymlinkInsteadOfWritingThroughIt) {
    ScratchDir dir;
    writeText(dir.file("elsewhere"), "precious");
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("link"));
    fileio::writeFileAtomically(dir.file("link"), "new", 3);
    EXPECT_EQ(readText(dir.file("elsewhere")), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("link")));
    EXPECT_EQ(readText(dir.file("link")), "new");
}

// Every way out but the rename removes the temporary file and leaves the target as it was.
TEST(AtomicWriterTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
    ScratchDir dir;
    const std::string target = dir.file("out.bin");
    writeText(target, "old");
    {
        // The file-size limit makes the write fail the way a full disk does.
        fileio_test::FileSizeLimit limit(4096);
        const std::string big(100000, 'x');
        try {
            fileio::writeFileAtomically(target, big.data(), big.size());
            ADD_FAILURE() << "wrote past the limit";
        } catch (const FileError& error) {
            EXPECT_EQ(error.step(), FileStep::Write);
            EXPECT_EQ(error.code(), EFBIG);
            EXPECT_EQ(std::string(error.what()), target + ": File too large");
        }
    }
    {
        AtomicWriter dropped(target);
        dropped.write("half", 4);
    }
    {
        AtomicWriter discarded(target);
        discarded.write("half", 4);
        discarded.finish();
        discarded.discard();
        EXPECT_THROW(discarded.commit(), FileError);
    }
    {
        // A folder in the target's place by the time of the rename.
        AtomicWriter raced(dir.file("raced"));
        raced.write("x", 1);
        std::filesystem::create_directory(dir.file("raced"));
        writeText(dir.file("raced/inside"), "keeps the folder from being replaced");
        try {
            raced.commit();
            ADD_FAILURE() << "renamed over a folder";
        } catch (const FileError& error) {
            EXPECT_EQ(error.step(), FileStep::Rename);
        }
    }
    EXPECT_EQ(readText(target), "old");
    EXPECT_EQ(fileio_test::entriesOf(dir.path()), (std::vector<std::string>{"out.bin", "raced"}));
}

TEST(AtomicWriterTest, MissingFolderFailsAtCreationNamingTheTarget) {
    ScratchDir dir;
    const std::string target = dir.file("no/such/file");
    try {
        AtomicWriter file(target);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const FileError& error) {
        EXPECT_EQ(error.step(), FileStep::Create);
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(std::string(error.what()), target + ": No such file or directory");
    }
    EXPECT_TRUE(fileio_test::entriesOf(dir.path()).empty());
}

TEST(AtomicWriterTest, TwoWritersForOneTargetGetDistinctHiddenTemporaryFiles) {
    ScratchDir dir;
    AtomicWriter first(dir.file("t"));
    AtomicWriter second(dir.file("t"));
    EXPECT_NE(first.temporaryPath(), second.temporaryPath());
    for (const AtomicWriter* writer : {&first, &second}) {
        const std::string name = std::filesystem::path(writer->temporaryPath()).filename();
        EXPECT_EQ(name.rfind(".t.tmp-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    }
    first.write("1", 1);
    second.write("2", 1);
    first.commit();
    EXPECT_EQ(readText(dir.file("t")), "1");
    second.commit();
    EXPECT_EQ(readText(dir.file("t")), "2");
}

TEST(AtomicWriterTest, NamesOfTheLongestLengthWork) {
    ScratchDir dir;
    for (std::size_t length : {230u, 240u, 248u, 255u}) {
        const std::string target = dir.file(std::string(length, 'n'));
        fileio::writeFileAtomically(target, "x", 1);
        EXPECT_EQ(readText(target), "x") << length;
    }
}

pid_t goneProcess() {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    return gone;
}

// Hands `path` to another user; false when this process may not (only root may).
bool giveToAnotherUser(const std::string& path) {
    return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
}

// A writer killed outright leaves its temporary file; the next writer of that target removes the
// ones whose process is gone (also the visible names earlier versions used), and keeps those of
// processes still running, those of other targets, another user's and anything else, however
// alike its name.
TEST(AtomicWriterTest, NextWriterRemovesTheTemporariesOfKilledWriters) {
    ScratchDir dir;
    const std::string gone = std::to_string(goneProcess());
    const std::vector<std::string> stale = {".gen.bin.tmp-" + gone + "-7", "gen.bin.tmp-" + gone + "-8"};
    std::vector<std::string> kept = {"gen.bin",
                                     ".gen.bin.tmp-" + std::to_string(::getpid()) + "-100",
                                     ".gen.param.tmp-" + gone + "-7",
                                     ".gen.bin.tmp-notes",
                                     ".gen.bin.tmp-" + gone + "-final",
                                     ".gen.bin.tmp-" + gone + "-",
                                     ".gen.bin.qiro-" + gone + "-a1b2c3",
                                     ".thesis.tmp-" + gone + "-7"};
    for (const std::string& name : stale) writeText(dir.file(name), "partial");
    for (const std::string& name : kept) writeText(dir.file(name), "keep");
    const std::string otherUsers = ".gen.bin.tmp-" + gone + "-9";
    writeText(dir.file(otherUsers), "theirs");
    if (giveToAnotherUser(dir.file(otherUsers))) kept.push_back(otherUsers);
    fileio::writeFileAtomically(dir.file("gen.bin"), "new", 3);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(fileio_test::entriesOf(dir.path()), kept);
    EXPECT_EQ(readText(dir.file("gen.bin")), "new");
}

// A program that comes back to a set of results (a batch run again, skipping what exists) clears
// the temporaries killed writers left of exactly those results, in every folder they lie in.
TEST(AtomicWriterTest, CleanUpOfManyTargetsRemovesOnlyTheirStaleTemporaries) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("a"));
    std::filesystem::create_directory(dir.file("b"));
    const std::string gone = std::to_string(goneProcess());
    const std::vector<std::string> stale = {"a/.x.png.tmp-" + gone + "-1", "a/.y.png.tmp-" + gone + "-2",
                                            "b/.z.png.tmp-" + gone + "-3"};
    const std::vector<std::string> kept = {
        "a/x.png", "a/.w.png.tmp-" + gone + "-1", "b/.x.png.tmp-" + gone + "-1",
        "a/.x.png.tmp-" + std::to_string(::getpid()) + "-1", "b/.thesis.tmp-2023-final"};
    for (const std::string& name : stale) writeText(dir.file(name), "partial");
    for (const std::string& name : kept) writeText(dir.file(name), "keep");
    std::filesystem::create_directory(dir.file("b/.z.png.tmp-" + gone + "-4"));
    fileio::removeStaleTemporariesOf(
        std::vector<std::string>{dir.file("a/x.png"), dir.file("a/y.png"), dir.file("b/z.png")});
    for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("b/.z.png.tmp-" + gone + "-4")))
        << "only files are removed";
}

// A program ended by SIGTERM while writing removes its temporary file and still ends by the
// signal, so that its parent sees why.
TEST(AtomicWriterTest, EndingSignalsRemoveTheTemporaryFile) {
    ScratchDir dir;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            fileio::installTemporaryFileCleanup();
            AtomicWriter file(dir.file("result.png"));
            file.write("partial", 7);
            const char go = 1;
            if (::write(ready[1], &go, 1) != 1) ::_exit(3);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char go = 0;
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(fileio_test::entriesOf(dir.path()).size(), 1u) << "the temporary file is there while writing";
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(fileio_test::entriesOf(dir.path()).empty());
    }
}

}  // namespace
