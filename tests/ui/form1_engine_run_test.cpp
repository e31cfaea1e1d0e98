// The main window while a scripted stand-in engine runs behind its Start button: a failed run
// says why on the notice strip, Stop ends the engine at once, also while it prints nothing, an
// engine killed from outside is said and leaves nothing, a save that meets a full disk leaves the
// file at its name as it was, and a device probe that hangs is ended so the window still opens.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "engine/gpu_discovery.h"
#include "test_support.h"
#include "ui/form1.h"
#include "ui/small_controls.h"
#include "ui/workflow_wiring.h"

using namespace ui;

namespace {

// A private folder set as TEMP while it lives (TMP and TMPDIR cleared), holding the work folder
// with a /bin/sh stand-in as its engine. The script sees the -o path as $out.
class StandInEngine {
  public:
    explicit StandInEngine(const QByteArray& script) {
        for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
            m_saved.append(qgetenv(name));
            qunsetenv(name);
        }
        qputenv("TEMP", QFile::encodeName(m_dir.path()));
        const QString work = m_dir.filePath(QStringLiteral("QIRO"));
        QDir().mkpath(work + QStringLiteral("/models"));
        QFile engine(work + QStringLiteral("/qiro"));
        if (engine.open(QIODevice::WriteOnly))
            engine.write(
                "#!/bin/sh\nout=\nfor a in \"$@\"; do [ \"$previous\" = -o ] && out=\"$a\"; "
                "previous=\"$a\"; done\n" +
                script + "\n");
        engine.close();
        ::chmod(QFile::encodeName(engine.fileName()).constData(), 0755);
    }
    ~StandInEngine() {
        const char* names[] = {"TEMP", "TMP", "TMPDIR"};
        for (int i = 0; i < 3; ++i) {
            if (m_saved[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], m_saved[i]);
        }
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray read(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The temporary pictures left in the folder, the hidden temporaries of their writers too.
    QStringList leftovers() const {
        return QDir(m_dir.path())
            .entryList({QStringLiteral("sysimg.*"), QStringLiteral(".sysimg.*")}, QDir::Files | QDir::Hidden);
    }

  private:
    QTemporaryDir m_dir;
    QList<QByteArray> m_saved;
};

// The engine's side of a run that gives a result: the picture it copies as its output, written
// where the stand-in finds it ($TEMP/result.png). Noise, so that its PNG cannot be small.
void writeEngineResult(const StandInEngine& engine, int width, int height) {
    imaging::Image picture(width, height);
    std::uint32_t state = 12345;
    for (std::uint8_t& value : picture.pixels) {
        state = state * 1664525u + 1013904223u;
        value = std::uint8_t(state >> 24);
    }
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    imaging::writePng(picture, QFile::encodeName(engine.path(QStringLiteral("result.png"))).toStdString());
}

// A stand-in that gives $TEMP/result.png as its result. It lifts the file-size limit a test sets
// on itself, so that only the window's own writes meet the limit.
const QByteArray kCopyingEngine = "ulimit -f unlimited\ncp \"$TEMP/result.png\" \"$out\"\nprintf '100%%\\n'";

// A full disk, as the file-size limit makes one: while it lives, a write beyond `bytes` fails
// with EFBIG (SIGXFSZ is ignored, so the process is not ended by it). Needs no rights; the soft
// limit is lowered only, so the saved limit can be restored.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_savedHandler);
    }
    bool active() const { return m_active; }

  private:
    rlimit m_saved{};
    sighandler_t m_savedHandler = SIG_DFL;
    bool m_active = false;
};

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Everything in `folder` whose name starts with `name`, hidden names included: the file and any
// temporary a writer made for it.
QStringList filesNamed(const QString& folder, const QString& name) {
    return QDir(folder).entryList({name + QLatin1Char('*'), QLatin1Char('.') + name + QLatin1Char('*')},
                                  QDir::Files | QDir::Hidden);
}

// Answers the save dialog when it opens: `path` as the chosen name, and Yes when asked whether to
// replace the file there.
class SaveDialogAnswer : public QObject {
  public:
    explicit SaveDialogAnswer(const QString& path) : m_path(path) {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start();
    }
    bool answered() const { return m_answered; }

  private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // selectFile leaves the name field alone while it has the keyboard focus, and whether
            // the dialog has been activated by now depends on timing.
            if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
            dialog->selectFile(m_path);
            // As the dialog's Save button does; queued, so that this timer goes on firing while
            // the dialog asks whether to replace the file.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            m_answered = true;
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
        }
    }
    QString m_path;
    QTimer m_timer;
    bool m_answered = false;
};

}  // namespace

class Form1EngineRunTest : public QObject {
    Q_OBJECT

  private slots:
    void failedRunShowsTheEnginesLastLine_data();
    void failedRunShowsTheEnginesLastLine();
    void startWithoutAPictureStartsNoEngine();
    void stopEndsASilentEngineAtOnce();
    void anEngineKilledMidRunIsSaidLeavesNothingAndTheNextRunWorks();
    void aFullDiskWhileSavingKeepsThePreviousFileAndSaysSo_data();
    void aFullDiskWhileSavingKeepsThePreviousFileAndSaysSo();
    void aHungDeviceProbeStillOpensTheWindowAndSaysWhy();

  private:
    test::LanguageFolder m_language;
    QTemporaryDir m_files;
};

void Form1EngineRunTest::failedRunShowsTheEnginesLastLine_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("notice");
    QTest::newRow("failure word") << QByteArray("printf '12%%\\nqiro: gen.bin is damaged: failed\\n'\nexit 1")
                                  << "qiro: gen.bin is damaged: failed";
    QTest::newRow("exit code only") << QByteArray("printf '40%%\\nout of memory at tile 3\\n'\nexit 2")
                                    << "out of memory at tile 3";
    QTest::newRow("the engine's own words")
        << QByteArray("echo 'failed: missing option -i (see --help)'\nexit 1")
        << "failed: missing option -i (see --help)";
    QTest::newRow("silent") << QByteArray("exit 3") << "The engine failed without a message";
}

void Form1EngineRunTest::failedRunShowsTheEnginesLastLine() {
    QFETCH(QByteArray, script);
    QFETCH(QString, notice);
    StandInEngine engine(script);
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    window.LoadImage(test::writePicture(m_files, QStringLiteral("cat.png"), 40, 30));
    QVERIFY(window.noticeStrip()->panel->isHidden());

    window.upscalePage()->start->click();

    QVERIFY(window.noticeStrip()->panel->isVisible());
    QCOMPARE(window.noticeStrip()->panel->text(), notice);
    QCOMPARE(window.upscalePage()->bar1->value(), 100);
    QVERIFY(window.upscalePage()->start->isEnabled());
}

void Form1EngineRunTest::startWithoutAPictureStartsNoEngine() {
    // Started without a picture, the engine would only complain about its command line.
    StandInEngine engine("touch \"$TEMP/ran\"\necho 'failed: missing option -i (see --help)'\nexit 1");
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();

    window.upscalePage()->start->click();

    QVERIFY(!QFile::exists(engine.path(QStringLiteral("ran"))));
    QVERIFY(window.noticeStrip()->panel->isVisible());
    QCOMPARE(window.noticeStrip()->panel->text(), QStringLiteral("Open a picture first"));
    QCOMPARE(window.upscalePage()->bar1->value(), 0);
    QVERIFY(window.upscalePage()->start->isEnabled());
}

void Form1EngineRunTest::stopEndsASilentEngineAtOnce() {
    // After its first line the stand-in works for 20 s without a word; left alone it would mark
    // the end of its work and succeed.
    StandInEngine engine(
        "echo $$ > \"$TEMP/pid\"\nprintf 'half' > \"$out\"\nprintf '10%%\\n'\n"
        "sleep 20\ntouch \"$TEMP/ran-to-end\"\nprintf '100%%\\n'");
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    window.LoadImage(test::writePicture(m_files, QStringLiteral("dog.png"), 40, 30));

    // The user presses Stop a little after the engine has shown its first percentage, while the
    // window waits for its next line.
    QTimer stopper;
    stopper.setInterval(10);
    int ticksAfterFirstLine = 0;
    connect(&stopper, &QTimer::timeout, &window, [&] {
        if (window.upscalePage()->bar1->value() != 10 || ++ticksAfterFirstLine < 5) return;
        stopper.stop();
        window.upscalePage()->stopButton->click();
    });
    stopper.start();
    window.upscalePage()->start->click();  // returns when the run has ended

    QVERIFY(!stopper.isActive());
    const QByteArray pid = engine.read(QStringLiteral("pid")).trimmed();
    QVERIFY(!pid.isEmpty());
    QVERIFY2(::kill(pid.toInt(), 0) != 0, "the engine still runs after Stop");
    QVERIFY(!QFile::exists(engine.path(QStringLiteral("ran-to-end"))));
    // Its unfinished output is gone, and a stop is said as a stop, not as a failure.
    QCOMPARE(engine.leftovers(), QStringList());
    QVERIFY(window.noticeStrip()->panel->isVisible());
    QCOMPARE(window.noticeStrip()->panel->text(), QStringLiteral("Stopped"));
    QVERIFY(window.upscalePage()->start->isEnabled());
    QVERIFY(!window.upscalePage()->stopButton->isEnabled());
    QCOMPARE(window.document().resultImage->width, 0);
}

void Form1EngineRunTest::anEngineKilledMidRunIsSaidLeavesNothingAndTheNextRunWorks() {
    // The first run writes half a result, and half a temporary as the engine's own writer names
    // it, shows 10 % and works on until it is killed; the runs after it give a whole result.
    StandInEngine engine("if [ -e \"$TEMP/killed-once\" ]; then\n" + kCopyingEngine +
                         "\nexit 0\nfi\n"
                         "touch \"$TEMP/killed-once\"\necho $$ > \"$TEMP/pid\"\nprintf 'half' > \"$out\"\n"
                         "printf 'half' > \"$(dirname \"$out\")/.$(basename \"$out\").tmp-$$-0\"\n"
                         "printf '10%%\\n'\nexec sleep 20");
    writeEngineResult(engine, 160, 120);
    test::ErrorRecorder errors;
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    window.LoadImage(test::writePicture(m_files, QStringLiteral("owl.png"), 40, 30));
    window.upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x4"));

    // Killed from outside (the system's out-of-memory killer, a user's kill -9) once it works.
    QTimer killer;
    killer.setInterval(10);
    connect(&killer, &QTimer::timeout, &window, [&] {
        const QByteArray pid = engine.read(QStringLiteral("pid")).trimmed();
        if (window.upscalePage()->bar1->value() != 10 || pid.isEmpty()) return;
        killer.stop();
        ::kill(pid.toInt(), SIGKILL);
    });
    killer.start();
    window.upscalePage()->start->click();  // returns when the run has ended

    QVERIFY(!killer.isActive());
    QVERIFY(window.noticeStrip()->panel->isVisible());
    QCOMPARE(window.noticeStrip()->panel->text(),
             QStringLiteral("The engine was ended by signal 9 (Killed) before it finished"));
    QCOMPARE(errors.messages, QStringList());
    // Nothing of the killed run is left to pass for a result, nor in the work folder's files.
    QCOMPARE(window.document().resultImage->width, 0);
    QCOMPARE(engine.leftovers(), QStringList());
    QVERIFY(window.upscalePage()->start->isEnabled());
    QVERIFY(!window.upscalePage()->stopButton->isEnabled());

    // The next run in the same window works.
    window.upscalePage()->start->click();
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(window.document().resultImage->width, 160);
    QCOMPARE(window.document().resultImage->height, 120);
    QCOMPARE(engine.leftovers(), QStringList());
}

void Form1EngineRunTest::aFullDiskWhileSavingKeepsThePreviousFileAndSaysSo_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Quick save") << "quick save";
    QTest::newRow("Save image") << "save image";
    QTest::newRow("batch output") << "batch";
}

void Form1EngineRunTest::aFullDiskWhileSavingKeepsThePreviousFileAndSaysSo() {
    QFETCH(QString, how);
    StandInEngine engine(kCopyingEngine);
    writeEngineResult(engine, 160, 120);
    QTemporaryDir pictures;
    const QString source = test::writePicture(pictures, QStringLiteral("fox.png"), 40, 30);
    const QString outputFolder = pictures.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outputFolder));
    const QString target = how == QStringLiteral("batch") ? outputFolder + QStringLiteral("/fox-out.png")
                           : how == QStringLiteral("save image")
                               ? pictures.filePath(QStringLiteral("kept.png"))
                               : pictures.filePath(QStringLiteral("fox-upscale.png"));
    const QByteArray previous = "the picture saved last time";
    writeBytes(target, previous);

    test::ErrorRecorder errors;
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    if (how == QStringLiteral("batch")) {
        window.pageControl()->setCurrentWidget(window.batchUpscalePage());
        window.FormDropFiles({source});
        window.batchUpscalePage()->zoomCombo->setCurrentText(QStringLiteral("x4"));
        window.batchUpscalePage()->outputEdit->setText(outputFolder);
    } else {
        window.LoadImage(source);
        window.upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x4"));
        window.upscalePage()->start->click();
        QCOMPARE(window.document().resultImage->width, 160);
    }

    {
        // Room for far less than the result's PNG (the noise keeps it above 50 KB).
        FileSizeLimit full(4096);
        QVERIFY(full.active());
        if (how == QStringLiteral("batch")) {
            window.batchUpscalePage()->start->click();
        } else if (how == QStringLiteral("save image")) {
            SaveDialogAnswer answer(target);
            window.toolBar()->saveButton->click();
            QVERIFY(answer.answered());
        } else {
            window.toolBar()->quickSaveButton->click();
        }
    }

    QCOMPARE(errors.messages,
             QStringList{QStringLiteral("The picture was not saved: %1: File too large").arg(target)});
    QCOMPARE(readBytes(target), previous);
    QCOMPARE(filesNamed(QFileInfo(target).absolutePath(), QFileInfo(target).completeBaseName()),
             QStringList{QFileInfo(target).fileName()});
    QCOMPARE(engine.leftovers(), QStringList());
    QVERIFY(window.upscalePage()->start->isEnabled());
    QVERIFY(!window.upscalePage()->stopButton->isEnabled());
}

void Form1EngineRunTest::aHungDeviceProbeStillOpensTheWindowAndSaysWhy() {
    StandInEngine engine("printf '[0 Stuck Card]\\n'\nsleep 20\ntouch \"$TEMP/ran-to-end\"");
    StartupEnvironment environment = test::quietEnvironment();
    environment.detectGpus = [](engine::EngineHost& host) { engine::DetectGpus(host, 1000); };
    TForm1 window({}, environment);
    window.show();
    QCoreApplication::processEvents();
    QVERIFY(window.startupError().isEmpty());
    QVERIFY(window.noDevicePanel()->isVisible());
    QCOMPARE(window.settingsPage()->deviceCount(), 0);
    QVERIFY(window.noticeStrip()->panel->isVisible());
    QCOMPARE(window.noticeStrip()->panel->text(),
             QStringLiteral("The graphics card check did not answer within 1 seconds and was ended"));
    QVERIFY(!QFile::exists(engine.path(QStringLiteral("ran-to-end"))));
    // The rest of the start-up went on.
    QCOMPARE(window.upscalePage()->metCombo->count(), 9);
}

int main(int argc, char** argv) {
    ui::NorvaleApplication application(argc, argv);
    Form1EngineRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "form1_engine_run_test.moc"
