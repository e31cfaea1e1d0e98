// "Save image", "Quick save" and "Copy to clipbrd" with nothing to hand on: each says so on the
// notice strip and does nothing else; no save dialog opens. With a picture, Quick save asks
// nothing and says where the file went, and that the colour profile was left out where the file
// could not hold it.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "imaging/metadata.h"
#include "test_support.h"
#include "test_support/metadata_samples.h"
#include "ui/form1.h"
#include "ui/small_controls.h"
#include "ui/workflow_wiring.h"
#include "workflows/picture_filters.h"

using namespace ui;

namespace {

// Looks the button up by object name, because the data rows name buttons as text. With no match it
// returns nullptr, and the callers click the result unchecked, so the names in the rows must equal
// the object names exactly.
QToolButton* toolButton(TForm1& form, const QString& name) {
    for (QToolButton* button : form.toolBar()->buttons())
        if (button->objectName() == name) return button;
    return nullptr;
}

// Closes every modal dialog that opens while it lives, and counts them.
class DialogCloser {
  public:
    // Polls every 20 ms instead of waiting for a signal: a modal dialog runs its own event loop
    // inside the click, and the timer still fires there. Closing the dialog lets the click return,
    // so an unexpected dialog shows up as a count and not as a test that hangs.
    DialogCloser() {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++opened;
                modal->close();
            }
        });
        m_timer.start();
    }
    int opened = 0;

  private:
    QTimer m_timer;
};

// Answers the save dialog, once it is the active modal window, with `path` and the filter entry
// `filterIndex` (1 PNG, 2 JPEG, 3 BMP).
class SaveDialogAnswer {
  public:
    // `filterIndex` counts from 1 and becomes a list index by subtracting 1, so 2 picks entry 1.
    // It is used only once a file dialog is found; the quick save row can therefore pass 0.
    SaveDialogAnswer(const QString& path, int filterIndex) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, path, filterIndex] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // Stopped before answering, so that a later tick cannot queue a second accept while
            // the first is still pending.
            m_timer.stop();
            dialog->selectNameFilter(workflows::SavePictureFilters().at(filterIndex - 1));
            // selectFile leaves a focused name field alone.
            if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
            dialog->selectFile(path);
            // Queued, so that this handler has returned before the dialog starts to close.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        m_timer.start(20);
    }

  private:
    QTimer m_timer;
};

// Reads the metadata back from disk, so the comparisons are about what the file holds and not
// about what the window has in memory.
imaging::Metadata metadataOf(const QString& path) {
    return imaging::readMetadataFile(QFile::encodeName(path).toStdString());
}

}  // namespace

// Each test builds its own window, wires the workflows to it and clicks a real tool button, then
// judges by the notice strip and the files in a folder of its own. The dialog helpers have to
// exist before the click, which does not return while a modal dialog is open.
class Form1HandOnTest : public QObject {
    Q_OBJECT

  private slots:
    void nothingToHandOnIsSaid_data();
    void nothingToHandOnIsSaid();
    void aPictureToHandOnIsSavedAndWhereItWentIsSaid();
    void aProfileTheFileCannotHoldIsLeftOutAndSaid_data();
    void aProfileTheFileCannotHoldIsLeftOutAndSaid();

  private:
    test::LanguageFolder m_language;
    QTemporaryDir m_files;
};

void Form1HandOnTest::nothingToHandOnIsSaid_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("pictureOpened");
    QTest::addColumn<QString>("notice");
    const QString save = QStringLiteral("There is nothing to save yet");
    const QString copy = QStringLiteral("There is nothing to copy yet");
    // `page` is the tab index: 1 is Remove noise, 4 Repaint and 5 Settings. Repaint appears here
    // only without a picture, since with one it has something to save, as the next test shows.
    QTest::newRow("save, no picture") << "SpeedButton3" << 0 << false << save;
    QTest::newRow("save, picture but no result") << "SpeedButton3" << 0 << true << save;
    QTest::newRow("save on Repaint, no picture") << "SpeedButton3" << 4 << false << save;
    QTest::newRow("quick save on Remove noise, no result") << "SpeedButton4" << 1 << true << save;
    QTest::newRow("quick save on Settings, no picture") << "SpeedButton4" << 5 << false << save;
    QTest::newRow("copy, picture but no result") << "SpeedButton2" << 0 << true << copy;
    QTest::newRow("copy on Repaint, no picture") << "SpeedButton2" << 4 << false << copy;
}

void Form1HandOnTest::nothingToHandOnIsSaid() {
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(bool, pictureOpened);
    QFETCH(QString, notice);
    QTemporaryDir folder;
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    if (pictureOpened) window.LoadImage(test::writePicture(folder, QStringLiteral("cat.png"), 40, 30));
    window.pageControl()->setCurrentIndex(page);
    // A marker text: a copy that went ahead with an empty picture would replace it.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));

    DialogCloser dialogs;
    toolButton(window, button)->click();

    QCOMPARE(dialogs.opened, 0);
    QVERIFY(window.noticeStrip()->panel->isVisible());
    QCOMPARE(window.noticeStrip()->panel->text(), notice);
    // A folder listing also catches a file saved under an unexpected name. The source picture is
    // the one file allowed, and only in the rows that opened it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
             pictureOpened ? QStringList{"cat.png"} : QStringList{});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

void Form1HandOnTest::aPictureToHandOnIsSavedAndWhereItWentIsSaid() {
    QTemporaryDir folder;
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    window.LoadImage(test::writePicture(folder, QStringLiteral("cat.png"), 40, 30));
    window.pageControl()->setCurrentWidget(window.repaintPage());
    DialogCloser dialogs;
    // The name is built from the source: cat.png on the Repaint page becomes cat-repaint.png in
    // the same folder.
    toolButton(window, QStringLiteral("SpeedButton4"))->click();
    QCOMPARE(dialogs.opened, 0);
    const QString written = folder.filePath(QStringLiteral("cat-repaint.png"));
    QVERIFY(QFile::exists(written));
    QVERIFY(window.noticeStrip()->panel->isVisible());
    QCOMPARE(window.noticeStrip()->panel->text(), QStringLiteral("Saved as ") + written);
}

void Form1HandOnTest::aProfileTheFileCannotHoldIsLeftOutAndSaid_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("tooLargeForJpeg");  // else an abstract profile, which PNG may not embed
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("leftOut");
    // The source is a JPEG, which can carry this profile, while quick save writes a PNG, which
    // cannot. The last row is the counterpart: the profile too large for JPEG fits into a PNG and
    // has to survive.
    QTest::newRow("quick save, abstract profile")
        << "cat.jpg" << false << "SpeedButton4" << 0 << "cat-repaint.png" << true;
    QTest::newRow("save as JPEG, profile too large")
        << "cat.png" << true << "SpeedButton3" << 2 << "chosen.jpg" << true;
    QTest::newRow("save as PNG, profile too large")
        << "cat.png" << true << "SpeedButton3" << 1 << "chosen.png" << false;
}

// On the Repaint page, which saves the opened picture itself: no engine run is needed.
void Form1HandOnTest::aProfileTheFileCannotHoldIsLeftOutAndSaid() {
    QFETCH(QString, source);
    QFETCH(bool, tooLargeForJpeg);
    QFETCH(QString, button);
    QFETCH(int, filterIndex);
    QFETCH(QString, written);
    QFETCH(bool, leftOut);
    QTemporaryDir folder;
    const QString sourcePath = folder.filePath(source);
    // One byte above the JPEG limit is the smallest profile that has to be left out there.
    const imaging::Metadata metadata{
        tooLargeForJpeg ? test_support::iccProfileOfSize(imaging::kMaxJpegIccProfileBytes + 1)
                        : test_support::abstractIccProfile(),
        {}};
    const imaging::Image picture = test::solidPicture(40, 30, 10, 120, 200);
    if (source.endsWith(QLatin1String(".jpg")))
        imaging::writeJpeg(picture, QFile::encodeName(sourcePath).toStdString(), 90, metadata);
    else
        imaging::writePng(picture, QFile::encodeName(sourcePath).toStdString(), {}, metadata);
    // Makes sure the source really carries the profile. Otherwise its absence from the saved file
    // would prove nothing.
    QCOMPARE(metadataOf(sourcePath).iccProfile, metadata.iccProfile);

    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    // With this setting off, a missing profile would say nothing about the file format.
    QVERIFY(window.settingsPage()->keepsMetadata());
    window.LoadImage(sourcePath);
    window.pageControl()->setCurrentWidget(window.repaintPage());
    const QString writtenPath = folder.filePath(written);
    // The name is given without an extension, so the expected chosen.jpg or chosen.png has to come
    // from the selected filter.
    SaveDialogAnswer answer(folder.filePath(QStringLiteral("chosen")), filterIndex);
    toolButton(window, button)->click();

    QVERIFY2(QFile::exists(writtenPath), qPrintable(writtenPath));
    // Leaving out the profile must not cost the picture: the file still decodes at its full width.
    QCOMPARE(imaging::readImage(QFile::encodeName(writtenPath).toStdString()).width, 40);
    QCOMPARE(metadataOf(writtenPath).iccProfile.empty(), leftOut);
    if (leftOut) {
        QVERIFY(window.noticeStrip()->panel->isVisible());
        QCOMPARE(window.noticeStrip()->panel->text(),
                 QStringLiteral("Saved as %1 without the colour profile, which this file format cannot hold")
                     .arg(writtenPath));
    } else {
        // Kept whole: the strip says only where the picture went.
        QVERIFY(window.noticeStrip()->panel->isVisible());
        QCOMPARE(window.noticeStrip()->panel->text(), QStringLiteral("Saved as %1").arg(writtenPath));
    }
}

// The application object has to exist before the first widget. The result of qExec, the number of
// failed tests, becomes the exit code.
int main(int argc, char** argv) {
    ui::NorvaleApplication application(argc, argv);
    Form1HandOnTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "form1_hand_on_test.moc"
