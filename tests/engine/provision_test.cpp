// Work-folder provisioning from a real archive written by TPacker, and the developer pack command.
#include "engine/provision.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "engine/errors.h"
#include "engine/folders.h"
#include "engine_test_support.h"
#include "runtime/pack_error.h"
#include "runtime/packer.h"
#include "runtime/provision_manifest.h"
#include "test_support/file_size_limit.h"

namespace engine {
namespace {

// The archive and the extraction record come from the packer library.
using namespace runtime;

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

    // An archive of the required files, in the given order, stored under `storedName(name)` with
    // `content(name)` (default: contentOf).
    void writeArchive(const std::vector<const char*>& names,
                      std::function<std::string(const char*)> storedName = {},
                      std::function<QByteArray(const char*)> content = {}) {
        if (!storedName) storedName = [](const char* n) { return std::string(n); };
        if (!content) content = contentOf;
        // A new file, as an update brings it (a new inode; the old one may still be open).
        QFile::remove(archive);
        TPacker packer(local(archive));
        for (const char* name : names) {
            const QString source = sources + "/" + name;
            writeAll(source, content(name));
            packer.AddFile(local(source), storedName(name));
        }
        packer.Close();
    }
    // The inode of every required file: a file rewritten by provisioning gets a new one.
    std::map<QString, ino_t> inodes() const {
        std::map<QString, ino_t> result;
        for (const char* name : kRequiredFiles) {
            struct stat info {};
            result[name] = ::lstat(local(target(name)).c_str(), &info) == 0 ? info.st_ino : 0;
        }
        return result;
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
                if (folder == work && entry == QLatin1String(kManifestName)) continue;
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

TEST_F(ProvisionTest, OnlyMissingFilesAreExtractedIntoAProvisionedFolder) {
    writeFullArchive();
    ProvisionWorkFolder(archive);
    const std::map<QString, ino_t> before = inodes();
    // Moved aside rather than deleted: a freed inode may be handed to the file extracted next,
    // which would make a new file look like the old one.
    ASSERT_TRUE(QFile::rename(work + "/qiro", temp.path() + "/qiro.aside"));
    ASSERT_TRUE(QFile::rename(models + "/pho3.bin", temp.path() + "/pho3.bin.aside"));
    writeAll(models + "/qiro", "mislaid");  // in the wrong folder: the engine is still missing
    ProvisionWorkFolder(archive);
    expectAllPresentFromArchive();
    EXPECT_EQ(readAll(models + "/qiro"), QByteArray("mislaid"));
    const std::map<QString, ino_t> after = inodes();
    for (const char* name : kRequiredFiles) {
        const bool wasMissing = std::string_view(name) == "qiro" || std::string_view(name) == "pho3.bin";
        EXPECT_EQ(after.at(name) != before.at(name), wasMissing) << name;
    }
}

TEST_F(ProvisionTest, FilesNotExtractedFromTheArchiveAreReplaced) {
    // A folder from a version that kept no record: each file is checked against the archive once.
    temp.makeWorkFolder();
    for (const char* name : kRequiredFiles) writeAll(target(name), "mine");
    writeAll(models + "/cart4.bin", "");  // size 0 is no exception
    writeFullArchive();
    ProvisionWorkFolder(archive);
    expectAllPresentFromArchive();
    EXPECT_EQ(modeOf(work + "/qiro"), 0755);
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(' ').toStdString();
}

TEST_F(ProvisionTest, AnUpdatedArchiveReplacesExactlyTheChangedFiles) {
    writeFullArchive();
    ProvisionWorkFolder(archive);
    const std::map<QString, ino_t> before = inodes();
    // The update: a new engine of another size, and a network changed in place (same size, other
    // bytes) with its weights.
    writeArchive(std::vector<const char*>(kRequiredFiles.begin(), kRequiredFiles.end()), {},
                 [](const char* name) -> QByteArray {
                     if (std::string_view(name) == "qiro") return "engine, version 2 with more in it";
                     if (std::string_view(name) == "pho2.param") return "CONTENT OF pho2.param";
                     if (std::string_view(name) == "pho2.bin") return "new weights";
                     return contentOf(name);
                 });
    ProvisionWorkFolder(archive);
    EXPECT_EQ(readAll(work + "/qiro"), QByteArray("engine, version 2 with more in it"));
    EXPECT_EQ(readAll(models + "/pho2.param"), QByteArray("CONTENT OF pho2.param"));
    EXPECT_EQ(readAll(models + "/pho2.bin"), QByteArray("new weights"));
    EXPECT_EQ(modeOf(work + "/qiro"), 0755);
    const std::map<QString, ino_t> after = inodes();
    for (const char* name : kRequiredFiles) {
        const std::string_view n(name);
        EXPECT_EQ(after.at(name) != before.at(name), n == "qiro" || n == "pho2.param" || n == "pho2.bin")
            << name;
    }
    // The next start finds everything current and rewrites nothing.
    ProvisionWorkFolder(archive);
    EXPECT_EQ(inodes(), after);
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(' ').toStdString();
}

TEST_F(ProvisionTest, AFileThatChangedSizeSinceExtractionIsReplaced) {
    writeFullArchive();
    ProvisionWorkFolder(archive);
    writeAll(models + "/gen.bin", "cut");
    ProvisionWorkFolder(archive);
    expectAllPresentFromArchive();
}

// A model damaged in place (same size, other bytes: a disk error, another program) is repaired at
// the next start, found by its modification time, without reading every file on every start.
TEST_F(ProvisionTest, AFileChangedInPlaceSinceExtractionIsReplaced) {
    writeFullArchive();
    ProvisionWorkFolder(archive);
    const QString damaged = models + "/type.param";
    writeAll(damaged, "content of type.paraX");  // same size, other bytes
    // Its time moves on even where the clock is coarse.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(damaged).constData(), &info), 0);
    const struct timespec later[2] = {info.st_atim, {info.st_mtim.tv_sec + 7, info.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(damaged).constData(), later, 0), 0);
    ProvisionWorkFolder(archive);
    expectAllPresentFromArchive();
}

TEST_F(ProvisionTest, AnUnreadableRecordMeansEveryFileIsCheckedAgain) {
    writeFullArchive();
    ProvisionWorkFolder(archive);
    writeAll(models + "/type.param", "content of type.paraX");  // same size, other bytes
    writeAll(work + "/" + kManifestName, "garbage\n");
    ProvisionWorkFolder(archive);
    expectAllPresentFromArchive();
}

TEST_F(ProvisionTest, AFileOfAnotherUserIsRefusedNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
    writeFullArchive();
    ProvisionWorkFolder(archive);
    writeAll(models + "/inp.bin", "planted");
    ASSERT_EQ(::chown(local(models + "/inp.bin").c_str(), 65534, 65534), 0);
    try {
        ProvisionWorkFolder(archive);
        FAIL() << "no error raised";
    } catch (const engine::EngineError& error) {
        EXPECT_TRUE(error.message().startsWith(models + "/inp.bin: refusing to replace it")) << error.what();
        EXPECT_TRUE(error.message().contains("belongs to user 65534")) << error.what();
    }
    EXPECT_EQ(readAll(models + "/inp.bin"), QByteArray("planted"));
}

TEST_F(ProvisionTest, CapitalisedEntriesAreFoundAndWrittenInLowerCase) {
    writeArchive(std::vector<const char*>(kRequiredFiles.begin(), kRequiredFiles.end()), [](const char* n) {
        const std::string_view name(n);
        if (name == "gen.bin") return std::string("GEN.BIN");
        if (name == "qiro") return std::string("Qiro");
        return std::string(n);
    });
    ProvisionWorkFolder(archive);
    EXPECT_EQ(readAll(models + "/gen.bin"), contentOf("gen.bin"));
    EXPECT_EQ(readAll(work + "/qiro"), contentOf("qiro"));
    EXPECT_FALSE(QDir(models).entryList().contains("GEN.BIN"));
    EXPECT_FALSE(QDir(work).entryList().contains("Qiro"));
    // Found again at the next start: nothing is extracted a second time.
    const std::map<QString, ino_t> before = inodes();
    ProvisionWorkFolder(archive);
    EXPECT_EQ(inodes(), before);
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
        EXPECT_EQ(std::string(error.what()), local(archive) + ": Corrupted file");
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
        EXPECT_EQ(std::string(error.what()), local(archive) + ": Stream read error");
    }
    EXPECT_FALSE(QFile::exists(models + "/pho4.param"));
    EXPECT_EQ(readAll(models + "/pho3.param"), contentOf("pho3.param"));
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(' ').toStdString();

    // The next start with a sound archive completes the folder.
    writeFullArchive();
    ProvisionWorkFolder(archive);
    expectAllPresentFromArchive();
}

// A full disk at the first start: the message says which file could not be written and why, and
// the files this start extracted before it are removed again, so a failed start leaves the full
// disk as it found it. The next start with room extracts everything.
TEST_F(ProvisionTest, AFullDiskNamesTheFileAndRemovesWhatThisStartExtracted) {
    // "type.bin", the eighth file, is too large for the limit; the seven before it fit.
    const auto content = [](const char* name) {
        return std::string_view(name) == "type.bin" ? QByteArray(20000, 'w') : contentOf(name);
    };
    writeArchive(std::vector<const char*>(kRequiredFiles.begin(), kRequiredFiles.end()), {}, content);
    {
        test_support::FileSizeLimit limit(4096);
        try {
            ProvisionWorkFolder(archive);
            FAIL() << "no error raised";
        } catch (const PackError& error) {
            EXPECT_EQ(std::string(error.what()), local(models) + "/type.bin: File too large");
        }
    }
    for (const char* name : kRequiredFiles) EXPECT_FALSE(QFile::exists(target(name))) << name;
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(' ').toStdString();
    EXPECT_TRUE(readManifest(local(work + "/" + kManifestName)).files.empty());

    ProvisionWorkFolder(archive);
    for (const char* name : kRequiredFiles) EXPECT_EQ(readAll(target(name)), content(name)) << name;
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

// The lists come from models/manifest.txt through the build; these are the orders the start-up
// check and the developer pack command keep.
TEST(ProvisionLists, RequiredFilesInCheckOrder) {
    const std::vector<std::string> expected = {
        "gen.param", "gen.bin",       "jpg1.param",  "jpg1.bin",  "gif4.param",  "gif4.bin",    "type.param",
        "type.bin",  "cartoon.param", "cartoon.bin", "qiro",      "cart2.bin",   "cart3.bin",   "cart4.bin",
        "inp.bin",   "pho2.bin",      "pho3.bin",    "pho4.bin",  "cart2.param", "cart3.param", "cart4.param",
        "inp.param", "pho2.param",    "pho3.param",  "pho4.param"};
    EXPECT_EQ(std::vector<std::string>(kRequiredFiles.begin(), kRequiredFiles.end()), expected);
    EXPECT_STREQ(kEngineEntry, "qiro");
}

TEST(ProvisionLists, DeveloperPackEntriesInArchiveOrder) {
    std::vector<std::pair<std::string, std::string>> expected = {{"qiro", "qiro"}};
    for (const char* extension : {".bin", ".param"}) {
        for (const char* name : {"type", "cartoon", "gen", "gif4", "jpg1"})
            expected.emplace_back(std::string("mod1/") + name + extension, std::string(name) + extension);
        for (const char* name : {"cart2", "cart3", "cart4", "inp", "pho2", "pho3", "pho4"})
            expected.emplace_back(std::string("mod2/") + name + extension, std::string(name) + extension);
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [source, entry] : kDeveloperPackEntries) entries.emplace_back(source, entry);
    EXPECT_EQ(entries, expected);
}

TEST(writeDeveloperArchive, PacksTheListedFilesInOrder) {
    engine_test::ScopedTempFolder temp;
    QDir(temp.path()).mkpath("mod1");
    QDir(temp.path()).mkpath("mod2");
    for (const auto& [source, entry] : kDeveloperPackEntries)
        writeAll(temp.path() + "/" + source, contentOf(entry));
    inFolder(temp.path(), [] { writeDeveloperArchive(); });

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

TEST(writeDeveloperArchive, StopsAtTheFirstMissingSourceKeepingTheEntriesBefore) {
    engine_test::ScopedTempFolder temp;
    QDir(temp.path()).mkpath("mod1");
    writeAll(temp.path() + "/qiro", "engine");
    writeAll(temp.path() + "/mod1/type.bin", "weights");
    try {
        inFolder(temp.path(), [] { writeDeveloperArchive(); });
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
}  // namespace engine
