// Temporary picture names: pattern, folder, and that two never collide.
#include "engine/temp_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <set>

#include "engine/errors.h"
#include "engine_test_support.h"

namespace engine {
namespace {

// A reservation of another running copy of the program: the bare name, open and locked.
class HeldByAnotherCopy {
  public:
    // Locks belong to the open file description, not to the process, so this second open conflicts
    // with any other open of the file even though the test runs in one process. O_CREAT makes a
    // missing file; an existing one keeps its content, since nothing truncates it.
    explicit HeldByAnotherCopy(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        EXPECT_GE(m_fd, 0) << path.toStdString();
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0) << path.toStdString();
    }
    // Closing the descriptor drops the lock, but the file itself stays on disk.
    ~HeldByAnotherCopy() { ::close(m_fd); }
    // A copy would close the same descriptor twice.
    HeldByAnotherCopy(const HeldByAnotherCopy&) = delete;
    HeldByAnotherCopy& operator=(const HeldByAnotherCopy&) = delete;

  private:
    int m_fd;
};

TEST(TempImageName, SysimgAndSixDigitsInTheTemporaryFolder) {
    engine_test::ScopedTempFolder temp;
    const QRegularExpression pattern(QStringLiteral("^sysimg\\.([1-9][0-9]{5})$"));
    for (int i = 0; i < 50; ++i) {
        const QString name = TempImageName();
        ASSERT_TRUE(name.startsWith(temp.path() + QLatin1Char('/'))) << name.toStdString();
        const QRegularExpressionMatch match = pattern.match(name.mid(temp.path().size() + 1));
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        const int number = match.captured(1).toInt();
        // The pattern alone admits 100000 to 999999; these bounds are tighter at both ends.
        EXPECT_GE(number, 111111);
        EXPECT_LE(number, 999998);
        releaseTempImageName(name);
    }
}

TEST(TempImageName, NamesTakenBackToBackNeverCollide) {
    engine_test::ScopedTempFolder temp;
    std::set<QString> names;
    std::vector<QString> held;
    for (int i = 0; i < 300; ++i) {
        // All 300 names stay reserved until the loop ends. Releasing each one inside it would let
        // a number be drawn again legitimately, and the uniqueness check would then prove nothing.
        held.push_back(TempImageName());
        EXPECT_TRUE(names.insert(held.back()).second) << held.back().toStdString();
        // The mode can be read because a reservation is a real file, created under the bare name.
        EXPECT_EQ(engine_test::modeOf(held.back()), 0600);
    }
    for (const QString& name : held) releaseTempImageName(name);
    for (const QString& name : held) EXPECT_FALSE(QFile::exists(name));
}

TEST(TempImageName, SkipsNumbersThatAreReservedOrWhoseFilesAreStillThere) {
    engine_test::ScopedTempFolder temp;
    const QString held = temp.path() + QStringLiteral("/sysimg.200000");
    const HeldByAnotherCopy other(held);
    // 300000 is blocked by a picture under every known extension, 400000 by a single .bmp; neither
    // has a bare file.
    for (const char* extension : kTempImageExtensions) {
        engine_test::writeAll(temp.path() + QStringLiteral("/sysimg.300000") + QLatin1String(extension),
                              "left");
    }
    engine_test::writeAll(temp.path() + QStringLiteral("/sysimg.400000.bmp"), "left");
    const int draws[] = {200000, 300000, 400000, 500000};
    std::size_t next = 0;
    // The injected generator replaces the random draw: 200000 is locked, 300000 and 400000 have
    // pictures, so 500000 is taken on the fourth call.
    EXPECT_EQ(TempImageName([&] { return draws[next++]; }), temp.path() + QStringLiteral("/sysimg.500000"));
    EXPECT_EQ(next, 4u);
    // Skipped numbers are left as they were: no reservation of 300000 or 400000 stays behind.
    EXPECT_FALSE(QFile::exists(temp.path() + QStringLiteral("/sysimg.300000")));
    EXPECT_FALSE(QFile::exists(temp.path() + QStringLiteral("/sysimg.400000")));
    EXPECT_TRUE(QFile::exists(held));
}

// A copy of the program killed outright (SIGKILL) leaves its reservations unlocked, with their
// pictures and the hidden temporary its engine was writing. The first reservation of the next
// process removes those and only those: a living copy's, another user's, links and names that
// merely look alike stay.
TEST(TempImageName, TheFirstReservationRemovesWhatKilledCopiesLeft) {
    engine_test::ScopedTempFolder temp;
    const QString folder = temp.path() + QStringLiteral("/");
    // Yields a process number that is no longer running. The child must also be waited for,
    // because an unreaped one would still count as existing.
    const pid_t goneProcess = ::fork();
    if (goneProcess == 0) ::_exit(0);
    ::waitpid(goneProcess, nullptr, 0);
    const QStringList stale{"sysimg.200000", "sysimg.200000.png", "sysimg.200000.ngg", "sysimg.200000.bmp",
                            QStringLiteral(".sysimg.200000.png.tmp-%1-0").arg(goneProcess)};
    // Each name misses one condition: 300000 is locked below, 12345 and 1234567 have the wrong
    // digit count, .txt is no picture extension, 600000.png has no bare reservation beside it,
    // 999999 lies above the highest number drawn, and "my." precedes the prefix.
    QStringList kept{"sysimg.300000",  "sysimg.300000.png", "sysimg.12345",
                     "sysimg.1234567", "sysimg.500000.txt", "sysimg.600000.png",
                     "sysimg.999999",  "my.sysimg.700000",  "elsewhere"};
    for (const QString& name : stale + kept) engine_test::writeAll(folder + name, "left");
    const HeldByAnotherCopy living(folder + "sysimg.300000");
    ASSERT_TRUE(QFile::link(folder + "elsewhere", folder + "sysimg.800000"));
    kept << "sysimg.800000";
    // Only root can give files away, so other users' files are covered only then.
    if (::geteuid() == 0) {
        for (const char* theirs : {"sysimg.400000", "sysimg.400000.png"}) {
            const QString name = QLatin1String(theirs);
            engine_test::writeAll(folder + name, "theirs");
            ASSERT_EQ(::chown(QFile::encodeName(folder + name).constData(), 65534, 65534), 0);
            kept << name;
        }
    }

    // This call triggers the clean-up; releasing the name at once keeps it out of the listing
    // below.
    const QString name = TempImageName();
    releaseTempImageName(name);
    // Without the Hidden flag a surviving dot file would go unnoticed.
    QStringList left = QDir(temp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    kept.sort();
    EXPECT_EQ(left.join(' ').toStdString(), kept.join(' ').toStdString());
    // The link's target must be untouched too, not just the link.
    EXPECT_EQ(engine_test::readAll(folder + "elsewhere"), QByteArray("left"));
}

TEST(TempImageName, UnwritableFolderIsAnErrorNamingIt) {
    engine_test::ScopedTempFolder temp;
    // This folder is never created, so no reservation can be made in it.
    const QString missing = temp.path() + QStringLiteral("/gone");
    ::setenv("TEMP", QFile::encodeName(missing).constData(), 1);
    try {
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
        const TempImageReservation reservation;
        // Copied out because the reservation is gone when the name is checked again.
        name = reservation.name();
        EXPECT_TRUE(QFile::exists(name));
        EXPECT_EQ(reservation.withExtension(".ngg"), name + QStringLiteral(".ngg"));
    }
    EXPECT_FALSE(QFile::exists(name));
}

}  // namespace
}  // namespace engine
