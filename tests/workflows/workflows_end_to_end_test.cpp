// The workflows with the real engine and real models on small pictures: the work folder is
// provisioned from the built Data.spa into a private TEMP folder. The fast models keep runs short:
// pho3 ("8) Photo 3") for upscaling and jpg1 ("3) JPEG Artifacts") for noise removal.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>

#include "engine/provision.h"
#include "workflow_test_support.h"
#include "workflows/bitmaps.h"
#include "workflows/repaint_editor.h"
#include "workflows/repaint_run.h"
#include "workflows/saving.h"

using namespace workflow_test;
using namespace workflows;

namespace {

// These texts must match combo box entries exactly: setCurrentText on a combo box that isn't
// editable leaves the selection alone when no entry matches.
const QString kPhoto3 = QStringLiteral("8) Photo 3");
const QString kJpegArtifacts = QStringLiteral("3) JPEG Artifacts");

// Everything one test needs: controls, window, busy state and the workflows wired to them.
struct Rig {
    Controls c;
    TestWindow window;
    BusyState busy{window, c.startButtons(), c.stopButton};
    // Single runs report to bar1. The first group of controls serves upscaling (Button4Click), the
    // second noise removal (Button7Click).
    SingleImageWorkflow single{
        window, busy, c.bar1, {c.metCombo, c.checkBox1, c.zoomCombo}, {c.metCombo3, c.checkBox3}};
    // A batch has two bars: bar2 counts files and bar3 shows the engine's progress within a file.
    // edit4 holds the output folder for upscaling, edit5 the one for noise removal.
    BatchWorkflow batch{window,
                        busy,
                        {c.listBox1, c.bar2, c.bar3},
                        {c.metCombo1, c.checkBox2, c.zoomCombo1, c.edit4},
                        {c.metCombo4, c.checkBox4, c.edit5}};
    Rig() {
        window.tile = 0;
        // Every run here is on a picture the window has opened; Start refuses before one is.
        window.doc.noImage = false;
    }
};

}  // namespace

// Qt Test calls the private slots in the order they are declared, with init() before each test and
// before each data row. The engine is provisioned once, in initTestCase, and shared by all tests,
// while the pictures folder is made anew each time.
class WorkflowsEndToEndTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void upscaleGivesTheCatalogueSizeAndQuickSavesIt_data();
    void upscaleGivesTheCatalogueSizeAndQuickSavesIt();
    void noiseRemovalKeepsTheSizeAndQuickSavesIt();
    void stopDuringARunReenablesStartAndShowsNothing();
    void failedRunKeepsThePreviousResult();
    void batchOfThreeWritesThreeResults();
    void batchNamesAFailingFileAndGoesOn();
    void batchStopDuringTheSecondFileEndsTheLoop();
    void batchNoiseRemovalWritesBesideTheSources();
    void entriesRemovedDuringABatchEndItWithAnError();
    void repaintFillsTheMarkedBandOnly();
    void failedRepaintChangesNothing();

  private:
    QString writeSource(const QString& name, int width, int height);
    std::unique_ptr<ScopedTempFolder> m_temp;
    // Lies inside the TEMP folder; set once in initTestCase, after which init() only replaces the
    // folder's contents.
    QString m_pictures;
};

void WorkflowsEndToEndTest::initTestCase() {
    // The build made the archive before this test: without it nothing here can be checked.
    if (!QFile::exists(builtArchive())) QFAIL("no built Data.spa beside the application");
    m_temp = std::make_unique<ScopedTempFolder>();
    engine::ProvisionWorkFolder(builtArchive());
    m_pictures = m_temp->path() + QStringLiteral("/pictures");
    QVERIFY(QDir().mkpath(m_pictures));
}

void WorkflowsEndToEndTest::cleanupTestCase() { m_temp.reset(); }

// Removes sources and results of the previous test. The batch tests compare whole folder listings,
// so a leftover file in `out` would make them fail.
void WorkflowsEndToEndTest::init() {
    QDir pictures(m_pictures);
    pictures.removeRecursively();
    QVERIFY(QDir().mkpath(m_pictures));
}

// Writes PNG data whatever the name says, so "README" is a real picture without an extension.
// Returns the full path, ready for a source file or list entry.
QString WorkflowsEndToEndTest::writeSource(const QString& name, int width, int height) {
    const QString path = m_pictures + QLatin1Char('/') + name;
    writePicture(pattern(width, height), path);
    return path;
}

void WorkflowsEndToEndTest::upscaleGivesTheCatalogueSizeAndQuickSavesIt_data() {
    QTest::addColumn<QString>("zoom");
    QTest::addColumn<int>("factor");
    QTest::newRow("x2") << "x2" << 2;
    QTest::newRow("x4") << "x4" << 4;
}

// Runs once per zoom row: the 24 x 16 source becomes 48 x 32 with x2 and 96 x 64 with x4. The
// result is then saved and read back to compare file and memory.
void WorkflowsEndToEndTest::upscaleGivesTheCatalogueSizeAndQuickSavesIt() {
    QFETCH(QString, zoom);
    QFETCH(int, factor);
    Rig rig;
    rig.window.doc.sourceFile = writeSource(QStringLiteral("cat.png"), 24, 16);
    rig.c.metCombo->setCurrentText(kPhoto3);
    rig.c.zoomCombo->setCurrentText(zoom);
    // The click returns only when the run is over, so the checks can follow directly without
    // waiting for a signal.
    rig.single.Button4Click();
    QVERIFY(rig.c.idle());
    QCOMPARE(rig.window.showResultCalls, 1);
    QCOMPARE(rig.window.showImageCalls, 1);
    QCOMPARE(rig.window.result.width, 24 * factor);
    QCOMPARE(rig.window.result.height, 16 * factor);
    QCOMPARE(rig.window.activeBar, static_cast<QWidget*>(rig.c.bar1));
    QVERIFY(!rig.c.bar1->history.empty());
    QCOMPARE(rig.c.bar1->history.back(), 100);

    // The page chooses the ending of the saved name: UpscaleImage gives "-upscale" here,
    // RemoveNoise gives "-denoise" in the next test. The file lands in the source's folder.
    SaveSources sources{false, ActivePage::UpscaleImage, &rig.window.result, nullptr,
                        rig.window.doc.sourceFile};
    const QString saved = SpeedButton4Click(sources);
    QCOMPARE(saved, m_pictures + QStringLiteral("/cat-upscale.png"));
    // Byte 25 of a PNG is the colour type: 8 bytes of signature, 8 of chunk length and type, 4 of
    // width, 4 of height and 1 of bit depth come before it. The value 2 means RGB without alpha,
    // so the loop below compares three channels only.
    QCOMPARE(int(std::uint8_t(fileBytes(saved)[25])), 2);
    const imaging::Image back = readPicture(saved);
    QCOMPARE(back.width, rig.window.result.width);
    for (int y = 0; y < back.height; ++y)
        for (int x = 0; x < back.width; ++x)
            for (int ch = 0; ch < 3; ++ch) QCOMPARE(back.at(x, y)[ch], rig.window.result.at(x, y)[ch]);
    // Successful runs leave no temporary picture behind.
    QVERIFY(QDir(m_temp->path()).entryList({QStringLiteral("sysimg.*")}, QDir::Files).isEmpty());
}

void WorkflowsEndToEndTest::noiseRemovalKeepsTheSizeAndQuickSavesIt() {
    Rig rig;
    rig.window.doc.sourceFile = writeSource(QStringLiteral("noisy.png"), 24, 16);
    // Relies on the default selection and checks it, so a changed default shows up here and not as
    // a slower run with another model.
    QCOMPARE(rig.c.metCombo3->currentText(), kJpegArtifacts);
    rig.single.Button7Click();
    QVERIFY(rig.c.idle());
    QCOMPARE(rig.window.showResultCalls, 1);
    QCOMPARE(rig.window.result.width, 24);
    QCOMPARE(rig.window.result.height, 16);
    SaveSources sources{false, ActivePage::RemoveNoise, &rig.window.result, nullptr,
                        rig.window.doc.sourceFile};
    const QString saved = SpeedButton4Click(sources);
    QCOMPARE(saved, m_pictures + QStringLiteral("/noisy-denoise.png"));
    const imaging::Image back = readPicture(saved);
    QCOMPARE(back.width, 24);
    for (int y = 0; y < back.height; ++y)
        for (int x = 0; x < back.width; ++x)
            for (int ch = 0; ch < 3; ++ch) QCOMPARE(back.at(x, y)[ch], rig.window.result.at(x, y)[ch]);
}

// Presses Stop from inside the run, through the callback the engine host calls while it processes
// events.
void WorkflowsEndToEndTest::stopDuringARunReenablesStartAndShowsNothing() {
    Rig rig;
    rig.window.doc.sourceFile = writeSource(QStringLiteral("stop.png"), 24, 16);
    rig.c.metCombo->setCurrentText(kPhoto3);
    const imaging::Image previous = pattern(3, 3);
    // A known picture is put in place first, so that an overwritten result would show up in the
    // pixel comparison at the end.
    rig.window.result = previous;
    bool busyDuringRun = false;
    bool idleRightAfterStop = false;
    rig.window.onProcessEvents = [&] {
        // The callback can come again before the run ends. Returning once a stop is requested
        // keeps the two flags as they were recorded on the first call.
        if (rig.window.stop) return;
        busyDuringRun = rig.c.busy();
        rig.busy.StopButtonClick();
        // Read while Button4Click is still running: Stop must free the Start buttons at once, not
        // only when the run has wound up.
        idleRightAfterStop = rig.c.idle();
    };
    rig.single.Button4Click();
    QVERIFY(busyDuringRun);
    QVERIFY(idleRightAfterStop);
    QVERIFY(rig.c.idle());
    QCOMPARE(rig.window.showResultCalls, 0);
    QCOMPARE(rig.window.result.pixels, previous.pixels);
}

// The source file doesn't exist, so the engine fails. The failure must stay inside Button7Click:
// an exception leaving it would fail the test before the checks.
void WorkflowsEndToEndTest::failedRunKeepsThePreviousResult() {
    Rig rig;
    rig.window.doc.sourceFile = m_pictures + QStringLiteral("/missing.png");  // handed to the engine unread
    const imaging::Image previous = pattern(5, 5);
    rig.window.result = previous;
    rig.single.Button7Click();
    QVERIFY(rig.c.idle());
    QCOMPARE(rig.window.showResultCalls, 0);
    QCOMPARE(rig.window.result.pixels, previous.pixels);
}

// Covers the naming of results as well as their sizes. Only the last extension is dropped, so
// "b.tar.png" gives "b.tar-out.png", and "README", having none, gives "README-out.png".
void WorkflowsEndToEndTest::batchOfThreeWritesThreeResults() {
    Rig rig;
    const QString out = m_pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    rig.c.listBox1->addItems({writeSource(QStringLiteral("a.png"), 24, 16),
                              writeSource(QStringLiteral("b.tar.png"), 16, 12),
                              writeSource(QStringLiteral("README"), 12, 8)});
    rig.c.metCombo1->setCurrentText(kPhoto3);
    QCOMPARE(rig.c.zoomCombo1->currentText(), QStringLiteral("x2"));
    rig.c.edit4->setText(out);
    rig.batch.Button8Click();
    QVERIFY(rig.c.idle());
    // Sorting by name is case-sensitive here, which puts "README" before the lower-case names.
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
             QStringList({"README-out.png", "a-out.png", "b.tar-out.png"}));
    const imaging::Image a = readPicture(out + QStringLiteral("/a-out.png"));
    // With x2, 24 x 16 becomes 48 x 32; likewise the width 16 becomes 32 and the height 8 becomes
    // 16 below.
    QCOMPARE(a.width, 48);
    QCOMPARE(a.height, 32);
    QCOMPARE(readPicture(out + QStringLiteral("/b.tar-out.png")).width, 32);
    QCOMPARE(readPicture(out + QStringLiteral("/README-out.png")).height, 16);
    // The file counter: maximum n - 1, value i as file i starts (0 %, 50 %, 100 %).
    QCOMPARE(rig.c.bar2->maximum(), 2);
    // Four values for three files: a leading 0 comes before the 0, 1 and 2 of the files
    // themselves.
    QCOMPARE(rig.c.bar2->history, (std::vector<int>{0, 0, 1, 2}));
    QCOMPARE(rig.window.activeBar, static_cast<QWidget*>(rig.c.bar3));
    QCOMPARE(rig.c.bar3->history.back(), 100);
    // Results go to disk only.
    QCOMPARE(rig.window.showResultCalls, 0);
    QCOMPARE(rig.c.listBox1->count(), 3);
}

// The middle one of three entries is a text file. Its failure must neither end the batch nor leave
// a result, so only the first and third files appear in `out`.
void WorkflowsEndToEndTest::batchNamesAFailingFileAndGoesOn() {
    Rig rig;
    const QString out = m_pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    const QString notAPicture = m_pictures + QStringLiteral("/notes.txt");
    QFile notes(notAPicture);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("this is no picture\n");
    // Closing writes out the buffered text, so the engine finds the full contents when it reads
    // the file.
    notes.close();
    rig.c.listBox1->addItems({writeSource(QStringLiteral("first.png"), 16, 12), notAPicture,
                              writeSource(QStringLiteral("third.png"), 16, 12)});
    rig.c.metCombo1->setCurrentText(kPhoto3);
    rig.c.edit4->setText(out);
    rig.batch.Button8Click();
    QVERIFY(rig.c.idle());
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"first-out.png", "third-out.png"}));
    QCOMPARE(readPicture(out + QStringLiteral("/first-out.png")).width, 32);
    QCOMPARE(rig.c.bar2->value(), 2);  // went on to the third file
    // The last report names the file with the engine's reason (the reason itself is the shared
    // step's: engine's batch_step_test).
    QVERIFY(!rig.window.batchReports.empty());
    const WorkflowWindow::BatchProgress& last = rig.window.batchReports.back();
    QVERIFY(last.finished);
    // `done` counts the files that succeeded, not those tried: of three entries, two are done and
    // one is in `failures`.
    QCOMPARE(last.done, 2);
    QCOMPARE(last.failures.size(), 1);
    QVERIFY2(last.failures[0].startsWith(notAPicture + QStringLiteral(": the engine reported: ")),
             qPrintable(last.failures[0]));
}

void WorkflowsEndToEndTest::batchStopDuringTheSecondFileEndsTheLoop() {
    Rig rig;
    const QString out = m_pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    rig.c.listBox1->addItems({writeSource(QStringLiteral("one.png"), 16, 12),
                              writeSource(QStringLiteral("two.png"), 16, 12),
                              writeSource(QStringLiteral("three.png"), 16, 12)});
    rig.c.metCombo1->setCurrentText(kPhoto3);
    rig.c.edit4->setText(out);
    rig.window.onProcessEvents = [&] {
        // bar2 shows the zero-based number of the current file, so 1 means the second is running.
        // The check of `stop` lets this happen once; without it later calls could add late.png
        // again and spoil the count of 4 below.
        if (rig.c.bar2->value() == 1 && !rig.window.stop) {
            // Files dropped during a run are appended but not processed by it.
            rig.c.listBox1->addItem(writeSource(QStringLiteral("late.png"), 8, 8));
            rig.busy.StopButtonClick();
        }
    };
    rig.batch.Button8Click();
    QVERIFY(rig.c.idle());
    // Neither the interrupted second file nor the third leaves a result; the one finished before
    // the stop is kept.
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList({"one-out.png"}));
    QCOMPARE(rig.c.listBox1->count(), 4);
}

// Noise removal in a batch takes its folder from edit5 and keeps each picture's size, so 20 x 10
// and 12 x 6 come out unchanged. The method is left at the default.
void WorkflowsEndToEndTest::batchNoiseRemovalWritesBesideTheSources() {
    Rig rig;
    const QString out = m_pictures + QStringLiteral("/cleaned");
    QVERIFY(QDir().mkpath(out));
    rig.c.listBox1->addItems(
        {writeSource(QStringLiteral("x.png"), 20, 10), writeSource(QStringLiteral("y.png"), 12, 6)});
    rig.c.edit5->setText(out);
    rig.batch.Button13Click();
    QVERIFY(rig.c.idle());
    QCOMPARE(readPicture(out + QStringLiteral("/x-out.png")).width, 20);
    QCOMPARE(readPicture(out + QStringLiteral("/y-out.png")).height, 6);
}

void WorkflowsEndToEndTest::entriesRemovedDuringABatchEndItWithAnError() {
    Rig rig;
    const QString out = m_pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    rig.c.listBox1->addItems({writeSource(QStringLiteral("p.png"), 16, 12),
                              writeSource(QStringLiteral("q.png"), 16, 12),
                              writeSource(QStringLiteral("r.png"), 16, 12)});
    rig.c.metCombo1->setCurrentText(kPhoto3);
    rig.c.edit4->setText(out);
    // Empties the list down to its first entry while that file is being processed. takeItem hands
    // the item over to the caller, hence the delete.
    rig.window.onProcessEvents = [&] {
        while (rig.c.listBox1->count() > 1) delete rig.c.listBox1->takeItem(1);
    };
    bool thrown = false;
    // Unlike a picture the engine can't read, a missing list entry leaves Button8Click as an
    // exception. The first file is already written by then.
    try {
        rig.batch.Button8Click();
    } catch (const WorkflowError& error) {
        thrown = true;
        // The message counts entries from 1: row 1 of the list, the first one removed, is "entry
        // 2".
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("no entry 2")), error.what());
    }
    QVERIFY(thrown);
    QVERIFY(rig.c.idle());  // the busy state ends with the error
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList({"p-out.png"}));
}

// Marks a band with simulated mouse events, runs the repaint and checks every pixel: marked ones
// must take the flat colour and all others must stay exactly as they were.
void WorkflowsEndToEndTest::repaintFillsTheMarkedBandOnly() {
    Rig rig;
    // A flat picture with a dark stripe far to the right: the band is filled from the flat colour.
    imaging::Image source(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = source.at(x, y);
            const bool stripe = x >= 56;
            p[0] = stripe ? 20 : 200;
            p[1] = stripe ? 20 : 120;
            p[2] = stripe ? 90 : 40;
            p[3] = 255;
        }
    QImage picture = BitmapFromImage(source);
    QImage mask(64, 48, QImage::Format_ARGB32);
    // Black means unmarked; the mouse stroke below adds the marks.
    mask.fill(Qt::black);
    // Larger than the 64 x 48 picture in both directions, so the whole picture fits without
    // scrolling.
    rig.c.paintBox1->resize(100, 80);
    // The editor changes the caller's `picture` and `mask`, which the checks read after the run,
    // so both have to outlive it.
    RepaintEditor editor(rig.window, picture, mask,
                         {rig.c.paintBox1, rig.c.scrollBar1, rig.c.scrollBar2, rig.c.bar4});
    editor.PaintBox1MouseDown(Qt::LeftButton, 12, 24);
    editor.PaintBox1MouseMove(36, 24);
    editor.PaintBox1MouseUp();
    // Taken before the run, because a successful repaint clears `mask`. QImage copies share their
    // data only until one is written to, so this one keeps the marks.
    const QImage marks = mask;
    int markedCount = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) markedCount += IsMarked(marks.pixel(x, y));
    // Makes sure the stroke really marked a band; with no marks the check of filled pixels below
    // would never run.
    QVERIFY(markedCount > 300);

    rig.window.stop = true;  // a stop left over from an earlier run does not prevent the repaint
    rig.c.button4->setEnabled(true);
    editor.Button1Click();
    QVERIFY(!rig.window.stop);
    QCOMPARE(rig.window.activeBar, static_cast<QWidget*>(rig.c.bar4));
    QCOMPARE(rig.c.bar4->history.back(), 100);
    QCOMPARE(picture.size(), QSize(64, 48));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const QRgb now = picture.pixel(x, y);
            const std::uint8_t* was = source.at(x, y);
            // A filled pixel may differ by 2 per channel, since the model computes it: red must
            // lie in 198 to 202, green in 118 to 122 and blue in 38 to 42.
            if (IsMarked(marks.pixel(x, y))) {
                // Filled from the flat surroundings, never left in the key colour.
                QVERIFY2(
                    qAbs(qRed(now) - 200) <= 2 && qAbs(qGreen(now) - 120) <= 2 && qAbs(qBlue(now) - 40) <= 2,
                    qPrintable(QStringLiteral("filled pixel %1,%2").arg(x).arg(y)));
            } else {
                // No tolerance here: pixels outside the marks, the dark stripe included, must come
                // back unchanged. qRgb sets alpha to 255, so they must be opaque too.
                QCOMPARE(now, qRgb(was[0], was[1], was[2]));
            }
            QVERIFY(!IsMarked(mask.pixel(x, y)));  // the marks are cleared
        }
    QCOMPARE(mask.size(), QSize(64, 48));
    // The repaint page's run leaves the busy state of the other pages alone.
    QVERIFY(!rig.c.stopButton->isEnabled());
    QVERIFY(QDir(m_temp->path()).entryList({QStringLiteral("sysimg.*")}, QDir::Files).isEmpty());
}

void WorkflowsEndToEndTest::failedRepaintChangesNothing() {
    Rig rig;
    // Every pixel marked: the model has nothing to fill from and the run fails.
    QImage picture = BitmapFromImage(pattern(16, 12));
    QImage mask(16, 12, QImage::Format_ARGB32);
    mask.fill(Qt::white);
    // These copies keep the state from before the run, since the editor would write to the
    // originals.
    const QImage pictureBefore = picture;
    const QImage maskBefore = mask;
    RepaintEditor editor(rig.window, picture, mask,
                         {rig.c.paintBox1, rig.c.scrollBar1, rig.c.scrollBar2, rig.c.bar4});
    editor.Button1Click();
    QCOMPARE(picture, pictureBefore);
    // The marks remain after a failure, whereas a successful repaint clears them.
    QCOMPARE(mask, maskBefore);
    // The input picture is deleted whatever the outcome.
    QVERIFY(QDir(m_temp->path()).entryList({QStringLiteral("sysimg.*.bmp")}, QDir::Files).isEmpty());
}

// With Qt Widgets in use, this main function creates a QApplication, which must exist before a Rig
// builds its widgets. The .moc include after it is needed because the Q_OBJECT class is defined in
// a .cpp file.
QTEST_MAIN(WorkflowsEndToEndTest)
#include "workflows_end_to_end_test.moc"
