// recent.txt: the list's bounds and order, the reading rules, and the file kept across starts.
#include "runtime/recent_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/settings.h"
#include "scratch_dir.h"

namespace {

using runtime::kMaxRecentFiles;
using runtime::RecentFiles;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

// Checks the recent-files list first in memory, through add, remove and parse, then on disk,
// through load and save. This helper gives each number its own absolute path, so an expected
// position follows from the order of the adds. The tests share no state, and those that need a
// file make their own ScratchDir. Two orders meet here: add puts the latest path first, while
// parse takes the first line of a text as the first entry.
std::string picture(std::size_t n) { return "/pictures/p" + std::to_string(n) + ".jpg"; }

TEST(RecentFilesTest, NewestFirstWithoutDuplicatesAndBounded) {
    RecentFiles files;
    // Each path is new, so add reports a change even once the list is full. The list ends up
    // holding numbers kMaxRecentFiles + 2 down to 3.
    for (std::size_t n = 0; n < kMaxRecentFiles + 3; ++n) EXPECT_TRUE(files.add(picture(n)));
    ASSERT_EQ(files.paths().size(), kMaxRecentFiles);
    EXPECT_EQ(files.paths().front(), picture(kMaxRecentFiles + 2));
    // The three oldest fell off the end.
    EXPECT_EQ(files.paths().back(), picture(3));

    // Opening an entry again moves it to the front without a second place.
    EXPECT_TRUE(files.add(picture(5)));
    EXPECT_EQ(files.paths().front(), picture(5));
    EXPECT_EQ(files.paths().size(), kMaxRecentFiles);
    // The size alone can't show a duplicate: a second place for picture(5) could push out the
    // oldest entry and leave the size at the limit.
    std::size_t places = 0;
    for (const std::string& path : files.paths()) places += path == picture(5);
    EXPECT_EQ(places, 1u);
    // The entry already first changes nothing.
    EXPECT_FALSE(files.add(picture(5)));

    EXPECT_TRUE(files.remove(picture(5)));
    EXPECT_FALSE(files.remove(picture(5)));
    EXPECT_EQ(files.paths().size(), kMaxRecentFiles - 1);
}

TEST(RecentFilesTest, PathsThatCannotBeKeptAreRefused) {
    RecentFiles files;
    // The file holds one path per line, so the third path would come back as /pics/two, with
    // lines.jpg dropped as relative.
    for (const std::string path : {"", "relative/cat.jpg", "/pics/two\nlines.jpg", "/pics/cr\r.jpg"})
        EXPECT_FALSE(files.add(path)) << path;
    EXPECT_TRUE(files.empty());
}

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
};

TEST(RecentFilesTest, ReadingRules) {
    std::string manyLines;
    // Five lines more than the list holds. With add the last ones would win; parse must keep the
    // first ones, since the top of the file is the newest.
    for (std::size_t n = 0; n < kMaxRecentFiles + 5; ++n) manyLines += picture(n) + "\n";
    std::vector<std::string> firstOnes;
    for (std::size_t n = 0; n < kMaxRecentFiles; ++n) firstOnes.push_back(picture(n));
    const std::vector<ParseCase> cases = {
        {"empty", "", {}},
        {"lf", "/a.png\n/b.png\n", {"/a.png", "/b.png"}},
        {"crlf and no final break", "/a.png\r\n/b.png", {"/a.png", "/b.png"}},
        {"bom", "\xEF\xBB\xBF/a.png\n", {"/a.png"}},
        {"empty and relative lines dropped", "\n/a.png\nb.png\n\n/c.png\n", {"/a.png", "/c.png"}},
        {"duplicate keeps its first place", "/a.png\n/b.png\n/a.png\n", {"/a.png", "/b.png"}},
        {"blanks are part of a path", "/my pics/a b.png\n", {"/my pics/a b.png"}},
        {"past the limit ignored", manyLines, firstOnes},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(RecentFiles::parse(c.text).paths(), c.paths) << c.name;
}

TEST(RecentFilesTest, KeptAcrossStartsBesideTheSettings) {
    ScratchDir dir;
    // The configuration folder does not exist yet on a first start.
    const std::string settings = dir.file("config/norvale/config.txt");
    const std::string path = runtime::recentFilesPathBeside(settings);
    EXPECT_EQ(path, dir.file("config/norvale/recent.txt"));

    std::string error;
    // A missing file is the normal first start: an empty list and no error text, unlike the
    // unreadable file further down.
    EXPECT_TRUE(runtime::loadRecentFiles(path, &error).empty());
    EXPECT_EQ(error, "");

    RecentFiles files;
    files.add("/pics/older.jpg");
    files.add("/pics/ä newer.png");
    // Only the scratch folder exists so far, so the save has to create config and norvale itself.
    ASSERT_TRUE(runtime::saveRecentFiles(path, files, &error)) << error;
    EXPECT_EQ(readFile(path), "/pics/ä newer.png\n/pics/older.jpg\n");
    EXPECT_EQ(runtime::loadRecentFiles(path).paths(), files.paths());

    // config.txt is not touched: the settings of every version stay as they were.
    struct stat info {};
    EXPECT_NE(::stat(settings.c_str(), &info), 0);
}

TEST(RecentFilesTest, AFailedSaveKeepsTheOldListAndSaysWhy) {
    ScratchDir dir;
    const std::string path = dir.file("recent.txt");
    writeFile(path, "/pics/kept.jpg\n");
    // A folder in the way of the configuration folder: nothing can be written there.
    writeFile(dir.file("blocked"), "a file");
    RecentFiles files;
    files.add("/pics/new.jpg");
    std::string error;
    EXPECT_FALSE(runtime::saveRecentFiles(dir.file("blocked/recent.txt"), files, &error));
    EXPECT_NE(error.find("blocked"), std::string::npos) << error;
    EXPECT_EQ(readFile(path), "/pics/kept.jpg\n");
}

TEST(RecentFilesTest, AnUnreadableListIsEmptyWithItsReason) {
    ScratchDir dir;
    const std::string path = dir.file("recent.txt");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // a folder where the file belongs
    std::string error;
    EXPECT_TRUE(runtime::loadRecentFiles(path, &error).empty());
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(RecentFilesTest, AListCutAtTheLimitKeepsOnlyWholeLines) {
    ScratchDir dir;
    const std::string path = dir.file("recent.txt");
    std::string text = "/pics/a.jpg\n";
    // The text is kMaxRecentFileBytes + 14 bytes long, so the limit falls inside this second line.
    // The cut piece still begins with a slash and parse accepts a last line without a break, so
    // loading has to drop it or a false path would enter the list.
    text += "/" + std::string(runtime::kMaxRecentFileBytes, 'x') + "\n";
    writeFile(path, text);
    EXPECT_EQ(runtime::loadRecentFiles(path).paths(), std::vector<std::string>{"/pics/a.jpg"});
}

}  // namespace
