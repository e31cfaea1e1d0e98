// Whose a result is, in the real window with the real engine: a run's result belongs to the
// picture it started on, even when another picture is opened while it runs; a stopped run leaves
// no result anywhere and says so, on the single pages and on a batch page alike.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "dialog_script.h"
#include "engine/temp_names.h"
#include "test_support/input_events.h"
#include "ui/form1.h"
#include "ui/small_controls.h"
#include "ui/workflow_wiring.h"
#include "window_test_support.h"
#include "workflow_test_support.h"
#include "workflows/bitmaps.h"
#include "workflows/repaint_run.h"

using namespace workflow_test;

namespace {

// Calls `action` once, at the first moment the window processes its events while `when` holds:
// a run of the engine processes them between its reads, so this happens during the run.
class DuringTheRun : public QObject {
  public:
    DuringTheRun(std::function<bool()> when, std::function<void()> action)
        : m_when(std::move(when)), m_action(std::move(action)) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (!m_when()) return;
            m_timer.stop();
            m_done = true;
            m_action();
        });
        m_timer.start(0);
    }
    bool done() const { return m_done; }

  private:
    std::function<bool()> m_when;
    std::function<void()> m_action;
    QTimer m_timer;
    bool m_done = false;
};

}  // namespace

class RunResultsWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void aPictureOpenedDuringARunDoesNotTakeItsResult_data();
    void aPictureOpenedDuringARunDoesNotTakeItsResult();
    void aPictureOpenedDuringARepaintIsNotPaintedOver();
    void quickSaveAsksBeforeReplacingTheOpenedPicture();
    void aStoppedRunLeavesNoResultAndSaysSo_data();
    void aStoppedRunLeavesNoResultAndSaysSo();
    void aStoppedBatchSaysHowFarItCame();

  private:
    QString writeSource(const QString& name, int width, int height);
    // Starts the page's run (the "Upscale image" page at x2 or the "Remove noise" page) and
    // returns when it has ended.
    void start(int page);

    WindowSuite m_window;
};

void RunResultsWindowTest::initTestCase() { m_window.initTestCase(); }

void RunResultsWindowTest::cleanupTestCase() { m_window.cleanupTestCase(); }

void RunResultsWindowTest::init() {
    m_window.init();
    if (QTest::currentTestFailed()) return;
    m_window.form->upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    m_window.form->upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x2"));
}

void RunResultsWindowTest::cleanup() { m_window.cleanup(); }

QString RunResultsWindowTest::writeSource(const QString& name, int width, int height) {
    const QString path = m_window.pictures + QLatin1Char('/') + name;
    writePicture(pattern(width, height), path);
    return path;
}

void RunResultsWindowTest::start(int page) {
    m_window.form->pageControl()->setCurrentIndex(page);
    QPushButton* startButton =
        page == 0 ? m_window.form->upscalePage()->start : m_window.form->noisePage()->start;
    QTest::mouseClick(startButton, Qt::LeftButton);
}

void RunResultsWindowTest::aPictureOpenedDuringARunDoesNotTakeItsResult_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("resultWidth");
    QTest::newRow("Upscale image") << 0 << "-upscale.png" << 48;
    QTest::newRow("Remove noise") << 1 << "-denoise.png" << 24;
}

void RunResultsWindowTest::aPictureOpenedDuringARunDoesNotTakeItsResult() {
    QFETCH(int, page);
    QFETCH(QString, suffix);
    QFETCH(int, resultWidth);
    ui::TForm1& form = *m_window.form;
    const QString cat = writeSource(QStringLiteral("cat.png"), 24, 16);
    const QString dog = writeSource(QStringLiteral("dog.png"), 20, 12);
    form.LoadImage(cat);

    // The user drops another picture on the window while the engine works on the first.
    DuringTheRun dropDog([&form] { return form.upscalePage()->stopButton->isEnabled(); },
                         [&form, dog] { form.FormDropFiles({dog}); });
    start(page);
    QVERIFY(dropDog.done());

    QCOMPARE(form.document().sourceFile, dog);
    // The result is not shown beside the other picture, and the strip says whose it is.
    QVERIFY(!form.upscalePage()->preview->dividerShown());
    QVERIFY(form.noticeStrip()->panel->isVisible());
    QCOMPARE(form.noticeStrip()->panel->text(),
             QStringLiteral("The run on cat.png has ended; its result is kept for that picture"));
    QCOMPARE(form.document().resultImage->width, resultWidth);
    QVERIFY(form.upscalePage()->start->isEnabled());

    // Quick save writes it under its own picture's name, never under the one opened since.
    form.toolBar()->quickSaveButton->click();
    const QString kept = m_window.pictures + QStringLiteral("/cat") + suffix;
    QCOMPARE(readPicture(kept).width, resultWidth);
    QVERIFY(!QFile::exists(m_window.pictures + QStringLiteral("/dog") + suffix));
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("Saved as ") + kept);

    // A run on the picture now opened shows its own result as ever.
    start(page);
    QVERIFY(form.upscalePage()->preview->dividerShown());
    QCOMPARE(form.document().resultImage->width, page == 0 ? 40 : 20);
    form.toolBar()->quickSaveButton->click();
    QCOMPARE(readPicture(m_window.pictures + QStringLiteral("/dog") + suffix).width, page == 0 ? 40 : 20);
}

void RunResultsWindowTest::aPictureOpenedDuringARepaintIsNotPaintedOver() {
    ui::TForm1& form = *m_window.form;
    const QString cat = writeSource(QStringLiteral("cat.png"), 24, 16);
    const QString dog = writeSource(QStringLiteral("dog.png"), 20, 12);
    const QImage dogPicture =
        workflows::BitmapFromImage(pattern(20, 12)).convertToFormat(QImage::Format_ARGB32);
    form.LoadImage(cat);
    form.pageControl()->setCurrentWidget(form.repaintPage());
    // A stroke across the middle of the picture marks what the engine is to fill in.
    const auto markAStroke = [&form] {
        test_support::sendDrag(form.repaintPage()->paintBox, QPoint(4, 6), QPoint(10, 6));
        QVERIFY(workflows::IsMarked(form.document().repaintMask.pixel(7, 6)));
    };
    markAStroke();

    // The engine's input lies in the temporary folder exactly while the engine repaints.
    const QString temp = QFileInfo(engine::TempImageReservation().name()).absolutePath();
    DuringTheRun dropDog(
        [temp] { return !QDir(temp).entryList({QStringLiteral("sysimg.*.bmp")}, QDir::Files).isEmpty(); },
        [&form, dog] { form.FormDropFiles({dog}); });
    QTest::mouseClick(form.repaintPage()->start, Qt::LeftButton);
    QVERIFY(dropDog.done());

    // The picture opened since stays as it was opened, and the strip says what became of the repaint.
    QCOMPARE(form.document().sourceFile, dog);
    QCOMPARE(form.document().repaintPicture.convertToFormat(QImage::Format_ARGB32), dogPicture);
    QVERIFY(form.noticeStrip()->panel->isVisible());
    QCOMPARE(
        form.noticeStrip()->panel->text(),
        QStringLiteral("Another picture was opened during the repaint of cat.png; its result was dropped"));

    // A repaint of the picture now opened fills its marks as ever.
    markAStroke();
    const QImage marks = form.document().repaintMask;
    QTest::mouseClick(form.repaintPage()->start, Qt::LeftButton);
    const QImage repainted = form.document().repaintPicture.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(repainted.size(), dogPicture.size());
    int changedMarked = 0;
    for (int y = 0; y < repainted.height(); ++y)
        for (int x = 0; x < repainted.width(); ++x)
            if (workflows::IsMarked(marks.pixel(x, y)))
                changedMarked += repainted.pixel(x, y) != dogPicture.pixel(x, y);
    QVERIFY(changedMarked > 0);
}

void RunResultsWindowTest::quickSaveAsksBeforeReplacingTheOpenedPicture() {
    ui::TForm1& form = *m_window.form;
    const QString cat = writeSource(QStringLiteral("cat.png"), 24, 16);
    // A result saved on an earlier day, opened to look at it after a new run on cat.png.
    const QString earlier = writeSource(QStringLiteral("cat-upscale.png"), 48, 32);
    const QByteArray earlierBytes = fileBytes(earlier);
    form.LoadImage(cat);
    start(0);
    QCOMPARE(form.document().resultImage->width, 48);
    form.LoadImage(earlier);

    {
        // Quick save would write cat.png's result over the picture now opened: it asks first.
        DialogScript dialogs({DialogScript::no()});
        form.toolBar()->quickSaveButton->click();
        QCOMPARE(dialogs.questions,
                 QStringList{earlier + QStringLiteral(" is the opened picture. Do you want to replace it?")});
        QCOMPARE(dialogs.unexpected, 0);
    }
    QCOMPARE(fileBytes(earlier), earlierBytes);
    {
        DialogScript dialogs({DialogScript::yes()});
        form.toolBar()->quickSaveButton->click();
        QCOMPARE(dialogs.stepsLeft(), 0);
    }
    QVERIFY(fileBytes(earlier) != earlierBytes);
    QCOMPARE(readPicture(earlier).pixels, form.document().resultImage->pixels);
}

void RunResultsWindowTest::aStoppedRunLeavesNoResultAndSaysSo_data() {
    QTest::addColumn<int>("page");
    QTest::newRow("Upscale image") << 0;
    QTest::newRow("Remove noise") << 1;
}

void RunResultsWindowTest::aStoppedRunLeavesNoResultAndSaysSo() {
    QFETCH(int, page);
    ui::TForm1& form = *m_window.form;
    form.LoadImage(writeSource(QStringLiteral("owl.png"), 24, 16));
    // A first run's result, shown and ready to save.
    start(page);
    QVERIFY(form.upscalePage()->preview->dividerShown());
    QVERIFY(!form.document().resultImage->empty());
    QCOMPARE(form.upscalePage()->bar1->percent(), 100);

    // The next run, at another size, is stopped while the engine works.
    // As the user chooses it: the size line follows.
    QTest::keyClick(form.upscalePage()->zoomCombo, Qt::Key_Down);
    QCOMPARE(form.upscalePage()->zoomCombo->currentText(), QStringLiteral("x4"));
    DuringTheRun stop([&form] { return form.upscalePage()->stopButton->isEnabled(); },
                      [&form] { form.upscalePage()->stopButton->click(); });
    start(page);
    QVERIFY(stop.done());

    // Nothing that could pass for its result: no ring at 100 %, no result in the preview, for
    // Copy or for Save, and the strip says the run was stopped.
    QCOMPARE(form.upscalePage()->bar1->percent(), 0);
    QVERIFY(form.noticeStrip()->panel->isVisible());
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("Stopped"));
    QVERIFY(!form.upscalePage()->preview->dividerShown());
    QVERIFY(form.document().resultImage->empty());
    QVERIFY(form.upscalePage()->start->isEnabled());
    QVERIFY(!form.upscalePage()->stopButton->isEnabled());
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    form.toolBar()->copyButton->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("There is nothing to copy yet"));
    form.toolBar()->quickSaveButton->click();
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("There is nothing to save yet"));
    QCOMPARE(QDir(m_window.pictures).entryList({QStringLiteral("*.png")}, QDir::Files),
             QStringList{"owl.png"});
    // The size line tells what the next run will make, with no result beside it.
    if (page == 0)
        QCOMPARE(form.upscalePage()->resLabel->text(), QString::fromUtf8("24 x 16 px \u2192 96 x 64 px"));
}

void RunResultsWindowTest::aStoppedBatchSaysHowFarItCame() {
    ui::TForm1& form = *m_window.form;
    form.pageControl()->setCurrentWidget(form.batchUpscalePage());
    const QString out = m_window.pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    form.FormDropFiles(
        {writeSource(QStringLiteral("a.png"), 16, 12), writeSource(QStringLiteral("b.png"), 12, 8)});
    form.batchUpscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.batchUpscalePage()->outputEdit->setText(out);
    // Stopped while the second, last picture runs: the file ring stands at its last position then.
    DuringTheRun stop(
        [&form] {
            return form.upscalePage()->stopButton->isEnabled() && form.batchUpscalePage()->bar2->value() == 1;
        },
        [&form] { form.upscalePage()->stopButton->click(); });
    QTest::mouseClick(form.batchUpscalePage()->start, Qt::LeftButton);
    QVERIFY(stop.done());

    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"a-out.png"});
    // One of two pictures done: half the file ring, an empty run ring, and the strip says so.
    QCOMPARE(form.batchUpscalePage()->bar2->percent(), 50);
    QCOMPARE(form.batchUpscalePage()->bar3->percent(), 0);
    QVERIFY(form.noticeStrip()->panel->isVisible());
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("Stopped: 1 of 2 pictures done"));
    QVERIFY(form.batchUpscalePage()->start->isEnabled());
}

QTEST_MAIN(RunResultsWindowTest)
#include "run_results_window_test.moc"
