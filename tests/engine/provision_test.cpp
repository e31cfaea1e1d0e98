// Work-folder provisioning from a real archive written by TPacker, and the developer pack command.
#include "runtime/provision.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <sstream>

#include "engine/errors.h"
#include "engine/folders.h"
#include "engine_test_support.h"
#include "runtime/pack_error.h"
#include "runtime/packer.h"

namespace runtime {
namespace {

using engine_test::modeOf;
using engine_test::readAll;
using engine_test::writeAll;

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The content each file gets in the test archive: its own name, so a misplaced file shows.
QByteArray contentOf(const char* name) { return QByteArray("content of ") + name; }

class ProvisionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        work = temp.path() + "/QIRO";
        models = work + "/models";
        sources = temp.path() + "/sources";
        archive = temp.path() + "/Data.spa";
        QDir().mkpath(sources);
    }

    // An archive of the required files, in the given order, stored under `storedName(name)`.
    void writeArchive(
        const std::vector<const char*>& names, const std::function<std::string(const char*)>& storedName =
                                                   [](const char* n) { return std::string(n); }) {
        TPacker packer(local(archive));
        for (const char* name : names) {
            const QString source = sources + "/" + name;
            writeAll(source, contentOf(name));
            packer.AddFile(local(source), storedName(name));
        }
        packer.Close();
    }
    void writeFullArchive() {
        writeArchive(std::vector<const char*>(kRequiredFiles.begin(), kRequiredFiles.end()));
    }

    QString target(const char* name) const {
        return (std::string_view(name) == kEngineEntry ? work : models) + "/" + name;
    }
    void expectAllPresentFromArchive() const {
        for (const char* name : kRequiredFiles) EXPECT_EQ(readAll(target(name)), contentOf(name)) << name;
    }
    // Names in the work and models folders that are not required files: leftovers.
    QStringList strayFiles() const {
        QStringList stray;
        for (const QString& folder : {work, models}) {
            for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                if (std::find_if(kRequiredFiles.begin(), kRequiredFiles.end(), [&](const char* n) {
                        return entry == QLatin1String(n);
                    }) == kRequiredFiles.end()) {
                    stray.append(folder + "/" + entry);
                }
            }
        }
        return stray;
    }

    engine_test::ScopedTempFolder temp;
    QString work, models, sources, archive;
};

TEST_F(ProvisionTest, EmptyWorkFolderGetsAllFilesWithTheirModes) {
    writeFullArchive();
    ProvisionWorkFolder(archive);
    expectAllPresentFromArchive();
    EXPECT_EQ(modeOf(work), 0700);
    EXPECT_EQ(modeOf(models), 0700);
    EXPECT_EQ(modeOf(work + "/qiro"), 0755);
    EXPECT_EQ(modeOf(models + "/gen.bin"), 0644);
    EXPECT_FALSE(QFile::exists(models + "/qiro"));
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(' ').toStdString();
}

TEST_F(ProvisionTest, EverythingPresentNeverOpensTheArchive) {
    writeFullArchive();
    ProvisionWorkFolder(archive);
    ASSERT_TRUE(QFile::remove(archive));  // a missing archive would be an error if opened
    EXPECT_NO_THROW(ProvisionWorkFolder(archive));
    expectAllPresentFromArchive();
}

TEST_F(ProvisionTest, OnlyMissingFilesAreExtractedAndPresentOnesNeverReplaced) {
    temp.makeWorkFolder();
    for (const char* name : kRequiredFiles) {
        if (std::string_view(name) != "qiro" && std::string_view(name) != "pho3.bin")
            writeAll(target(name), "mine");
    }
    writeAll(models + "/cart4.bin", "");    // size 0 still counts as present
    writeAll(models + "/qiro", "mislaid");  // in the wrong folder: the engine is still missing
    writeFullArchive();
    ProvisionWorkFolder(archive);
    EXPECT_EQ(readAll(work + "/qiro"), contentOf("qiro"));
    EXPECT_EQ(readAll(models + "/pho3.bin"), contentOf("pho3.bin"));
    EXPECT_EQ(readAll(models + "/gen.param"), QByteArray("mine"));
    EXPECT_EQ(QFileInfo(models + "/cart4.bin").size(), 0);
    EXPECT_EQ(readAll(models + "/qiro"), QByteArray("mislaid"));
}

TEST_F(ProvisionTest, StoredNamesKeepTheirLetterCase) {
    writeArchive(std::vector<const char*>(kRequiredFiles.begin(), kRequiredFiles.end()), [](const char* n) {
        return std::string_view(n) == "gen.bin" ? std::string("GEN.BIN") : std::string(n);
    });
    ProvisionWorkFolder(archive);
    EXPECT_EQ(readAll(models + "/GEN.BIN"), contentOf("gen.bin"));
    EXPECT_FALSE(QDir(models).entryList().contains("gen.bin"));
}

TEST_F(ProvisionTest, MissingArchiveIsAnErrorNamingIt) {
    try {
        ProvisionWorkFolder(archive);
        FAIL() << "no error raised";
    } catch (const PackError& error) {
        EXPECT_EQ(std::string(error.what()), local(archive) + ": No such file or directory");
    }
    // Both folders are made before the archive is needed.
    EXPECT_TRUE(QFileInfo(models).isDir());
    EXPECT_TRUE(QDir(models).isEmpty());
}

TEST_F(ProvisionTest, WrongSignatureIsCorruptedFile) {
    writeAll(archive, "SPace and more bytes after the header");
    try {
        ProvisionWorkFolder(archive);
        FAIL() << "no error raised";
    } catch (const PackError& error) {
        EXPECT_STREQ(error.what(), "Corrupted file");
    }
}

TEST_F(ProvisionTest, ANameTheArchiveLacksEndsItAfterTheEarlierFiles) {
    std::vector<const char*> names(kRequiredFiles.begin(), kRequiredFiles.end());
    names.erase(std::find_if(names.begin(), names.end(),
                             [](const char* n) { return std::string_view(n) == "qiro"; }));
    writeArchive(names);
    try {
        ProvisionWorkFolder(archive);
        FAIL() << "no error raised";
    } catch (const PackError& error) {
        EXPECT_EQ(std::string(error.what()), local(archive) + ": has no entry \"qiro\"");
    }
    // "qiro" is eleventh: the ten names before it are extracted, none after it.
    for (std::size_t i = 0; i < kRequiredFiles.size(); ++i) {
        EXPECT_EQ(QFile::exists(target(kRequiredFiles[i])), i < 10) << kRequiredFiles[i];
    }
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(' ').toStdString();
}

TEST_F(ProvisionTest, ATruncatedEntryLeavesNoFileThatCountsAsPresent) {
    writeFullArchive();
    // Cut the archive inside the data of its last entry ("pho4.param"): extraction reads past the end.
    const QByteArray bytes = readAll(archive);
    writeAll(archive, bytes.left(bytes.size() - 3));
    try {
        ProvisionWorkFolder(archive);
        FAIL() << "no error raised";
    } catch (const PackError& error) {
        EXPECT_STREQ(error.what(), "Stream read error");
    }
    EXPECT_FALSE(QFile::exists(models + "/pho4.param"));
    EXPECT_EQ(readAll(models + "/pho3.param"), contentOf("pho3.param"));
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(' ').toStdString();

    // The next start with a sound archive completes the folder.
    writeFullArchive();
    ProvisionWorkFolder(archive);
    expectAllPresentFromArchive();
}

TEST_F(ProvisionTest, AWorkFolderOthersCanWriteIsRefused) {
    writeFullArchive();
    temp.makeWorkFolder();
    ::chmod(local(work).c_str(), 0777);
    try {
        ProvisionWorkFolder(archive);
        FAIL() << "no error raised";
    } catch (const engine::EngineError& error) {
        EXPECT_TRUE(error.message().startsWith(work + ": refusing to use it")) << error.what();
    }
    EXPECT_FALSE(QFile::exists(work + "/qiro"));
}

TEST_F(ProvisionTest, AWorkFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    writeFullArchive();
    temp.makeWorkFolder();
    ASSERT_EQ(::chown(local(work).c_str(), 65534, 65534), 0);
    try {
        ProvisionWorkFolder(archive);
        FAIL() << "no error raised";
    } catch (const engine::EngineError& error) {
        EXPECT_TRUE(error.message().contains("belongs to user 65534")) << error.what();
    }
    EXPECT_FALSE(QFile::exists(work + "/qiro"));
}

TEST_F(ProvisionTest, DeletedWorkFolderIsRebuiltCompletely) {
    writeFullArchive();
    ProvisionWorkFolder(archive);
    ASSERT_TRUE(QDir(work).removeRecursively());
    ProvisionWorkFolder(archive);
    expectAllPresentFromArchive();
}

// Runs `body` with the current folder set to `folder`; the previous one comes back however
// `body` ends.
template <typename Body>
void inFolder(const QString& folder, Body body) {
    struct Restore {
        QString saved = QDir::currentPath();
        ~Restore() { QDir::setCurrent(saved); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(folder));
    body();
}

TEST(WriteDeveloperArchive, PacksTheListedFilesInOrder) {
    engine_test::ScopedTempFolder temp;
    QDir(temp.path()).mkpath("mod1");
    QDir(temp.path()).mkpath("mod2");
    for (const auto& [source, entry] : kDeveloperPackEntries)
        writeAll(temp.path() + "/" + source, contentOf(entry));
    inFolder(temp.path(), [] { WriteDeveloperArchive(); });

    const TUnpacker archive(local(temp.path() + "/Data7.spa"));
    ASSERT_EQ(archive.entryCount(), 25);
    for (std::int32_t i = 0; i < 25; ++i) {
        const EntryInfo info = archive.GetEntryInfo(i);
        EXPECT_EQ(info.name, kDeveloperPackEntries[std::size_t(i)].second);
        std::ostringstream data;
        archive.ExtractEntry(i, data);
        EXPECT_EQ(data.str(), contentOf(kDeveloperPackEntries[std::size_t(i)].second).toStdString());
    }
    // Every required file is in it, so a work folder can be provisioned from it.
    for (const char* name : kRequiredFiles) EXPECT_GE(archive.IndexOfEntry(name), 0) << name;
}

TEST(WriteDeveloperArchive, StopsAtTheFirstMissingSourceKeepingTheEntriesBefore) {
    engine_test::ScopedTempFolder temp;
    QDir(temp.path()).mkpath("mod1");
    writeAll(temp.path() + "/qiro", "engine");
    writeAll(temp.path() + "/mod1/type.bin", "weights");
    try {
        inFolder(temp.path(), [] { WriteDeveloperArchive(); });
        FAIL() << "no error raised";
    } catch (const PackError& error) {
        EXPECT_NE(std::string(error.what()).find("mod1/cartoon.bin"), std::string::npos) << error.what();
    }
    const TUnpacker archive(local(temp.path() + "/Data7.spa"));
    ASSERT_EQ(archive.entryCount(), 2);
    EXPECT_EQ(archive.GetEntryInfo(0).name, "qiro");
    EXPECT_EQ(archive.GetEntryInfo(1).name, "type.bin");
}

}  // namespace
}  // namespace runtime
