// "Save image" and "Quick save" in the real window, after a run of the real engine: transparency
// is kept where the format holds it and laid over white where it does not, the preview shows it
// over a checkerboard, and only a name the user confirmed is ever written over.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTabWidget>
#include <QtTest>
#include <memory>

#include "dialog_script.h"
#include "ui/form1.h"
#include "ui/small_controls.h"
#include "ui/workflow_wiring.h"
#include "window_test_support.h"
#include "workflow_test_support.h"

using namespace workflow_test;

// Drives the real main window through its combo boxes and buttons, runs an upscale or a noise
// removal on small generated pictures, and then checks the files, questions, notices and clipboard
// that saving leaves behind. The slots ending in `_data` supply rows that the slot of the same
// name fetches. The tests share one window holder, which forwards Qt Test's setup and cleanup and
// gives them the window and a pictures folder. A scripted set of dialog answers has to exist
// before the save button is clicked, because the dialogs come up inside that click.
Q_DECLARE_METATYPE(QList<workflow_test::DialogScript::Step>)

namespace {

// 32 x 24: the left half transparent (black in its colour channels, as a cut-out usually is),
// the right half opaque blue.
imaging::Image halfTransparent() {
    // The loop below writes from x = 16 on, so the transparent half is whatever a new Image holds.
    // The tests rely on that being zero in all four channels.
    imaging::Image picture(32, 24);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 16; x < picture.width; ++x) {
            std::uint8_t* p = picture.at(x, y);
            p[0] = 40, p[1] = 120, p[2] = 200, p[3] = 255;
        }
    return picture;
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

// A file that cannot be opened yields a marker text instead of an empty array, so a comparison can
// tell a vanished file from an empty one.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

}  // namespace

class SavingWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void transparencyIsShownOverACheckerboard();
    void transparencySurvivesSaving_data();
    void transparencySurvivesSaving();
    void saveImageWritesOnlyWhatTheUserConfirmed_data();
    void saveImageWritesOnlyWhatTheUserConfirmed();
    void saveImageOffersANameBesideThePicture_data();
    void saveImageOffersANameBesideThePicture();

  private:
    // Opens `path` and upscales it 2x with a real network.
    void upscale(const QString& path);

    // Qt Test calls init() and cleanup() around each data row, not just each test function, so
    // forwarding them here lets a row start without what the previous one did to the window.
    WindowSuite m_window;
};

void SavingWindowTest::initTestCase() { m_window.initTestCase(); }

void SavingWindowTest::cleanupTestCase() { m_window.cleanupTestCase(); }

void SavingWindowTest::init() { m_window.init(); }

void SavingWindowTest::cleanup() { m_window.cleanup(); }

// Callers read the result straight after this returns, so they count on the click on Start not
// coming back before the run is over. The combo boxes are set by visible text: a list that is not
// editable keeps its old choice when no entry matches, so renamed entries have to be renamed here
// too.
void SavingWindowTest::upscale(const QString& path) {
    ui::TForm1& form = *m_window.form;
    form.LoadImage(path);
    form.upscalePage()->metCombo->setCurrentText(QStringLiteral("8) Photo 3"));
    form.upscalePage()->zoomCombo->setCurrentText(QStringLiteral("x2"));
    QTest::mouseClick(form.upscalePage()->start, Qt::LeftButton);
}

void SavingWindowTest::transparencyIsShownOverACheckerboard() {
    ui::TForm1& form = *m_window.form;
    const QString glass = m_window.pictures + QStringLiteral("/glass.png");
    writePicture(halfTransparent(), glass);
    // The left eighth of the shown picture, where it is transparent, and the right eighth.
    const auto looksAt = [&form](bool left) {
        // Grabs the control as painted, background included, because the picture's own pixels
        // could not show what lies under the transparency. RGB32 makes each sampled pixel opaque,
        // so it can be compared with a qRgb value.
        const QImage shown = form.upscalePage()->preview->pictureControl()->grab().toImage().convertToFormat(
            QImage::Format_RGB32);
        QSet<QRgb> colours;
        // For a control 640 wide the right strip covers x = 560 to 639 and the left one 0 to 79.
        // Both stay far from the middle, where scaling could blend the two halves. Every third
        // pixel is enough to meet both colours of the pattern.
        const int x0 = left ? 0 : shown.width() * 7 / 8;
        for (int y = 0; y < shown.height(); y += 3)
            for (int x = x0; x < x0 + shown.width() / 8; x += 3) colours.insert(shown.pixel(x, y));
        return colours;
    };
    // Light colours alone are not enough: plain white passes the loop but gives a set of one and
    // fails on the size. Black left over from the transparent pixels fails in the loop.
    const auto isCheckerboard = [](const QSet<QRgb>& colours) {
        for (QRgb colour : colours)
            if (qRed(colour) < 150 || qGreen(colour) < 150 || qBlue(colour) < 150) return false;
        return colours.size() >= 2;
    };

    form.LoadImage(glass);
    QVERIFY2(isCheckerboard(looksAt(true)),
             "transparency of the opened picture is not shown over a checkerboard");
    // Exactly one colour is allowed here, so a pattern showing through the opaque half, or a tint
    // over it, would fail.
    QCOMPARE(looksAt(false), (QSet<QRgb>{qRgb(40, 120, 200)}));

    upscale(glass);
    QCOMPARE(form.document().resultImage->width, 64);
    QVERIFY(form.upscalePage()->preview->dividerShown());
    // The result alone once the divider is moved to the left edge.
    form.upscalePage()->preview->setDividerPosition(0);
    QVERIFY2(isCheckerboard(looksAt(true)), "transparency of the result is not shown over a checkerboard");
}

void SavingWindowTest::transparencySurvivesSaving_data() {
    QTest::addColumn<QString>("fileName");  // empty: Quick save
    // In these rows 1 goes with PNG, 2 with JPEG and 3 with BMP. Quick save opens no scripted
    // dialog, so its 1 is not read.
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<bool>("keepsAlpha");  // else laid over white
    QTest::newRow("Quick save") << QString() << 1 << true;
    QTest::newRow("Save image as PNG") << "saved.png" << 1 << true;
    QTest::newRow("Save image as BMP") << "saved.bmp" << 3 << true;
    QTest::newRow("Save image as JPEG") << "saved.jpg" << 2 << false;
}

void SavingWindowTest::transparencySurvivesSaving() {
    QFETCH(QString, fileName);
    QFETCH(int, filterIndex);
    QFETCH(bool, keepsAlpha);
    ui::TForm1& form = *m_window.form;
    const QString glass = m_window.pictures + QStringLiteral("/glass.png");
    writePicture(halfTransparent(), glass);
    upscale(glass);
    const imaging::Image& result = *form.document().resultImage;
    QCOMPARE(result.width, 64);
    // The engine keeps the alpha channel: the left half stays transparent.
    QCOMPARE(int(result.at(8, 24)[3]), 0);
    // The result is 64 x 48, so (56, 24) comes from about (28, 12) in the source, well inside the
    // opaque half, and (8, 24) from about (4, 12) in the transparent one. Both lie away from the
    // edge at x = 32, where the upscaling may mix the alpha values.
    QCOMPARE(int(result.at(56, 24)[3]), 255);

    QString written;
    if (fileName.isEmpty()) {
        form.toolBar()->quickSaveButton->click();
        // Quick save asks for no name: the file goes beside the opened picture, with "-upscale"
        // added to its base name.
        written = m_window.pictures + QStringLiteral("/glass-upscale.png");
    } else {
        written = m_window.pictures + QLatin1Char('/') + fileName;
        DialogScript dialogs({DialogScript::saveAs(written, filterIndex)});
        form.toolBar()->saveButton->click();
        // No steps left shows that the dialog really came up and took its answer; the next check
        // shows that nothing else asked for one.
        QCOMPARE(dialogs.stepsLeft(), 0);
        QCOMPARE(dialogs.unexpected, 0);
    }
    const imaging::Image saved = readPicture(written);
    QCOMPARE(saved.width, 64);
    if (keepsAlpha) {
        QCOMPARE(int(saved.at(8, 24)[3]), 0);
    } else {
        // JPEG is lossy, so white need not come back as exactly 255. Black from the transparent
        // pixels' colour channels would still be far below the limit.
        const std::uint8_t* p = saved.at(8, 24);
        QVERIFY2(
            p[0] > 240 && p[1] > 240 && p[2] > 240,
            qPrintable(QStringLiteral("transparent part saved as %1 %2 %3").arg(p[0]).arg(p[1]).arg(p[2])));
    }
    QCOMPARE(int(saved.at(56, 24)[3]), 255);
    // The clipboard has kept the alpha channel all along.
    form.toolBar()->copyButton->click();
    // Copying after the save also shows that laying the picture over white for JPEG did not alter
    // the result held in the window.
    QCOMPARE(qAlpha(QGuiApplication::clipboard()->image().pixel(8, 24)), 0);
}

void SavingWindowTest::saveImageWritesOnlyWhatTheUserConfirmed_data() {
    using S = DialogScript;
    QTest::addColumn<QStringList>("existing");  // files there before, each holding its own name
    QTest::addColumn<QList<DialogScript::Step>>("steps");
    QTest::addColumn<QString>("written");    // the file holding the result afterwards, or empty
    QTest::addColumn<QStringList>("asked");  // the questions, with %1 the folder
    // The opened picture is cat.png in every row.
    QTest::newRow("a year after the dot is kept")
        << QStringList{"holiday.png"} << QList<S::Step>{S::saveAs("holiday.2024")} << "holiday.2024.png"
        << QStringList();
    // The suffix follows the chosen format, not the typed name: photo.jpg ends up as photo.png
    // here. The question must therefore name photo.png, a file the user did not type.
    QTest::newRow("another format's suffix: asked, No, cancelled")
        << QStringList{"photo.png"} << QList<S::Step>{S::saveAs("photo.jpg"), S::no(), S::cancel()}
        << QString() << QStringList{"%1/photo.png already exists. Do you want to replace it?"};
    QTest::newRow("another format's suffix: asked, Yes")
        << QStringList{"photo.png"} << QList<S::Step>{S::saveAs("photo.jpg"), S::yes()} << "photo.png"
        << QStringList{"%1/photo.png already exists. Do you want to replace it?"};
    // other.png does not exist yet, so the second name is taken without another question.
    QTest::newRow("No goes back to the dialog for another name")
        << QStringList{"photo.png"} << QList<S::Step>{S::saveAs("photo.jpg"), S::no(), S::saveAs("other.png")}
        << "other.png" << QStringList{"%1/photo.png already exists. Do you want to replace it?"};
    // cat.jpg turns into cat.png, the source itself. That file exists as well, but the question
    // about the opened picture takes the place of the one about an existing file.
    QTest::newRow("the opened picture under another suffix")
        << QStringList() << QList<S::Step>{S::saveAs("cat.jpg"), S::no(), S::cancel()} << QString()
        << QStringList{"%1/cat.png is the opened picture. Do you want to replace it?"};
    QTest::newRow("the opened picture by its own name")
        << QStringList() << QList<S::Step>{S::saveAs("cat.png"), S::no(), S::cancel()} << QString()
        << QStringList{"%1/cat.png is the opened picture. Do you want to replace it?"};
    // Filter 2 matches the typed suffix, so the name stays as it is. One entry in the list of
    // questions means that a second confirmation for the same file would fail the row.
    QTest::newRow("an existing file by its own name: asked once")
        << QStringList{"kept.jpg"} << QList<S::Step>{S::saveAs("kept.jpg", 2), S::yes()} << "kept.jpg"
        << QStringList{"%1/kept.jpg already exists. Do you want to replace it?"};
}

void SavingWindowTest::saveImageWritesOnlyWhatTheUserConfirmed() {
    QFETCH(QStringList, existing);
    QFETCH(QList<DialogScript::Step>, steps);
    QFETCH(QString, written);
    QFETCH(QStringList, asked);
    ui::TForm1& form = *m_window.form;
    const QString cat = m_window.pictures + QStringLiteral("/cat.png");
    writePicture(pattern(24, 16), cat);
    upscale(cat);
    QCOMPARE(form.document().resultImage->width, 48);
    // Read after the upscale and before the save, so a later difference can come only from saving.
    const QByteArray opened = bytesOf(cat);
    for (const QString& name : existing)
        writeBytes(m_window.pictures + QLatin1Char('/') + name, name.toUtf8());
    // The rows hold bare names because Qt Test builds them before init() runs for a row, so the
    // folder is filled in here. The questions get it the same way through their %1.
    for (DialogScript::Step& step : steps)
        if (step.kind == DialogScript::Step::SaveAs)
            step.fileName = m_window.pictures + QLatin1Char('/') + step.fileName;
    // Taken once the prepared files are in place, so the list holds them and cat.png but not yet
    // the saved file.
    QStringList before = QDir(m_window.pictures).entryList(QDir::Files);

    DialogScript dialogs(steps);
    form.toolBar()->saveButton->click();

    QCOMPARE(dialogs.unexpected, 0);
    QCOMPARE(dialogs.stepsLeft(), 0);
    for (QString& question : asked) question = question.arg(m_window.pictures);
    QCOMPARE(dialogs.questions, asked);
    // The opened picture and every file not confirmed are as they were.
    QCOMPARE(bytesOf(cat), opened);
    // A file that was confirmed is left out, since it now holds the picture instead of its own
    // name.
    for (const QString& name : existing)
        if (name != written) QCOMPARE(bytesOf(m_window.pictures + QLatin1Char('/') + name), name.toUtf8());
    if (written.isEmpty()) {
        QCOMPARE(QDir(m_window.pictures).entryList(QDir::Files), before);
        return;
    }
    const QString path = m_window.pictures + QLatin1Char('/') + written;
    // The prepared files hold plain text, so reading a picture 48 wide proves that an existing
    // file was really replaced.
    QCOMPARE(readPicture(path).width, 48);
    // A replaced file such as photo.png is already listed; adding it again would expect it twice.
    // A new one such as holiday.2024.png goes at the end, which is why the list is sorted before
    // it is compared with a listing sorted by name.
    if (!before.contains(written)) before << written;
    before.sort();
    QCOMPARE(QDir(m_window.pictures).entryList(QDir::Files, QDir::Name), before);
    // The notice strip says where the picture went.
    QVERIFY(form.noticeStrip()->panel->isVisible());
    QCOMPARE(form.noticeStrip()->panel->text(), QStringLiteral("Saved as ") + path);
}

void SavingWindowTest::saveImageOffersANameBesideThePicture_data() {
    QTest::addColumn<int>("runPage");   // the page whose Start made the result; -1: none
    QTest::addColumn<int>("savePage");  // the page active for "Save image"
    QTest::addColumn<bool>("folderGone");
    QTest::addColumn<QString>("offered");  // the name in the dialog; empty: none, where it always opened
    // Pages: 0 "Upscale image", 1 "Remove noise", 4 Repaint, 5 Settings. The picture is sub/cat.jpg.
    QTest::newRow("an upscale") << 0 << 0 << false << "cat-upscale.png";
    QTest::newRow("a noise removal") << 1 << 1 << false << "cat-denoise.png";
    // Nothing is run here, so the picture offered is the repaint page's own and the name takes its
    // suffix from that page.
    QTest::newRow("the repaint page's picture") << -1 << 4 << false << "cat-repaint.png";
    // In this row and the next the page in front differs from the one that ran. The suffix follows
    // the run that made the result.
    QTest::newRow("a noise removal saved from the Settings page") << 1 << 5 << false << "cat-denoise.png";
    QTest::newRow("an upscale saved from the Remove noise page") << 0 << 1 << false << "cat-upscale.png";
    QTest::newRow("the picture's folder gone") << 0 << 0 << true << QString();
}

void SavingWindowTest::saveImageOffersANameBesideThePicture() {
    QFETCH(int, runPage);
    QFETCH(int, savePage);
    QFETCH(bool, folderGone);
    QFETCH(QString, offered);
    ui::TForm1& form = *m_window.form;
    // A subfolder keeps the picture apart from the folder the window was set up with, so one row
    // can delete it and leave the rest standing.
    const QString folder = m_window.pictures + QStringLiteral("/sub");
    QVERIFY(QDir().mkpath(folder));
    const QString cat = folder + QStringLiteral("/cat.jpg");
    writePicture(pattern(24, 16), cat);
    form.LoadImage(cat);
    if (runPage >= 0) {
        form.pageControl()->setCurrentIndex(runPage);
        QPushButton* start = runPage == 0 ? form.upscalePage()->start : form.noisePage()->start;
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(!form.document().resultImage->empty());
    }
    // Removed only after loading and running, which need the file; the result stays in memory and
    // can still be saved.
    if (folderGone) QVERIFY(QDir(folder).removeRecursively());
    form.pageControl()->setCurrentIndex(savePage);
    // Where a save dialog opens that is offered nothing.
    const QString usualFolder = QFileDialog(&form).directory().absolutePath();

    const QStringList before = QDir(m_window.pictures).entryList(QDir::Files);
    DialogScript dialogs({DialogScript::cancel()});
    form.toolBar()->saveButton->click();

    QCOMPARE(dialogs.unexpected, 0);
    QCOMPARE(dialogs.stepsLeft(), 0);
    // Checked before first() is called, which must not be used on an empty list; a failed QCOMPARE
    // leaves the function.
    QCOMPARE(dialogs.fileDialogs.size(), 1);
    const DialogScript::Shown& shown = dialogs.fileDialogs.first();
    QCOMPARE(shown.fileName, offered);
    // QFileDialog remembers the last folder visited across dialogs in a process, so the fallback
    // folder is asked for just before the click instead of being written down as a fixed path.
    QCOMPARE(shown.folder, folderGone ? usualFolder : folder);
    // Cancelled: nothing written.
    QCOMPARE(QDir(m_window.pictures).entryList(QDir::Files), before);
    // The listing above does not reach into subfolders, so the place where the offered name would
    // have been written is checked separately.
    if (!folderGone) QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("cat.jpg")});
}

QTEST_MAIN(SavingWindowTest)
#include "saving_window_test.moc"
