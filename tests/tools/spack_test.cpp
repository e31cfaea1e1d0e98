// The spack command: create, list, extract, and what it says when something is wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/packer.h"
#include "scratch_dir.h"
#include "spack_cli.h"

namespace {

using testing_support::patternBytes;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

// What one run of the command leaves to check: the exit code and the full text of both output
// streams. Keeping the streams apart lets a test require that errors reach only the error stream
// and listings only the normal one.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Calls the command's entry function inside the test process, with string streams in place of the
// terminal. The arguments start at the subcommand, without a program name. Limits and signals that
// act on a whole process would hit the test runner too, which is why one test below starts the
// real program instead.
Result runSpack(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = spack::run(arguments, out, err);
    return {code, out.str(), err.str()};
}

// Names of the direct children of the folder, without their paths. A directory iterator gives no
// fixed order, so the names are sorted to compare equal to a literal list. The order is by byte
// value, which puts capitals first: "Data.spa" comes before "a". Comparing the whole list also
// catches a leftover file whose name the test cannot know.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Without an equals sign the entry is named after the last part of the path, so "mod1/gen.bin" is
// stored as "gen.bin". Splitting at the last sign keeps a source path that contains one usable:
// "odd=name.bin=gen.bin" reads "odd=name.bin" and stores "gen.bin". Parsing accepts an empty name,
// as in "folder/" and "file="; refusing it is left to create.
TEST(SpackTest, PackItemsSplitAtTheLastEquals) {
    struct Case {
        const char* argument;
        const char* source;
        const char* name;
    };
    for (const Case& c : {Case{"qiro", "qiro", "qiro"}, Case{"mod1/gen.bin", "mod1/gen.bin", "gen.bin"},
                          Case{"/abs/dir/x.param=X.param", "/abs/dir/x.param", "X.param"},
                          Case{"odd=name.bin=gen.bin", "odd=name.bin", "gen.bin"},
                          Case{"folder/", "folder/", ""}, Case{"file=", "file", ""}}) {
        const spack::PackItem item = spack::parsePackItem(c.argument);
        EXPECT_EQ(item.sourcePath, c.source) << c.argument;
        EXPECT_EQ(item.entryName, c.name) << c.argument;
    }
}

TEST(SpackTest, CreateListAndExtractRoundTrip) {
    ScratchDir dir;
    writeFile(dir.file("qiro"), patternBytes(3000, 1));
    writeFile(dir.file("gen.bin"), patternBytes(70000, 2));
    // An entry without data must survive the whole trip: listed with size 0 and extracted as an
    // empty file.
    writeFile(dir.file("empty"), "");
    const std::string archive = dir.file("Data.spa");

    const Result created = runSpack({"create", archive, dir.file("qiro"), dir.file("gen.bin") + "=GEN.bin",
                                     dir.file("empty") + "=e.param"});
    ASSERT_EQ(created.code, spack::kExitOk) << created.err;
    EXPECT_EQ(created.err, "");

    const Result listed = runSpack({"list", archive});
    ASSERT_EQ(listed.code, spack::kExitOk) << listed.err;
    // Entries are listed in the order they were given, each as name, tab, size, with the case of
    // the name kept.
    EXPECT_EQ(listed.out, "qiro\t3000\nGEN.bin\t70000\ne.param\t0\n");

    // Lookup ignores case: "gen.BIN" finds the entry stored as "GEN.bin".
    const Result extracted = runSpack({"extract", archive, "gen.BIN", dir.file("out.bin")});
    ASSERT_EQ(extracted.code, spack::kExitOk) << extracted.err;
    EXPECT_EQ(readFile(dir.file("out.bin")), patternBytes(70000, 2));

    ASSERT_EQ(runSpack({"extract", archive, "E.PARAM", dir.file("out.param")}).code, spack::kExitOk);
    EXPECT_EQ(readFile(dir.file("out.param")), "");

    // The archive reads back through the library the application uses.
    runtime::TUnpacker unpacker(archive);
    EXPECT_EQ(unpacker.IndexOfEntry("qiro"), 0);
}

// Covers no command, an unknown command and wrong argument counts on either side: list takes
// exactly one argument, so both none and two are refused. Nothing may reach the normal output,
// which a script could be reading.
TEST(SpackTest, UsageErrorsExitWithTwoAndShowTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"pack", "x"},
        {"create"},
        {"create", "out.spa"},
        {"list"},
        {"list", "a", "b"},
        {"extract", "a", "b"},
    };
    for (const auto& arguments : cases) {
        // The empty case has no first argument to print, so it needs its own label.
        SCOPED_TRACE(arguments.empty() ? "(none)"
                                       : arguments[0] + " with " + std::to_string(arguments.size()));
        const Result result = runSpack(arguments);
        EXPECT_EQ(result.code, spack::kExitUsage);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: spack create OUT.spa FILE[=NAME]..."), std::string::npos)
            << result.err;
    }
    // Help that was asked for is a success and goes to the normal output, unlike the same usage
    // text after a mistake.
    const Result help = runSpack({"--help"});
    EXPECT_EQ(help.code, spack::kExitOk);
    EXPECT_NE(help.out.find("spack extract ARCHIVE NAME OUTFILE"), std::string::npos);
}

TEST(SpackTest, FailedCreateLeavesTheOldArchiveAndNoTemporaryFile) {
    ScratchDir dir;
    writeFile(dir.file("a"), "a");
    const std::string archive = dir.file("Data.spa");
    writeFile(archive, "previous archive");

    // The first input is readable and the second is not, so one bad file must fail the whole
    // command, and the message names that file instead of the archive.
    const Result missing = runSpack({"create", archive, dir.file("a"), dir.file("missing")});
    EXPECT_EQ(missing.code, spack::kExitFailure);
    EXPECT_EQ(missing.err, "spack: " + dir.file("missing") + ": No such file or directory\n");

    // Nothing after the equals sign gives an empty entry name, which parses but cannot be stored.
    const Result badName = runSpack({"create", archive, dir.file("a") + "="});
    EXPECT_EQ(badName.code, spack::kExitFailure);
    EXPECT_NE(badName.err.find("invalid entry name"), std::string::npos) << badName.err;

    EXPECT_EQ(readFile(archive), "previous archive");
    // Exactly the two files the test made: neither failed run left anything beside the archive.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"Data.spa", "a"}));
}

TEST(SpackTest, ReadFailuresNameTheArchive) {
    ScratchDir dir;
    const std::string corrupt = dir.file("corrupt.spa");
    writeFile(corrupt, "not an archive");
    const std::string missing = dir.file("missing.spa");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"list", corrupt}, "spack: " + corrupt + ": Corrupted file\n"},
        {{"extract", corrupt, "a", dir.file("o")}, "spack: " + corrupt + ": Corrupted file\n"},
        {{"list", missing}, "spack: " + missing + ": No such file or directory\n"},
        {{"extract", missing, "a", dir.file("o")}, "spack: " + missing + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        // Labels a failure with the subcommand, since each message is expected from both list and
        // extract.
        SCOPED_TRACE(c.arguments[0]);
        const Result result = runSpack(c.arguments);
        EXPECT_EQ(result.code, spack::kExitFailure);
        EXPECT_EQ(result.err, c.message);
    }
    // One check after the loop covers both extract cases, as they share this output path.
    EXPECT_FALSE(std::filesystem::exists(dir.file("o")));
}

TEST(SpackTest, ExtractOfAMissingOrShortEntryWritesNoOutputFile) {
    ScratchDir dir;
    writeFile(dir.file("a"), "abc");
    const std::string archive = dir.file("cut.spa");
    ASSERT_EQ(runSpack({"create", archive, dir.file("a")}).code, spack::kExitOk);

    const Result absent = runSpack({"extract", archive, "b", dir.file("out")});
    EXPECT_EQ(absent.code, spack::kExitFailure);
    EXPECT_EQ(absent.err, "spack: " + archive + ": no entry named \"b\"\n");

    // Cut the archive inside the entry's data.
    std::filesystem::resize_file(archive, 12 + 104 + 1);
    // An output that already exists shows that a failed extract neither empties nor replaces it.
    writeFile(dir.file("out"), "old output");
    const Result cut = runSpack({"extract", archive, "a", dir.file("out")});
    EXPECT_EQ(cut.code, spack::kExitFailure);
    // The fault lies in reading, so the message names the archive and not the output file.
    EXPECT_EQ(cut.err, "spack: " + archive + ": Stream read error\n");
    EXPECT_EQ(readFile(dir.file("out")), "old output");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a", "cut.spa", "out"}));
}

}  // namespace

namespace {

TEST(SpackTest, ExtractRefusesAnOutputThatIsNotARegularFile) {
    ScratchDir dir;
    writeFile(dir.file("a"), "abc");
    const std::string archive = dir.file("x.spa");
    ASSERT_EQ(runSpack({"create", archive, dir.file("a")}).code, spack::kExitOk);
    // Opening a pipe for writing normally blocks until a reader appears, so an extract that simply
    // opened its output could hang here.
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Result result = runSpack({"extract", archive, "a", fifo});
    EXPECT_EQ(result.code, spack::kExitFailure);
    EXPECT_EQ(result.err, "spack: " + fifo + ": not a regular file\n");
    // The pipe must still be a pipe: renaming a finished temporary file over it would have turned
    // it into a regular file.
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a", "pipe", "x.spa"}));
}

}  // namespace

namespace {

// A full disk while packing: the message names the archive the user asked for, not the temporary
// file being written, and nothing is left behind.
TEST(SpackTest, CreateOnAFullDiskNamesTheArchive) {
    ScratchDir dir;
    // Written before the limit starts, because 20000 bytes would not fit under 4096.
    writeFile(dir.file("big"), patternBytes(20000, 3));
    const std::string archive = dir.file("Data.spa");
    // Declared outside the block so that the result outlives the limit, which covers just the run.
    Result result;
    {
        testing_support::FileSizeLimit limit(4096);
        result = runSpack({"create", archive, dir.file("big")});
    }
    EXPECT_EQ(result.code, spack::kExitFailure);
    EXPECT_EQ(result.err, "spack: " + archive + ": File too large\n");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"big"});
}

// A full disk while extracting: the message names the output file and the reason, and no part of
// it is left behind.
TEST(SpackTest, ExtractOnAFullDiskNamesTheOutputFile) {
    ScratchDir dir;
    writeFile(dir.file("big"), patternBytes(20000, 5));
    const std::string archive = dir.file("x.spa");
    // The archive holds all 20000 bytes, so it too has to be made before the limit applies.
    ASSERT_EQ(runSpack({"create", archive, dir.file("big")}).code, spack::kExitOk);
    const std::string output = dir.file("out");
    Result result;
    {
        testing_support::FileSizeLimit limit(4096);
        result = runSpack({"extract", archive, "big", output});
    }
    EXPECT_EQ(result.code, spack::kExitFailure);
    EXPECT_EQ(result.err, "spack: " + output + ": File too large\n");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"big", "x.spa"}));
}

// The program itself under a file-size limit: it was stopped by SIGXFSZ with its temporary file
// left beside the archive; now the write fails and everything is cleaned up.
TEST(SpackTest, ProgramPastTheFileSizeLimitFailsCleanly) {
    ScratchDir dir;
    writeFile(dir.file("big"), patternBytes(20000, 4));
    const std::string archive = dir.file("Data.spa");
    const pid_t pid = ::fork();
    // The child leaves only through execl or _exit. Returning would run the rest of the tests a
    // second time and let its copy of the scratch folder object clean up files the parent still
    // checks.
    if (pid == 0) {
        // The limit is set in the child so that the test runner keeps its own, and it carries over
        // execl into the program. By default, writing past it raises SIGXFSZ, which ends the
        // process before write can report an error.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Keeps the program's expected error message out of the test output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::execl(SPACK_PROGRAM, SPACK_PROGRAM, "create", archive.c_str(), dir.file("big").c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "stopped by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // An exit status is meaningful only after a normal exit, so death by signal is compared as -1.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, spack::kExitFailure);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"big"});
}

// Names up to the file system's limit work although the temporary name adds a suffix.
TEST(SpackTest, ExtractsToANameOfTheLongestLength) {
    ScratchDir dir;
    writeFile(dir.file("a"), "abc");
    const std::string archive = dir.file("x.spa");
    ASSERT_EQ(runSpack({"create", archive, dir.file("a")}).code, spack::kExitOk);
    // 255 bytes is the usual limit for one name on Linux, so adding any suffix to such a name
    // fails. 248 lies just below: the name fits, but a suffix of eight or more bytes would pass
    // the limit.
    for (std::size_t length : {248u, 255u}) {
        const std::string output = dir.file(std::string(length, 'o'));
        const Result result = runSpack({"extract", archive, "a", output});
        EXPECT_EQ(result.code, spack::kExitOk) << length << ": " << result.err;
        EXPECT_EQ(readFile(output), "abc") << length;
    }
}

}  // namespace

namespace {

// Entry names come from the archive: printed raw, a name could forge lines of the listing or send
// terminal escapes. Control characters and the backslash are escaped.
TEST(SpackTest, ListEscapesControlCharactersInNames) {
    ScratchDir dir;
    writeFile(dir.file("a"), "abc");
    const std::string archive = dir.file("x.spa");
    {
        runtime::TPacker packer(archive);
        // Printed raw, this name would show as a line "qiro", tab, "999", followed by a second
        // line "forged", tab, "3".
        packer.AddFile(dir.file("a"), "qiro\t999\nforged");
        packer.AddFile(dir.file("a"), "\x1b[31mred\x7f");
        packer.AddFile(dir.file("a"), "back\\slash é.bin");
        // Closed before list opens the same file, so that the archive is complete on disk.
        packer.Close();
    }
    const Result result = runSpack({"list", archive});
    EXPECT_EQ(result.code, spack::kExitOk) << result.err;
    // Each control character becomes \x and two hex digits, so "\x09999" is a tab followed by 999.
    // Doubling the backslash keeps a name that really contains "\x09" distinct from an escaped
    // tab. The bytes of "é" pass unchanged, and the one real tab in each line separates name and
    // size.
    EXPECT_EQ(result.out, "qiro\\x09999\\x0aforged\t3\n"
                          "\\x1b[31mred\\x7f\t3\n"
                          "back\\\\slash é.bin\t3\n");
}

}  // namespace
