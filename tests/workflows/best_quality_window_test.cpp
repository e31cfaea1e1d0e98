// The Settings page's "Best quality" check box, with the real engine: off by default; on, every run
// of the window is the engine's average over the picture's eight orientations (what the engine
// itself gives with --ensemble), which a single run is not; and the choice is kept in config.txt.
#include <QCheckBox>
#include <QProcess>
#include <QtTest>
#include <memory>

#include "engine/folders.h"
#include "ui/form1.h"
#include "ui/workflow_wiring.h"
#include "window_test_support.h"
#include "workflow_test_support.h"

using namespace workflow_test;

class BestQualityWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void aRunIsTheAverageOverEightOrientationsAndTheChoiceIsKept();

  private:
    std::unique_ptr<ui::TForm1> openForm();
    // Enlarges the test picture four times with Photo 3 (one engine run of its model).
    imaging::Image upscale(ui::TForm1& form);
    WindowSuite m_window;
    QString m_folder;
    QString m_picture;
};

void BestQualityWindowTest::initTestCase() { m_window.initTestCase(); }

void BestQualityWindowTest::cleanupTestCase() { m_window.cleanupTestCase(); }

void BestQualityWindowTest::init() {
    m_folder = m_window.freshFolder(QStringLiteral("best"));
    QVERIFY(!m_folder.isEmpty());
    m_picture = m_folder + QStringLiteral("/picture.png");
    writePicture(pattern(30, 20), m_picture);
}

void BestQualityWindowTest::cleanup() { m_window.cleanup(); }

std::unique_ptr<ui::TForm1> BestQualityWindowTest::openForm() {
    auto form = std::make_unique<ui::TForm1>(QStringList(), environmentIn(m_folder));
    if (!form->startupError().isEmpty()) return nullptr;
    ui::connectWorkflows(*form);
    form->show();
    return form;
}

imaging::Image BestQualityWindowTest::upscale(ui::TForm1& form) {
    form.LoadImage(m_picture);
    form.upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x4"));
    QTest::mouseClick(form.upscalePage()->start, Qt::LeftButton);
    return *form.document().resultImage;
}

void BestQualityWindowTest::aRunIsTheAverageOverEightOrientationsAndTheChoiceIsKept() {
    // What the engine makes of the picture on its own, averaged.
    const QString expectedPath = m_folder + QStringLiteral("/expected.png");
    QProcess engineRun;
    engineRun.start(
        engine::enginePath(),
        {QStringLiteral("-i"), m_picture, QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-o"),
         expectedPath, QStringLiteral("-g"), QStringLiteral("0"), QStringLiteral("-m"),
         engine::ModelsFolder(), QStringLiteral("-n"), QStringLiteral("pho3"), QStringLiteral("--ensemble")});
    QVERIFY(engineRun.waitForFinished(120000));
    QCOMPARE(engineRun.exitCode(), 0);
    const imaging::Image averaged = readPicture(expectedPath);

    const QString config = m_folder + QStringLiteral("/config.txt");
    {
        const std::unique_ptr<ui::TForm1> form = openForm();
        QVERIFY(form);
        QCheckBox* best = form->settingsPage()->bestQualityCheck;
        QVERIFY(!best->isChecked());  // no config.txt yet: off
        const imaging::Image single = upscale(*form);
        QCOMPARE(single.width, 120);
        QVERIFY(single.pixels != averaged.pixels);

        best->click();
        const imaging::Image chosen = upscale(*form);
        QCOMPARE(chosen.width, averaged.width);
        QCOMPARE(chosen.height, averaged.height);
        QVERIFY(chosen.pixels == averaged.pixels);
        QTest::mouseClick(form->settingsPage()->saveButton, Qt::LeftButton);
    }
    // Kept as a fifth line, the fourth (metadata kept) in its place.
    QVERIFY(fileBytes(config).endsWith(QByteArray("\r\nEN\r\n1\r\n1\r\n")));
    const std::unique_ptr<ui::TForm1> again = openForm();
    QVERIFY(again);
    QVERIFY(again->settingsPage()->bestQualityCheck->isChecked());
}

QTEST_MAIN(BestQualityWindowTest)
#include "best_quality_window_test.moc"
