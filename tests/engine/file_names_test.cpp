// File names as bytes and as text: every name survives the way there and back, UTF-8 names read
// as QFile reads them, and the bytes UTF-8 does not allow come back as they were.
#include "engine/file_names.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

struct NameCase {
    const char* what;
    QByteArray bytes;
    bool utf8;  // valid UTF-8, so QFile decodes it the same way
};

TEST(FileNamesTest, EveryNameComesBackAsItsBytes) {
    const QList<NameCase> cases{
        {"plain", "cat.png", true},
        {"accents in UTF-8", "caf\xc3\xa9.png", true},
        {"beyond the basic plane", "\xf0\x9f\x90\x88.png", true},
        {"Latin-1", "caf\xe9.png", false},
        {"a stray continuation byte", "a\x80z", false},
        {"a sequence cut short", "a\xe2\x82", false},
        {"an overlong slash", "\xc0\xaf", false},
        {"an encoded surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"every high byte",
         [] {
             QByteArray all;
             for (int b = 0x80; b <= 0xff; ++b) all.append(char(b));
             return all;
         }(),
         false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = engine::decodeFileName(c.bytes);
        EXPECT_EQ(engine::encodeFileName(text), c.bytes);
        if (c.utf8)
            EXPECT_EQ(text, QFile::decodeName(c.bytes));
        else
            EXPECT_NE(QFile::encodeName(QFile::decodeName(c.bytes)), c.bytes);  // what QFile loses
    }
}

TEST(FileNamesTest, AByteUtf8DoesNotAllowStandsForItselfBesideTheTextAroundIt) {
    const QString text = engine::decodeFileName("caf\xe9-\xc3\xa9");
    ASSERT_EQ(text.size(), 6);
    EXPECT_EQ(text.left(3), QStringLiteral("caf"));
    EXPECT_EQ(text[3].unicode(), 0xDCE9);
    EXPECT_EQ(text.mid(4), QString::fromUtf8("-\xc3\xa9"));
    // A surrogate that stands for no byte (a lone high one) is written as U+FFFD, not dropped.
    EXPECT_EQ(engine::encodeFileName(QString(QChar(0xD800)) + QStringLiteral("x")),
              QByteArray("\xef\xbf\xbdx"));
}

}  // namespace
