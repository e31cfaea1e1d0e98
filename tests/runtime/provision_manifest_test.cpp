// The provisioning record: written and read back, and refused whole when damaged, so that a
// damaged record only means that every file is checked against the archive again.
#include "runtime/provision_manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scratch_dir.h"

namespace runtime {
namespace {

ProvisionManifest sample() {
    ProvisionManifest manifest;
    manifest.archive = ArchiveStamp{123456789, 1765700000, 999999999, 2049, 4242};
    manifest.files["qiro"] = {9518472, 0x0badf00d, 1765700001, 5};
    manifest.files["gen.bin"] = {0, 0, 0, 0};
    manifest.files["pho4.param"] = {1234, 0xffffffff, -1, 999999999};
    return manifest;
}

TEST(ProvisionManifest, RoundTripsThroughTextAndFile) {
    const ProvisionManifest manifest = sample();
    EXPECT_EQ(parseManifest(formatManifest(manifest)), manifest);
    ProvisionManifest withoutStamp = manifest;
    withoutStamp.archive.reset();
    EXPECT_EQ(parseManifest(formatManifest(withoutStamp)), withoutStamp);

    testing_support::ScratchDir dir;
    ASSERT_TRUE(writeManifest(dir.file("provisioned.txt"), manifest));
    EXPECT_EQ(readManifest(dir.file("provisioned.txt")), manifest);
}

TEST(ProvisionManifest, TheTextIsTheDocumentedLayout) {
    EXPECT_EQ(formatManifest(sample()),
              "norvale provisioned files 2\n"
              "archive 123456789 1765700000 999999999 2049 4242\n"
              "file gen.bin 0 00000000 0 0\n"
              "file pho4.param 1234 ffffffff -1 999999999\n"
              "file qiro 9518472 0badf00d 1765700001 5\n");
}

TEST(ProvisionManifest, DamagedTextIsRefusedWhole) {
    const std::string good = formatManifest(sample());
    const char* const damaged[] = {
        "",
        "norvale provisioned files 1\nfile qiro 1 00000000\n",               // the version without times
        "norvale provisioned files 3\nfile qiro 1 00000000 0 0\n",           // another version
        "norvale provisioned files 2\nfile qiro 1 0000000 0 0\n",            // short checksum
        "norvale provisioned files 2\nfile qiro 1 0000000g 0 0\n",           // not hexadecimal
        "norvale provisioned files 2\nfile qiro -1 00000000 0 0\n",          // negative size
        "norvale provisioned files 2\nfile qiro 4294967296 00000000 0 0\n",  // beyond 32 bits
        "norvale provisioned files 2\nfile GEN.BIN 1 00000000 0 0\n",        // not lower case
        "norvale provisioned files 2\nfile ../qiro 1 00000000 0 0\n",        // a path
        "norvale provisioned files 2\nfile qiro 1 00000000 0 x\n",           // a time not a number
        "norvale provisioned files 2\narchive 1 2 3 4\n",                    // a field short
        "norvale provisioned files 2\nfile qiro 1 00000000 0\n",             // a field short
        "norvale provisioned files 2\nfile qiro 1 00000000 0 0 extra\n",     // a field more
        "norvale provisioned files 2\nsomething else\n",
    };
    for (const char* text : damaged) EXPECT_EQ(parseManifest(text), ProvisionManifest{}) << text;
    // Cut anywhere inside a line: never a half-read record that looks whole.
    EXPECT_EQ(parseManifest(good.substr(0, good.size() - 3)), ProvisionManifest{});
}

TEST(ProvisionManifest, MissingOrOversizedFileReadsAsEmpty) {
    testing_support::ScratchDir dir;
    EXPECT_EQ(readManifest(dir.file("none.txt")), ProvisionManifest{});
    std::ofstream(dir.file("huge.txt")) << formatManifest(sample()) << std::string(kMaxManifestBytes, '\n');
    EXPECT_EQ(readManifest(dir.file("huge.txt")), ProvisionManifest{});
}

TEST(ProvisionManifest, WritingIntoAMissingFolderFailsQuietly) {
    testing_support::ScratchDir dir;
    EXPECT_FALSE(writeManifest(dir.file("no-such-folder/provisioned.txt"), sample()));
}

TEST(Crc32Sink, MatchesTheStandardCheckValueAndPassesBytesOn) {
    std::ostringstream copy;
    OstreamSink next(copy);
    Crc32Sink sink(&next);
    sink.write("12345", 5);
    sink.write("6789", 4);
    EXPECT_EQ(sink.crc(), 0xCBF43926u);  // CRC-32/ISO-HDLC of "123456789"
    EXPECT_EQ(copy.str(), "123456789");
}

}  // namespace
}  // namespace runtime
