// Owned descriptors, complete writes and bounded reads.
#include "fileio/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "fileio/file_error.h"
#include "scratch.h"

namespace {

using fileio::FileError;
using fileio::FileStep;
using fileio::readFileLimited;
using fileio::UniqueFd;
using fileio_test::ScratchDir;
using fileio_test::writeText;

// Runs the descriptor owner, the complete write and the bounded readers against real kernel
// objects: pipes, FIFOs, devices, folders and /proc files. isOpen asks the kernel whether a
// descriptor number is in use, so ownership is judged by its effect and not by what the owner says
// of itself. The whole-file readers fail by throwing FileError, whose code is an errno value or
// one of fileio's own constants, while openRegularFile returns an empty owner and sets an int.
// Tests that need files build them in a ScratchDir of their own.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesOnceAndHandsOverOwnership) {
    // Declared outside the inner scope so that the number can still be checked once both owners
    // are gone.
    int raw = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = fd.get();
        ASSERT_TRUE(fd.valid());
        UniqueFd moved(std::move(fd));
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_TRUE(isOpen(raw));
    }
    // Nothing may open a descriptor between the end of the scope and this check: the kernel hands
    // out the lowest free number, so a new one could make raw look open again.
    EXPECT_FALSE(isOpen(raw));

    UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = owner.release();
    // Had release() left the number in the owner, this reset would close it and the next check
    // would fail.
    owner.reset();
    EXPECT_TRUE(isOpen(released)) << "a released descriptor is the caller's";
    UniqueFd again(released);
    EXPECT_EQ(again.close(), 0);
    EXPECT_FALSE(again.valid());
    EXPECT_FALSE(isOpen(released));
    EXPECT_EQ(again.close(), 0) << "closing an empty owner is harmless";
}

// A pipe takes only so much at once: the rest must follow in further writes.
TEST(WriteAllTest, WritesEverythingThroughShortWrites) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    // 1 MiB is far more than a pipe holds by default on Linux (64 KiB), so writeAll can only
    // finish while the other thread drains. Without that thread it would block forever.
    std::string data(1 << 20, '\0');
    // The values run 0, 131, 11, ... and repeat every 251 bytes. As 251 does not divide the usual
    // block sizes (4096 leaves 80), a lost, doubled or shifted block shows up as a difference.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 % 251);
    std::string received;
    std::thread drain([&] {
        char buffer[7000];
        for (;;) {
            const ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            received.append(buffer, std::size_t(got));
        }
    });
    // Not an ASSERT: returning early here would destroy a thread that is still joinable, which
    // ends the process.
    EXPECT_TRUE(fileio::writeAll(writer.get(), data.data(), data.size()));
    // Closing the last write end is what makes read() return 0 and the drain loop stop. It must
    // come before the join, which would otherwise wait forever. The join in turn must come before
    // received is compared.
    writer.reset();
    drain.join();
    EXPECT_EQ(received, data);
}

TEST(WriteAllTest, ReportsTheSystemsReason) {
    UniqueFd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Cleared first so that EBADF can only come from the call under test.
    errno = 0;
    EXPECT_FALSE(fileio::writeAll(readOnly.get(), "x", 1));
    EXPECT_EQ(errno, EBADF);
}

TEST(ReadFileLimitedTest, ReadsFilesUpToTheLimit) {
    ScratchDir dir;
    writeText(dir.file("empty"), "");
    writeText(dir.file("ten"), "0123456789");
    // A limit of 0 is valid, and a file exactly as long as its limit is still accepted.
    EXPECT_EQ(readFileLimited(dir.file("empty"), 0), "");
    EXPECT_EQ(readFileLimited(dir.file("ten"), 10), "0123456789");
    EXPECT_EQ(readFileLimited(dir.file("ten"), 1000), "0123456789");
    // Files of the kernel report no size; they are read to their end all the same.
    EXPECT_NE(readFileLimited("/proc/self/status", 1 << 20).find("Umask:"), std::string::npos);
}

// None of these may block or allocate more than the limit: a FIFO without a writer would wait
// forever, a device like /dev/zero never ends.
TEST(ReadFileLimitedTest, RefusesWhatIsNotABoundedRegularFile) {
    ScratchDir dir;
    writeText(dir.file("eleven"), "0123456789A");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    // The code is an errno value where the system refuses, or a fileio constant where the reader
    // itself does.
    struct Case {
        std::string path;
        int code;
        std::string reason;
    };
    for (const Case& c : {Case{dir.file("eleven"), fileio::kTooLarge, "too large (11 bytes, at most 10)"},
                          Case{dir.file("pipe"), fileio::kNotRegularFile, "not a regular file"},
                          Case{"/dev/zero", fileio::kNotRegularFile, "not a regular file"},
                          Case{dir.file("folder"), EISDIR, "Is a directory"},
                          Case{dir.file("missing"), ENOENT, "No such file or directory"}}) {
        SCOPED_TRACE(c.path);
        try {
            readFileLimited(c.path, 10);
            // Reached only when nothing was thrown; the loop then goes on with the other cases.
            ADD_FAILURE() << "read " << c.path;
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.reason(), c.reason);
            EXPECT_EQ(std::string(error.what()), c.path + ": " + c.reason);
        }
    }
}

// A file that reports less than it holds (one growing while read, or a kernel file) is refused
// once it passes the limit instead of being cut at it.
TEST(ReadFileLimitedTest, AFileReportingNoSizeIsStillHeldToTheLimit) {
    try {
        readFileLimited("/proc/self/status", 16);
        ADD_FAILURE() << "read past the limit";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), fileio::kTooLarge);
        // The step tells the two refusals apart: this one comes while reading, as the size
        // reported on opening gave no reason to refuse.
        EXPECT_EQ(error.step(), FileStep::Read);
    }
}

TEST(ReadFileStartTest, CutsALongerFileAtTheLimit) {
    ScratchDir dir;
    writeText(dir.file("ten"), "0123456789");
    EXPECT_EQ(fileio::readFileStart(dir.file("ten"), 4), "0123");
    EXPECT_EQ(fileio::readFileStart(dir.file("ten"), 10), "0123456789");
    EXPECT_EQ(fileio::readFileStart(dir.file("ten"), 1000), "0123456789");
    EXPECT_EQ(fileio::readFileStart(dir.file("ten"), 0), "");
    // A file reporting no size is cut at the limit too, not refused.
    EXPECT_EQ(fileio::readFileStart("/proc/self/status", 5), "Name:");
}

TEST(ReadFileStartTest, RefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    // The list needs one common pair type, hence the explicit std::string around "/dev/zero".
    for (const auto& [path, code] :
         {std::pair{dir.file("pipe"), fileio::kNotRegularFile},
          std::pair{std::string("/dev/zero"), fileio::kNotRegularFile}, std::pair{dir.file("folder"), EISDIR},
          std::pair{dir.file("missing"), ENOENT}}) {
        SCOPED_TRACE(path);
        try {
            fileio::readFileStart(path, 10);
            ADD_FAILURE() << "read " << path;
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), code);
            // /dev/zero could easily supply ten bytes, yet it is refused on opening, before the
            // limit plays a part.
            EXPECT_EQ(error.step(), FileStep::Open);
        }
    }
}

TEST(OpenRegularFileTest, AnswersWhyAFileCannotBeRead) {
    ScratchDir dir;
    writeText(dir.file("plain"), "x");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // A value that success has to overwrite: the 0 expected below must have been set by the call.
    int error = -99;
    EXPECT_TRUE(fileio::openRegularFile(dir.file("plain"), error).valid());
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(fileio::openRegularFile(dir.file("pipe"), error).valid());
    EXPECT_EQ(error, fileio::kNotRegularFile);
    EXPECT_FALSE(fileio::openRegularFile(dir.path().string(), error).valid());
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(fileio::openRegularFile(dir.file("missing"), error).valid());
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
