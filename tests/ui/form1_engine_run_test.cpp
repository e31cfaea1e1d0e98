// The main window while a scripted stand-in engine runs behind its Start button: a failed run
// says why on the notice strip, Stop ends the engine at once, also while it prints nothing, and a
// device probe that hangs is ended so the window still opens.
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTimer>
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
    // The temporary pictures left in the folder.
    QStringList leftovers() const {
        return QDir(m_dir.path()).entryList({QStringLiteral("sysimg.*")}, QDir::Files);
    }

  private:
    QTemporaryDir m_dir;
    QList<QByteArray> m_saved;
};

}  // namespace

class Form1EngineRunTest : public QObject {
    Q_OBJECT

  private slots:
    void failedRunShowsTheEnginesLastLine_data();
    void failedRunShowsTheEnginesLastLine();
    void stopEndsASilentEngineAtOnce();
    void aHungDeviceProbeStillOpensTheWindowAndSaysWhy();

  private:
    test::LanguageFolder m_language;
    QTemporaryDir m_files;
};

void Form1EngineRunTest::failedRunShowsTheEnginesLastLine_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("withPicture");
    QTest::addColumn<QString>("notice");
    QTest::newRow("failure word") << QByteArray("printf '12%%\\nqiro: gen.bin is damaged: failed\\n'\nexit 1")
                                  << true << "qiro: gen.bin is damaged: failed";
    QTest::newRow("exit code only") << QByteArray("printf '40%%\\nout of memory at tile 3\\n'\nexit 2")
                                    << true << "out of memory at tile 3";
    QTest::newRow("no picture opened") << QByteArray("echo 'failed: missing option -i (see --help)'\nexit 1")
                                       << false << "failed: missing option -i (see --help)";
    QTest::newRow("silent") << QByteArray("exit 3") << true << "The engine failed without a message";
}

void Form1EngineRunTest::failedRunShowsTheEnginesLastLine() {
    QFETCH(QByteArray, script);
    QFETCH(bool, withPicture);
    QFETCH(QString, notice);
    StandInEngine engine(script);
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    if (withPicture) window.LoadImage(test::writePicture(m_files, QStringLiteral("cat.png"), 40, 30));
    QVERIFY(window.infoPanel()->isHidden());

    window.upscalePage()->start->click();

    QVERIFY(window.infoPanel()->isVisible());
    QCOMPARE(window.infoPanel()->text(), notice);
    QCOMPARE(window.bar1()->value(), 100);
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
        if (window.bar1()->value() != 10 || ++ticksAfterFirstLine < 5) return;
        stopper.stop();
        window.stopButton()->click();
    });
    stopper.start();
    window.upscalePage()->start->click();  // returns when the run has ended

    QVERIFY(!stopper.isActive());
    const QByteArray pid = engine.read(QStringLiteral("pid")).trimmed();
    QVERIFY(!pid.isEmpty());
    QVERIFY2(::kill(pid.toInt(), 0) != 0, "the engine still runs after Stop");
    QVERIFY(!QFile::exists(engine.path(QStringLiteral("ran-to-end"))));
    // Its unfinished output is gone, and a stop is not reported as a failure.
    QCOMPARE(engine.leftovers(), QStringList());
    QVERIFY(window.infoPanel()->isHidden());
    QVERIFY(window.upscalePage()->start->isEnabled());
    QVERIFY(!window.stopButton()->isEnabled());
    QCOMPARE(window.document().resultImage->width, 0);
}

void Form1EngineRunTest::aHungDeviceProbeStillOpensTheWindowAndSaysWhy() {
    StandInEngine engine("printf '[0 Stuck Card]\\n'\nsleep 20\ntouch \"$TEMP/ran-to-end\"");
    StartupEnvironment environment = test::quietEnvironment();
    environment.detectGpus = [](engine::EngineHost& host) { engine::DetectGpus(host, 1000); };
    TForm1 window({}, environment);
    window.show();
    QCoreApplication::processEvents();
    QVERIFY(window.startupError().isEmpty());
    QVERIFY(window.disabledPanel()->isVisible());
    QCOMPARE(window.deviceCount(), 0);
    QVERIFY(window.infoPanel()->isVisible());
    QCOMPARE(window.infoPanel()->text(),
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
