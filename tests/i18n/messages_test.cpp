// The message table (i18n/messages.h): each message written once, in the table, and shown only
// through it. TranslateText takes table entries only, so a message outside the table does not
// compile; these tests guard what the compiler cannot: the table's texts, and the translator's
// general text lookup or Qt's own tr() used to get round the table.
#include "i18n/messages.h"

#include <gtest/gtest.h>

#include <QSet>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/translator.h"

namespace {

namespace fs = std::filesystem;

TEST(MessagesTest, EveryEntryHasItsOwnText) {
    QSet<QString> seen;
    for (const i18n::MessageEntry& entry : i18n::kMessages) {
        const QString text = i18n::EnglishText(entry.message);
        EXPECT_FALSE(text.trimmed().isEmpty()) << int(entry.message);
        EXPECT_EQ(text, QString::fromUtf8(entry.english));
        EXPECT_FALSE(seen.contains(text)) << "written twice: " << entry.english;
        seen.insert(text);
    }
    EXPECT_EQ(i18n::MessageTexts().size(), qsizetype(i18n::kMessageCount));
    EXPECT_EQ(i18n::MessageTexts().first(), i18n::EnglishText(i18n::Message::HighResolutionOpened));
}

TEST(MessagesTest, KnownTextsStayByteForByte) {
    // The language files hold these keys: a changed text would silently lose its translations.
    EXPECT_EQ(i18n::EnglishText(i18n::Message::SavedAs), QStringLiteral("Saved as %1"));
    EXPECT_EQ(i18n::EnglishText(i18n::Message::RunStopped), QStringLiteral("Stopped"));
    EXPECT_EQ(i18n::EnglishText(i18n::Message::HighResolutionOpened),
              QStringLiteral("You opened a high-resolution. Upscaling it might take a lot of time"));
    EXPECT_EQ(i18n::TextKey(i18n::EnglishText(i18n::Message::SaveImageTitle)), QStringLiteral("4DB3CDFB"));
}

TEST(MessagesTest, WithoutLanguageFileAMessageIsItsEnglishText) {
    i18n::Translate(QStringLiteral("EN"), nullptr);
    for (const i18n::MessageEntry& entry : i18n::kMessages)
        EXPECT_EQ(i18n::TranslateText(entry.message), QString::fromUtf8(entry.english));
}

// Sources of the program (not its tests) that translate a text without the table: the
// translator's general lookup outside the translator itself, or Qt's own translation calls.
TEST(MessagesTest, NoSourceTranslatesTextOutsideTheTable) {
    const fs::path root = NORVALE_SOURCE_DIR;
    const std::regex bypass(
        R"((\btranslateText\s*\()|(\btr\s*\()|(\bQT_TR(ANSLATE)?_NOOP\b)|(QCoreApplication::translate\s*\())");
    std::vector<std::string> found;
    int scanned = 0;
    for (const char* part :
         {"ui", "workflows", "batch", "engine", "runtime", "fileio", "imaging", "i18n", "tools"}) {
        if (!fs::exists(root / part)) continue;
        for (const fs::directory_entry& file : fs::recursive_directory_iterator(root / part)) {
            const std::string extension = file.path().extension().string();
            if (!file.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            const fs::path relative = fs::relative(file.path(), root);
            // The lookup's own definition and declaration.
            if (relative == fs::path("i18n/translator.cpp") ||
                relative == fs::path("i18n/include/i18n/translator.h"))
                continue;
            ++scanned;
            std::ifstream in(file.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::string code = line.substr(0, line.find("//"));
                if (std::regex_search(code, bypass))
                    found.push_back(relative.string() + ":" + std::to_string(number) + ": " + line);
            }
        }
    }
    EXPECT_GT(scanned, 50);
    std::ostringstream list;
    for (const std::string& entry : found) list << entry << '\n';
    EXPECT_TRUE(found.empty()) << "translate these through i18n::Message entries:\n" << list.str();
}

}  // namespace
