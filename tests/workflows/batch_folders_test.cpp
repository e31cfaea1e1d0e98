// Whole folders on the batch pages: which files of a tree count as pictures and in what order,
// what the walk leaves out and says so, where the outputs go, and the skip rule's test.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/batch_files.h"
#include "engine/batch_picture.h"
#include "workflow_test_support.h"

using namespace workflow_test;
using engine::FolderPicture;

namespace {

void writeText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void link(const QString& target, const QString& path) {
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

QStringList describe(const QList<FolderPicture>& pictures, const QString& root) {
    QStringList lines;
    for (const FolderPicture& picture : pictures)
        lines << QDir(root).relativeFilePath(picture.path) + QStringLiteral(" in \"") +
                     picture.relativeFolder + QStringLiteral("\"");
    return lines;
}

}  // namespace

class BatchFoldersTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void aTreeGivesItsPicturesByContentInNaturalOrder();
    void linksNeverLeadOutOfTheTreeNorInCircles();
    void aLinkToAFileIsFollowedOnlyToTheUsersOwnFileInsideTheTree_data();
    void aLinkToAFileIsFollowedOnlyToTheUsersOwnFileInsideTheTree();
    void theOutputFolderInsideTheTreeIsNotWalked();
    void aWalkedPictureIsOpenedOnlyWhereTheWalkFoundIt();
    void anUnreadableFolderIsNotedAndTheRestWalked();
    void aMissingRootIsANote();
    void aPathLongerThanTheSystemTakesIsWalkedAndOpenedByDescriptor();
    void foldersBeyondTheDepthLimitAreNoted();
    void outputsMirrorTheTree_data();
    void outputsMirrorTheTree();
    void theSkipRuleSeesAnyEntryAtTheOutputName();
    void aFolderSwappedForALinkDuringTheWalkIsNeverFollowed();

  private:
    std::unique_ptr<ScopedTempFolder> m_temp;  // TEMP, for the links opened pictures are read by
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
};

void BatchFoldersTest::initTestCase() { m_temp = std::make_unique<ScopedTempFolder>(); }

void BatchFoldersTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->path() + QStringLiteral("/photos");
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/sub/deeper")));
}

void BatchFoldersTest::aTreeGivesItsPicturesByContentInNaturalOrder() {
    const imaging::Image picture = pattern(4, 3);
    writePicture(picture, m_root + QStringLiteral("/b10.png"));
    writePicture(picture, m_root + QStringLiteral("/b2.png"));
    // The content decides: a PNG named .jpg and one without a suffix are pictures, a text file
    // named .jpg and an empty file are not.
    writePicture(picture, m_root + QStringLiteral("/photo.jpg"));
    writePicture(picture, m_root + QStringLiteral("/noext"));
    writeText(m_root + QStringLiteral("/fake.jpg"), "not a picture at all");
    writeText(m_root + QStringLiteral("/empty.png"), "");
    writePicture(picture, m_root + QStringLiteral("/sub/c.png"));
    writePicture(picture, m_root + QStringLiteral("/sub/deeper/d.png"));
    // Hidden entries stay hidden, as in the file manager the folder was dropped from.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/.thumbnails")));
    writePicture(picture, m_root + QStringLiteral("/.thumbnails/t.png"));
    writePicture(picture, m_root + QStringLiteral("/.h.png"));
    // A FIFO is never opened (it would block the window).
    QCOMPARE(::mkfifo(QFile::encodeName(m_root + QStringLiteral("/pipe.png")).constData(), 0600), 0);

    const engine::FolderScan scan = engine::scanFolder(m_root + QStringLiteral("/"));
    QCOMPARE(describe(scan.pictures, m_root),
             QStringList({"b2.png in \"\"", "b10.png in \"\"", "noext in \"\"", "photo.jpg in \"\"",
                          "sub/c.png in \"sub\"", "sub/deeper/d.png in \"sub/deeper\""}));
    QVERIFY2(scan.notes.isEmpty(), qPrintable(scan.notes.join('\n')));
}

void BatchFoldersTest::linksNeverLeadOutOfTheTreeNorInCircles() {
    const QString outside = m_dir->path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    writePicture(pattern(4, 3), outside + QStringLiteral("/elsewhere.png"));
    writePicture(pattern(4, 3), m_root + QStringLiteral("/a.png"));
    link(m_root, m_root + QStringLiteral("/sub/loop"));  // a circle
    link(outside, m_root + QStringLiteral("/away"));     // out of the tree
    link(outside + QStringLiteral("/elsewhere.png"), m_root + QStringLiteral("/linked.png"));  // a file
    link(m_root + QStringLiteral("/nothing.png"), m_root + QStringLiteral("/broken.png"));

    const engine::FolderScan scan = engine::scanFolder(m_root);
    QCOMPARE(describe(scan.pictures, m_root), QStringList({"a.png in \"\""}));
    QCOMPARE(scan.notes.size(), 4);
    QVERIFY(scan.notes[0].startsWith(m_root + QStringLiteral("/away: symbolic link to a folder")));
    QVERIFY(scan.notes[1].startsWith(m_root + QStringLiteral("/broken.png: symbolic link to nothing")));
    QCOMPARE(scan.notes[2],
             m_root + QStringLiteral(
                          "/linked.png: symbolic link to a file outside the dropped folder, not followed"));
    QVERIFY(scan.notes[3].startsWith(m_root + QStringLiteral("/sub/loop: symbolic link to a folder")));
}

void BatchFoldersTest::aLinkToAFileIsFollowedOnlyToTheUsersOwnFileInsideTheTree_data() {
    QTest::addColumn<QString>("name");    // of the link, below the dropped folder
    QTest::addColumn<QString>("target");  // %1: the dropped folder, %2: a folder beside it
    QTest::addColumn<QString>("inside");  // the file it leads to below the dropped folder; "" if none
    QTest::addColumn<QString>("note");    // the note when it is not followed
    const QString outside =
        QStringLiteral("symbolic link to a file outside the dropped folder, not followed");
    QTest::newRow("up, inside") << "sub/up.png"
                                << "../a.png"
                                << "a.png"
                                << "";
    QTest::newRow("absolute, inside") << "abs.png"
                                      << "%1/sub/c.png"
                                      << "sub/c.png"
                                      << "";
    QTest::newRow("absolute, outside") << "out.png"
                                       << "%2/elsewhere.png"
                                       << "" << outside;
    QTest::newRow("up and out") << "rel.png"
                                << "../outside/elsewhere.png"
                                << "" << outside;
    // The kernel climbs out of the folder a link leads to: away/.. is the folder beside the tree.
    QTest::newRow("through a linked folder") << "tricky.png"
                                             << "away/../a.png"
                                             << "" << outside;
    QTest::newRow("to a link") << "chain.png"
                               << "hop.png"
                               << ""
                               << "symbolic link to another link, not followed";
    QTest::newRow("another user's file") << "theirs.png"
                                         << "sub/foreign.png"
                                         << ""
                                         << "symbolic link to a file of another user, not followed";
}

void BatchFoldersTest::aLinkToAFileIsFollowedOnlyToTheUsersOwnFileInsideTheTree() {
    QFETCH(QString, name);
    QFETCH(QString, target);
    QFETCH(QString, inside);
    QFETCH(QString, note);
    const QString outside = m_dir->path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    writePicture(pattern(4, 3), outside + QStringLiteral("/elsewhere.png"));
    writePicture(pattern(4, 3), m_dir->path() + QStringLiteral("/a.png"));  // where "away/.." leads
    writePicture(pattern(4, 3), m_root + QStringLiteral("/a.png"));
    writePicture(pattern(4, 3), m_root + QStringLiteral("/sub/c.png"));
    writePicture(pattern(4, 3), m_root + QStringLiteral("/sub/foreign.png"));
    if (QTest::currentDataTag() == QLatin1String("another user's file")) {
        if (::geteuid() != 0) QSKIP("only the superuser can give a file to another user");
        QCOMPARE(
            ::chown(QFile::encodeName(m_root + QStringLiteral("/sub/foreign.png")).constData(), 65534, 65534),
            0);
    }
    link(outside, m_root + QStringLiteral("/away"));
    link(QStringLiteral("a.png"), m_root + QStringLiteral("/hop.png"));
    link(QString(target).replace(QStringLiteral("%1"), m_root).replace(QStringLiteral("%2"), outside),
         m_root + QLatin1Char('/') + name);

    const engine::FolderScan scan = engine::scanFolder(m_root);
    const QString path = m_root + QLatin1Char('/') + name;
    const auto found = std::find_if(scan.pictures.cbegin(), scan.pictures.cend(),
                                    [&](const FolderPicture& picture) { return picture.path == path; });
    if (inside.isEmpty()) {
        QVERIFY2(found == scan.pictures.cend(), qPrintable(path));
        QVERIFY2(scan.notes.contains(path + QStringLiteral(": ") + note), qPrintable(scan.notes.join('\n')));
        return;
    }
    QVERIFY2(found != scan.pictures.cend(), qPrintable(scan.notes.join('\n')));
    QCOMPARE(found->origin.root, m_root);
    QCOMPARE(found->origin.inside, inside);
    QVERIFY(found->origin.throughLink);
    // The list shows the link's own name; its result is named after it.
    QCOMPARE(found->relativeFolder,
             QFileInfo(name).path() == QLatin1String(".") ? QString() : QFileInfo(name).path());
}

void BatchFoldersTest::theOutputFolderInsideTheTreeIsNotWalked() {
    writePicture(pattern(4, 3), m_root + QStringLiteral("/a.png"));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/sub/out")));
    writePicture(pattern(4, 3), m_root + QStringLiteral("/sub/out/a-out.png"));
    writePicture(pattern(4, 3), m_root + QStringLiteral("/sub/b.png"));
    // Named another way than the walk reaches it: the folder itself is recognised.
    const QString output = m_dir->path() + QStringLiteral("/photos/sub/../sub/out/");
    const engine::FolderScan scan = engine::scanFolder(m_root, output);
    QCOMPARE(describe(scan.pictures, m_root), QStringList({"a.png in \"\"", "sub/b.png in \"sub\""}));
    QVERIFY2(scan.notes.isEmpty(), qPrintable(scan.notes.join('\n')));
    // Without it, its results are pictures like any others.
    QCOMPARE(engine::scanFolder(m_root).pictures.size(), 3);
}

void BatchFoldersTest::aWalkedPictureIsOpenedOnlyWhereTheWalkFoundIt() {
    const QString outside = m_dir->path() + QStringLiteral("/private");
    QVERIFY(QDir().mkpath(outside));
    writePicture(pattern(5, 5), outside + QStringLiteral("/secret.png"));
    writePicture(pattern(4, 3), m_root + QStringLiteral("/sub/secret.png"));
    const engine::FolderScan scan = engine::scanFolder(m_root);
    QCOMPARE(scan.pictures.size(), 1);
    const FolderPicture picture = scan.pictures.first();
    {
        // As found: read through the link the engine gets, named like a temporary picture.
        const engine::OpenedPicture opened = engine::openBatchPicture(picture.path, picture.origin);
        QVERIFY2(opened.readPath().endsWith(QStringLiteral(".png")), qPrintable(opened.readPath()));
        QCOMPARE(readPicture(opened.readPath()).width, 4);
        QCOMPARE(opened.naming(opened.readPath() + QStringLiteral(": damaged"), picture.path),
                 picture.path + QStringLiteral(": damaged"));
    }
    {
        // A format known by its suffix alone keeps it on the link: a 2 x 1 uncompressed TGA.
        const QString tga = m_dir->path() + QStringLiteral("/t.tga");
        QFile file(tga);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x01\0\x18\0", 18) + QByteArray(6, '\x7f'));
        file.close();
        const engine::OpenedPicture opened = engine::openBatchPicture(tga, {});
        QVERIFY2(opened.readPath().endsWith(QStringLiteral(".tga")), qPrintable(opened.readPath()));
        QCOMPARE(readPicture(opened.readPath()).width, 2);
    }
    // The folder it was found in swapped for a link to another one after the walk.
    QVERIFY(QDir().rename(m_root + QStringLiteral("/sub"), m_dir->path() + QStringLiteral("/was-sub")));
    link(outside, m_root + QStringLiteral("/sub"));
    const auto refusal = [&] {
        try {
            engine::openBatchPicture(picture.path, picture.origin);
        } catch (const engine::PictureNotOpened& error) {
            return QString::fromUtf8(error.what());
        }
        return QString();
    };
    QCOMPARE(refusal(), QStringLiteral("it is no longer where it was found"));
    // The dropped folder itself replaced by another of the same name.
    QVERIFY(QDir().rename(m_root, m_dir->path() + QStringLiteral("/old-photos")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/sub")));
    writePicture(pattern(4, 3), m_root + QStringLiteral("/sub/secret.png"));
    QCOMPARE(refusal(), m_root + QStringLiteral(" is no longer the folder it was found in"));
}

void BatchFoldersTest::anUnreadableFolderIsNotedAndTheRestWalked() {
    if (::geteuid() == 0) QSKIP("the superuser reads every folder");
    writePicture(pattern(4, 3), m_root + QStringLiteral("/a.png"));
    const QString locked = m_root + QStringLiteral("/locked");
    QVERIFY(QDir().mkpath(locked));
    writePicture(pattern(4, 3), locked + QStringLiteral("/inside.png"));
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    const engine::FolderScan scan = engine::scanFolder(m_root);
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    QCOMPARE(describe(scan.pictures, m_root), QStringList({"a.png in \"\""}));
    QCOMPARE(scan.notes.size(), 1);
    QVERIFY2(scan.notes[0].startsWith(locked + QStringLiteral(": ")), qPrintable(scan.notes[0]));
}

void BatchFoldersTest::aMissingRootIsANote() {
    const QString missing = m_dir->path() + QStringLiteral("/missing");
    const engine::FolderScan scan = engine::scanFolder(missing);
    QVERIFY(scan.pictures.isEmpty());
    QCOMPARE(scan.notes, QStringList({missing + QStringLiteral(": No such file or directory")}));
}

// Folders whose full path is longer than the system takes (PATH_MAX): made one level at a time
// relative to the previous one, as only a path from the top cannot be used. The walk goes by
// descriptor, so it reaches the picture at the bottom, and so does its opening.
void BatchFoldersTest::aPathLongerThanTheSystemTakesIsWalkedAndOpenedByDescriptor() {
    writePicture(pattern(4, 3), m_root + QStringLiteral("/a.png"));
    const QByteArray level(200, 'x');
    int fd = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    for (int i = 0; i < 22; ++i) {
        QCOMPARE(::mkdirat(fd, level.constData(), 0700), 0);
        const int next = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        QVERIFY(next >= 0);
        fd = next;
    }
    const imaging::Image deep = pattern(6, 2);
    const std::vector<std::uint8_t> png = imaging::encodePng(deep);
    const int file = ::openat(fd, "deep.png", O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(file >= 0);
    QCOMPARE(::write(file, png.data(), png.size()), ssize_t(png.size()));
    ::close(file);
    ::close(fd);
    const engine::FolderScan scan = engine::scanFolder(m_root);
    QVERIFY2(scan.notes.isEmpty(), qPrintable(scan.notes.join('\n')));
    QCOMPARE(scan.pictures.size(), 2);
    const FolderPicture& bottom = scan.pictures[1];
    QVERIFY(bottom.path.endsWith(QStringLiteral("/deep.png")));
    QVERIFY(bottom.path.size() > PATH_MAX);
    QCOMPARE(readPicture(engine::openBatchPicture(bottom.path, bottom.origin).readPath()).width, 6);
    // QTemporaryDir cannot remove what a path cannot reach: the test takes it down level by level.
    std::function<void(int)> removeBelow = [&](int parent) {
        const int child = ::openat(parent, level.constData(), O_RDONLY | O_DIRECTORY);
        if (child < 0) return;
        removeBelow(child);
        ::unlinkat(child, "deep.png", 0);
        ::close(child);
        ::unlinkat(parent, level.constData(), AT_REMOVEDIR);
    };
    const int top = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY);
    removeBelow(top);
    ::close(top);
}

void BatchFoldersTest::foldersBeyondTheDepthLimitAreNoted() {
    QString folder = m_root;
    for (int depth = 1; depth <= engine::kMaxFolderDepth + 1; ++depth) {
        folder += QStringLiteral("/d");
        QVERIFY(QDir().mkdir(folder));
        writePicture(pattern(2, 2), folder + QStringLiteral("/p.png"));
    }
    const engine::FolderScan scan = engine::scanFolder(m_root);
    // Every level down to the limit is walked; the one beyond it is said, not silently dropped.
    QCOMPARE(scan.pictures.size(), engine::kMaxFolderDepth);
    QCOMPARE(scan.notes, QStringList({folder + QStringLiteral(": more than 64 folders deep, not walked")}));
}

void BatchFoldersTest::outputsMirrorTheTree_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("output");
    QTest::newRow("top of the tree") << "/photos/cat.jpg"
                                     << "/out"
                                     << ""
                                     << "/out/cat-out.png";
    QTest::newRow("sub-folder") << "/photos/2023/may/cat.jpg"
                                << "/out"
                                << "2023/may"
                                << "/out/2023/may/cat-out.png";
    QTest::newRow("dotted folder, no extension") << "/photos/v1.2/README"
                                                 << "/out"
                                                 << "v1.2"
                                                 << "/out/v1.2/README-out.png";
    QTest::newRow("no output directory") << "/photos/sub/cat.jpg"
                                         << ""
                                         << "sub"
                                         << "sub/cat-out.png";
    QTest::newRow("hidden name") << "/photos/sub/.x"
                                 << "/out"
                                 << "sub"
                                 << "/out/sub/.x-out.png";
}

void BatchFoldersTest::outputsMirrorTheTree() {
    QFETCH(QString, source);
    QFETCH(QString, directory);
    QFETCH(QString, relative);
    QFETCH(QString, output);
    QCOMPARE(engine::mirroredOutputName(source, directory, relative), output);
}

void BatchFoldersTest::theSkipRuleSeesAnyEntryAtTheOutputName() {
    const QString file = m_root + QStringLiteral("/done-out.png");
    writeText(file, "x");
    const QString dangling = m_root + QStringLiteral("/dangling-out.png");
    link(m_root + QStringLiteral("/nowhere"), dangling);
    QVERIFY(engine::outputExists(file));
    // A dangling link still takes the name: writing there would replace the user's link.
    QVERIFY(engine::outputExists(dangling));
    QVERIFY(!engine::outputExists(m_root + QStringLiteral("/new-out.png")));
}

// Someone who can write to the dropped folder swaps sub-folders for symbolic links to a folder
// of their choosing (renameat2 with RENAME_EXCHANGE, so both names exist at every moment) as fast
// as they can while the walk runs. Whenever the walk looks, each name is either a real folder or a
// link; the walk must never read a link's target. Several pairs give the swaps many places to meet
// the walk at.
void BatchFoldersTest::aFolderSwappedForALinkDuringTheWalkIsNeverFollowed() {
    const QString outside = m_dir->path() + QStringLiteral("/private");
    QVERIFY(QDir().mkpath(outside));
    writePicture(pattern(5, 5), outside + QStringLiteral("/secret.png"));
    constexpr int kPairs = 16;
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    for (int i = 0; i < kPairs; ++i) {
        const QString folder = m_root + QStringLiteral("/sub%1").arg(i);
        QVERIFY(QDir().mkpath(folder));
        writePicture(pattern(4, 3), folder + QStringLiteral("/inner.png"));
        link(outside, m_root + QStringLiteral("/swap%1").arg(i));
        pairs.emplace_back(QFile::encodeName(folder),
                           QFile::encodeName(m_root + QStringLiteral("/swap%1").arg(i)));
    }
    const auto exchange = [](const std::pair<QByteArray, QByteArray>& pair) {
        return ::renameat2(AT_FDCWD, pair.first.constData(), AT_FDCWD, pair.second.constData(),
                           RENAME_EXCHANGE);
    };
    if (exchange(pairs.front()) != 0)
        QSKIP(qPrintable(QStringLiteral("this file system cannot exchange names (renameat2: %1)")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    std::atomic<bool> done{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        for (std::size_t i = 0; !done.load(std::memory_order_relaxed); i = (i + 1) % pairs.size())
            if (exchange(pairs[i]) == 0) swaps.fetch_add(1, std::memory_order_relaxed);
    });
    QStringList leaked;
    int walks = 0;
    int opened = 0;
    for (; walks < 2000 && leaked.isEmpty(); ++walks) {
        const engine::FolderScan scan = engine::scanFolder(m_root);
        for (const FolderPicture& picture : scan.pictures) {
            if (picture.path.endsWith(QStringLiteral("/secret.png"))) leaked << picture.path;
            // Opened for processing while the swaps go on, a picture is the one the walk found
            // or none at all, never the private one (5 pixels wide) a swapped-in link leads to.
            if (walks % 50 != 0) continue;
            try {
                const engine::OpenedPicture file = engine::openBatchPicture(picture.path, picture.origin);
                if (readPicture(file.readPath()).width != 4)
                    leaked << picture.path + QStringLiteral(" (opened)");
                ++opened;
            } catch (const engine::PictureNotOpened&) {
            }
        }
    }
    done = true;
    swapper.join();
    QVERIFY(swaps.load() > 0);
    QVERIFY(opened > 0);
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("walk %1 read a link's target: %2")
                                              .arg(walks)
                                              .arg(leaked.join(QStringLiteral(", ")))));
}

QTEST_MAIN(BatchFoldersTest)
#include "batch_folders_test.moc"
