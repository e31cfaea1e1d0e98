// The model builder's files: the header and every weight, the tree's rule for the permissions of
// written files, and nothing written where the folder is missing or the engine would refuse the
// model.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "model_builder.h"
#include "modelc_error.h"
#include "test_files.h"

namespace {

using modeltest::TempDir;

// A small 2x network: a 3x3 conv, a 1x1 conv, depth to space.
modelc::ModelBuilder smallNetwork() {
    modelc::ModelBuilder b(2, 255, 0);
    b.input("input");
    b.conv("a", "input", 3, 3, 4, qiro::Padding::Zero, modeltest::randomFloats(3 * 4 * 9, 1),
           modeltest::randomFloats(4, 2));
    b.conv("b", "a", 1, 4, 12, qiro::Padding::Edge, modeltest::randomFloats(4 * 12, 3),
           modeltest::randomFloats(12, 4));
    b.layer("d2s", "out", {"b"}, "factor=2");
    b.output("out");
    return b;
}

TEST(ModelBuilderWrite, WrittenFilesHoldTheHeaderAndEveryWeight) {
    TempDir dir;
    const modelc::ModelBuilder b = smallNetwork();
    b.write(dir.path(), "net");
    std::string bin = modeltest::readFile(dir.path("net.bin"));
    ASSERT_GE(bin.size(), 24u);
    EXPECT_EQ(bin.substr(0, 8), std::string("QIROBIN\0", 8));
    uint32_t version, reserved;
    uint64_t count;
    std::memcpy(&version, bin.data() + 8, 4);
    std::memcpy(&reserved, bin.data() + 12, 4);
    std::memcpy(&count, bin.data() + 16, 8);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(count, b.weights().size());
    EXPECT_EQ(count, 3u * 4 * 9 + 4 + 4 * 12 + 12);
    EXPECT_EQ(bin.size(), 24 + 4 * count);
    EXPECT_EQ(modeltest::binWeights(bin), b.weights());
    EXPECT_EQ(modeltest::readFile(dir.path("net.param")), b.paramText());
    // Nothing but the two files is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

// Model files follow the tree's one rule for written files: a new file gets 0666 less the umask
// (a private umask keeps them private), a replaced one keeps its permissions.
TEST(ModelBuilderWrite, WrittenFilesRespectTheUmaskAndKeepReplacedPermissions) {
    TempDir dir;
    const modelc::ModelBuilder b = smallNetwork();
    const mode_t saved = ::umask(077);
    b.write(dir.path(), "private");
    ::umask(saved);
    ASSERT_EQ(::chmod(dir.path("private.param").c_str(), 0640), 0);
    b.write(dir.path(), "private");
    struct stat info {};
    ASSERT_EQ(::stat(dir.path("private.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(dir.path("private.param").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(ModelBuilderWrite, WriteIntoAMissingFolderFailsNamingTheFile) {
    TempDir dir;
    const modelc::ModelBuilder b = smallNetwork();
    try {
        b.write(dir.path("no/such/folder"), "net");
        FAIL();
    } catch (const modelc::ModelcError& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/folder/net.bin"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("no/such/folder")));
}

TEST(ModelBuilderWrite, AModelTheEngineWouldRefuseIsNotWritten) {
    // The builder checks names and channels, not ops or their keys: the engine's loader reads the
    // files back before they are put in place.
    modeltest::TempDir dir;
    modelc::ModelBuilder b(1, 255, 0);
    b.input("x");
    b.layer("blur", "y", {"x"}, "radius=2");
    b.output("y");
    try {
        b.write(dir.path(), "net");
        FAIL() << "written";
    } catch (const modelc::ModelcError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path("net.param") + ": line 4: unknown op blur"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
