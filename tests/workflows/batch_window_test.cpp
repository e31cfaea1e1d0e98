// The batch pages of the real window with the real engine: what a batch reports when pictures
// cannot be done, the output folders it refuses before it starts, and the results it never writes
// over each other nor takes as pictures.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QtTest>
#include <memory>

#include "ui/form1.h"
#include "ui/workflow_wiring.h"
#include "window_test_support.h"
#include "workflow_test_support.h"

using namespace workflow_test;

namespace {

// Every file under `folder`, hidden ones included, relative to it and sorted.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) files << QDir(folder).relativeFilePath(walk.next());
    files.sort();
    return files;
}

// A folder nobody may write to, even the superuser: a read-only bind mount of itself, where the
// machine allows mounts; for other users, one without write permission. Undone when it goes.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const QString& path) : m_path(QFile::encodeName(path)) {
        if (::geteuid() != 0) {
            m_ready = ::chmod(m_path.constData(), 0555) == 0;
            return;
        }
        m_mounted = ::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) == 0;
        m_ready = m_mounted && ::mount(nullptr, m_path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                                       nullptr) == 0;
    }
    ~ReadOnlyFolder() {
        if (m_mounted) ::umount2(m_path.constData(), MNT_DETACH);
        if (::geteuid() != 0) ::chmod(m_path.constData(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ready() const { return m_ready; }

  private:
    QByteArray m_path;
    bool m_mounted = false;
    bool m_ready = false;
};

}  // namespace

class BatchWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void twoPicturesWithOneResultNameGiveOneResultAndOneNamedFailure();
    void aBadPictureIsNamedAndTheBatchGoesOn();
    void anOutputFolderThatCannotTakeResultsIsRefusedBeforeStarting_data();
    void anOutputFolderThatCannotTakeResultsIsRefusedBeforeStarting();
    void addingAFolderLeavesOutTheOutputFolderAndEarlierResults();

  private:
    QString writeSource(const QString& relativePath, int width, int height);
    void startBatchUpscale(const QString& outputFolder);

    WindowSuite m_window;
};

void BatchWindowTest::initTestCase() { m_window.initTestCase(); }

void BatchWindowTest::cleanupTestCase() { m_window.cleanupTestCase(); }

void BatchWindowTest::init() {
    m_window.init();
    if (QTest::currentTestFailed()) return;
    m_window.form->pageControl()->setCurrentWidget(m_window.form->batchUpscalePage());
    m_window.form->batchUpscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
}

void BatchWindowTest::cleanup() { m_window.cleanup(); }

QString BatchWindowTest::writeSource(const QString& relativePath, int width, int height) {
    const QString path = m_window.pictures + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    writePicture(pattern(width, height), path);
    return path;
}

void BatchWindowTest::startBatchUpscale(const QString& outputFolder) {
    m_window.form->batchUpscalePage()->outputEdit->setText(outputFolder);
    QTest::mouseClick(m_window.form->batchUpscalePage()->start, Qt::LeftButton);
    QVERIFY(m_window.form->batchUpscalePage()->start->isEnabled());
}

void BatchWindowTest::twoPicturesWithOneResultNameGiveOneResultAndOneNamedFailure() {
    const QString first = writeSource(QStringLiteral("a/cat.png"), 8, 6);
    const QString second = writeSource(QStringLiteral("b/cat.png"), 6, 6);
    const QString out = m_window.pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    m_window.form->FormDropFiles({first, second});
    QCOMPARE(m_window.form->batchUpscalePage()->batchList->count(), 2);
    startBatchUpscale(out);

    QCOMPARE(filesUnder(out), QStringList({"cat-out.png"}));
    QCOMPARE(readPicture(out + QStringLiteral("/cat-out.png")).width, 16);  // the first picture's
    QCOMPARE(m_window.form->noticeStrip()->panel->text(),
             QStringLiteral(
                 "1 of 2 pictures done, 1 failed, the first: %1: its result %2 is also the result of %3")
                 .arg(second, out + QStringLiteral("/cat-out.png"), first));
}

void BatchWindowTest::aBadPictureIsNamedAndTheBatchGoesOn() {
    const QString good = writeSource(QStringLiteral("1.png"), 8, 6);
    // A JPEG cut off after its first bytes, as an interrupted copy leaves it.
    const QString cut = m_window.pictures + QStringLiteral("/2.jpg");
    imaging::writeJpeg(pattern(32, 32), QFile::encodeName(cut).toStdString(), 90);
    QVERIFY(QFile::resize(cut, QFileInfo(cut).size() / 2));
    const QString last = writeSource(QStringLiteral("3.png"), 6, 4);
    const QString out = m_window.pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    m_window.form->FormDropFiles({good, cut, last});
    startBatchUpscale(out);

    QCOMPARE(filesUnder(out), QStringList({"1-out.png", "3-out.png"}));
    QCOMPARE(readPicture(out + QStringLiteral("/3-out.png")).width, 12);
    const QString notice = m_window.form->noticeStrip()->panel->text();
    // The reason itself is the shared step's (engine's batch_step_test).
    QVERIFY2(
        notice.startsWith(
            QStringLiteral("2 of 3 pictures done, 1 failed, the first: %1: the engine reported: ").arg(cut)),
        qPrintable(notice));
}

void BatchWindowTest::anOutputFolderThatCannotTakeResultsIsRefusedBeforeStarting_data() {
    QTest::addColumn<QString>("folder");  // below the test's pictures; "" for an empty field
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("notice");  // %1: the folder's path
    QTest::newRow("none chosen") << "" << false << "Choose an output folder first";
    QTest::newRow("missing") << "missing" << false
                             << "The output folder %1 cannot be used: No such file or directory";
    QTest::newRow("a file") << "file.txt" << false << "The output folder %1 cannot be used: Not a directory";
    QTest::newRow("read-only") << "locked" << true
                               << (::geteuid() == 0
                                       ? "The output folder %1 cannot be used: Read-only file system"
                                       : "The output folder %1 cannot be used: Permission denied");
}

void BatchWindowTest::anOutputFolderThatCannotTakeResultsIsRefusedBeforeStarting() {
    QFETCH(QString, folder);
    QFETCH(bool, readOnly);
    QFETCH(QString, notice);
    const QString path = folder.isEmpty() ? QString() : m_window.pictures + QLatin1Char('/') + folder;
    QFile text(m_window.pictures + QStringLiteral("/file.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();
    std::unique_ptr<ReadOnlyFolder> locked;
    if (readOnly) {
        QVERIFY(QDir().mkpath(path));
        locked = std::make_unique<ReadOnlyFolder>(path);
        if (!locked->ready()) QSKIP("no folder can be made read-only here (no bind mounts)");
    }
    // Bare names would land in the current folder: one of the test's own, watched.
    const QString here = m_window.pictures + QStringLiteral("/current");
    QVERIFY(QDir().mkpath(here));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(here));
    m_window.form->FormDropFiles({writeSource(QStringLiteral("in/a.png"), 8, 6)});
    startBatchUpscale(path);
    QDir::setCurrent(before);

    QCOMPARE(m_window.form->noticeStrip()->panel->text(), path.isEmpty() ? notice : notice.arg(path));
    QCOMPARE(filesUnder(here), QStringList());
    if (!path.isEmpty()) QCOMPARE(filesUnder(path), QStringList());
    // Refused before it began: no engine ran.
    QCOMPARE(m_window.form->batchUpscalePage()->bar3->value(), 0);
}

void BatchWindowTest::addingAFolderLeavesOutTheOutputFolderAndEarlierResults() {
    // Results in a folder inside the dropped one, from an earlier batch.
    const QString tree = m_window.pictures + QStringLiteral("/tree");
    const QString a = writeSource(QStringLiteral("tree/a.png"), 8, 6);
    writeSource(QStringLiteral("tree/out/a-out.png"), 16, 12);
    m_window.form->batchUpscalePage()->outputEdit->setText(tree + QStringLiteral("/out"));
    m_window.form->FormDropFiles({tree});
    QCOMPARE(m_window.form->batchUpscalePage()->batchList->count(), 1);
    QCOMPARE(m_window.form->batchUpscalePage()->batchList->item(0)->text(), a);

    // Results beside their pictures: an earlier one is no picture of the next batch, and is
    // replaced by its picture's new result.
    m_window.form->batchUpscalePage()->batchList->clear();
    const QString beside = m_window.pictures + QStringLiteral("/beside");
    const QString b = writeSource(QStringLiteral("beside/b.png"), 8, 6);
    writeSource(QStringLiteral("beside/b-out.png"), 4, 4);
    m_window.form->batchUpscalePage()->outputEdit->setText(beside);
    m_window.form->FormDropFiles({beside});
    QCOMPARE(m_window.form->batchUpscalePage()->batchList->count(), 1);
    QCOMPARE(m_window.form->batchUpscalePage()->batchList->item(0)->text(), b);
    startBatchUpscale(beside);
    QCOMPARE(filesUnder(beside), QStringList({"b-out.png", "b.png"}));
    QCOMPARE(readPicture(beside + QStringLiteral("/b-out.png")).width, 16);
    QCOMPARE(m_window.form->noticeStrip()->panel->text(), QStringLiteral("1 of 1 pictures done"));
}

QTEST_MAIN(BatchWindowTest)
#include "batch_window_test.moc"
