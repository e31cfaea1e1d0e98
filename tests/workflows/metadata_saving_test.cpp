// "Save image" and "Quick save" carry the opened file's ICC profile and Exif block into PNG and
// JPEG outputs (orientation reset, sizes those of the saved picture), leave BMP without them, add
// nothing when metadata is not kept, and still save when the source's Exif block is damaged.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "imaging/metadata.h"
#include "metadata_source.h"
#include "test_support/metadata_samples.h"
#include "workflow_test_support.h"
#include "workflows/bitmaps.h"
#include "workflows/saving.h"

using namespace workflow_test;
using namespace workflows;

// Calls the save functions directly, without a window, and judges the files by reading them back.
// init() gives each test function and data row its own folder with a freshly written camera.jpg,
// and keeps the Exif sample that went into it, from which the expected blocks are worked out. The
// tests then pass a 32 x 48 picture, with metadata read from that file, built by hand or withheld,
// to SpeedButton4Click, SaveResultImage or SaveRepaintPicture, and open the path these return with
// metadataOf and readPicture.
class MetadataSavingTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void savedFilesKeepTheProfileAndTheAdjustedExif_data();
    void savedFilesKeepTheProfileAndTheAdjustedExif();
    void metadataNotKeptAddsNothing();
    void damagedExifIsLeftOutAndTheSaveSucceeds();
    void aProfileTheFileCannotHoldIsLeftOutAndReported_data();
    void aProfileTheFileCannotHoldIsLeftOutAndReported();

  private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_source;
    test_support::ExifSample m_exif;
};

void MetadataSavingTest::init() {
    // Assigning the new folder destroys the previous QTemporaryDir, which deletes its directory,
    // so no file left by an earlier row can satisfy a later one.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_source = m_dir->filePath(QStringLiteral("camera.jpg"));
    // The Exif sizes are those of the stored pixels, 24 x 16. Orientation 6 means a quarter turn,
    // hence the 16 x 24 expected below. If a check in init() fails, Qt Test skips the test
    // function.
    m_exif = test_support::exifSample(false, 6, 24, 16);
    writeCameraJpeg(m_source, 24, 16, m_exif.bytes);
    // The opened picture is shown upright: 16 x 24.
    const imaging::Image opened = readPicture(m_source);
    QCOMPARE(opened.width, 16);
    QCOMPARE(opened.height, 24);
}

// filterIndex is the number the save functions take for the format: 1 gives PNG, 2 JPEG, and the
// test body uses 3 for BMP. The 0 is a marker of this table and is not passed on to them.
void MetadataSavingTest::savedFilesKeepTheProfileAndTheAdjustedExif_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("filterIndex");  // 0: Quick save
    QTest::addColumn<QString>("expectedName");
    const int upscale = int(ActivePage::UpscaleImage), repaint = int(ActivePage::Repaint);
    QTest::newRow("quick save") << upscale << 0 << QStringLiteral("camera-upscale.png");
    QTest::newRow("save as PNG") << upscale << 1 << QStringLiteral("chosen.png");
    QTest::newRow("save as JPEG") << upscale << 2 << QStringLiteral("chosen.jpg");
    QTest::newRow("repaint quick save") << repaint << 0 << QStringLiteral("camera-repaint.png");
    QTest::newRow("repaint save as JPEG") << repaint << 2 << QStringLiteral("chosen.jpg");
}

void MetadataSavingTest::savedFilesKeepTheProfileAndTheAdjustedExif() {
    QFETCH(int, page);
    QFETCH(int, filterIndex);
    QFETCH(QString, expectedName);
    const imaging::Metadata source = metadataOf(m_source);
    QCOMPARE(source.exif, m_exif.bytes);
    const imaging::Image result = pattern(32, 48);  // the upright picture enlarged twice
    const QImage repaintPicture = BitmapFromImage(result);
    // The struct holds the addresses of result, repaintPicture and source, so these locals must
    // outlive the save calls. Both pictures are supplied whatever the page; the page decides
    // between camera-upscale.png and camera-repaint.png.
    SaveSources sources{false, ActivePage(page), &result, &repaintPicture, m_source, &source};
    QString written;
    if (filterIndex == 0) {
        written = SpeedButton4Click(sources);
    } else if (page == int(ActivePage::Repaint)) {
        written = SaveRepaintPicture(repaintPicture, m_dir->filePath(QStringLiteral("chosen")), filterIndex,
                                     source);
    } else {
        written = SaveResultImage(result, m_dir->filePath(QStringLiteral("chosen")), filterIndex, source);
    }
    QCOMPARE(written, m_dir->filePath(expectedName));
    const imaging::Metadata saved = metadataOf(written);
    QCOMPARE(saved.iccProfile, test_support::srgbLikeIccProfile());
    // Byte for byte the camera's block but for orientation 1 and the saved size.
    QCOMPARE(saved.exif, test_support::expectedSavedExif(m_exif, 32, 48));
    const imaging::Image back = readPicture(written);
    QCOMPARE(back.width, 32);
    QCOMPARE(back.height, 48);

    // BMP cannot hold them: saved without, and without an error.
    const QString bmp = SaveResultImage(result, m_dir->filePath(QStringLiteral("plain")), 3, source);
    QCOMPARE(readPicture(bmp).width, 32);
    QVERIFY(metadataOf(bmp).empty());
}

void MetadataSavingTest::metadataNotKeptAddsNothing() {
    const imaging::Image result = pattern(32, 48);
    // The last member is left out of the braces and takes its default. The next check pins that
    // default to null, since the test means nothing if metadata is passed after all.
    SaveSources sources{false, ActivePage::UpscaleImage, &result, nullptr, m_source};
    QCOMPARE(sources.metadata, nullptr);
    const QString quick = SpeedButton4Click(sources);
    QVERIFY(!quick.isEmpty());
    QVERIFY(metadataOf(quick).empty());
    const QString jpeg = SaveResultImage(result, m_dir->filePath(QStringLiteral("c")), 2);
    QVERIFY(metadataOf(jpeg).empty());
}

void MetadataSavingTest::damagedExifIsLeftOutAndTheSaveSucceeds() {
    std::vector<std::uint8_t> damaged = m_exif.bytes;
    // The last two bytes of the four-byte pointer become FF F0, which is too large in either byte
    // order: at least 65,520 when read as big-endian, over four billion as little-endian.
    damaged[m_exif.exifPointerValue + 3] = 0xF0;  // the Exif IFD now lies past the block's end
    damaged[m_exif.exifPointerValue + 2] = 0xFF;
    writeCameraJpeg(m_source, 24, 16, damaged);
    const imaging::Metadata source = metadataOf(m_source);
    QCOMPARE(source.exif, damaged);  // read as it is; judged when saved
    const imaging::Image result = pattern(32, 48);
    for (const int filterIndex : {1, 2}) {
        const QString written =
            SaveResultImage(result, m_dir->filePath(QStringLiteral("d")), filterIndex, source);
        const imaging::Metadata saved = metadataOf(written);
        QVERIFY(saved.exif.empty());
        QCOMPARE(saved.iccProfile, test_support::srgbLikeIccProfile());
        QCOMPARE(readPicture(written).height, 48);
    }
}

void MetadataSavingTest::aProfileTheFileCannotHoldIsLeftOutAndReported_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("filterIndex");  // 0: Quick save
    QTest::addColumn<bool>("leftOut");
    const auto bytes = [](const std::vector<std::uint8_t>& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    };
    // One byte above the limit is the smallest size JPEG must refuse, so a limit check that is off
    // by one shows up here. The same bytes are expected to fit in a PNG.
    const QByteArray tooLargeForJpeg =
        bytes(test_support::iccProfileOfSize(imaging::kMaxJpegIccProfileBytes + 1));
    // The outcome is the reverse of the large profile's: the Quick save rows, which write PNG,
    // expect this one left out, while the JPEG row expects it kept.
    const QByteArray abstract = bytes(test_support::abstractIccProfile());
    const int upscale = int(ActivePage::UpscaleImage), repaint = int(ActivePage::Repaint);
    QTest::newRow("too large, save as JPEG") << tooLargeForJpeg << upscale << 2 << true;
    QTest::newRow("too large, repaint save as JPEG") << tooLargeForJpeg << repaint << 2 << true;
    QTest::newRow("too large, save as PNG") << tooLargeForJpeg << upscale << 1 << false;
    QTest::newRow("abstract, quick save") << abstract << upscale << 0 << true;
    QTest::newRow("abstract, repaint quick save") << abstract << repaint << 0 << true;
    QTest::newRow("abstract, save as JPEG") << abstract << upscale << 2 << false;
}

// The file is written without the profile, with its other metadata, and the caller hears why.
void MetadataSavingTest::aProfileTheFileCannotHoldIsLeftOutAndReported() {
    QFETCH(QByteArray, profile);
    QFETCH(int, page);
    QFETCH(int, filterIndex);
    QFETCH(bool, leftOut);
    // Built by hand, because the file at m_source holds the ordinary sample profile. m_source
    // still supplies the folder and base name for Quick save.
    const imaging::Metadata source{std::vector<std::uint8_t>(profile.begin(), profile.end()), m_exif.bytes};
    const imaging::Image result = pattern(32, 48);
    const QImage repaintPicture = BitmapFromImage(result);
    const SaveSources sources{false, ActivePage(page), &result, &repaintPicture, m_source, &source};
    const QString chosen = m_dir->filePath(QStringLiteral("chosen"));
    imaging::WriteReport report;
    QString written;
    if (filterIndex == 0)
        written = SpeedButton4Click(sources, nullptr, &report);
    else if (page == int(ActivePage::Repaint))
        written = SaveRepaintPicture(repaintPicture, chosen, filterIndex, source, &report);
    else
        written = SaveResultImage(result, chosen, filterIndex, source, &report);
    QVERIFY(!written.isEmpty());
    // The same expected value is held against the report here and against the file below, so a
    // report that disagrees with what was written fails in both directions.
    QCOMPARE(report.iccProfileLeftOut, leftOut);
    const imaging::Metadata saved = metadataOf(written);
    QCOMPARE(saved.iccProfile.empty(), leftOut);
    QCOMPARE(saved.exif, test_support::expectedSavedExif(m_exif, 32, 48));
    QCOMPARE(readPicture(written).width, 32);
}

QTEST_MAIN(MetadataSavingTest)
#include "metadata_saving_test.moc"
