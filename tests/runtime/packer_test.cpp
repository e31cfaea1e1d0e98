// TPacker / TUnpacker: round trips, the byte layout, and every damaged or unusual archive.
#include "runtime/packer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using runtime::EntryInfo;
using runtime::PackError;
using runtime::TPacker;
using runtime::TUnpacker;
using testing_support::patternBytes;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

// Shifting makes the result independent of the host's byte order; the cast keeps the low byte.
// 1000 (0x3E8) becomes E8 03 00 00.
std::string le32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// Archive bytes made by hand, for layouts the writer never produces.
std::string fileHeader() { return std::string("SPack\x01", 6) + std::string(6, '\0'); }
// Builds the 104 bytes in front of an entry's data: 100 for the name, padded with zeros or cut,
// then the size. The size is not checked against what follows, so tests can use it to claim data
// that is not there.
std::string entryHeader(const std::string& name, std::uint32_t size) {
    std::string header = name.substr(0, 100);
    header.resize(100, '\0');
    return header + le32(size);
}

// Collects an entry in a fresh stream. An index outside the list also gives an empty string, so
// tests of such indexes or of empty entries need a second check, such as the size.
std::string extract(const TUnpacker& archive, std::int32_t index) {
    std::ostringstream out;
    archive.ExtractEntry(index, out);
    return out.str();
}

// Turns a thrown PackError into its text, so that error cases become plain string comparisons. A
// missing error reads "(no error)" in the failure output; an exception of another type passes
// through and fails the test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PackError& error) {
        return error.what();
    }
    return "(no error)";
}

struct Entry {
    std::string name;
    std::size_t size;
};

// GoogleTest builds a new fixture object for each test, so each has its own folder and names such
// as "a" or "archive.spa" can be reused between tests.
class PackerTest : public ::testing::Test {
  protected:
    // Packs files of the given names and sizes (contents from patternBytes) into archive.spa.
    std::string pack(const std::vector<Entry>& entries) {
        const std::string archivePath = dir.file("archive.spa");
        TPacker packer(archivePath);
        // The position in the list is both the source's file name and the seed of its contents. A
        // test can therefore compute the expected bytes again as patternBytes(size, index).
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string source = dir.file("source" + std::to_string(i));
            writeFile(source, patternBytes(entries[i].size, static_cast<unsigned>(i)));
            packer.AddFile(source, entries[i].name);
        }
        packer.Close();
        return archivePath;
    }

    ScratchDir dir;
};

// Entry "x" takes 104 + 65,432 = 65,536 bytes with its header, exactly one cache window.
// "cart2.param" holds as many data bytes as a header is long, so a reader that loses its place
// could mistake one for the other.
TEST_F(PackerTest, RoundTripKeepsNamesSizesAndBytesInOrder) {
    // Sizes around the reader's 64 KiB cache and the 1 MiB copy chunk, and an empty file.
    const std::vector<Entry> entries = {
        {"qiro", 70'000},    {"gen.bin", 0},       {"gen.param", 1}, {"pho4.bin", 1'500'000},
        {"x", 65'536 - 104}, {"cart2.param", 104}, {"last.bin", 3},
    };
    const std::string path = pack(entries);

    TUnpacker archive(path);
    ASSERT_EQ(archive.entryCount(), static_cast<std::int32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        const auto index = static_cast<std::int32_t>(i);
        const EntryInfo info = archive.GetEntryInfo(index);
        EXPECT_EQ(info.name, entries[i].name);
        EXPECT_EQ(info.size, static_cast<std::int32_t>(entries[i].size));
        EXPECT_EQ(archive.IndexOfEntry(entries[i].name), index);
        EXPECT_EQ(extract(archive, index), patternBytes(entries[i].size, static_cast<unsigned>(i)));
    }
}

TEST_F(PackerTest, WriterProducesTheDocumentedByteLayout) {
    writeFile(dir.file("a"), "hello");
    writeFile(dir.file("b"), "");
    {
        TPacker packer(dir.file("out.spa"));
        packer.AddFile(dir.file("a"), "gen.bin");
        packer.AddFile(dir.file("b"), "empty");
    }  // the destructor closes the file
    // The whole file is 225 bytes: 12 for the file header, 104 + 5 for the first entry and 104 for
    // the empty one. The exact comparison leaves no room for padding, an index or a trailer.
    const std::string expected = fileHeader() + entryHeader("gen.bin", 5) + "hello" + entryHeader("empty", 0);
    EXPECT_EQ(readFile(dir.file("out.spa")), expected);
}

TEST_F(PackerTest, CreatingReplacesAnExistingFile) {
    writeFile(dir.file("out.spa"), std::string(5000, 'z'));
    { TPacker packer(dir.file("out.spa")); }
    // Of the 5000 old bytes none may remain. A packer that gets no file still leaves the 12-byte
    // header, which makes a valid empty archive.
    EXPECT_EQ(readFile(dir.file("out.spa")), fileHeader());
}

TEST_F(PackerTest, HeaderOnlyArchiveHasAnEmptyIndex) {
    writeFile(dir.file("empty.spa"), fileHeader());
    TUnpacker archive(dir.file("empty.spa"));
    EXPECT_EQ(archive.entryCount(), 0);
    for (const char* name : {"gen.bin", "", "qiro"}) EXPECT_EQ(archive.IndexOfEntry(name), -1) << name;
    // Index 0 is already outside an empty list. The size -1 marks "no such entry", as 0 is the
    // size of a real empty one.
    const EntryInfo info = archive.GetEntryInfo(0);
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.size, -1);
}

TEST_F(PackerTest, IndexesOutsideTheListGiveNoInfoAndExtractNothing) {
    const std::string path = pack({{"one", 10}, {"two", 20}});
    TUnpacker archive(path);
    // 2 is the first index past the end; the two extremes would expose a check that overflows or
    // looks at one side only.
    for (std::int32_t index : {-1, 2, 3, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(index);
        const EntryInfo info = archive.GetEntryInfo(index);
        EXPECT_EQ(info.name, "");
        EXPECT_EQ(info.size, -1);
        std::ostringstream out("untouched", std::ios::ate);
        archive.ExtractEntry(index, out);
        EXPECT_EQ(out.str(), "untouched");
    }
}

TEST_F(PackerTest, ExtractAppendsAtTheTargetsCurrentPosition) {
    const std::string path = pack({{"one", 10}});
    TUnpacker archive(path);
    // Without ios::ate the stream would start writing at position 0 and overwrite the prefix.
    std::ostringstream out("prefix-", std::ios::ate);
    archive.ExtractEntry(0, out);
    EXPECT_EQ(out.str(), "prefix-" + patternBytes(10, 0));
}

TEST_F(PackerTest, LookupIgnoresLetterCaseAndTheFirstOfTwoNamesWins) {
    writeFile(dir.file("first"), "first");
    writeFile(dir.file("second"), "second!");
    {
        TPacker packer(dir.file("a.spa"));
        // The writer accepts names that differ only in letter case. The second one can then be
        // reached only by its index, 1, because a lookup stops at the first match.
        packer.AddFile(dir.file("first"), "gen.bin");
        packer.AddFile(dir.file("second"), "GEN.BIN");
        packer.AddFile(dir.file("first"), "Cartoon.Param");
    }
    TUnpacker archive(dir.file("a.spa"));
    struct Case {
        const char* query;
        std::int32_t index;
    };
    // Apart from letter case the whole name has to match: a shorter name or a trailing space finds
    // nothing.
    for (const Case& c :
         {Case{"gen.bin", 0}, Case{"GEN.BIN", 0}, Case{"Gen.Bin", 0}, Case{"cartoon.param", 2},
          Case{"CARTOON.PARAM", 2}, Case{"gen.bi", -1}, Case{"gen.bin ", -1}, Case{"", -1}}) {
        EXPECT_EQ(archive.IndexOfEntry(c.query), c.index) << c.query;
    }
    // The stored spelling comes back, not the query's.
    EXPECT_EQ(archive.GetEntryInfo(2).name, "Cartoon.Param");
    EXPECT_EQ(extract(archive, archive.IndexOfEntry("GEN.bin")), "first");
}

TEST_F(PackerTest, NamesOfOneHundredBytesOrMoreAreStoredWithoutTerminator) {
    const std::string exactly100(100, 'n');
    // 108 bytes, of which the last 8 do not fit the name field and are dropped without an error.
    const std::string longer = std::string(100, 'm') + "-cut-off";
    const std::string path = pack({{exactly100, 3}, {longer, 4}, {std::string(99, 'k'), 5}});

    const std::string bytes = readFile(path);
    // First entry: 100 name bytes with no zero, then the size right behind them.
    EXPECT_EQ(bytes.substr(12, 100), exactly100);
    EXPECT_EQ(bytes.substr(112, 4), le32(3));
    // Second entry starts after 104 + 3 bytes.
    EXPECT_EQ(bytes.substr(12 + 107, 100), std::string(100, 'm'));

    TUnpacker archive(path);
    ASSERT_EQ(archive.entryCount(), 3);
    EXPECT_EQ(archive.GetEntryInfo(0).name, exactly100);
    EXPECT_EQ(archive.GetEntryInfo(1).name, std::string(100, 'm'));
    EXPECT_EQ(archive.GetEntryInfo(2).name, std::string(99, 'k'));
    // The query is not cut to 100 bytes as the stored name was, so the full original name no
    // longer finds its entry. A caller has to ask for the first 100 bytes, in any letter case.
    EXPECT_EQ(archive.IndexOfEntry(longer), -1);
    EXPECT_EQ(archive.IndexOfEntry(std::string(100, 'M')), 1);
    EXPECT_EQ(extract(archive, 1), patternBytes(4, 1));
}

TEST_F(PackerTest, EmptySourceGivesAnEntryOfSizeZeroAndAnEmptyTarget) {
    const std::string path = pack({{"empty.bin", 0}});
    TUnpacker archive(path);
    EXPECT_EQ(archive.GetEntryInfo(0).size, 0);
    std::ostringstream out;
    archive.ExtractEntry(0, out);
    EXPECT_TRUE(out.str().empty());
}

TEST_F(PackerTest, WrongSignatureOrTooShortFileIsRefusedAsCorrupted) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    // Strings with a zero byte in the middle are given an explicit length, as the conversion from
    // a plain literal would stop at that zero. The cases of 12 bytes are long enough for a header,
    // so their content alone gets them refused.
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"shorter than five bytes", "SPac"},
        {"only the signature", "SPack"},
        {"shorter than the 12-byte header", std::string("SPack\x01\0\0\0", 9)},
        {"zero byte inside the signature", std::string("SPa\0k\x01", 6) + std::string(6, '\0')},
        {"zero byte first", std::string(12, '\0')},
        {"other letter case", std::string("SPACK\x01", 6) + std::string(6, '\0')},
        {"another format", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"},
        {"signature one byte late", " SPack" + std::string(6, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir.file("bad.spa"), c.bytes);
        EXPECT_EQ(messageOf([&] { TUnpacker archive(dir.file("bad.spa")); }), "Corrupted file");
    }
}

TEST_F(PackerTest, VersionAndReservedBytesAreNotLookedAt) {
    // The seven bytes after the signature fill the header up to 12, and none of them has the value
    // the writer puts there.
    const std::string header = std::string("SPack") + "\xff\x01\x02\x7f\x80\xfe\x09";
    writeFile(dir.file("odd.spa"), header + entryHeader("a", 2) + "ok");
    TUnpacker archive(dir.file("odd.spa"));
    ASSERT_EQ(archive.entryCount(), 1);
    EXPECT_EQ(extract(archive, 0), "ok");
}

TEST_F(PackerTest, DamagedTailShorterThanAnEntryHeaderAddsNoRecord) {
    const std::string good = fileHeader() + entryHeader("a", 3) + "abc";
    // 100 bytes hold the full name but no size, and 103 is one byte short of a header. In each
    // case the archive still opens and the rest is dropped.
    for (std::size_t tail : {1u, 50u, 100u, 103u}) {
        SCOPED_TRACE(tail);
        writeFile(dir.file("tail.spa"), good + entryHeader("b", 0).substr(0, tail));
        TUnpacker archive(dir.file("tail.spa"));
        EXPECT_EQ(archive.entryCount(), 1);
        EXPECT_EQ(archive.IndexOfEntry("b"), -1);
        EXPECT_EQ(extract(archive, 0), "abc");
    }
    // A whole header of an empty entry is a complete entry.
    writeFile(dir.file("tail.spa"), good + entryHeader("b", 0));
    EXPECT_EQ(TUnpacker(dir.file("tail.spa")).entryCount(), 2);
}

TEST_F(PackerTest, EntryRunningPastTheEndFailsOnExtractAndKeepsWhatWasCopied) {
    writeFile(dir.file("short.spa"),
              fileHeader() + entryHeader("good", 4) + "good" + entryHeader("cut", 1000) + "only ten b");
    TUnpacker archive(dir.file("short.spa"));
    ASSERT_EQ(archive.entryCount(), 2);
    // The scan trusts the size: the record is there and says 1000.
    EXPECT_EQ(archive.GetEntryInfo(1).size, 1000);
    EXPECT_EQ(extract(archive, 0), "good");

    std::ostringstream out;
    // The error comes only after the available bytes have been copied, so a caller must treat its
    // target as incomplete when ExtractEntry throws.
    EXPECT_EQ(messageOf([&] { archive.ExtractEntry(1, out); }), "Stream read error");
    EXPECT_EQ(out.str(), "only ten b");
}

TEST_F(PackerTest, EntryWithNoDataAtAllFailsOnExtract) {
    writeFile(dir.file("nodata.spa"), fileHeader() + entryHeader("gone", 7));
    // Opening succeeds although the file ends right behind the header; the scan does not compare
    // the size with the bytes that are left.
    TUnpacker archive(dir.file("nodata.spa"));
    ASSERT_EQ(archive.entryCount(), 1);
    std::ostringstream out;
    EXPECT_EQ(messageOf([&] { archive.ExtractEntry(0, out); }), "Stream read error");
    EXPECT_TRUE(out.str().empty());
}

TEST_F(PackerTest, SizesBeyondTwoGibibytesFailWithAClearError) {
    // 2^31 in the size field: the data is not there, but the size alone is out of range.
    writeFile(dir.file("big.spa"), fileHeader() + entryHeader("huge", 0x80000000u) + "x");
    TUnpacker archive(dir.file("big.spa"));
    ASSERT_EQ(archive.entryCount(), 1);
    EXPECT_EQ(archive.IndexOfEntry("HUGE"), 0);
    // 0x80000000 is 2,147,483,648, one more than the signed 32-bit size in EntryInfo can hold. The
    // archive still opens and the name is still found; only asking for the entry's details or data
    // throws.
    const std::string message = messageOf([&] { archive.GetEntryInfo(0); });
    EXPECT_NE(message.find("huge"), std::string::npos) << message;
    EXPECT_NE(message.find("2 GiB"), std::string::npos) << message;
    std::ostringstream out;
    EXPECT_EQ(messageOf([&] { archive.ExtractEntry(0, out); }), message);
    EXPECT_TRUE(out.str().empty());
}

TEST_F(PackerTest, DataOffsetsBeyondTwoGibibytesFailWithAClearError) {
    // A sparse archive: the first entry fills the file up to 2^31 - 1, the second entry's data
    // starts past it. Only headers are real bytes.
    const std::string path = dir.file("sparse.spa");
    // 12 + 104 + 2,147,483,531 = 2,147,483,647, so the second header starts at the largest signed
    // 32-bit offset and its data 104 bytes later, at 2,147,483,751.
    const std::uint32_t firstSize = 2'147'483'647u - 12 - 104;
    const std::string head = fileHeader() + entryHeader("first", firstSize);
    writeFile(path, head);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string second = entryHeader("second", 2) + "ok";
    const off_t secondAt = off_t(head.size()) + firstSize;
    // Writing far past the end leaves a hole that reads as zeros, so the archive has its full
    // length without the disk space.
    ASSERT_EQ(::pwrite(fd, second.data(), second.size(), secondAt), static_cast<ssize_t>(second.size()));
    ::close(fd);

    TUnpacker archive(path);
    ASSERT_EQ(archive.entryCount(), 2);
    // The first entry's data ends exactly at 2^31 - 1 and is still readable.
    EXPECT_EQ(archive.GetEntryInfo(0).size, static_cast<std::int32_t>(firstSize));
    EXPECT_EQ(archive.IndexOfEntry("second"), 1);
    // The second entry is only 2 bytes long, so its size passes; the position of its data is what
    // has to be refused.
    EXPECT_NE(messageOf([&] { archive.GetEntryInfo(1); }).find("2 GiB"), std::string::npos);
    std::ostringstream out;
    EXPECT_NE(messageOf([&] { archive.ExtractEntry(1, out); }).find("2 GiB"), std::string::npos);
}

TEST_F(PackerTest, OpenFailuresNameTheFileAndTheReason) {
    const std::string missing = dir.file("missing.spa");
    EXPECT_EQ(messageOf([&] { TUnpacker archive(missing); }), missing + ": No such file or directory");
    EXPECT_EQ(messageOf([&] { TUnpacker archive(dir.path().string()); }),
              dir.path().string() + ": Is a directory");
    // An ordinary open of a FIFO for reading waits until someone opens it for writing. Nobody does
    // here, so the refusal must come without that wait or the test would hang.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(messageOf([&] { TUnpacker archive(dir.file("fifo")); }),
              dir.file("fifo") + ": not a regular file");

    const std::string noFolder = dir.file("no/such/folder.spa");
    EXPECT_EQ(messageOf([&] { TPacker packer(noFolder); }), noFolder + ": No such file or directory");
    // /dev/full can be opened but fails each write, so this error shows that the file header is
    // written while the packer is being set up, not when the first file is added.
    EXPECT_EQ(messageOf([&] { TPacker packer("/dev/full"); }), "/dev/full: No space left on device");
}

TEST_F(PackerTest, UnreadableSourceNamesTheSourceAndKeepsEarlierEntries) {
    writeFile(dir.file("a"), "kept");
    const std::string archivePath = dir.file("partial.spa");
    TPacker packer(archivePath);
    packer.AddFile(dir.file("a"), "a");
    // A source that cannot be read must fail before its header reaches the archive. Otherwise "b"
    // would not follow directly behind "a", and the count below would not be 2.
    EXPECT_EQ(messageOf([&] { packer.AddFile(dir.file("missing"), "m"); }),
              dir.file("missing") + ": No such file or directory");
    EXPECT_EQ(messageOf([&] { packer.AddFile(dir.path().string(), "d"); }),
              dir.path().string() + ": Is a directory");
    packer.AddFile(dir.file("a"), "b");
    packer.Close();

    TUnpacker archive(archivePath);
    ASSERT_EQ(archive.entryCount(), 2);
    EXPECT_EQ(archive.GetEntryInfo(1).name, "b");
    EXPECT_EQ(extract(archive, 1), "kept");
}

TEST_F(PackerTest, EntryNamesMustBePlainFileNames) {
    writeFile(dir.file("a"), "data");
    TPacker packer(dir.file("names.spa"));
    // The last name needs its length given to keep the zero byte inside it. The name field is
    // padded with zeros, so such a name could not be told from plain "a" when read back.
    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("models/gen.bin"),
          std::string("/etc"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_NE(messageOf([&] { packer.AddFile(dir.file("a"), name); }).find("invalid entry name"),
                  std::string::npos);
    }
    packer.Close();
    EXPECT_EQ(readFile(dir.file("names.spa")), fileHeader());
}

TEST_F(PackerTest, SourcesOverFourGibibytesAreRefusedBeforeAnythingIsWritten) {
    const std::string source = dir.file("huge.bin");
    writeFile(source, "");
    // 2^32 is one more than the 32-bit size field can hold; stored there, it would wrap to 0 and
    // the data would be read as further headers.
    ASSERT_EQ(::truncate(source.c_str(), off_t(4'294'967'296)), 0);  // sparse, costs no disk
    TPacker packer(dir.file("huge.spa"));
    const std::string message = messageOf([&] { packer.AddFile(source, "huge.bin"); });
    EXPECT_NE(message.find(source + ": too large"), std::string::npos) << message;
    packer.Close();
    EXPECT_EQ(readFile(dir.file("huge.spa")), fileHeader());
}

TEST_F(PackerTest, AFailedWriteCutsTheHalfWrittenEntryOff) {
    writeFile(dir.file("small"), "small");
    writeFile(dir.file("big"), patternBytes(4000, 9));
    const std::string archivePath = dir.file("cut.spa");
    TPacker packer(archivePath);
    packer.AddFile(dir.file("small"), "small");
    {
        // Room for the header and part of the data only, as on a nearly full disk.
        testing_support::FileSizeLimit limit(2000);
        EXPECT_EQ(messageOf([&] { packer.AddFile(dir.file("big"), "big"); }),
                  archivePath + ": File too large");
    }
    // The limit has ended with its scope. This entry must start at byte 121, right behind "small":
    // the reader goes from header to header, so remains of "big" in between would make it misread
    // everything that follows.
    packer.AddFile(dir.file("small"), "again");
    packer.Close();

    EXPECT_EQ(readFile(archivePath),
              fileHeader() + entryHeader("small", 5) + "small" + entryHeader("again", 5) + "small");
}

TEST_F(PackerTest, AddingToAClosedArchiveFails) {
    writeFile(dir.file("a"), "a");
    TPacker packer(dir.file("closed.spa"));
    packer.Close();
    // The source exists and is readable, so the closed archive is the only possible cause of the
    // error.
    EXPECT_NE(messageOf([&] { packer.AddFile(dir.file("a"), "a"); }).find("closed"), std::string::npos);
}

TEST_F(PackerTest, AFailingTargetStreamReportsAWriteError) {
    const std::string path = pack({{"one", 10}});
    TUnpacker archive(path);
    std::ostringstream out;
    // A string stream hardly ever fails by itself, so the failure is set by hand. Streams do not
    // throw on badbit by default, which means ExtractEntry has to look at the state itself to
    // report it.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(messageOf([&] { archive.ExtractEntry(0, out); }), "Stream write error");
}

TEST_F(PackerTest, ManyEntriesAreIndexedInFileOrder) {
    // More headers than fit in one read-cache window, with data between them to skip.
    std::vector<Entry> entries;
    // The sizes run from 0 to 96, so empty entries are mixed in. The headers alone make 1500 * 104
    // = 156,000 bytes, more than two windows of 65,536.
    for (int i = 0; i < 1500; ++i)
        entries.push_back({"e" + std::to_string(i), static_cast<std::size_t>(i % 97)});
    const std::string path = pack(entries);
    TUnpacker archive(path);
    ASSERT_EQ(archive.entryCount(), 1500);
    // 630 is the most whole headers that fit in 65,536 bytes when the data is left out (630 * 104
    // = 65,520); its neighbours, the first two entries and the last are checked as well.
    for (int i : {0, 1, 629, 630, 631, 1499}) {
        EXPECT_EQ(archive.IndexOfEntry("E" + std::to_string(i)), i);
        EXPECT_EQ(archive.GetEntryInfo(i).size, i % 97);
        EXPECT_EQ(extract(archive, i), patternBytes(std::size_t(i % 97), unsigned(i)));
    }
}

}  // namespace
