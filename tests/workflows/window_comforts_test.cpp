// The main window's keyboard shortcuts, pasting, recent pictures, whole folders on the batch pages
// and the time left, driven through keys, menus and buttons with the real engine and models
// provisioned from the built Data.spa.
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "dialog_script.h"
#include "engine/folders.h"
#include "engine/provision.h"
#include "ui/error_report.h"
#include "ui/file_commands.h"
#include "ui/form1.h"
#include "ui/small_controls.h"
#include "ui/time_left_display.h"
#include "ui/workflow_wiring.h"
#include "window_test_support.h"
#include "workflow_test_support.h"
#include "workflows/batch.h"

using namespace workflow_test;

namespace {

// Answers the open dialog with `path` once it is the active modal window; a timer keeps looking,
// so it does not matter how soon the dialog comes up.
class OpenDialogAnswer : public QObject {
  public:
    explicit OpenDialogAnswer(const QString& path) : m_path(path) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            m_timer.stop();
            // selectFile leaves a focused name field alone.
            if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
            dialog->selectFile(m_path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        m_timer.start(20);
    }

  private:
    QString m_path;
    QTimer m_timer;
};

// The texts of the recent menu's entries, as the user sees them when it opens.
QStringList recentEntries(ui::TForm1& form) {
    QMenu* menu = form.findChild<ui::FileCommands*>()->recentMenu();
    emit menu->aboutToShow();
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

QAction* recentEntry(ui::TForm1& form, const QString& text) {
    for (QAction* action : form.findChild<ui::FileCommands*>()->recentMenu()->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Every file under `folder`, hidden ones included, relative to it and sorted.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) files << QDir(folder).relativeFilePath(walk.next());
    files.sort();
    return files;
}

}  // namespace

class WindowComfortsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void shortcutsOpenPasteSaveAndCopy();
    void shortcutsLeaveTextFieldsTheirKeys();
    void recentPicturesAreKeptAndAGoneOneIsTakenOff();
    void aDroppedFolderIsBatchedIntoAMirroredTreeSkippingExistingResults();
    void stopDuringAFolderBatchKeepsFinishedOutputsOnly();
    void aLongRunShowsItsTimeLeftBesideTheRing();

  private:
    void startWindow();
    QString writeSource(const QString& relativePath, int width, int height);
    ui::StartupEnvironment environment() const;

    WindowSuite m_window;
    QString m_saved;
    std::function<std::uint32_t()> m_tick;
};

void WindowComfortsTest::initTestCase() { m_window.initTestCase(); }

void WindowComfortsTest::cleanupTestCase() { m_window.cleanupTestCase(); }

ui::StartupEnvironment WindowComfortsTest::environment() const {
    ui::StartupEnvironment env = environmentIn(m_window.pictures);
    env.picturesFolder = m_saved;
    env.tickCounter = m_tick;
    return env;
}

void WindowComfortsTest::startWindow() { m_window.openWindow(environment()); }

void WindowComfortsTest::init() {
    m_window.pictures = m_window.freshFolder(QStringLiteral("pictures"));
    m_saved = m_window.freshFolder(QStringLiteral("saved"));
    QVERIFY(!m_window.pictures.isEmpty() && !m_saved.isEmpty());
    m_tick = nullptr;
    startWindow();
}

void WindowComfortsTest::cleanup() { m_window.cleanup(); }

QString WindowComfortsTest::writeSource(const QString& relativePath, int width, int height) {
    const QString path = m_window.pictures + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    writePicture(pattern(width, height), path);
    return path;
}

void WindowComfortsTest::shortcutsOpenPasteSaveAndCopy() {
    ui::TForm1& form = *m_window.form;
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // Ctrl+O: the open dialog, and the chosen picture opened.
    const QString opened = writeSource(QStringLiteral("opened.png"), 10, 6);
    {
        OpenDialogAnswer answer(opened);
        QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
    }
    QCOMPARE(form.document().sourceFile, opened);
    // The window is the active one again once the dialog is gone.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // Ctrl+V: the clipboard's picture becomes a file of the private work folder and is opened.
    QImage clip(20, 14, QImage::Format_ARGB32);
    clip.fill(QColor(200, 40, 90));
    QGuiApplication::clipboard()->setImage(clip);
    QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier);
    const QString pasted = form.document().sourceFile;
    const QString pastedFolder = engine::WorkFolder() + QStringLiteral("/pasted");
    QCOMPARE(QFileInfo(pasted).absolutePath(), pastedFolder);
    QVERIFY2(QRegularExpression(QStringLiteral("^pasted-\\d{8}-\\d{6}\\.png$"))
                 .match(QFileInfo(pasted).fileName())
                 .hasMatch(),
             qPrintable(pasted));
    QCOMPARE(QFileInfo(pastedFolder).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    QCOMPARE(form.document().imageWidth, 20);
    // A pasted picture is no file of the user's: it stays off the recent list.
    QCOMPARE(recentEntries(form).first(), opened);

    // The engine reads the pasted file like any other.
    form.upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x2"));
    QTest::mouseClick(form.upscalePage()->start, Qt::LeftButton);
    QCOMPARE(form.document().resultImage->width, 40);

    // Ctrl+Shift+S: Quick save under the pasted name, in the user's pictures folder, said where.
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    const QString quick =
        m_saved + QLatin1Char('/') + QFileInfo(pasted).completeBaseName() + QStringLiteral("-upscale.png");
    QCOMPARE(readPicture(quick).width, 40);
    QVERIFY(form.noticeStrip()->panel->isVisible());
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("Saved as ") + quick);

    // Ctrl+C: the result on the clipboard.
    QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(40, 28));

    // Ctrl+S: the save dialog with the result, offered under the pasted name in the user's
    // pictures folder, not in the private one the pasted file lives in.
    const QString named = m_saved + QStringLiteral("/named.png");
    {
        DialogScript dialogs({DialogScript::saveAs(named)});
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(dialogs.stepsLeft(), 0);
        QCOMPARE(dialogs.unexpected, 0);
        QCOMPARE(dialogs.fileDialogs.size(), 1);
        QCOMPARE(dialogs.fileDialogs.first().folder, m_saved);
        QCOMPARE(dialogs.fileDialogs.first().fileName,
                 QFileInfo(pasted).completeBaseName() + QStringLiteral("-upscale.png"));
    }
    QCOMPARE(readPicture(named).width, 40);
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // A clipboard without a picture is said, and nothing changes.
    QGuiApplication::clipboard()->setText(QStringLiteral("just words"));
    QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form.document().sourceFile, pasted);
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("The clipboard holds no picture"));

    // The pasted file is the window's alone: it goes with the window.
    m_window.form.reset();
    QVERIFY(!QFile::exists(pasted));
}

void WindowComfortsTest::shortcutsLeaveTextFieldsTheirKeys() {
    ui::TForm1& form = *m_window.form;
    form.LoadImage(writeSource(QStringLiteral("cat.png"), 12, 8));
    form.upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    QTest::mouseClick(form.upscalePage()->start, Qt::LeftButton);
    form.pageControl()->setCurrentWidget(form.batchUpscalePage());
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QLineEdit* edit = form.batchUpscalePage()->outputEdit;
    edit->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    edit->setText(QStringLiteral("/srv/out"));
    edit->selectAll();

    // Ctrl+C in the field copies its text, not the result.
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/srv/out"));
    QVERIFY(QGuiApplication::clipboard()->image().isNull());

    // Ctrl+V pastes text into the field and opens nothing, even with a picture on the clipboard.
    QImage clip(5, 5, QImage::Format_ARGB32);
    clip.fill(Qt::green);
    QMimeData* both = new QMimeData;
    both->setImageData(clip);
    both->setText(QStringLiteral("/srv/pasted"));
    QGuiApplication::clipboard()->setMimeData(both);
    edit->clear();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), QStringLiteral("/srv/pasted"));
    QCOMPARE(form.document().sourceFile, m_window.pictures + QStringLiteral("/cat.png"));

    // Ctrl+C in the batch list copies the entry's path, as lists do, not the result.
    const QString entry = writeSource(QStringLiteral("listed.png"), 4, 4);
    form.FormDropFiles({entry});
    form.batchUpscalePage()->batchList->setCurrentRow(0);
    form.batchUpscalePage()->batchList->setFocus();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(form.batchUpscalePage()->batchList, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), entry);
    QVERIFY(QGuiApplication::clipboard()->image().isNull());
}

void WindowComfortsTest::recentPicturesAreKeptAndAGoneOneIsTakenOff() {
    const QString first = writeSource(QStringLiteral("first.png"), 6, 4);
    const QString second = writeSource(QStringLiteral("a & b.png"), 8, 4);
    m_window.form->LoadImage(first);
    m_window.form->LoadImage(second);
    m_window.form->LoadImage(first);
    QCOMPARE(recentEntries(*m_window.form),
             QStringList({first, QString(second).replace("&", "&&"), "-", "Clear the list"}));
    // Kept in its own file beside config.txt, which stays as every version reads it.
    QCOMPARE(QString::fromUtf8(fileBytes(m_window.pictures + QStringLiteral("/recent.txt"))),
             first + QLatin1Char('\n') + second + QLatin1Char('\n'));

    // The next start shows the same list; an entry opens its picture.
    m_window.form.reset();
    startWindow();
    ui::TForm1& form = *m_window.form;
    QCOMPARE(recentEntries(form).mid(0, 2), QStringList({first, QString(second).replace("&", "&&")}));
    recentEntry(form, QString(second).replace("&", "&&"))->trigger();
    QCOMPARE(form.document().sourceFile, second);
    QCOMPARE(form.document().imageWidth, 8);

    // A picture removed since is taken off the list with a word, not an error.
    QVERIFY(QFile::remove(first));
    recentEntry(form, first)->trigger();
    QCOMPARE(form.document().sourceFile, second);
    QCOMPARE(form.noticeStrip()->panel->text(),
             first + QStringLiteral(" is no longer there and was taken off the list"));
    QCOMPARE(recentEntries(form), QStringList({QString(second).replace("&", "&&"), "-", "Clear the list"}));
    QCOMPARE(QString::fromUtf8(fileBytes(m_window.pictures + QStringLiteral("/recent.txt"))),
             second + QLatin1Char('\n'));

    recentEntry(form, QStringLiteral("Clear the list"))->trigger();
    QCOMPARE(recentEntries(form), QStringList({"No pictures opened yet"}));
    QVERIFY(!recentEntry(form, QStringLiteral("No pictures opened yet"))->isEnabled());
}

void WindowComfortsTest::aDroppedFolderIsBatchedIntoAMirroredTreeSkippingExistingResults() {
    ui::TForm1& form = *m_window.form;
    const QString tree = m_window.pictures + QStringLiteral("/tree");
    writeSource(QStringLiteral("tree/a.png"), 8, 6);
    writeSource(QStringLiteral("tree/sub/b.png"), 6, 6);
    writeSource(QStringLiteral("tree/sub/deeper/c.jpeg.bin"), 10, 4);  // a PNG by its content
    QFile notes(tree + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    const QString out = m_window.pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out + QStringLiteral("/sub")));
    QFile earlier(out + QStringLiteral("/sub/b-out.png"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier result");
    earlier.close();
    // Beside it, the finished result of a batch killed outright before it could rename it: its
    // writer's hidden name, its process gone.
    const pid_t goneProcess = ::fork();
    if (goneProcess == 0) ::_exit(0);
    ::waitpid(goneProcess, nullptr, 0);
    const QString killedRunsResult = out + QStringLiteral("/sub/.b-out.png.tmp-%1-0").arg(goneProcess);
    QFile killed(killedRunsResult);
    QVERIFY(killed.open(QIODevice::WriteOnly));
    killed.write("a result nobody renamed");
    killed.close();

    form.pageControl()->setCurrentWidget(form.batchUpscalePage());
    // A folder without pictures is said, not silently taken.
    const QString empty = m_window.pictures + QStringLiteral("/empty");
    QVERIFY(QDir().mkpath(empty));
    form.FormDropFiles({empty});
    QCOMPARE(form.batchUpscalePage()->batchList->count(), 0);
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("No pictures were found in ") + empty);
    form.FormDropFiles({tree});
    QListWidget* list = form.batchUpscalePage()->batchList;
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(2)->text(), tree + QStringLiteral("/sub/deeper/c.jpeg.bin"));

    form.batchUpscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.batchUpscalePage()->outputEdit->setText(out);
    QTest::mouseClick(form.batchUpscalePage()->skipCheck, Qt::LeftButton);
    QVERIFY(form.batchUpscalePage()->skipCheck->isChecked());
    // What the notice strip says while the last picture runs.
    QStringList seen;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        if (form.noticeStrip()->panel->isVisible() && !seen.contains(form.noticeStrip()->panel->text()))
            seen << form.noticeStrip()->panel->text();
    });
    probe.start(0);
    QTest::mouseClick(form.batchUpscalePage()->start, Qt::LeftButton);
    probe.stop();

    QCOMPARE(filesUnder(out), QStringList({"a-out.png", "sub/b-out.png", "sub/deeper/c.jpeg-out.png"}));
    QCOMPARE(readPicture(out + QStringLiteral("/a-out.png")).width, 16);
    QCOMPARE(readPicture(out + QStringLiteral("/sub/deeper/c.jpeg-out.png")).width, 20);
    QCOMPARE(fileBytes(out + QStringLiteral("/sub/b-out.png")), QByteArray("an earlier result"));
    QVERIFY(!QFileInfo::exists(killedRunsResult));
    const QRegularExpression running(QStringLiteral("^2 of 3 pictures done, about \\d+:\\d\\d left$"));
    QVERIFY2(seen.filter(running).size() == 1, qPrintable(seen.join('\n')));
    QCOMPARE(form.noticeStrip()->panel->text(),
             QStringLiteral("3 of 3 pictures done, 1 skipped as their result exists"));
    QVERIFY(form.noticeStrip()->panel->isVisible());
    QVERIFY(form.noticeStrip()->timer->isActive());  // and it goes away like every notice
}

void WindowComfortsTest::stopDuringAFolderBatchKeepsFinishedOutputsOnly() {
    ui::TForm1& form = *m_window.form;
    const QString tree = m_window.pictures + QStringLiteral("/tree");
    writeSource(QStringLiteral("tree/1.png"), 8, 6);
    writeSource(QStringLiteral("tree/sub/2.png"), 8, 6);
    writeSource(QStringLiteral("tree/sub/3.png"), 8, 6);
    const QString out = m_window.pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    form.pageControl()->setCurrentWidget(form.batchNoisePage());
    // "Add folder" on the noise page, answered like the user would.
    {
        OpenDialogAnswer answer(tree);
        QTest::mouseClick(form.batchNoisePage()->addFolder, Qt::LeftButton);
    }
    QCOMPARE(form.batchUpscalePage()->batchList->count(), 3);
    form.batchNoisePage()->outputEdit->setText(out);
    // Stop while the second picture runs: the first one's report is out by then.
    QTimer stopper;
    connect(&stopper, &QTimer::timeout, this, [&] {
        if (form.noticeStrip()->panel->text().startsWith(QStringLiteral("1 of 3")) &&
            form.upscalePage()->stopButton->isEnabled()) {
            stopper.stop();
            form.upscalePage()->stopButton->click();
        }
    });
    stopper.start(0);
    QTest::mouseClick(form.batchNoisePage()->start, Qt::LeftButton);
    stopper.stop();

    QCOMPARE(filesUnder(out), QStringList({"1-out.png"}));
    QCOMPARE(readPicture(out + QStringLiteral("/1-out.png")).width, 8);
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("Stopped: 1 of 3 pictures done"));
    QVERIFY(form.batchNoisePage()->start->isEnabled());
}

void WindowComfortsTest::aLongRunShowsItsTimeLeftBesideTheRing() {
    // A clock that moves one second each time the window reads it, so that a run on a small
    // picture lasts long enough; on each read the label shows what the previous percentage made.
    QStringList shown;
    std::uint32_t now = 0;
    ui::TForm1* window = nullptr;
    m_tick = [&] {
        if (window)
            shown << (window->upscalePage()->timeLeftLabel->isVisible()
                          ? window->upscalePage()->timeLeftLabel->text()
                          : QString());
        now += 1000;
        return now;
    };
    m_window.form.reset();
    startWindow();
    ui::TForm1& form = *m_window.form;
    window = &form;
    // Small tiles: one percentage per tile, a few dozen in all.
    form.settingsPage()->tileEdit->setText(QStringLiteral("16"));
    form.LoadImage(writeSource(QStringLiteral("wide.png"), 128, 96));
    form.upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x2"));
    QTest::mouseClick(form.upscalePage()->start, Qt::LeftButton);
    window = nullptr;
    QCOMPARE(form.document().resultImage->width, 256);

    QVERIFY2(shown.size() >= 6, qPrintable(shown.join('|')));
    // Nothing in the first seconds, then an estimate.
    QVERIFY2(shown[0].isEmpty() && shown[1].isEmpty() && shown[2].isEmpty(), qPrintable(shown.join('|')));
    const QStringList estimates =
        shown.filter(QRegularExpression(QStringLiteral("^About \\d+:\\d\\d left$")));
    QVERIFY2(estimates.size() >= 3, qPrintable(shown.join('|')));
    // The estimate follows the run's pace: the clock moves on every read, and the window also reads
    // it between percentages (how often depends on the machine and on pauses such as the start of
    // a chained model's next network), so it may rise for a while; by the end it has fallen to
    // well under its highest.
    const auto seconds = [](const QString& text) {
        const QStringList parts = text.section(QLatin1Char(' '), 1, 1).split(QLatin1Char(':'));
        return parts[0].toInt() * 60 + parts[1].toInt();
    };
    int highest = 0;
    for (const QString& e : estimates) highest = std::max(highest, seconds(e));
    QVERIFY2(highest > 0 && seconds(estimates.back()) * 2 < highest, qPrintable(estimates.join('|')));
    // Gone once the run is over.
    QVERIFY(!form.upscalePage()->timeLeftLabel->isVisible());
    // The clock above lives in this function only.
    m_window.form.reset();
    m_tick = nullptr;
}

QTEST_MAIN(WindowComfortsTest)
#include "window_comforts_test.moc"
