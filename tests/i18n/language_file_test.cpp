// TextKey values and the language-file reader: encodings, line ends, keys, duplicates, "|".
#include "i18n/language_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "i18n/text_key.h"
#include "scratch_dir.h"

namespace {

using i18n::TextKey;
using i18n::Translations;
using testing_support::ScratchDir;
using testing_support::writeFile;

// Checks text keys and the language-file reader from the bottom up: a text becomes eight
// upper-case hex digits, raw bytes in several encodings become one QString, and that text becomes
// a table searched by key. The last test reads real files and checks the message of each failure.
// q builds the expected texts from UTF-8 bytes, mostly written as escapes, so they do not hang on
// the encoding of the source file. An empty answer from find can mean a missing key as well as an
// empty translation.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(TextKeyTest, KnownCrc32Values) {
    // Reference values of CRC-32/ISO-HDLC (the check value of "123456789" is CBF43926).
    struct Case {
        const char* text;
        const char* key;
    };
    // The empty text has the key 00000000, so a language file can hold a line for captions without
    // text. One literal is split before its "e" because a hex escape takes in every hex digit that
    // follows: \x9Fe would be read as a single number.
    const std::vector<Case> cases = {
        {"", "00000000"},
        {"a", "E8B7BE43"},
        {"123456789", "CBF43926"},
        {"The quick brown fox jumps over the lazy dog", "414FA339"},
        {"Help", "A8B5F392"},
        {"-", "97DDB3F8"},
        {"Norvale AI Upscale and Denoise", "8CC5D9A5"},
        {"Start ", "93582D97"},                // trailing blank counts
        {"Line one\r\nLine two", "9218D288"},  // CR LF counts
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         "946E9015"},  // UTF-8 bytes of a non-ASCII text
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "A80B52E5"},
        {"ae", "00E7DDCE"},  // leading zeros are kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The key must be the same whether it is made from a QString or from bytes that are
        // already UTF-8.
        EXPECT_EQ(TextKey(q(c.text)), QString::fromLatin1(c.key));
        EXPECT_EQ(i18n::TextKeyOfUtf8(QByteArrayView(c.text)), QString::fromLatin1(c.key));
    }
}

TEST(TextKeyTest, AgreesWithZlibOnEveryByteValue) {
    // A text holding each code point 1..255 once, compared with zlib over its UTF-8 bytes.
    QString text;
    // Code points 1 to 127 take one byte in UTF-8 and 128 to 255 take two, so the checksum runs
    // over 127 + 256 = 383 bytes.
    for (char16_t c = 1; c < 256; ++c) text.append(QChar(c));
    const QByteArray utf8 = text.toUtf8();
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(utf8.constData()), uInt(utf8.size()));
    // uLong may be 64 bits wide, hence the cast to 32. Width 8 with "0" as fill keeps leading
    // zeros, and arg() writes hex in lower case, hence toUpper().
    EXPECT_EQ(TextKey(text), QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper());
    EXPECT_EQ(TextKey(text).size(), 8);
}

TEST(LanguageFileTest, DecodesEveryEncodingTheSameWay) {
    // The text mixes characters of one, two and three UTF-8 bytes, so a decoder that takes bytes
    // for characters cannot pass.
    const QString expected = q("A8B5F392=Hilfe \xC3\xA4\r\nX=\xE2\x82\xAC");
    const QByteArray utf8 = expected.toUtf8();
    QByteArray utf16le("\xFF\xFE", 2);
    QByteArray utf16be("\xFE\xFF", 2);
    for (QChar c : expected) {
        // Low byte first for little endian, high byte first for big endian: the euro sign U+20AC
        // becomes AC 20 here and 20 AC in the other array.
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    struct Case {
        const char* label;
        QByteArray bytes;
    };
    // Each array starts with its own byte order mark, which selects the decoder; bytes without one
    // are taken as UTF-8. An odd last byte cannot form a UTF-16 unit and is dropped.
    const std::vector<Case> cases = {
        {"UTF-8", utf8},
        {"UTF-8 with BOM", QByteArray("\xEF\xBB\xBF") + utf8},
        {"UTF-16 LE", utf16le},
        {"UTF-16 BE", utf16be},
        {"UTF-16 LE with a stray last byte", utf16le + QByteArray("\x41", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(i18n::decodeLanguageFile(c.bytes), expected);
    }
    // Only the first BOM is skipped: a second one stays part of the text.
    EXPECT_EQ(i18n::decodeLanguageFile(QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                  "a")),
              q("\xEF\xBB\xBF"
                "a"));
}

TEST(LanguageFileTest, LinesKeysAndTranslations) {
    const QString text =
        q("A8B5F392=Hilfe\r\n"  // CR LF
          "00000001=one\n"      // LF
          "00000002=two\r"      // CR
          "no equals sign here\r\n"
          "00000003=a=b\r\n"                // first "=" splits
          "abcdef12=lower key\r\n"          // keys ignore letter case
          "A8B5F392=second Hilfe\r\n"       // first of two wins
          " 00000004=blank before key\r\n"  // nothing is trimmed
          "00000005 =blank after key\r\n"
          "00000006= padded \r\n"
          "00000007=Line one|Line two|\r\n"  // "|" is CR LF
          "00000008=\r\n"                    // empty translation
          "00000008=not used\r\n"
          "=empty key\r\n"
          "\r\n"
          "00000009=last line without end");
    const Translations translations = Translations::fromText(text);
    struct Case {
        const char* key;
        const char* translation;
    };
    // " 00000004" and "00000005 " keep their blanks as part of the key, so the bare keys find
    // nothing. "00000003=a=b" gives the key 00000003 and the translation "a=b". For 00000008 the
    // empty first line still counts as the first, so "not used" must not show through.
    const std::vector<Case> cases = {
        {"A8B5F392", "Hilfe"},
        {"a8b5f392", "Hilfe"},
        {"00000001", "one"},
        {"00000002", "two"},
        {"00000003", "a=b"},
        {"ABCDEF12", "lower key"},
        {"00000004", ""},
        {"00000005", ""},
        {"00000006", " padded "},
        {"00000007", "Line one\r\nLine two\r\n"},
        {"00000008", ""},
        {"00000009", "last line without end"},
        {"no equals sign here", ""},
        {"", "empty key"},
        {"FFFFFFFF", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Keys are looked up in both letter cases: the file's "abcdef12" answers to "ABCDEF12",
        // and its "A8B5F392" to "a8b5f392".
        EXPECT_EQ(translations.find(QString::fromLatin1(c.key)), q(c.translation));
    }
}

TEST(LanguageFileTest, ReadingNamesTheFileWhenItFails) {
    ScratchDir dir;
    const std::string good = dir.file("DE.txt");
    writeFile(good,
              "\xEF\xBB\xBF"
              "A8B5F392=Hilfe\r\n");
    // The mark at the start must not become part of the first key, or this lookup would find
    // nothing.
    EXPECT_EQ(i18n::readLanguageFile(QString::fromStdString(good)).find(QStringLiteral("A8B5F392")),
              q("Hilfe"));

    std::filesystem::create_directory(dir.file("FR.txt"));
    // A FIFO without a writer would block a plain open for reading, so this case also shows that
    // the reader does not hang.
    ASSERT_EQ(::mkfifo(dir.file("IT.txt").c_str(), 0600), 0);
    writeFile(dir.file("PL.txt"), "");
    // One byte over the limit, 16777217 in all. Growing the file by resizing avoids writing 16 MiB
    // of data.
    std::filesystem::resize_file(dir.file("PL.txt"), i18n::kMaxLanguageFileBytes + 1);
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir.file("missing.txt"), dir.file("missing.txt") + ": No such file or directory"},
        {dir.file("FR.txt"), dir.file("FR.txt") + ": Is a directory"},
        {dir.file("IT.txt"), dir.file("IT.txt") + ": not a regular file"},
        {dir.file("PL.txt"), dir.file("PL.txt") + ": too large for a language file (over 16777216 bytes)"},
    };
    for (const Case& c : cases) {
        try {
            i18n::readLanguageFile(QString::fromStdString(c.path));
            ADD_FAILURE() << c.path << " was read";
        } catch (const i18n::TranslatorError& error) {
            // The whole message is compared: it starts with the path as given, so a user can tell
            // which file failed.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

}  // namespace
