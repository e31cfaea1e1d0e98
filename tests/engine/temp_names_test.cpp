// Temporary picture names: pattern, folder, and that two never collide.
#include "engine/temp_names.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <set>

#include "engine/errors.h"
#include "engine_test_support.h"

namespace engine {
namespace {

TEST(TempImageName, SysimgAndSixDigitsInTheTemporaryFolder) {
    engine_test::ScopedTempFolder temp;
    const QRegularExpression pattern(QStringLiteral("^sysimg\\.([1-9][0-9]{5})$"));
    for (int i = 0; i < 50; ++i) {
        const QString name = TempImageName();
        ASSERT_TRUE(name.startsWith(temp.path() + QLatin1Char('/'))) << name.toStdString();
        const QRegularExpressionMatch match = pattern.match(name.mid(temp.path().size() + 1));
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        const int number = match.captured(1).toInt();
        EXPECT_GE(number, 111111);
        EXPECT_LE(number, 999998);
        // Each name is given back at once, so the 50 rounds sample the number range without piling
        // up reservations; the next test holds its names instead.
        ReleaseTempImageName(name);
    }
}

TEST(TempImageName, NamesTakenBackToBackNeverCollide) {
    engine_test::ScopedTempFolder temp;
    std::set<QString> names;
    std::vector<QString> held;
    for (int i = 0; i < 300; ++i) {
        held.push_back(TempImageName());
        EXPECT_TRUE(names.insert(held.back()).second) << held.back().toStdString();
        // A reservation is a real file under the bare name, readable and writable by its owner
        // alone. Its presence is what makes a later draw of the same number pass it over.
        EXPECT_EQ(engine_test::modeOf(held.back()), 0600);
    }
    for (const QString& name : held) ReleaseTempImageName(name);
    for (const QString& name : held) EXPECT_FALSE(QFile::exists(name));
}

TEST(TempImageName, SkipsNumbersThatAreReservedOrWhoseFilesAreStillThere) {
    engine_test::ScopedTempFolder temp;
    const QString held = temp.path() + QStringLiteral("/sysimg.200000");
    engine_test::writeAll(held, "");
    // 300000 gets a leftover for each known extension and 400000 just a .bmp, so a single leftover
    // is enough to rule a number out even though the bare name is free.
    for (const char* extension : kTempImageExtensions) {
        engine_test::writeAll(temp.path() + QStringLiteral("/sysimg.300000") + QLatin1String(extension),
                              "left");
    }
    engine_test::writeAll(temp.path() + QStringLiteral("/sysimg.400000.bmp"), "left");
    const int draws[] = {200000, 300000, 400000, 500000};
    // Counts the draws and picks the next number. The list holds three numbers to refuse and one
    // to take; a fifth draw would read past its end.
    std::size_t next = 0;
    EXPECT_EQ(TempImageName([&] { return draws[next++]; }), temp.path() + QStringLiteral("/sysimg.500000"));
    EXPECT_EQ(next, 4u);
    // Skipped numbers are left as they were: no reservation of 300000 or 400000 stays behind.
    EXPECT_FALSE(QFile::exists(temp.path() + QStringLiteral("/sysimg.300000")));
    EXPECT_FALSE(QFile::exists(temp.path() + QStringLiteral("/sysimg.400000")));
    EXPECT_TRUE(QFile::exists(held));
}

TEST(TempImageName, UnwritableFolderIsAnErrorNamingIt) {
    engine_test::ScopedTempFolder temp;
    const QString missing = temp.path() + QStringLiteral("/gone");
    ::setenv("TEMP", QFile::encodeName(missing).constData(), 1);
    try {
        // A missing folder must end in an error: if it were treated like a taken number, drawing
        // again could not help.
        TempImageName();
        FAIL() << "no error raised";
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.message().startsWith(missing + QStringLiteral("/sysimg."))) << error.what();
    }
}

TEST(TempImageReservation, GivesTheNameBackAtTheEndOfItsScope) {
    engine_test::ScopedTempFolder temp;
    QString name;
    {
        // The destructor gives the name back, so the file is there inside this block and gone
        // after it. withExtension() appends the extension, dot included, to the full path.
        const TempImageReservation reservation;
        name = reservation.name();
        EXPECT_TRUE(QFile::exists(name));
        EXPECT_EQ(reservation.withExtension(".ngg"), name + QStringLiteral(".ngg"));
    }
    EXPECT_FALSE(QFile::exists(name));
}

}  // namespace
}  // namespace engine
