// The workflows without the engine: size labels, output and quick-save names, the busy state and
// its order, an error under a Start handler, the batch's empty list and Delete key, the repaint
// mask, brush, view and scroll ranges, and the encoders and clipboard behind the save buttons.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QtTest>

#include "engine/batch_files.h"
#include "workflow_test_support.h"
#include "workflows/bitmaps.h"
#include "workflows/picture_filters.h"
#include "workflows/repaint_run.h"
#include "workflows/saving.h"
#include "workflows/size_labels.h"

using namespace workflow_test;
using namespace workflows;

namespace {

// Records the order in which widgets change their enabled state.
class EnableOrder : public QObject {
  public:
    // Entries read "name+" for enabled and "name-" for disabled, in the order the events arrive.
    // The busy-state test clears the list between its two phases, so each comparison sees one
    // phase only.
    QStringList events;
    // Qt delivers EnabledChange after the state has switched, so isEnabled() already gives the new
    // value here. The filter sees nothing until installEventFilter has been called for a widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            // The cast is unchecked: this filter may be installed on widgets only, as the
            // busy-state test does.
            auto* widget = static_cast<QWidget*>(watched);
            events << watched->objectName() +
                          (widget->isEnabled() ? QStringLiteral("+") : QStringLiteral("-"));
        }
        // False lets the event travel on to the widget; true would swallow it.
        return false;
    }
};

// A mask with nothing marked. The fill is needed because QImage leaves the pixels of a new image
// uninitialised.
QImage blackMask(int width, int height) {
    QImage mask(width, height, QImage::Format_ARGB32);
    mask.fill(Qt::black);
    return mask;
}

// Asks the production predicate instead of comparing with white, so the tests and the code share
// one threshold: blue above 200, as the ApplyMask test pins down.
bool marked(const QImage& mask, int x, int y) { return IsMarked(mask.pixel(x, y)); }

// Reads four bytes with the lowest first: 06 00 00 00 gives 6. Each byte passes through uint8_t
// because char may be signed, and 0xFF would otherwise widen to 0xFFFFFFFF and spill into the
// higher bytes. The array must reach at least to offset + 3.
std::uint32_t readLe32(const QByteArray& bytes, int offset) {
    return std::uint32_t(std::uint8_t(bytes[offset])) | std::uint32_t(std::uint8_t(bytes[offset + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[offset + 2])) << 16 |
           std::uint32_t(std::uint8_t(bytes[offset + 3])) << 24;
}

// A picture with one half-transparent and one fully transparent pixel.
imaging::Image withTransparency() {
    // Byte 3 of a pixel is its alpha. Only that byte changes, so the colour bytes under alpha 0
    // remain those of the pattern, and the comparisons of whole pixel arrays cover them as well.
    imaging::Image image = pattern(6, 4);
    image.at(1, 1)[3] = 128;
    image.at(4, 2)[3] = 0;
    return image;
}

}  // namespace

// QtTest runs the private slots in the order of their declaration and calls a slot named X_data
// before X to supply its rows. Each widget test builds its own controls, window and workflow
// objects, so none depends on widget state left by another; the temporary folder and the clipboard
// are what the tests share.
class WorkflowsLogicTest : public QObject {
    Q_OBJECT

  private slots:
    void zoomLabel_data();
    void zoomLabel();
    void noiseLabelIgnoresTheMethod();
    void batchOutputName_data();
    void batchOutputName();
    void batchOutputNameInEachFormat_data();
    void batchOutputNameInEachFormat();
    void batchResultNamesCoverEveryFormat();
    void quickSaveName_data();
    void quickSaveName();

    void busyStateSwitchesTheButtonsInOrder();
    void stopSetsTheRequestAndEndsTheBusyStateAtOnce();
    void errorUnderStartStillEndsTheBusyState();
    void emptyBatchIsBusyAndIdleAgainAndWritesNothing();
    void deleteKeyRemovesTheSelectedEntryOnly();

    void applyMaskDrawsPictureAndPaintsMarkedPixelsExactly();
    void applyMaskStaysInsideMaskAndPicture();
    void markingStrokeDrawsARoundTwentyPixelBand();
    void erasingStrokeUnmarksAndOtherButtonsDoNothing();
    void strokeFollowsTheScrollPositions();
    void scrollRangesFollowPictureAndView();
    void viewShowsMarksAndSkipsNarrowPictures();

    void savedPngKeepsTransparency();
    void transparentResultSavedAsBmpIs32Bit();
    void formatsWithoutAlphaGetTransparencyOverWhite_data();
    void formatsWithoutAlphaGetTransparencyOverWhite();
    void filterIndexDecidesFormatAndExtension_data();
    void filterIndexDecidesFormatAndExtension();
    void savedFileNameKeepsWhatWasTyped_data();
    void savedFileNameKeepsWhatWasTyped();
    void dialogFiltersKeepTheirTexts();
    void theSettingsQualityReachesJpegAndWebPSaves();
    void emptyResultIsNotSavedOrCopied();
    void quickSaveByPageAndOverwrites();
    void repaintPictureSavedAsPngKeepsItsLayout();
    void copyPutsThePictureOnTheClipboard();

  private:
    // Created once with the test object and removed with it, so files stay from one test to the
    // next. A new test needs file names of its own, or a subfolder if it checks that nothing was
    // written.
    QTemporaryDir m_dir;
};

void WorkflowsLogicTest::zoomLabel_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("zoom");
    QTest::addColumn<QString>("expected");
    // Both sides are multiplied by the number in the zoom text: 640 * 4 = 2560 and 480 * 4 = 1920.
    QTest::newRow("640x480 x4") << 640 << 480 << "x4"
                                << QString::fromUtf8("640 x 480 px \u2192 2560 x 1920 px");
    QTest::newRow("640x480 x2") << 640 << 480 << "x2"
                                << QString::fromUtf8("640 x 480 px \u2192 1280 x 960 px");
    // Without a picture the label shows zeros on both sides and does not go blank.
    QTest::newRow("no picture") << 0 << 0 << "x2" << QString::fromUtf8("0 x 0 px \u2192 0 x 0 px");
}

void WorkflowsLogicTest::zoomLabel() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, zoom);
    QFETCH(QString, expected);
    QLabel label;
    QComboBox combo;
    combo.addItems({QStringLiteral("x2"), QStringLiteral("x4")});
    // On a combo box that is not editable this selects a matching entry and does nothing if there
    // is none, so the zoom column may hold only the two texts added above.
    combo.setCurrentText(zoom);
    UpdateZoomLabel(&label, &combo, width, height);
    QCOMPARE(label.text(), expected);
    // The arrow is one character, U+2192.
    QVERIFY(label.text().contains(QChar(0x2192)));
}

void WorkflowsLogicTest::noiseLabelIgnoresTheMethod() {
    QLabel label;
    // Noise removal keeps the size, so both halves of the label are equal. The odd width would
    // show any rounding to even numbers or blocks.
    UpdateNoiseLabel(&label, 1001, 750);
    QCOMPARE(label.text(), QString::fromUtf8("1001 x 750 px \u2192 1001 x 750 px"));
    QCOMPARE(QString::fromLatin1(kNoiseSoftHint),
             QStringLiteral("Option \"soft\" only works with first 2 methods."));
}

// The rule behind the rows: take the file name, cut its last extension, add "-out" and the
// format's extension, and put the directory and a slash in front.
void WorkflowsLogicTest::batchOutputName_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/pics/cat.jpg"
                           << "/out"
                           << "/out/cat-out.png";
    // Only the part after the last dot is cut: "archive.tar.gz" loses ".gz" and keeps ".tar".
    QTest::newRow("two dots") << "/pics/archive.tar.gz"
                              << "/out"
                              << "/out/archive.tar-out.png";
    QTest::newRow("one dot") << "/pics/archive.tar"
                             << "/out"
                             << "/out/archive-out.png";
    QTest::newRow("no extension") << "/pics/README"
                                  << "/out"
                                  << "/out/README-out.png";
    // A dot at the start of the name begins no extension, so nothing is cut. Otherwise the name
    // would shrink to "-out.png".
    QTest::newRow("hidden") << "/pics/.hidden"
                            << "/out"
                            << "/out/.hidden-out.png";
    // The search for a dot must end at the last slash. Going by the whole path would cut at "/old"
    // and lose the file name.
    QTest::newRow("dot in folder only") << "/old.pics/scan"
                                        << "/out"
                                        << "/out/scan-out.png";
    // An empty directory adds no slash either, so the result is a relative name and not one in the
    // root folder.
    QTest::newRow("empty directory") << "/pics/cat.jpg"
                                     << ""
                                     << "cat-out.png";
    // The directory is joined as given and the slash is added without looking for one, which is
    // why two appear.
    QTest::newRow("trailing separator") << "/pics/cat.jpg"
                                        << "/out/"
                                        << "/out//cat-out.png";
    QTest::newRow("bare name") << "dog.webp"
                               << "/out"
                               << "/out/dog-out.png";
}

void WorkflowsLogicTest::batchOutputName() {
    QFETCH(QString, source);
    QFETCH(QString, directory);
    QFETCH(QString, expected);
    // Without a format argument the name gets the PNG extension.
    QCOMPARE(engine::batchOutputName(source, directory), expected);
}

void WorkflowsLogicTest::batchOutputNameInEachFormat_data() {
    QTest::addColumn<QString>("source");
    // The format travels as an int, which QtTest can store in a column without registering the
    // enum as a metatype. The test casts it back.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("png") << "/pics/cat.jpg" << int(imaging::Format::Png) << "/out/cat-out.png";
    QTest::newRow("jpeg") << "/pics/cat.jpg" << int(imaging::Format::Jpeg) << "/out/cat-out.jpg";
    QTest::newRow("webp") << "/pics/cat.jpg" << int(imaging::Format::WebP) << "/out/cat-out.webp";
    QTest::newRow("webp, two dots") << "/pics/archive.tar.gz" << int(imaging::Format::WebP)
                                    << "/out/archive.tar-out.webp";
    QTest::newRow("jpeg, hidden") << "/pics/.hidden" << int(imaging::Format::Jpeg) << "/out/.hidden-out.jpg";
    QTest::newRow("webp, no extension")
        << "/pics/README" << int(imaging::Format::WebP) << "/out/README-out.webp";
}

void WorkflowsLogicTest::batchOutputNameInEachFormat() {
    QFETCH(QString, source);
    QFETCH(int, format);
    QFETCH(QString, expected);
    QCOMPARE(engine::batchOutputName(source, QStringLiteral("/out"), imaging::Format(format)), expected);
    // With an empty third argument the mirrored name must equal the plain batch name, so both
    // functions are held to the same expected text.
    QCOMPARE(engine::mirroredOutputName(source, QStringLiteral("/out"), QString(), imaging::Format(format)),
             expected);
}

// From one output name the function gives the names the same picture would have in each batch
// format, which lets a caller find a result written earlier in another format.
void WorkflowsLogicTest::batchResultNamesCoverEveryFormat() {
    const QStringList all{QStringLiteral("/out/cat-out.png"), QStringLiteral("/out/cat-out.jpg"),
                          QStringLiteral("/out/cat-out.webp")};
    // Each of the three names must lead to the same full list in the same order, PNG, JPEG, WebP,
    // and not put itself first.
    for (const QString& output : all) QCOMPARE(engine::batchResultNames(output), all);
    // Names that are no batch result stand for themselves alone.
    for (const QString& other : {QStringLiteral("/out/cat.png"), QStringLiteral("/out/cat-out.bmp"),
                                 QStringLiteral("/out/cat-out.jpeg")})
        QCOMPARE(engine::batchResultNames(other), QStringList{other});
}

// The page picks the suffix, and the result is a PNG next to the source. Pages without a suffix of
// their own, namely Settings and the two batch pages, fall back to "-upscale".
void WorkflowsLogicTest::quickSaveName_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("expected");
    QTest::newRow("upscale") << "/pics/cat.jpg" << int(ActivePage::UpscaleImage) << "/pics/cat-upscale.png";
    QTest::newRow("noise") << "/pics/cat.jpg" << int(ActivePage::RemoveNoise) << "/pics/cat-denoise.png";
    QTest::newRow("repaint") << "/pics/cat.jpg" << int(ActivePage::Repaint) << "/pics/cat-repaint.png";
    QTest::newRow("settings") << "/pics/cat.jpg" << int(ActivePage::Settings) << "/pics/cat-upscale.png";
    QTest::newRow("batch upscale") << "/pics/cat.jpg" << int(ActivePage::BatchUpscaling)
                                   << "/pics/cat-upscale.png";
    QTest::newRow("batch noise") << "/pics/cat.jpg" << int(ActivePage::BatchNoiseRemoval)
                                 << "/pics/cat-upscale.png";
    QTest::newRow("no extension") << "/pics/scan" << int(ActivePage::UpscaleImage)
                                  << "/pics/scan-upscale.png";
    // As with the batch names, a dot in a folder is no extension: the name "scan" stays whole.
    QTest::newRow("dot in folder") << "/old.photos/scan" << int(ActivePage::UpscaleImage)
                                   << "/old.photos/scan-upscale.png";
    QTest::newRow("hidden file") << "/pics/.cat" << int(ActivePage::RemoveNoise) << "/pics/.cat-denoise.png";
}

void WorkflowsLogicTest::quickSaveName() {
    QFETCH(QString, source);
    QFETCH(int, page);
    QFETCH(QString, expected);
    // The suffix brings its own ending, such as "-denoise.png", and takes the place of the
    // extension including its dot: "/pics/cat" + "-denoise.png".
    QCOMPARE(ReplaceExtension(source, QuickSaveSuffix(ActivePage(page))), expected);
}

void WorkflowsLogicTest::busyStateSwitchesTheButtonsInOrder() {
    Controls c;
    TestWindow window;
    BusyState busy(window, c.startButtons(), c.stopButton);
    EnableOrder order;
    // The filters go on after BusyState is constructed, so whatever its constructor does to the
    // buttons is not recorded. The order of this list has no influence on the order of the events.
    for (QWidget* w : {static_cast<QWidget*>(c.button4), static_cast<QWidget*>(c.button7),
                       static_cast<QWidget*>(c.button8), static_cast<QWidget*>(c.button13),
                       static_cast<QWidget*>(c.stopButton)})
        w->installEventFilter(&order);
    // Stands for a stop request left from an earlier run. BeginBusy must clear it, or the next run
    // would find itself already cancelled.
    window.stop = true;
    busy.BeginBusy();
    // The start buttons go off before Stop comes on, so at no moment are both kinds enabled.
    QCOMPARE(order.events, QStringList({"Button13-", "Button8-", "Button7-", "Button4-", "StopButton+"}));
    QVERIFY(!window.stop);
    QVERIFY(c.busy());
    order.events.clear();
    busy.EndBusy();
    // The start buttons return in the same order as they went, and Stop goes off last.
    QCOMPARE(order.events, QStringList({"Button13+", "Button8+", "Button7+", "Button4+", "StopButton-"}));
    QVERIFY(c.idle());
}

void WorkflowsLogicTest::stopSetsTheRequestAndEndsTheBusyStateAtOnce() {
    Controls c;
    TestWindow window;
    BusyState busy(window, c.startButtons(), c.stopButton);
    busy.BeginBusy();
    // The click raises the request and ends the busy state in the same call, without waiting for a
    // worker to notice: the checks below run directly after it.
    busy.StopButtonClick();
    QVERIFY(window.stop);
    QVERIFY(c.idle());
    QVERIFY(!busy.isBusy());
}

void WorkflowsLogicTest::errorUnderStartStillEndsTheBusyState() {
    // "2) Photograph" shrinks the source first, so a missing source fails before any engine run.
    ScopedTempFolder temp;
    Controls c;
    TestWindow window;
    // Opened, and gone since.
    window.doc.noImage = false;
    // The folder is new and this file is never created in it, so opening it is bound to fail. The
    // name is looked for in the error text further down.
    window.doc.sourceFile = temp.path() + QStringLiteral("/vanished.png");
    BusyState busy(window, c.startButtons(), c.stopButton);
    SingleImageWorkflow single(window, busy, c.bar1, {c.metCombo, c.checkBox1, c.zoomCombo},
                               {c.metCombo3, c.checkBox3});
    // The entry is chosen by index and then checked by its text, so a reordered list fails here
    // and not with a puzzling result later.
    c.metCombo3->setCurrentIndex(1);
    QCOMPARE(c.metCombo3->currentText(), QStringLiteral("2) Photograph"));
    bool thrown = false;
    try {
        // The handler has to let the error out to its caller and still leave the buttons idle. An
        // EndBusy placed only after the work would be skipped when the exception passes.
        single.Button7Click();
    } catch (const imaging::ImageError& error) {
        // The flag is checked after the block, since a handler that returned normally would
        // otherwise pass this test unnoticed.
        thrown = true;
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("vanished.png")), error.what());
    }
    QVERIFY(thrown);
    QVERIFY(c.idle());
    QCOMPARE(window.showResultCalls, 0);
    // The progress bar is chosen before the source is read, so it remains set even though the run
    // failed and showed no result.
    QCOMPARE(window.activeBar, static_cast<QWidget*>(c.bar1));
}

void WorkflowsLogicTest::emptyBatchIsBusyAndIdleAgainAndWritesNothing() {
    ScopedTempFolder temp;
    Controls c;
    TestWindow window;
    BusyState busy(window, c.startButtons(), c.stopButton);
    BatchWorkflow batch(window, busy, {c.listBox1, c.bar2, c.bar3},
                        {c.metCombo1, c.checkBox2, c.zoomCombo1, c.edit4},
                        {c.metCombo4, c.checkBox4, c.edit5});
    const QString out = temp.path() + QStringLiteral("/out");
    // The folder exists before the click, so the check at the end looks into a real folder.
    QVERIFY(QDir().mkpath(out));
    c.edit4->setText(out);
    // An odd starting value: if the handler left the bar alone, the maximum would still be 7 and
    // not 0.
    c.bar2->setMaximum(7);
    batch.Button8Click();
    QVERIFY(c.idle());
    QCOMPARE(c.bar2->maximum(), 0);  // an empty list shows 0 %
    QCOMPARE(c.bar2->value(), 0);
    // Of the two bars the workflow is given, bar3 becomes the active one and bar2 is the one reset
    // to an empty range.
    QCOMPARE(window.activeBar, static_cast<QWidget*>(c.bar3));
    QVERIFY(QDir(out).isEmpty());
    QVERIFY(window.progressHistory.empty());  // no engine run
}

void WorkflowsLogicTest::deleteKeyRemovesTheSelectedEntryOnly() {
    Controls c;
    TestWindow window;
    BusyState busy(window, c.startButtons(), c.stopButton);
    BatchWorkflow batch(window, busy, {c.listBox1, c.bar2, c.bar3},
                        {c.metCombo1, c.checkBox2, c.zoomCombo1, c.edit4},
                        {c.metCombo4, c.checkBox4, c.edit5});
    // The same path stands in the list twice. Removing the middle entry must leave both copies, so
    // the removal has to go by row and not by text.
    c.listBox1->addItems({QStringLiteral("/a.png"), QStringLiteral("/b.png"), QStringLiteral("/a.png")});
    QVERIFY(!batch.ListBox1KeyDown(Qt::Key_Delete));  // nothing selected
    c.listBox1->setCurrentRow(1);
    // Another key returns false and leaves the list as it is, even with an entry selected.
    QVERIFY(!batch.ListBox1KeyDown(Qt::Key_Backspace));
    QCOMPARE(c.listBox1->count(), 3);
    // In these cases the return value is true only when an entry was removed, so it tells the
    // caller whether the key was used.
    QVERIFY(batch.ListBox1KeyDown(Qt::Key_Delete));
    QCOMPARE(c.listBox1->count(), 2);
    QCOMPARE(c.listBox1->item(0)->text(), QStringLiteral("/a.png"));
    QCOMPARE(c.listBox1->item(1)->text(), QStringLiteral("/a.png"));
}

// Checks the whole composition: picture over black, then the key colour on each marked pixel. The
// mask test looks at the blue channel alone.
void WorkflowsLogicTest::applyMaskDrawsPictureAndPaintsMarkedPixelsExactly() {
    QImage picture(4, 3, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 20, 30, 255));
    picture.setPixel(1, 0, qRgba(200, 100, 50, 128));  // half transparent: over black
    picture.setPixel(2, 0, qRgba(200, 100, 50, 0));    // transparent: black
    QImage mask = blackMask(4, 3);
    mask.setPixel(0, 2, qRgb(255, 255, 255));
    mask.setPixel(3, 2, qRgb(0, 0, 201));      // blue above 200: marked
    mask.setPixel(3, 1, qRgb(255, 255, 200));  // blue 200: not marked
    // A target without an alpha channel, so each blended value must be final when it is written.
    QImage target(4, 3, QImage::Format_RGB888);
    ApplyMask(target, picture, mask, kEngineKeyColour);
    QCOMPARE(target.pixel(0, 0), qRgb(10, 20, 30));
    // Over black only the picture's share remains: 200 * 128 / 255 = 100, 100 * 128 / 255 = 50 and
    // 50 * 128 / 255 = 25, each rounded.
    QCOMPARE(target.pixel(1, 0), qRgb(100, 50, 25));
    QCOMPARE(target.pixel(2, 0), qRgb(0, 0, 0));
    QCOMPARE(target.pixel(0, 2), qRgb(0, 255, 0));
    QCOMPARE(target.pixel(3, 2), qRgb(0, 255, 0));
    // Red and green are at 255 in this mask pixel, yet the picture shows through, because blue is
    // exactly 200 and the limit itself does not count.
    QCOMPARE(target.pixel(3, 1), qRgb(10, 20, 30));
    // The same target is used again: a call draws the picture and the marks anew, so the green of
    // the first call must not survive.
    ApplyMask(target, picture, mask, kScreenMarkColour);
    QCOMPARE(target.pixel(0, 2), qRgb(255, 32, 0));
}

// Picture (3 x 3), mask (2 x 2) and target (5 x 4) all differ in size, so each region has to be
// limited on its own. Reading past the smaller images would go out of bounds.
void WorkflowsLogicTest::applyMaskStaysInsideMaskAndPicture() {
    QImage picture(3, 3, QImage::Format_ARGB32);
    picture.fill(qRgb(1, 2, 3));
    QImage mask = blackMask(2, 2);
    mask.fill(Qt::white);
    // The target starts uninitialised, so the black expected beyond the picture must be written by
    // ApplyMask itself.
    QImage target(5, 4, QImage::Format_RGB888);
    ApplyMask(target, picture, mask, kEngineKeyColour);
    QCOMPARE(target.pixel(1, 1), qRgb(0, 255, 0));  // marked
    QCOMPARE(target.pixel(2, 2), qRgb(1, 2, 3));    // beyond the mask: unmarked
    QCOMPARE(target.pixel(4, 3), qRgb(0, 0, 0));    // beyond the picture: black
    // A target smaller than the picture receives just the picture's top left part, here two pixels
    // in one row, both marked.
    QImage small(2, 1, QImage::Format_RGB888);
    ApplyMask(small, picture, mask, kScreenMarkColour);  // target cut from the picture
    QCOMPARE(small.pixel(1, 0), qRgb(255, 32, 0));
}

void WorkflowsLogicTest::markingStrokeDrawsARoundTwentyPixelBand() {
    Controls c;
    TestWindow window;
    QImage picture(200, 60, QImage::Format_ARGB32);
    picture.fill(Qt::gray);
    QImage mask = blackMask(200, 60);
    // The view is larger than the picture, so both scroll ranges become 0 and view coordinates
    // equal picture coordinates throughout this test.
    c.paintBox1->resize(300, 100);
    // The editor draws into this very mask object and keeps no copy of its own, which is what lets
    // the checks below read the local variable.
    RepaintEditor editor(window, picture, mask, {c.paintBox1, c.scrollBar1, c.scrollBar2, c.bar4});
    editor.UpdateRepaintScrollRanges();
    editor.PaintBox1MouseDown(Qt::LeftButton, 10, 30);
    QVERIFY(editor.markMode());
    QCOMPARE(editor.lastPaintPoint(), QPoint(10, 30));
    // Since a press only records the point, a click without any movement leaves no mark.
    QCOMPARE(mask, blackMask(200, 60));  // pressing draws nothing
    editor.PaintBox1MouseMove(100, 30);
    editor.PaintBox1MouseUp();
    // The point (-1, -1) means that no stroke is under way.
    QCOMPARE(editor.lastPaintPoint(), QPoint(-1, -1));
    // A band about 20 pixels high along the line, round ends reaching about 10 pixels beyond.
    QVERIFY(marked(mask, 50, 30));
    // The line runs along y = 30. Rows 22 and 38 are 8 pixels away and must be marked, while 18
    // and 42 are 12 away and must not be. The gap on both sides of 10 leaves room for the
    // rasteriser's rounding.
    QVERIFY(marked(mask, 50, 22));
    QVERIFY(marked(mask, 50, 38));
    QVERIFY(!marked(mask, 50, 18));
    QVERIFY(!marked(mask, 50, 42));
    // The stroke starts at x = 10 and ends at x = 100, so 2 and 108 lie 8 pixels beyond an end,
    // inside the round cap, and 113 lies 13 beyond it.
    QVERIFY(marked(mask, 2, 30));
    QVERIFY(marked(mask, 108, 30));
    QVERIFY(!marked(mask, 113, 30));
    // Semicircular end: the corner of the square around the end point stays unmarked.
    QVERIFY(!marked(mask, 109, 39));
    // This point is 9 left of and 9 above the start (10, 30). Its distance is about 12.7, outside
    // a circle of radius 10 but inside a square of that size.
    QVERIFY(!marked(mask, 1, 21));
    // Without anti-aliasing every mask pixel is pure black or pure white.
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            // Grey edge pixels would fall on one side or the other of the blue limit of 200 and
            // make the marked area differ from the stroke that was drawn.
            const QRgb p = mask.pixel(x, y);
            QVERIFY2(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255),
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    // Moving after release draws nothing more.
    const QImage before = mask;
    // The release has cleared the last point, so this movement has no start to draw a line from.
    editor.PaintBox1MouseMove(150, 50);
    QCOMPARE(mask, before);
}

void WorkflowsLogicTest::erasingStrokeUnmarksAndOtherButtonsDoNothing() {
    Controls c;
    TestWindow window;
    QImage picture(200, 60, QImage::Format_ARGB32);
    picture.fill(Qt::gray);
    QImage mask = blackMask(200, 60);
    c.paintBox1->resize(300, 100);
    RepaintEditor editor(window, picture, mask, {c.paintBox1, c.scrollBar1, c.scrollBar2, c.bar4});
    editor.PaintBox1MouseDown(Qt::LeftButton, 10, 30);
    editor.PaintBox1MouseMove(100, 30);
    editor.PaintBox1MouseUp();
    // The right button draws the same band in black: the stroke from x = 50 to 60 with its round
    // ends clears about 40 to 70.
    editor.PaintBox1MouseDown(Qt::RightButton, 50, 30);
    QVERIFY(!editor.markMode());
    editor.PaintBox1MouseMove(60, 30);
    editor.PaintBox1MouseUp();
    QVERIFY(!marked(mask, 55, 30));
    QVERIFY(!marked(mask, 55, 38));
    // The marks at 20 and 90 lie outside that cleared stretch, so the first stroke must survive
    // there.
    QVERIFY(marked(mask, 20, 30));
    QVERIFY(marked(mask, 90, 30));
    // The middle button starts no stroke: dragging with it marks nothing.
    const QImage before = mask;
    // With the middle button no start point is recorded, so the move that follows is treated like
    // one without a button.
    editor.PaintBox1MouseDown(Qt::MiddleButton, 150, 10);
    editor.PaintBox1MouseMove(190, 10);
    QCOMPARE(mask, before);
}

void WorkflowsLogicTest::strokeFollowsTheScrollPositions() {
    Controls c;
    TestWindow window;
    QImage picture(800, 600, QImage::Format_ARGB32);
    picture.fill(Qt::gray);
    QImage mask = blackMask(800, 600);
    c.paintBox1->resize(200, 100);
    RepaintEditor editor(window, picture, mask, {c.paintBox1, c.scrollBar1, c.scrollBar2, c.bar4});
    // The ranges must be set before the positions. A scroll bar limits each new value to its
    // current range, so 300 could be cut down if the maximum were still a smaller one.
    editor.UpdateRepaintScrollRanges();
    c.scrollBar1->setValue(300);
    c.scrollBar2->setValue(200);
    editor.PaintBox1MouseDown(Qt::LeftButton, 5, 5);
    // One pixel of movement is needed, because a press alone draws nothing.
    editor.PaintBox1MouseMove(6, 5);
    // The view point (5, 5) plus the scroll positions (300, 200) gives the picture point (305,
    // 205).
    QVERIFY(marked(mask, 305, 205));
    QVERIFY(!marked(mask, 5, 5));
    // The stroke ends at x = 306, and 330 is 24 pixels further, well outside the brush.
    QVERIFY(!marked(mask, 330, 205));
}

void WorkflowsLogicTest::scrollRangesFollowPictureAndView() {
    Controls c;
    TestWindow window;
    QImage picture(800, 600, QImage::Format_ARGB32);
    QImage mask = blackMask(800, 600);
    c.paintBox1->resize(200, 100);
    RepaintEditor editor(window, picture, mask, {c.paintBox1, c.scrollBar1, c.scrollBar2, c.bar4});
    editor.UpdateRepaintScrollRanges();
    // The maximum is the hidden part of the picture: 800 - 200 = 600 across and 600 - 100 = 500
    // down.
    QCOMPARE(c.scrollBar1->maximum(), 600);
    QCOMPARE(c.scrollBar2->maximum(), 500);
    // Scrolled to the far edge, the position becomes too large once the view grows.
    c.scrollBar1->setValue(600);
    c.paintBox1->resize(700, 650);
    editor.Panel4Resize();
    // The wider view hides only 800 - 700 = 100 columns. For the rows 600 - 650 is negative, and
    // the maximum is held at 0.
    QCOMPARE(c.scrollBar1->maximum(), 100);
    QCOMPARE(c.scrollBar1->value(), 100);  // brought down to the new maximum
    QCOMPARE(c.scrollBar2->maximum(), 0);  // picture lower than the view
}

void WorkflowsLogicTest::viewShowsMarksAndSkipsNarrowPictures() {
    Controls c;
    TestWindow window;
    QImage picture(30, 20, QImage::Format_ARGB32);
    picture.fill(qRgb(10, 200, 10));
    QImage mask = blackMask(30, 20);
    mask.setPixel(12, 7, qRgb(255, 255, 255));
    c.paintBox1->resize(40, 25);
    RepaintEditor editor(window, picture, mask, {c.paintBox1, c.scrollBar1, c.scrollBar2, c.bar4});
    QImage view(40, 25, QImage::Format_RGB32);
    // Blue occurs neither in the picture nor in the mark colour, so a blue pixel afterwards is one
    // the editor did not touch.
    view.fill(Qt::blue);
    {
        // The painter lives in a block of its own so that it has finished before the image is read
        // or filled again.
        QPainter painter(&view);
        editor.PaintBox1Paint(painter);
    }
    // On screen a mark appears in the screen colour and not in the engine's green key colour.
    QCOMPARE(view.pixel(12, 7), qRgb(255, 32, 0));
    QCOMPARE(view.pixel(0, 0), qRgb(10, 200, 10));
    QCOMPARE(view.pixel(35, 22), qRgb(0, 0, 255));  // beyond the picture: not painted

    // At 8 pixels wide the picture is too narrow to be shown. Paint returns without drawing, and
    // the blue at (2, 2) below stays although that point lies inside the picture.
    QImage narrow(8, 20, QImage::Format_ARGB32);
    narrow.fill(Qt::red);
    QImage narrowMask = blackMask(8, 20);
    RepaintEditor narrowEditor(window, narrow, narrowMask, {c.paintBox1, c.scrollBar1, c.scrollBar2, c.bar4});
    view.fill(Qt::blue);
    {
        QPainter painter(&view);
        narrowEditor.PaintBox1Paint(painter);
    }
    QCOMPARE(view.pixel(2, 2), qRgb(0, 0, 255));
}

void WorkflowsLogicTest::savedPngKeepsTransparency() {
    const imaging::Image result = withTransparency();
    // Filter index 1 is PNG and outweighs the typed ".bmp". The function returns the name it
    // really wrote, so callers must use that and not the one they passed in.
    const QString name = SaveResultImage(result, m_dir.filePath(QStringLiteral("result.bmp")), 1);
    QCOMPARE(name, m_dir.filePath(QStringLiteral("result.png")));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("result.bmp"))));
    QByteArray bytes = fileBytes(name);
    QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
    // A PNG file starts with 8 signature bytes, then 4 for the chunk length and 4 for its type,
    // then width and height with 4 each. That puts the bit depth at 8 + 8 + 8 = 24 and the colour
    // type at 25.
    QCOMPARE(int(std::uint8_t(bytes[24])), 8);  // bit depth
    QCOMPARE(int(std::uint8_t(bytes[25])), 6);  // colour type: truecolour with alpha
    // PNG is lossless, so the pixels must come back exactly, the colours under partial and zero
    // alpha included.
    QCOMPARE(readPicture(name).pixels, result.pixels);

    // An opaque result stays truecolour without an alpha channel, as before.
    const QString opaque = SaveResultImage(pattern(6, 4), m_dir.filePath(QStringLiteral("opaque.png")), 1);
    bytes = fileBytes(opaque);
    QCOMPARE(int(std::uint8_t(bytes[25])), 2);
    QCOMPARE(readPicture(opaque).pixels, pattern(6, 4).pixels);

    // Quick save writes the same layout.
    SaveSources sources;
    sources.noImage = false;
    // The struct holds only a pointer, so the image must live at least as long as the struct is
    // used.
    sources.resultImage = &result;
    // No file of this name is ever written: quick save takes only the folder and the base name
    // from it.
    sources.sourceFile = m_dir.filePath(QStringLiteral("glass.png"));
    const QString quick = SpeedButton4Click(sources);
    QCOMPARE(int(std::uint8_t(fileBytes(quick)[25])), 6);
    QCOMPARE(readPicture(quick).pixels, result.pixels);
}

void WorkflowsLogicTest::transparentResultSavedAsBmpIs32Bit() {
    const QString transparent =
        SaveResultImage(withTransparency(), m_dir.filePath(QStringLiteral("t.png")), 3);
    QCOMPARE(transparent, m_dir.filePath(QStringLiteral("t.bmp")));
    QByteArray bytes = fileBytes(transparent);
    QVERIFY(bytes.startsWith("BM"));
    // The bit count lies 14 bytes into the info header, which follows a file header of 14 bytes:
    // 14 + 14 = 28.
    QCOMPARE(int(std::uint8_t(bytes[28])), 32);
    const imaging::Image back = readPicture(transparent);
    QCOMPARE(int(back.at(1, 1)[3]), 128);

    const QString opaque = SaveResultImage(pattern(6, 4), m_dir.filePath(QStringLiteral("o")), 3);
    // With no extension typed the one of the chosen format is added.
    QCOMPARE(opaque, m_dir.filePath(QStringLiteral("o.bmp")));
    bytes = fileBytes(opaque);
    // Without transparency the file stays at 24 bits, so the depth depends on the pixels and not
    // on the format alone.
    QCOMPARE(int(std::uint8_t(bytes[28])), 24);
    // The width follows the info header's 4-byte size field: 14 + 4 = 18.
    QCOMPARE(readLe32(bytes, 18), 6u);
}

void WorkflowsLogicTest::formatsWithoutAlphaGetTransparencyOverWhite_data() {
    QTest::addColumn<bool>("repaintPicture");
    // Both rows save the same picture to the same name, once through each of the two save
    // functions.
    QTest::newRow("result") << false;
    QTest::newRow("repaint picture") << true;
}

// JPEG holds no alpha channel: transparent parts are laid over white, as a viewer shows them on a
// page, never left as the black their colour channels hold.
void WorkflowsLogicTest::formatsWithoutAlphaGetTransparencyOverWhite() {
    QFETCH(bool, repaintPicture);
    // Three blocks of 16 x 16: transparent black, half-transparent red, opaque blue.
    imaging::Image picture(48, 16);
    // The loop starts at x = 16, so the first block keeps the values of a new image, the
    // transparent black. The blocks are as large as JPEG's 16 x 16 units under halved colour
    // resolution, so their colours do not mix across the borders.
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 48; ++x) {
            std::uint8_t* p = picture.at(x, y);
            if (x < 32)
                p[0] = 255, p[3] = 128;
            else
                p[2] = 255, p[3] = 255;
        }
    const QString chosen = m_dir.filePath(QStringLiteral("white.jpg"));
    const QString name = repaintPicture ? SaveRepaintPicture(BitmapFromImage(picture), chosen, 2)
                                        : SaveResultImage(picture, chosen, 2);
    QCOMPARE(name, chosen);
    const imaging::Image back = readPicture(name);
    // JPEG is lossy, so each channel may be off by up to 12. Black left in place of white would be
    // off by 255 and still fail.
    const auto near = [](const std::uint8_t* p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12;
    };
    QVERIFY2(near(back.at(8, 8), 255, 255, 255), "the transparent part is not white");
    // Red at alpha 128 over white: red stays 255, while green and blue receive only the white's
    // share, 255 * (255 - 128) / 255 = 127.
    QVERIFY2(near(back.at(24, 8), 255, 127, 127), "the half-transparent red is not laid over white");
    QVERIFY(near(back.at(40, 8), 0, 0, 255));
}

// The index of the dialog's filter decides, not the typed extension. The first bytes of the file
// are checked too, so a right name on wrongly encoded content fails. Each row uses its own letter
// because all rows write to the same folder.
void WorkflowsLogicTest::filterIndexDecidesFormatAndExtension_data() {
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("signature");
    QTest::newRow("png over bmp") << 1 << "a.bmp"
                                  << "a.png" << QByteArray("\x89PNG");
    QTest::newRow("jpeg") << 2 << "b.png"
                          << "b.jpg" << QByteArray("\xff\xd8\xff");
    QTest::newRow("bmp without extension") << 3 << "c"
                                           << "c.bmp" << QByteArray("BM");
    QTest::newRow("jpeg, two dots") << 2 << "d.old.tif"
                                    << "d.old.jpg" << QByteArray("\xff\xd8\xff");
    // The index counts from 1. Any other value in this table, here 0 and further down 5, falls
    // back to BMP.
    QTest::newRow("index 0 is bmp") << 0 << "e.png"
                                    << "e.bmp" << QByteArray("BM");
    QTest::newRow("webp") << 4 << "g.png"
                          << "g.webp" << QByteArray("RIFF");
    QTest::newRow("index past the list is bmp") << 5 << "f.png"
                                                << "f.bmp" << QByteArray("BM");
}

void WorkflowsLogicTest::filterIndexDecidesFormatAndExtension() {
    QFETCH(int, filterIndex);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, signature);
    const QString name = SaveResultImage(pattern(16, 8), m_dir.filePath(typed), filterIndex);
    QCOMPARE(name, m_dir.filePath(written));
    QVERIFY(fileBytes(name).startsWith(signature));
    // Reading the file back shows that it decodes. Only the size is compared, since the JPEG rows
    // do not keep exact pixels.
    const imaging::Image back = readPicture(name);
    QCOMPARE(back.width, 16);
    QCOMPARE(back.height, 8);
}

void WorkflowsLogicTest::savedFileNameKeepsWhatWasTyped_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QString>("written");
    // A part after a dot that names no picture format belongs to the name.
    QTest::newRow("a year after the dot") << "/p/holiday.2024" << 1 << "/p/holiday.2024.png";
    // No picture format uses ".txt", so the text is kept and ".jpg" is added behind it.
    QTest::newRow("a text suffix") << "/p/notes.txt" << 2 << "/p/notes.txt.jpg";
    // A suffix of the chosen format stays as typed, spelling and letter case included.
    QTest::newRow("the format's own suffix") << "/p/photo.jpg" << 2 << "/p/photo.jpg";
    QTest::newRow("another suffix of the format") << "/p/photo.jpeg" << 2 << "/p/photo.jpeg";
    QTest::newRow("upper case") << "/p/PHOTO.JPG" << 2 << "/p/PHOTO.JPG";
    // Another picture format's suffix gives way to the chosen format's.
    QTest::newRow("jpg with the PNG entry") << "/p/photo.jpg" << 1 << "/p/photo.png";
    QTest::newRow("tif with the JPEG entry") << "/p/d.old.tif" << 2 << "/p/d.old.jpg";
    QTest::newRow("no suffix") << "/p/scan" << 3 << "/p/scan.bmp";
    // The comparison ignores letter case, but the name keeps the case that was typed.
    QTest::newRow("webp kept") << "/p/photo.WebP" << 4 << "/p/photo.WebP";
    QTest::newRow("png with the WebP entry") << "/p/photo.png" << 4 << "/p/photo.webp";
    // A bare dot at the end is taken up by the extension, so the name does not become "scan..png".
    QTest::newRow("a dot at the end") << "/p/scan." << 1 << "/p/scan.png";
    // Here ".png" is the whole name and not a suffix, so the extension is still added. Cutting it
    // would leave no name at all.
    QTest::newRow("hidden name") << "/p/.png" << 1 << "/p/.png.png";
    QTest::newRow("dot in a folder") << "/p.q/scan" << 1 << "/p.q/scan.png";
}

void WorkflowsLogicTest::savedFileNameKeepsWhatWasTyped() {
    QFETCH(QString, typed);
    QFETCH(int, filterIndex);
    QFETCH(QString, written);
    // Only the text of the name is worked out here, so the paths under "/p" need not exist.
    QCOMPARE(SavedFileName(typed, filterIndex), written);
}

// The filters are built from the codec table; their texts are captions users and translators know,
// so the table must give exactly these, in this order.
void WorkflowsLogicTest::dialogFiltersKeepTheirTexts() {
    // Qt separates the entries with ";;" and the patterns inside one entry with spaces, so both
    // are part of the text compared here.
    QCOMPARE(OpenPictureFilter(),
             QStringLiteral(
                 "All supported (*.jpg *.jpe *.jpeg *.jfif *.jfi *.bmp *.png *.webp *.psd *.tiff *.tif "
                 "*.tga);;Windows Bitmap (*.bmp);;Portable Network Graphic (*.png);;JPEG Image (*.jpg "
                 "*.jpe *.jpeg *.jfif *.jfi);;WEBP Image (*.webp);;TGA Image (*.tga);;TIFF Image (*.tiff "
                 "*.tif);;PSD Image (*.psd)"));
    // The position in this list is the filter index less one: PNG is 1, JPEG 2, BMP 3 and WebP 4.
    // Reordering it changes the format that an index stands for, which the checks below would
    // show.
    QCOMPARE(
        SavePictureFilters(),
        (QStringList{QStringLiteral("Portable Network Graphic (*.png)"), QStringLiteral("JPEG Image (*.jpg)"),
                     QStringLiteral("Windows Bitmap (*.bmp)"), QStringLiteral("WEBP Image (*.webp)")}));
    QCOMPARE(ExtensionForFilterIndex(1), QStringLiteral(".png"));
    QCOMPARE(ExtensionForFilterIndex(2), QStringLiteral(".jpg"));
    QCOMPARE(ExtensionForFilterIndex(3), QStringLiteral(".bmp"));
    QCOMPARE(ExtensionForFilterIndex(4), QStringLiteral(".webp"));
    // Indexes outside 1 to 4, zero and negative ones included, must give ".bmp" and must not reach
    // outside the list.
    QCOMPARE(ExtensionForFilterIndex(5), QStringLiteral(".bmp"));
    QCOMPARE(ExtensionForFilterIndex(0), QStringLiteral(".bmp"));
    QCOMPARE(ExtensionForFilterIndex(-7), QStringLiteral(".bmp"));
}

// "Save image" writes JPEG at the Settings page's quality and WebP lossless or lossy at it, on both
// the result and the repaint picture.
void WorkflowsLogicTest::theSettingsQualityReachesJpegAndWebPSaves() {
    const imaging::Image picture = pattern(64, 48);
    // Runs either save function with the same picture and returns the name written. The quality
    // pair is the number followed by the lossless switch, which matters for WebP only.
    const auto saved = [&](const QString& name, int filterIndex, LossyQuality quality, bool repaint) {
        const QString path = m_dir.filePath(name);
        return repaint ? SaveRepaintPicture(BitmapFromImage(picture), path, filterIndex, {}, nullptr, quality)
                       : SaveResultImage(picture, path, filterIndex, {}, nullptr, quality);
    };
    // The second pass writes the same file names over those of the first, so each check must
    // follow directly after its own saves.
    for (const bool repaint : {false, true}) {
        const QString high = saved(QStringLiteral("q95.jpg"), 2, {95, true}, repaint);
        const QString low = saved(QStringLiteral("q20.jpg"), 2, {20, true}, repaint);
        // The encoded size serves as the measure of quality: the same picture at 20 must take
        // fewer bytes than at 95.
        QVERIFY(QFileInfo(low).size() < QFileInfo(high).size());
        const QString lossless = saved(QStringLiteral("lossless.webp"), 4, {20, true}, repaint);
        // A WebP file begins with "RIFF", a 4-byte size and "WEBP", so the type of the first chunk
        // is at byte 12. "VP8L" stands for lossless data.
        QCOMPARE(fileBytes(lossless).mid(12, 4), QByteArray("VP8L"));
        // The quality of 20 passed above must not cost any pixels when the lossless switch is on.
        QVERIFY(readPicture(lossless).pixels == picture.pixels);
        const QString lossyHigh = saved(QStringLiteral("lossy95.webp"), 4, {95, false}, repaint);
        const QString lossyLow = saved(QStringLiteral("lossy20.webp"), 4, {20, false}, repaint);
        // The type of a lossy chunk is "VP8 " with a space at the end. A lossy file with alpha
        // would begin with "VP8X" instead, so this check needs an opaque picture.
        QCOMPARE(fileBytes(lossyHigh).mid(12, 4), QByteArray("VP8 "));
        QVERIFY(QFileInfo(lossyLow).size() < QFileInfo(lossyHigh).size());
    }
    // Without a word from the Settings page: quality 90 and lossless WebP, as the defaults say.
    const QString plain = SaveResultImage(picture, m_dir.filePath(QStringLiteral("plain.jpg")), 2);
    const QString at90 = saved(QStringLiteral("at90.jpg"), 2, {90, true}, false);
    // The same picture and settings give the same bytes, so comparing the files proves the default
    // without reading a quality value back.
    QCOMPARE(fileBytes(plain), fileBytes(at90));
}

void WorkflowsLogicTest::emptyResultIsNotSavedOrCopied() {
    // A subfolder of its own, because the shared folder already holds files of other tests and
    // could not pass the check for being empty.
    QDir folder(m_dir.filePath(QStringLiteral("empty")));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    const imaging::Image empty;
    const QImage emptyBitmap;
    // An empty returned name is the sign that nothing was written.
    QVERIFY(SaveResultImage(empty, folder.filePath(QStringLiteral("r.png")), 1).isEmpty());
    QVERIFY(SaveRepaintPicture(emptyBitmap, folder.filePath(QStringLiteral("r.png")), 1).isEmpty());
    SaveSources sources;
    sources.noImage = false;
    // The pointers are set but lead to empty pictures, a different case from pointers left unset.
    sources.resultImage = &empty;
    sources.repaintPicture = &emptyBitmap;
    sources.sourceFile = folder.filePath(QStringLiteral("cat.jpg"));
    QVERIFY(SpeedButton4Click(sources).isEmpty());
    // The Repaint page takes the other picture, so the emptiness check is needed on both paths.
    sources.page = ActivePage::Repaint;
    QVERIFY(SpeedButton4Click(sources).isEmpty());
    QVERIFY(folder.isEmpty());
    // A known text on the clipboard: if a refused copy cleared or replaced it, the last check of
    // this test would fail.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QVERIFY(!SpeedButton2Click(sources));
    // Before any picture was opened nothing happens at all, even with a result in hand.
    const imaging::Image result = pattern(4, 4);
    sources.page = ActivePage::UpscaleImage;
    sources.resultImage = &result;
    // This flag outranks the rest: with it set, neither quick save nor copy acts, although the
    // result is now a real picture.
    sources.noImage = true;
    QVERIFY(SpeedButton4Click(sources).isEmpty());
    QVERIFY(!SpeedButton2Click(sources));
    QVERIFY(folder.isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

void WorkflowsLogicTest::quickSaveByPageAndOverwrites() {
    const QString source = m_dir.filePath(QStringLiteral("cat.jpg"));
    const imaging::Image first = pattern(8, 6);
    SaveSources sources;
    sources.noImage = false;
    sources.resultImage = &first;
    sources.sourceFile = source;
    // The Settings page has no picture of its own, so the result image is saved, under the
    // "-upscale" suffix.
    sources.page = ActivePage::Settings;
    const QString name = SpeedButton4Click(sources);
    QCOMPARE(name, m_dir.filePath(QStringLiteral("cat-upscale.png")));
    QCOMPARE(readPicture(name).width, 8);
    // A different and smaller size, so the pixels read back can only come from the second save.
    const imaging::Image second = pattern(5, 3);
    sources.resultImage = &second;
    // The second save returns the same name and replaces the file, with no number added to the
    // name.
    QCOMPARE(SpeedButton4Click(sources), name);
    const imaging::Image back = readPicture(name);
    QCOMPARE(back.width, 5);
    QCOMPARE(back.pixels, second.pixels);
    sources.page = ActivePage::RemoveNoise;
    // The image has not changed; the page alone moves the result to another file.
    QCOMPARE(SpeedButton4Click(sources), m_dir.filePath(QStringLiteral("cat-denoise.png")));
}

void WorkflowsLogicTest::repaintPictureSavedAsPngKeepsItsLayout() {
    const QString source = m_dir.filePath(QStringLiteral("dog.png"));
    const QImage opaque = BitmapFromImage(pattern(7, 5));
    SaveSources sources;
    sources.noImage = false;
    // Only the repaint picture is set. On this page quick save has to take it and manage without a
    // result image.
    sources.repaintPicture = &opaque;
    sources.sourceFile = source;
    sources.page = ActivePage::Repaint;
    const QString name = SpeedButton4Click(sources);
    QCOMPARE(name, m_dir.filePath(QStringLiteral("dog-repaint.png")));
    // An opaque bitmap must give truecolour without alpha (type 2), although a QImage may carry an
    // alpha channel that is 255 everywhere.
    QCOMPARE(int(std::uint8_t(fileBytes(name)[25])), 2);
    QCOMPARE(readPicture(name).pixels, pattern(7, 5).pixels);

    const QImage transparent = BitmapFromImage(withTransparency());
    const QString kept = SaveRepaintPicture(transparent, m_dir.filePath(QStringLiteral("dog-t.jpg")), 1);
    QCOMPARE(int(std::uint8_t(fileBytes(kept)[25])), 6);
    // The pixels pass from Image to QImage to PNG and back without change. A premultiplied format
    // on the way would lose the colour under alpha 0 and round the one under 128.
    QCOMPARE(readPicture(kept).pixels, withTransparency().pixels);
}

void WorkflowsLogicTest::copyPutsThePictureOnTheClipboard() {
    // The two pictures differ in size, so the size on the clipboard tells which one was copied.
    const imaging::Image result = pattern(9, 7);
    const QImage repaint = BitmapFromImage(pattern(3, 2));
    SaveSources sources;
    sources.noImage = false;
    sources.resultImage = &result;
    sources.repaintPicture = &repaint;
    sources.page = ActivePage::RemoveNoise;
    QVERIFY(SpeedButton2Click(sources));
    // The clipboard may hand the image back in another pixel format, so it is converted before the
    // pixels are compared.
    QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(copied.size(), QSize(9, 7));
    QCOMPARE(ImageFromBitmap(copied).pixels, result.pixels);
    sources.page = ActivePage::Repaint;
    QVERIFY(SpeedButton2Click(sources));
    copied = QGuiApplication::clipboard()->image();
    // The second copy replaces the first one and comes from the repaint picture, because the page
    // has changed.
    QCOMPARE(copied.size(), QSize(3, 2));
}

// Creates the application object before the tests run; widgets and the clipboard do not work
// without one. The include below it is needed because the class with Q_OBJECT is defined in this
// source and not in a header.
QTEST_MAIN(WorkflowsLogicTest)
#include "workflows_logic_test.moc"
