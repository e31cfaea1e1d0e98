// The output choices of the real window with the real engine: the batch pages' result format, the
// Settings page's JPEG quality and lossless WebP, which every JPEG and WebP the window writes
// follows, and which config.txt keeps.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include "dialog_script.h"
#include "imaging/metadata.h"
#include "test_support/metadata_samples.h"
#include "ui/form1.h"
#include "ui/workflow_wiring.h"
#include "window_test_support.h"
#include "workflow_test_support.h"

using namespace workflow_test;

// Drives the window's own widgets and judges the files that come out. Most tests write a source
// picture with writeSource, send it through a batch page with runBatch or through the Save dialog,
// and then look at signatures, chunk names, sizes in bytes or decoded pixels. Changes to the
// Settings widgets are expected to affect the next file at once; the page's save button matters
// just for config.txt, which a second window opened on the same folder reads back. The tests share
// m_window, whose init() and cleanup() run around each of them.
class OutputOptionsWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void eachBatchPageWritesTheChosenFormat_data();
    void eachBatchPageWritesTheChosenFormat();
    void theJpegQualityAndLosslessWebPAreFollowedAndKept();
    void saveImageWritesWebPAndFollowsTheSettings();
    void earlierResultsInAnyFormatAreNoPicturesOfADroppedFolder();

  private:
    // A picture with a colour profile, in the pictures folder.
    QString writeSource(const QString& name);
    // Runs the batch of `page` on `sources` into a fresh folder named `out`; answers the folder.
    QString runBatch(ui::BatchPage* page, const QStringList& sources, const QString& out);

    // Holds the window as form and the folder path as pictures. The form can be replaced within a
    // test, so pointers to its pages last no longer than that form.
    WindowSuite m_window;
};

void OutputOptionsWindowTest::initTestCase() { m_window.initTestCase(); }

void OutputOptionsWindowTest::cleanupTestCase() { m_window.cleanupTestCase(); }

void OutputOptionsWindowTest::init() { m_window.init(); }

void OutputOptionsWindowTest::cleanup() { m_window.cleanup(); }

QString OutputOptionsWindowTest::writeSource(const QString& name) {
    const QString path = m_window.pictures + QLatin1Char('/') + name;
    // The last argument is the metadata: the sample profile and an empty Exif block. The profile
    // is what lets the tests see whether metadata reaches the output.
    imaging::writePng(pattern(24, 16), QFile::encodeName(path).toStdString(), {},
                      {test_support::srgbLikeIccProfile(), {}});
    return path;
}

QString OutputOptionsWindowTest::runBatch(ui::BatchPage* page, const QStringList& sources,
                                          const QString& out) {
    const QString folder = m_window.pictures + QLatin1Char('/') + out;
    // mkpath also succeeds on an existing folder and empties nothing, so a test that runs several
    // batches needs a different name for each, such as q90 and q30.
    QDir().mkpath(folder);
    // FormDropFiles is given paths but no page, so the page meant to receive them is brought to
    // the front first.
    m_window.form->pageControl()->setCurrentWidget(page);
    // Without this, a second run on the same page would still list the pictures of the first.
    page->batchList->clear();
    m_window.form->FormDropFiles(sources);
    page->outputEdit->setText(folder);
    // Callers read the results straight after this returns, so they rely on the batch having
    // finished within the click.
    QTest::mouseClick(page->start, Qt::LeftButton);
    return folder;
}

void OutputOptionsWindowTest::eachBatchPageWritesTheChosenFormat_data() {
    QTest::addColumn<bool>("noisePage");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("offset");
    // A WebP file starts with "RIFF" and a four-byte size that varies with the content, so its
    // comparison starts at offset 8; PNG and JPEG have fixed bytes from 0.
    QTest::addColumn<QByteArray>("signature");  // what the file holds from `offset` on
    for (const bool noise : {false, true}) {
        const char* page = noise ? "noise" : "upscale";
        QTest::addRow("%s, PNG", page) << noise << "PNG"
                                       << "-out.png" << 0 << QByteArray("\x89PNG\r\n\x1a\n");
        QTest::addRow("%s, JPG", page) << noise << "JPG"
                                       << "-out.jpg" << 0 << QByteArray("\xff\xd8\xff");
        // The extended header, as the file carries a colour profile.
        QTest::addRow("%s, WEBP", page) << noise << "WEBP"
                                        << "-out.webp" << 8 << QByteArray("WEBPVP8X");
    }
}

void OutputOptionsWindowTest::eachBatchPageWritesTheChosenFormat() {
    QFETCH(bool, noisePage);
    QFETCH(QString, format);
    QFETCH(QString, suffix);
    QFETCH(int, offset);
    QFETCH(QByteArray, signature);
    // The two pages have different types, and the conditional operator needs one common type,
    // hence the casts to the base class.
    ui::BatchPage* page = noisePage ? static_cast<ui::BatchPage*>(m_window.form->batchNoisePage())
                                    : static_cast<ui::BatchPage*>(m_window.form->batchUpscalePage());
    // PNG, as before, until the user picks another.
    QCOMPARE(page->formatCombo->currentText(), QStringLiteral("PNG"));
    QCOMPARE(page->formatCombo->count(), 3);
    page->metCombo->setCurrentText(noisePage ? QStringLiteral("3) JPEG Artifacts")
                                             : QStringLiteral("8) Photo 3"));
    page->formatCombo->setCurrentText(format);
    QCOMPARE(page->formatCombo->currentText(), format);
    const QString source = writeSource(QStringLiteral("cat.png"));
    const QString out = runBatch(page, {source}, QStringLiteral("out"));
    // Comparing the whole listing checks the name and also that nothing else, such as a temporary
    // file, was left in the folder.
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{QStringLiteral("cat") + suffix});
    const QString result = out + QStringLiteral("/cat") + suffix;
    // Hex keeps a failure message readable, as the signatures contain unprintable bytes.
    QCOMPARE(fileBytes(result).mid(offset, signature.size()).toHex(), signature.toHex());
    QVERIFY(QFileInfo(result).isFile());
    const imaging::Image back = readPicture(result);
    // The noise page keeps the size of the 24 x 16 source; the upscale page doubles it to 48 x 32
    // with the zoom left as the window offers it.
    QCOMPARE(back.width, noisePage ? 24 : 48);
    QCOMPARE(back.height, noisePage ? 16 : 32);
    // The source's profile goes into every format the page writes.
    QVERIFY(imaging::readMetadataFile(QFile::encodeName(result).toStdString()).iccProfile ==
            test_support::srgbLikeIccProfile());
}

void OutputOptionsWindowTest::theJpegQualityAndLosslessWebPAreFollowedAndKept() {
    ui::SettingsPage* settings = m_window.form->settingsPage();
    ui::BatchUpscalePage* page = m_window.form->batchUpscalePage();
    // No config.txt yet: quality 90, WebP lossless.
    QCOMPARE(settings->jpegQuality->value(), 90);
    QCOMPARE(settings->jpegQuality->minimum(), 1);
    QCOMPARE(settings->jpegQuality->maximum(), 100);
    QVERIFY(settings->webpLosslessCheck->isChecked());
    page->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    const QString source = writeSource(QStringLiteral("dog.png"));

    page->formatCombo->setCurrentText(QStringLiteral("JPG"));
    const QString at90 = runBatch(page, {source}, QStringLiteral("q90"));
    // Set without pressing the save button: the next batch has to follow the widget itself.
    // Picture and model stay the same, so the smaller file comes from the quality alone.
    settings->jpegQuality->setValue(30);
    const QString at30 = runBatch(page, {source}, QStringLiteral("q30"));
    QVERIFY(QFileInfo(at30 + "/dog-out.jpg").size() < QFileInfo(at90 + "/dog-out.jpg").size());

    page->formatCombo->setCurrentText(QStringLiteral("WEBP"));
    const QString lossless = runBatch(page, {source}, QStringLiteral("lossless"));
    // "VP8L" names the lossless chunk and "VP8 ", with its trailing space, the lossy one. The
    // extended header's "VP8X" matches neither, so it cannot pass for either kind.
    QVERIFY(fileBytes(lossless + "/dog-out.webp").contains("VP8L"));
    settings->webpLosslessCheck->click();
    const QString lossy = runBatch(page, {source}, QStringLiteral("lossy"));
    QVERIFY(fileBytes(lossy + "/dog-out.webp").contains("VP8 "));
    QVERIFY(!fileBytes(lossy + "/dog-out.webp").contains("VP8L"));

    // Kept as the sixth and seventh lines, the fourth and fifth at their defaults in their places.
    QTest::mouseClick(settings->saveButton, Qt::LeftButton);
    const QString config = m_window.pictures + QStringLiteral("/config.txt");
    QVERIFY2(fileBytes(config).endsWith(QByteArray("\r\nEN\r\n1\r\n0\r\n30\r\n0\r\n")),
             fileBytes(config).constData());
    // Destroys the first window before the second reads config.txt. The settings and page pointers
    // dangle from here on, which is why the lines below go through m_window.form again.
    m_window.form.reset();
    m_window.openWindow(environmentIn(m_window.pictures));
    QCOMPARE(m_window.form->settingsPage()->jpegQuality->value(), 30);
    QVERIFY(!m_window.form->settingsPage()->webpLosslessCheck->isChecked());
    // The batch pages' format is no setting: each start offers PNG.
    QCOMPARE(m_window.form->batchUpscalePage()->formatCombo->currentText(), QStringLiteral("PNG"));

    // Back at the defaults, the file is three lines again.
    m_window.form->settingsPage()->jpegQuality->setValue(90);
    // A click toggles the box: it was loaded unchecked from the file, so this turns lossless back
    // on.
    m_window.form->settingsPage()->webpLosslessCheck->click();
    QTest::mouseClick(m_window.form->settingsPage()->saveButton, Qt::LeftButton);
    QCOMPARE(fileBytes(config), QByteArray("0\r\n0\r\nEN\r\n"));
}

void OutputOptionsWindowTest::saveImageWritesWebPAndFollowsTheSettings() {
    ui::TForm1& form = *m_window.form;
    const QString source = writeSource(QStringLiteral("bird.png"));
    form.LoadImage(source);
    form.upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    QTest::mouseClick(form.upscalePage()->start, Qt::LeftButton);
    const imaging::Image result = *form.document().resultImage;
    // No zoom is chosen here, and this page enlarges fourfold: 24 becomes 96.
    QCOMPARE(result.width, 96);
    const auto save = [&](const QString& name, int filterIndex) {
        const QString path = m_window.pictures + QLatin1Char('/') + name;
        // The script must exist before the click, because the dialog opens and is answered while
        // click() is running.
        DialogScript dialogs({DialogScript::saveAs(path, filterIndex)});
        form.toolBar()->saveButton->click();
        // QCOMPARE leaves its function with a bare return on failure, which a lambda returning a
        // QString cannot contain, so the checks sit in a void one of their own.
        [&] {
            QCOMPARE(dialogs.stepsLeft(), 0);
            QCOMPARE(dialogs.unexpected, 0);
        }();
        return path;
    };
    // The fourth entry of the dialog is WebP, lossless unless the Settings page says otherwise.
    const QString lossless = save(QStringLiteral("lossless.webp"), 4);
    QVERIFY(fileBytes(lossless).contains("VP8L"));
    // Exact equality holds for lossless coding alone; a lossy file would differ in some pixels.
    QVERIFY(readPicture(lossless).pixels == result.pixels);
    QVERIFY(imaging::readMetadataFile(QFile::encodeName(lossless).toStdString()).iccProfile ==
            test_support::srgbLikeIccProfile());
    const QString at90 = save(QStringLiteral("q90.jpg"), 2);
    form.settingsPage()->jpegQuality->setValue(25);
    form.settingsPage()->webpLosslessCheck->click();
    const QString at25 = save(QStringLiteral("q25.jpg"), 2);
    QVERIFY(QFileInfo(at25).size() < QFileInfo(at90).size());
    const QString lossy = save(QStringLiteral("lossy.webp"), 4);
    QVERIFY(fileBytes(lossy).contains("VP8 "));
    QVERIFY(QFileInfo(lossy).size() < QFileInfo(lossless).size());
}

void OutputOptionsWindowTest::earlierResultsInAnyFormatAreNoPicturesOfADroppedFolder() {
    ui::BatchUpscalePage* page = m_window.form->batchUpscalePage();
    m_window.form->pageControl()->setCurrentWidget(page);
    page->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    const QString beside = m_window.pictures + QStringLiteral("/beside");
    QVERIFY(QDir().mkpath(beside));
    const QString picture = beside + QStringLiteral("/c.png");
    writePicture(pattern(8, 6), picture);
    // Results of earlier batches in each of the other formats, beside their picture.
    imaging::writeJpeg(pattern(4, 4), QFile::encodeName(beside + "/c-out.jpg").toStdString(), 90);
    // The old results are 4 pixels wide while the new one will be 16, twice the 8 of c.png, so the
    // width tells at the end which file was rewritten.
    imaging::writeWebP(pattern(4, 4), QFile::encodeName(beside + "/c-out.webp").toStdString(), true, 90);
    page->formatCombo->setCurrentText(QStringLiteral("WEBP"));
    page->outputEdit->setText(beside);
    m_window.form->FormDropFiles({beside});
    // The folder holds three pictures, yet one is listed: the -out files are skipped even though
    // the JPEG is not in the format chosen for this batch.
    QCOMPARE(page->batchList->count(), 1);
    QCOMPARE(page->batchList->item(0)->text(), picture);
    QTest::mouseClick(page->start, Qt::LeftButton);
    QCOMPARE(QDir(beside).entryList(QDir::Files), (QStringList{"c-out.jpg", "c-out.webp", "c.png"}));
    // The result in this batch's format is replaced by the picture's new one; the other stays.
    QCOMPARE(readPicture(beside + "/c-out.webp").width, 16);
    QCOMPARE(readPicture(beside + "/c-out.jpg").width, 4);
    QCOMPARE(m_window.form->noticeStrip()->panel->text(), QStringLiteral("1 of 1 pictures done"));
}

QTEST_MAIN(OutputOptionsWindowTest)
#include "output_options_window_test.moc"
