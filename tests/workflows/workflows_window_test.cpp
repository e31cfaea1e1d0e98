// The main window with its controls connected to the workflows, driven through its buttons, mouse
// and keys, with the real engine and models provisioned from the built Data.spa.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "engine/folders.h"
#include "engine/provision.h"
#include "ui/error_report.h"
#include "ui/form1.h"
#include "ui/small_controls.h"
#include "ui/workflow_wiring.h"
#include "window_test_support.h"
#include "workflow_test_support.h"
#include "workflows/busy_state.h"
#include "workflows/repaint_run.h"

using namespace workflow_test;

namespace {

// Delivers one left-to-the-caller mouse event straight to the widget; sendEvent is synchronous, so
// the widget's handler has finished when this returns. The position is in the widget's own
// coordinates, and the global one is derived from it.
void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    // Qt separates the button that caused an event from the buttons held during it. A press
    // carries both, a move has no causing button but keeps the held one, and a release names its
    // button with none held any more. A drag is recognised by that held state, so a move without
    // it would look like plain hovering.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Moves the provisioned engine out of its place for as long as it lives: any attempt to start it
// meanwhile fails with "Failed to execute", which reaches the general error report.
class EngineTakenAway {
  public:
    // QFile::rename does not overwrite, so an existing file of the new name makes it fail and
    // leaves the engine where it was.
    EngineTakenAway() : m_away(engine::enginePath() + QStringLiteral(".away")) {
        m_moved = QFile::rename(engine::enginePath(), m_away);
    }
    // Puts the engine back however the scope is left, including the early return of a failed
    // QVERIFY, because later tests need it. Nothing is renamed back if the first move failed.
    ~EngineTakenAway() {
        if (m_moved) QFile::rename(m_away, engine::enginePath());
    }
    // To be checked before relying on the absence: if the move failed, the engine can still start
    // and the test would prove nothing.
    bool moved() const { return m_moved; }

  private:
    QString m_away;
    bool m_moved = false;
};

}  // namespace

// QtTest calls init() and cleanup() around each test function, and around each data row of a
// data-driven one. All tests work through m_window, which holds the form, the folder for pictures
// and the collected errors. They click a start button and check the document straight afterwards,
// without waiting, so they depend on the click returning only once the run is over.
class WorkflowsWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void upscaleStartShowsTheResultAndQuickSaveWritesIt();
    void noiseStartAndStopButtonState();
    void batchStartWritesEveryListedFileAndDeleteKeyRemovesOne();
    void repaintByMouseAndStartFillsTheMarks();
    void saveButtonsDoNothingBeforeAPictureIsOpened();
    void startAsksForAPictureBeforeOneIsOpened_data();
    void startAsksForAPictureBeforeOneIsOpened();
    void aDamagedModelFailsTheRunWithTheReasonAndTheNextStartRepairsIt();

  private:
    QString writeSource(const QString& name, int width, int height);
    WindowSuite m_window;
};

void WorkflowsWindowTest::initTestCase() { m_window.initTestCase(); }

void WorkflowsWindowTest::cleanupTestCase() { m_window.cleanupTestCase(); }

void WorkflowsWindowTest::init() {
    m_window.init();
    // A failed check inside m_window.init() returns only from that function, so the failure has to
    // be asked for here before the form is dereferenced.
    if (QTest::currentTestFailed()) return;
    ui::connectWorkflows(*m_window.form);  // a second call changes nothing
    QVERIFY(ui::workflowsOf(*m_window.form).busy);
}

void WorkflowsWindowTest::cleanup() { m_window.cleanup(); }

// Writes a generated test picture into the pictures folder and returns its full path, ready for
// LoadImage or for a list of dropped files.
QString WorkflowsWindowTest::writeSource(const QString& name, int width, int height) {
    const QString path = m_window.pictures + QLatin1Char('/') + name;
    writePicture(pattern(width, height), path);
    return path;
}

void WorkflowsWindowTest::upscaleStartShowsTheResultAndQuickSaveWritesIt() {
    ui::TForm1& form = *m_window.form;
    form.LoadImage(writeSource(QStringLiteral("cat.png"), 24, 16));
    // A combo box that is not editable ignores a text it does not list and keeps its old choice,
    // so these strings must match the entries exactly.
    form.upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x2"));
    QTest::mouseClick(form.upscalePage()->start, Qt::LeftButton);
    // The 24 x 16 source at x2 gives 48 x 32.
    QCOMPARE(form.document().resultImage->width, 48);
    QCOMPARE(form.document().resultImage->height, 32);
    QVERIFY(form.upscalePage()->start->isEnabled());
    QVERIFY(!form.upscalePage()->stopButton->isEnabled());
    QCOMPARE(form.upscalePage()->bar1->value(), 100);

    // The saved file lands beside the source with the kind of run added to its name: cat.png
    // becomes cat-upscale.png here, and the same button gives -denoise and -repaint endings in the
    // other tests.
    toolButton(form, QStringLiteral("SpeedButton4"))->click();
    const imaging::Image saved = readPicture(m_window.pictures + QStringLiteral("/cat-upscale.png"));
    QCOMPARE(saved.width, 48);
    // Compares the three colour channels with the result in memory; the fourth channel is left
    // out.
    for (int y = 0; y < saved.height; ++y)
        for (int x = 0; x < saved.width; ++x)
            for (int ch = 0; ch < 3; ++ch)
                QCOMPARE(saved.at(x, y)[ch], form.document().resultImage->at(x, y)[ch]);
}

void WorkflowsWindowTest::noiseStartAndStopButtonState() {
    ui::TForm1& form = *m_window.form;
    form.pageControl()->setCurrentWidget(form.noisePage());
    form.LoadImage(writeSource(QStringLiteral("dog.png"), 20, 12));
    bool stopEnabledDuringRun = false;
    // The window processes its events while the engine runs: a zero-interval timer looks at the
    // buttons then.
    QTimer probe;
    probe.setInterval(0);
    // The flag is only ever set, never cleared, so one moment with both conditions true is enough.
    // The stop button is looked up on the upscale page although the run belongs to the noise page.
    connect(&probe, &QTimer::timeout, this, [&] {
        if (form.upscalePage()->stopButton->isEnabled() && !form.noisePage()->start->isEnabled())
            stopEnabledDuringRun = true;
    });
    // Has to run before the click, since the click does not return until the run has ended and the
    // buttons are back in their idle state.
    probe.start();
    QTest::mouseClick(form.noisePage()->start, Qt::LeftButton);
    probe.stop();
    QVERIFY(stopEnabledDuringRun);
    QCOMPARE(form.document().resultImage->width, 20);
    QCOMPARE(form.document().resultImage->height, 12);
    QVERIFY(form.noisePage()->start->isEnabled());
    QVERIFY(!form.upscalePage()->stopButton->isEnabled());
    toolButton(form, QStringLiteral("SpeedButton4"))->click();
    QVERIFY(QFile::exists(m_window.pictures + QStringLiteral("/dog-denoise.png")));
}

void WorkflowsWindowTest::batchStartWritesEveryListedFileAndDeleteKeyRemovesOne() {
    ui::TForm1& form = *m_window.form;
    form.pageControl()->setCurrentWidget(form.batchUpscalePage());
    const QString out = m_window.pictures + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    form.FormDropFiles({writeSource(QStringLiteral("a.png"), 16, 12),
                        writeSource(QStringLiteral("gone.png"), 8, 8),
                        writeSource(QStringLiteral("b.png"), 12, 8)});
    QListWidget* list = form.batchUpscalePage()->batchList;
    QCOMPARE(list->count(), 3);
    // Row 1 is gone.png. Once it is deleted, b.png moves up from row 2 to row 1, which the text
    // check below relies on.
    list->setCurrentRow(1);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->text(), m_window.pictures + QStringLiteral("/b.png"));
    form.batchUpscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.batchUpscalePage()->outputEdit->setText(out);
    QTest::mouseClick(form.batchUpscalePage()->start, Qt::LeftButton);
    // Comparing the complete sorted listing shows two things at once: both remaining files were
    // written, and nothing was written for the deleted one.
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"a-out.png", "b-out.png"}));
    // This test picks no zoom, so 32 from a width of 16 depends on the zoom the page already has
    // being x2.
    QCOMPARE(readPicture(out + QStringLiteral("/a-out.png")).width, 32);
    QCOMPARE(form.batchUpscalePage()->bar2->percent(), 100);
    QVERIFY(form.batchUpscalePage()->start->isEnabled());
    QVERIFY(form.document().resultImage->empty());  // batch results go to disk only
}

void WorkflowsWindowTest::repaintByMouseAndStartFillsTheMarks() {
    ui::TForm1& form = *m_window.form;
    // With a single colour everywhere, a fill taken from the surroundings has just one right
    // answer, so the result can be compared exactly.
    imaging::Image flat(60, 40);
    // Four bytes make up one pixel, the last being a fully opaque alpha.
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 30;
        flat.pixels[i + 1] = 160;
        flat.pixels[i + 2] = 220;
        flat.pixels[i + 3] = 255;
    }
    const QString source = m_window.pictures + QStringLiteral("/sky.png");
    writePicture(flat, source);
    form.LoadImage(source);
    form.pageControl()->setCurrentWidget(form.repaintPage());
    QWidget* view = form.repaintPage()->paintBox;
    // The stroke runs from x 15 to x 40 at y 20. These are view positions, yet the mask is read
    // with the same numbers, which works only while the picture is drawn at 100 % from the view's
    // top left corner.
    sendMouse(view, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(15, 20));
    sendMouse(view, QEvent::MouseMove, Qt::LeftButton, QPoint(40, 20));
    sendMouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(40, 20));
    // No event touches (28, 20); it lies between the two ends, so the move must mark the way and
    // not just its end points. (28, 2) is 18 rows above and limits how far the marks may spread.
    QVERIFY(workflows::IsMarked(form.document().repaintMask.pixel(28, 20)));
    QVERIFY(!workflows::IsMarked(form.document().repaintMask.pixel(28, 2)));
    // The view shows the marks in the screen colour.
    const QImage shown = view->grab().toImage();
    QCOMPARE(shown.pixel(28, 20), workflows::kScreenMarkColour);
    // Building a QColor from a pixel value drops its alpha, so this compares colour alone, whereas
    // the line before compares all four parts.
    QCOMPARE(QColor(shown.pixel(28, 2)), QColor(30, 160, 220));

    QTest::mouseClick(form.repaintPage()->start, Qt::LeftButton);
    QCOMPARE(form.document().repaintPicture.size(), QSize(60, 40));
    QCOMPARE(QColor(form.document().repaintPicture.pixel(28, 20)), QColor(30, 160, 220));
    // A finished run also clears its marks, so a further start would not fill the same place
    // again.
    QVERIFY(!workflows::IsMarked(form.document().repaintMask.pixel(28, 20)));
    QCOMPARE(form.repaintPage()->bar->value(), 100);

    toolButton(form, QStringLiteral("SpeedButton4"))->click();
    const imaging::Image saved = readPicture(m_window.pictures + QStringLiteral("/sky-repaint.png"));
    QCOMPARE(saved.pixels, flat.pixels);
    // The other pages keep working on the opened file.
    QCOMPARE(form.document().sourceFile, source);
}

void WorkflowsWindowTest::saveButtonsDoNothingBeforeAPictureIsOpened() {
    ui::TForm1& form = *m_window.form;
    QVERIFY(form.document().noImage);
    toolButton(form, QStringLiteral("SpeedButton4"))->click();
    // A known text placed just before the click: a copy to the clipboard would replace it.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    toolButton(form, QStringLiteral("SpeedButton2"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(QDir(m_window.pictures).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty());
}

void WorkflowsWindowTest::startAsksForAPictureBeforeOneIsOpened_data() {
    QTest::addColumn<QString>("page");
    // The row title is for the test log; the string is the key that the test function compares to
    // choose a page, with the upscale page as its default.
    QTest::newRow("Upscale image") << QStringLiteral("upscale");
    QTest::newRow("Remove noise") << QStringLiteral("noise");
    QTest::newRow("Repaint") << QStringLiteral("repaint");
}

void WorkflowsWindowTest::startAsksForAPictureBeforeOneIsOpened() {
    QFETCH(QString, page);
    ui::TForm1& form = *m_window.form;
    QVERIFY(form.document().noImage);
    QWidget* shown = form.upscalePage();
    QPushButton* start = form.upscalePage()->start;
    if (page == QStringLiteral("noise")) {
        shown = form.noisePage();
        start = form.noisePage()->start;
    } else if (page == QStringLiteral("repaint")) {
        shown = form.repaintPage();
        start = form.repaintPage()->start;
    }
    form.pageControl()->setCurrentWidget(shown);
    // The start button stays usable without a picture, so the refusal must come from the click
    // itself and not from a disabled button.
    QVERIFY(start->isVisible() && start->isEnabled());
    // QImage shares its data until one side is changed, so this copy keeps the old content even if
    // the document's picture is painted on later.
    const QImage repaintBefore = form.document().repaintPicture;

    {
        // The block ends right after the click, so the engine is back in place before the checks
        // below can fail and return.
        const EngineTakenAway away;
        QVERIFY(away.moved());
        QTest::mouseClick(start, Qt::LeftButton);
    }

    // No engine was started: it was not there to start.
    QVERIFY2(m_window.errors.isEmpty(), qPrintable(m_window.errors.join(QLatin1Char('\n'))));
    QVERIFY(form.noticeStrip()->panel->isVisible());
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("Open a picture first"));
    // Nothing of a run is left behind: no result, no progress.
    QVERIFY(form.document().resultImage->empty());
    QCOMPARE(form.document().repaintPicture, repaintBefore);
    QCOMPARE(form.upscalePage()->bar1->value(), 0);
    QCOMPARE(form.repaintPage()->bar->value(), 0);
}

void WorkflowsWindowTest::aDamagedModelFailsTheRunWithTheReasonAndTheNextStartRepairsIt() {
    const QString model = engine::ModelsFolder() + QStringLiteral("/pho3.bin");
    // Kept in memory as the reference for the repaired file further down.
    const QByteArray whole = fileBytes(model);
    QVERIFY(whole.size() > 1000);
    {
        // Cut in half in the work folder (a disk error, a full disk when it was written).
        QFile file(model);
        // ReadWrite keeps the existing content; WriteOnly alone would empty the file before it is
        // cut.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(whole.size() / 2));
    }
    ui::TForm1& form = *m_window.form;
    form.LoadImage(writeSource(QStringLiteral("owl.png"), 24, 16));
    form.upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x2"));
    QTest::mouseClick(form.upscalePage()->start, Qt::LeftButton);

    // The engine's reason, naming the model file, on the notice strip; no result, nothing left.
    QVERIFY(form.noticeStrip()->panel->isVisible());
    const QString notice = form.noticeStrip()->panel->text();
    QVERIFY2(notice.contains(model) && notice.contains(QStringLiteral("truncated")), qPrintable(notice));
    QVERIFY(form.document().resultImage->empty());
    QVERIFY(form.upscalePage()->start->isEnabled());
    // The hidden filter is needed for names starting with a dot, which listings leave out
    // otherwise.
    QCOMPARE(
        QDir(m_window.path())
            .entryList({QStringLiteral("sysimg.*"), QStringLiteral(".sysimg.*")}, QDir::Files | QDir::Hidden),
        QStringList());

    // The next start repairs the file from the archive, and the same run then works.
    m_window.form.reset();
    ui::StartupEnvironment environment = environmentIn(m_window.pictures);
    // Set before the window is constructed, because the provisioning happens during construction:
    // the model is compared as whole below before any run is started.
    environment.provisionWorkFolder = [] { engine::ProvisionWorkFolder(builtArchive()); };
    m_window.form = std::make_unique<ui::TForm1>(QStringList{m_window.pictures + QStringLiteral("/owl.png")},
                                                 environment);
    QVERIFY2(m_window.form->startupError().isEmpty(), qPrintable(m_window.form->startupError()));
    QCOMPARE(fileBytes(model), whole);
    // init() connected only the window that has just been replaced, so the new one needs its own
    // connection and settings.
    ui::connectWorkflows(*m_window.form);
    m_window.form->settingsPage()->tileEdit->setText(QStringLiteral("0"));
    m_window.form->upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    m_window.form->upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x2"));
    m_window.form->show();
    QTest::mouseClick(m_window.form->upscalePage()->start, Qt::LeftButton);
    QCOMPARE(m_window.form->document().resultImage->width, 48);
    QCOMPARE(m_window.form->document().resultImage->height, 32);
    // isHidden() asks about the panel itself, while a negated isVisible() would also hold if
    // merely its window were not shown.
    QVERIFY(m_window.form->noticeStrip()->panel->isHidden());
}

// Creates the application object that widgets need and runs the test slots in the order of their
// declaration.
QTEST_MAIN(WorkflowsWindowTest)
#include "workflows_window_test.moc"
