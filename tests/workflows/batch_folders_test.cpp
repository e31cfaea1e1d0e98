// Whole folders on the batch pages: which files of a tree count as pictures and in what order,
// what the walk leaves out and says so, where the outputs go, and the skip rule's test.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <functional>

#include "engine/batch_files.h"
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
    void init();
    void aTreeGivesItsPicturesByContentInNaturalOrder();
    void linksNeverLeadOutOfTheTreeNorInCircles();
    void anUnreadableFolderIsNotedAndTheRestWalked();
    void aMissingRootIsANote();
    void aPathTooLongToOpenIsNotedEvenForTheSuperuser();
    void foldersBeyondTheDepthLimitAreNoted();
    void outputsMirrorTheTree_data();
    void outputsMirrorTheTree();
    void theSkipRuleSeesAnyEntryAtTheOutputName();

  private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
};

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

    const engine::FolderScan scan = engine::ScanFolder(m_root + QStringLiteral("/"));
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

    const engine::FolderScan scan = engine::ScanFolder(m_root);
    QCOMPARE(describe(scan.pictures, m_root), QStringList({"a.png in \"\"", "linked.png in \"\""}));
    QCOMPARE(scan.notes.size(), 3);
    QVERIFY(scan.notes[0].startsWith(m_root + QStringLiteral("/away: symbolic link to a folder")));
    QVERIFY(scan.notes[1].startsWith(m_root + QStringLiteral("/broken.png: symbolic link to nothing")));
    QVERIFY(scan.notes[2].startsWith(m_root + QStringLiteral("/sub/loop: symbolic link to a folder")));
}

void BatchFoldersTest::anUnreadableFolderIsNotedAndTheRestWalked() {
    if (::geteuid() == 0) QSKIP("the superuser reads every folder");
    writePicture(pattern(4, 3), m_root + QStringLiteral("/a.png"));
    const QString locked = m_root + QStringLiteral("/locked");
    QVERIFY(QDir().mkpath(locked));
    writePicture(pattern(4, 3), locked + QStringLiteral("/inside.png"));
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    const engine::FolderScan scan = engine::ScanFolder(m_root);
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    QCOMPARE(describe(scan.pictures, m_root), QStringList({"a.png in \"\""}));
    QCOMPARE(scan.notes.size(), 1);
    QVERIFY2(scan.notes[0].startsWith(locked + QStringLiteral(": ")), qPrintable(scan.notes[0]));
}

void BatchFoldersTest::aMissingRootIsANote() {
    const QString missing = m_dir->path() + QStringLiteral("/missing");
    const engine::FolderScan scan = engine::ScanFolder(missing);
    QVERIFY(scan.pictures.isEmpty());
    QCOMPARE(scan.notes, QStringList({missing + QStringLiteral(": No such file or directory")}));
}

// Folders whose full path is longer than the system takes (PATH_MAX): made one level at a time
// relative to the previous one, as only a path from the top cannot be used.
void BatchFoldersTest::aPathTooLongToOpenIsNotedEvenForTheSuperuser() {
    writePicture(pattern(4, 3), m_root + QStringLiteral("/a.png"));
    const QByteArray level(200, 'x');
    int fd = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    QString deepest = m_root;
    for (int i = 0; i < 22; ++i) {
        QCOMPARE(::mkdirat(fd, level.constData(), 0700), 0);
        const int next = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        QVERIFY(next >= 0);
        fd = next;
        deepest += QLatin1Char('/') + QString::fromLatin1(level);
    }
    ::close(fd);
    const engine::FolderScan scan = engine::ScanFolder(m_root);
    QCOMPARE(describe(scan.pictures, m_root), QStringList({"a.png in \"\""}));
    QCOMPARE(scan.notes.size(), 1);
    QVERIFY2(scan.notes[0].endsWith(QStringLiteral(": File name too long")), qPrintable(scan.notes[0]));
    // The walk went as deep as the system lets a path go, not one level less.
    QVERIFY(scan.notes[0].size() > PATH_MAX);
    QVERIFY(QFileInfo(m_dir->path()).exists());
    // QTemporaryDir cannot remove what a path cannot reach: the test takes it down level by level.
    std::function<void(int)> removeBelow = [&](int parent) {
        const int child = ::openat(parent, level.constData(), O_RDONLY | O_DIRECTORY);
        if (child < 0) return;
        removeBelow(child);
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
    const engine::FolderScan scan = engine::ScanFolder(m_root);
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
    QCOMPARE(engine::MirroredOutputName(source, directory, relative), output);
}

void BatchFoldersTest::theSkipRuleSeesAnyEntryAtTheOutputName() {
    const QString file = m_root + QStringLiteral("/done-out.png");
    writeText(file, "x");
    const QString dangling = m_root + QStringLiteral("/dangling-out.png");
    link(m_root + QStringLiteral("/nowhere"), dangling);
    QVERIFY(engine::OutputExists(file));
    // A dangling link still takes the name: writing there would replace the user's link.
    QVERIFY(engine::OutputExists(dangling));
    QVERIFY(!engine::OutputExists(m_root + QStringLiteral("/new-out.png")));
}

QTEST_MAIN(BatchFoldersTest)
#include "batch_folders_test.moc"
