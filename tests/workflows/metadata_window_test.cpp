// The main window keeps a camera JPEG's colour profile and Exif block in what it saves (Quick save
// and the batch page), with the real engine; the Settings page's check box turns that off and is
// kept in config.txt, and a config.txt of an earlier version keeps metadata.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "engine/provision.h"
#include "imaging/metadata.h"
#include "metadata_source.h"
#include "test_support/metadata_samples.h"
#include "ui/error_report.h"
#include "ui/form1.h"
#include "ui/workflow_wiring.h"
#include "window_test_support.h"
#include "workflow_test_support.h"

using namespace workflow_test;

class MetadataWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void quickSaveAndBatchKeepTheCameraMetadata();
    void turnedOffInSettingsSavesWithoutAndIsKept();
    void readOnlyWhileKeptOrOnceTurnedOn();

  private:
    std::unique_ptr<ui::TForm1> openForm();
    // Opens the camera picture and enlarges it twice: 16 x 24 shown, 32 x 48 result.
    void upscaleCameraPicture(ui::TForm1& form);
    // Quick save of the result, then the batch page on the camera picture; answers the two files.
    QStringList saveQuickAndByBatch(ui::TForm1& form);
    WindowSuite m_window;
    QString m_camera;
    test_support::ExifSample m_exif;
};

void MetadataWindowTest::initTestCase() { m_window.initTestCase(); }

void MetadataWindowTest::cleanupTestCase() { m_window.cleanupTestCase(); }

void MetadataWindowTest::init() {
    m_window.pictures = m_window.freshFolder(QStringLiteral("pictures"));
    QVERIFY(!m_window.pictures.isEmpty());
    m_camera = m_window.pictures + QStringLiteral("/camera.jpg");
    m_exif = test_support::exifSample(true, 6, 24, 16);
    writeCameraJpeg(m_camera, 24, 16, m_exif.bytes);
}

void MetadataWindowTest::cleanup() { m_window.cleanup(); }

std::unique_ptr<ui::TForm1> MetadataWindowTest::openForm() {
    auto form = std::make_unique<ui::TForm1>(QStringList(), environmentIn(m_window.pictures));
    if (!form->startupError().isEmpty()) return nullptr;
    ui::connectWorkflows(*form);
    form->settingsPage()->tileEdit->setText(QStringLiteral("0"));
    form->show();
    return form;
}

void MetadataWindowTest::upscaleCameraPicture(ui::TForm1& form) {
    form.LoadImage(m_camera);
    form.upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x2"));
    QTest::mouseClick(form.upscalePage()->start, Qt::LeftButton);
    // Read straight after the click, so the run must have finished by the time mouseClick returns.
    // A failed QCOMPARE leaves only this helper, which is why callers ask currentTestFailed()
    // before going on.
    QCOMPARE(form.document().resultImage->width, 32);
    QCOMPARE(form.document().resultImage->height, 48);
}

QStringList MetadataWindowTest::saveQuickAndByBatch(ui::TForm1& form) {
    toolButton(form, QStringLiteral("SpeedButton4"))->click();
    const QString out = m_window.pictures + QStringLiteral("/out");
    QDir().mkpath(out);
    form.pageControl()->setCurrentWidget(form.batchUpscalePage());
    form.FormDropFiles({m_camera});
    form.batchUpscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.batchUpscalePage()->outputEdit->setText(out);
    QTest::mouseClick(form.batchUpscalePage()->start, Qt::LeftButton);
    return {m_window.pictures + QStringLiteral("/camera-upscale.png"),
            out + QStringLiteral("/camera-out.png")};
}

void MetadataWindowTest::quickSaveAndBatchKeepTheCameraMetadata() {
    const std::unique_ptr<ui::TForm1> form = openForm();
    QVERIFY(form);
    QVERIFY(form->settingsPage()->metadataCheck->isChecked());  // no config.txt yet: on
    upscaleCameraPicture(*form);
    if (QTest::currentTestFailed()) return;
    for (const QString& written : saveQuickAndByBatch(*form)) {
        // 32 is twice the shown width of 16; a picture left as stored would be 48 wide.
        QCOMPARE(readPicture(written).width, 32);
        const imaging::Metadata saved = metadataOf(written);
        QCOMPARE(saved.iccProfile, test_support::srgbLikeIccProfile());
        // The Exif block is not compared with the source bytes: the expected one is built for the
        // 32 x 48 result.
        QCOMPARE(saved.exif, test_support::expectedSavedExif(m_exif, 32, 48));
    }
}

void MetadataWindowTest::turnedOffInSettingsSavesWithoutAndIsKept() {
    const QString config = m_window.pictures + QStringLiteral("/config.txt");
    {
        // A config.txt as earlier versions wrote it: three lines, metadata kept.
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("128\r\n0\r\nEN\r\n");
    }
    {
        const std::unique_ptr<ui::TForm1> form = openForm();
        QVERIFY(form);
        QVERIFY(form->settingsPage()->metadataCheck->isChecked());
        form->settingsPage()->metadataCheck->click();
        QVERIFY(!form->settingsPage()->metadataCheck->isChecked());
        upscaleCameraPicture(*form);
        if (QTest::currentTestFailed()) return;
        for (const QString& written : saveQuickAndByBatch(*form)) {
            QCOMPARE(readPicture(written).width, 32);
            QVERIFY(metadataOf(written).empty());
        }

        QTest::mouseClick(form->settingsPage()->saveButton, Qt::LeftButton);
    }
    QCOMPARE(fileBytes(config), QByteArray("0\r\n0\r\nEN\r\n0\r\n"));
    const std::unique_ptr<ui::TForm1> again = openForm();
    QVERIFY(again);
    QVERIFY(!again->settingsPage()->metadataCheck->isChecked());
}

// Reading a file's metadata can cost more than its pixels (a PNG profile is inflated): with
// keeping off, opening a picture reads none. Turning keeping on reads it for the open picture,
// so that its saves still carry it, unless the file changed since it was opened.
void MetadataWindowTest::readOnlyWhileKeptOrOnceTurnedOn() {
    const std::unique_ptr<ui::TForm1> form = openForm();
    QVERIFY(form);
    QCheckBox* keep = form->settingsPage()->metadataCheck;
    keep->click();
    QVERIFY(!keep->isChecked());
    form->LoadImage(m_camera);
    QVERIFY(form->document().sourceMetadata.empty());

    keep->click();
    QVERIFY(keep->isChecked());
    const imaging::Metadata inFile = metadataOf(m_camera);
    QVERIFY(!inFile.exif.empty());
    QCOMPARE(form->document().sourceMetadata.exif, inFile.exif);
    QCOMPARE(form->document().sourceMetadata.iccProfile, inFile.iccProfile);
    upscaleCameraPicture(*form);
    if (QTest::currentTestFailed()) return;
    toolButton(*form, QStringLiteral("SpeedButton4"))->click();
    const imaging::Metadata saved = metadataOf(m_window.pictures + QStringLiteral("/camera-upscale.png"));
    QCOMPARE(saved.exif, test_support::expectedSavedExif(m_exif, 32, 48));

    // Opened with keeping off, then replaced by another picture: its data is not the opened one's.
    keep->click();
    form->LoadImage(m_camera);
    writeCameraJpeg(m_camera, 24, 16, test_support::exifSample(false, 8, 24, 16).bytes);
    QVERIFY(!metadataOf(m_camera).empty());
    keep->click();
    QVERIFY(form->document().sourceMetadata.empty());
}

QTEST_MAIN(MetadataWindowTest)
#include "metadata_window_test.moc"
