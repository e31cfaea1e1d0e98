// The window shell: control names and captions, the toolbar layout per language, the notice
// strip's timer rule, the Settings page's corner button, the help menu's place, the driver links,
// the method lists and the tile size control.
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "engine/engine_run.h"
#include "i18n/translator.h"
#include "test_support.h"
#include "ui/about_form.h"
#include "ui/form1.h"
#include "ui/workflow_wiring.h"
#include "workflows/repaint_editor.h"

using namespace ui;

// Qt Test suite that builds a fresh main window in each test function, drives it through the
// members it exposes and compares the resulting state with literal texts and pixel values. The
// windows come from a quiet test environment, which some tests alter with device names or another
// guide folder. Two tests are table driven: their _data slot fills rows and the slot of the same
// name runs once per row. Opened addresses go to a recorder instead of a browser, so the help
// tests can compare URLs. Tests that check visibility or on-screen layout call show() first, while
// the others read the window's state as constructed.
class Form1ShellTest : public QObject {
    Q_OBJECT

  private slots:
    void controlsCarryTheirNames();
    void captionsAreTheDesignTexts_data();
    void captionsAreTheDesignTexts();
    void pagesInTabOrder();
    void initialState();
    void methodListsAreFilled();
    void toolbarLayoutFollowsLanguage();
    void noticeTimerIsNotRestartedBySecondCall();
    void settingsSaveButtonStaysInCorner();
    void helpMenuOpensBelowHelpButton();
    void helpWebsiteAndAboutOpenTheLocalGuide_data();
    void helpWebsiteAndAboutOpenTheLocalGuide();
    void aMissingGuideIsReported();
    void driverLinkHoverColoursOnlyThatLink();
    void tileSizeControlStepsAndClamps();
    void deviceClickKeepsOneChecked();

  private:
    // A member, not a local, so it exists before the first test function runs and lasts until the
    // test object is destroyed after the last one.
    test::LanguageFolder m_language;
};

// Other code and the tests look controls up by object name, so renaming one in the UI breaks
// findChild without a compile error. This test turns such a rename into a failure that prints the
// missing name.
void Form1ShellTest::controlsCarryTheirNames() {
    TForm1 window({}, test::quietEnvironment());
    // Checked apart from the list because findChild searches the descendants of an object, not the
    // object itself.
    QCOMPARE(window.objectName(), QStringLiteral("Form1"));
    const QStringList names = {
        "SpeedButton1", "SpeedButton2", "SpeedButton3",  "SpeedButton4", "SpeedButton5", "SpeedButton6",
        "SpeedButton7", "PageControl1", "TabSheet1",     "TabSheet2",    "TabSheet8",    "TabSheet3",
        "TabSheet5",    "TabSheet6",    "GpuCheck",      "Edit3",        "UpDown1",      "Button3",
        "PopupMenu1",   "MenuItem1",    "MenuItem4",     "MenuItem6",    "Separator1",   "MenuItem7",
        "InfoPanel",    "Timer1",       "DisabledPanel", "Label5",       "Label6",       "Label7",
        "Label8",       "Panel1",       "Image1",        "Image2",       "Bar1",         "StopButton",
        "MetCombo",     "CheckBox1",    "ZoomCombo",     "Button4",      "Button2",      "ResLabel",
        "MetCombo3",    "CheckBox3",    "Label4",        "Button7",      "ResLabel2",    "ListBox1",
        "Bar2",         "Bar3",         "MetCombo1",     "CheckBox2",    "ZoomCombo1",   "Edit4",
        "Button9",      "Button10",     "Button8",       "MetCombo4",    "CheckBox4",    "Edit5",
        "Button11",     "Button12",     "Button13",      "Panel3",       "Label9",       "Label10",
        "Button1",      "Bar4",         "Panel4",        "ScrollBar1",   "ScrollBar2",   "PaintBox1"};
    // The search type is QObject, not QWidget, because the list also holds objects that are no
    // widgets, such as the timer and the menu items.
    for (const QString& name : names) QVERIFY2(window.findChild<QObject*>(name), qPrintable(name));
    // isHidden() rather than !isVisible(): the window is never shown here, so isVisible() would be
    // false for ordinary children too and would prove nothing.
    QVERIFY(window.upscalePage()->packer->isHidden());
}

// Qt Test pairs this with the test by the _data suffix, so the two must be renamed together. The
// column names must also match the QFETCH variables, and the first string of a row is just the
// label printed on failure.
void Form1ShellTest::captionsAreTheDesignTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("open") << "SpeedButton1"
                          << "Open image";
    QTest::newRow("save") << "SpeedButton3"
                          << "Save image";
    QTest::newRow("quick") << "SpeedButton4"
                           << "Quick save";
    QTest::newRow("copy") << "SpeedButton2"
                          << "Copy to clipbrd";
    QTest::newRow("language") << "SpeedButton5"
                              << "Language";
    QTest::newRow("settings") << "SpeedButton6"
                              << "Settings";
    QTest::newRow("help") << "SpeedButton7"
                          << "Help";
    QTest::newRow("hint") << "Panel1"
                          << "drag & drop image here";
    QTest::newRow("repaint hint") << "Panel4"
                                  << "drag & drop image here";
    QTest::newRow("tile zero") << "Label3"
                               << "Set to 0 to disable tiling";
    QTest::newRow("save settings") << "Button3"
                                   << "Save";
    QTest::newRow("stop") << "StopButton"
                          << "Stop";
    QTest::newRow("soft hint") << "Label4"
                               << "Option \"soft\" only works with first 2 methods.";
    // The text is compared character by character, so the space before the \r\n belongs to the
    // expected caption. The same holds for the line breaks and the trailing space in the longer
    // hints below.
    QTest::newRow("no device")
        << "Label5"
        << "Your graphics card does not support this program. \r\nPlease upgrade your drivers:";
    QTest::newRow("gpu hint")
        << "Label1"
        << "Set which graphics card should be used, if you have more than 1 in your system.\r\n\r\nDedicated "
           "graphics card (eg. NVidia Geforce) are generally a lot faster than integrated graphics cards "
           "(eg. "
           "Intel UHD) but sometimes have less Video RAM and might not be able to process huge images. In "
           "such "
           "case you should either set graphics card to your integrated graphics card or use tiling.";
    QTest::newRow("tile hint")
        << "Label2"
        << "Tiling splits images into parts, processes each part individually and then "
           "combines all parts to get the whole image.\r\n\r\nTiling requires more time "
           "and sometimes creates a bit worse results but can help when your graphics card "
           "does't have enough Video RAM.\r\n\r\nValues you might want to try: 256, 128, "
           "64, 32, 16. ";
    // The strip's text before a notice is given is its own control name; ShowNotice replaces it.
    QTest::newRow("info") << "InfoPanel"
                          << "InfoPanel";
    QTest::newRow("menu help") << "MenuItem1"
                               << "Help";
    QTest::newRow("menu folder") << "MenuItem4"
                                 << "Test folder";
    QTest::newRow("menu site") << "MenuItem6"
                               << "Website";
    QTest::newRow("menu about") << "MenuItem7"
                                << "About";
}

void Form1ShellTest::captionsAreTheDesignTexts() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    TForm1 window({}, test::quietEnvironment());
    QObject* control = window.findChild<QObject*>(name);
    // Stops the row here if the name is not found, since the next line dereferences the pointer.
    QVERIFY(control);
    // Reading "text" through the property system lets one line serve buttons, labels and menu
    // actions without a cast. A control without that property would yield an empty string, which
    // no row expects, so it fails instead of passing unnoticed.
    QCOMPARE(control->property("text").toString(), caption);
}

// Captions and object names are compared as two separate lists because the numbers in the names do
// not follow the tab order. TabSheet8, for example, sits at index 2, between TabSheet2 and
// TabSheet3.
void Form1ShellTest::pagesInTabOrder() {
    TForm1 window({}, test::quietEnvironment());
    QTabWidget* pages = window.pageControl();
    QCOMPARE(window.windowTitle(), QStringLiteral("Norvale AI Upscale and Denoise"));
    QStringList tabs, names;
    for (int i = 0; i < pages->count(); ++i) {
        tabs.append(pages->tabText(i));
        names.append(pages->widget(i)->objectName());
    }
    QCOMPARE(tabs, (QStringList{"Upscale image", "Remove noise", "Batch upscaling", "Batch noise removal",
                                "Repaint", "Settings"}));
    QCOMPARE(names,
             (QStringList{"TabSheet1", "TabSheet2", "TabSheet8", "TabSheet3", "TabSheet5", "TabSheet6"}));
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(window.settingsPage()->gpuCheck->title(), QStringLiteral("Graphic cards to use"));
    QCOMPARE(window.settingsPage()->tileGroup->title(), QStringLiteral("Tile size"));
    QCOMPARE(window.batchUpscalePage()->outputGroup->title(), QStringLiteral("Output directory"));
}

// Pins what a new window holds before a file is loaded or a workflow is connected. Code that
// relies on these starting values, such as a divider tag of -1, depends on this test to notice a
// change.
void Form1ShellTest::initialState() {
    TForm1 window({}, test::quietEnvironment());
    QVERIFY(window.document().noImage);
    QVERIFY(!window.upscalePage()->preview->hasPicture());
    // The window is itself an engine host, so the progress and stop calls are made through that
    // interface.
    engine::EngineHost& host = window;
    QVERIFY(!host.stopRequested());
    // No progress bar is active: a value reaches none of them.
    host.setProgressValue(40);
    for (RadialProgressBar* bar : {window.upscalePage()->bar1, window.batchUpscalePage()->bar2,
                                   window.batchUpscalePage()->bar3, window.repaintPage()->bar})
        QCOMPARE(bar->value(), 0);
    QVERIFY(window.document().sourceFile.isEmpty());
    QCOMPARE(window.document().imageWidth, 0);
    QVERIFY(window.document().resultImage->empty());
    // Picture and mask start as 1 by 1 images, not as empty ones. A size or null test on them
    // therefore does not tell whether an image is loaded; noImage above does.
    QCOMPARE(window.document().repaintPicture.size(), QSize(1, 1));
    QCOMPARE(window.document().repaintMask.size(), QSize(1, 1));
    QCOMPARE(window.upscalePage()->preview->lastDividerUpdate(), 0u);
    QVERIFY(window.upscalePage()->preview->pictureControl()->isHidden());
    QVERIFY(window.upscalePage()->preview->divider()->isHidden());
    QCOMPARE(window.upscalePage()->preview->divider()->tag(), -1);
    QVERIFY(window.noticeStrip()->panel->isHidden());
    QVERIFY(!window.noticeStrip()->timer->isActive());
    // In milliseconds, so a notice stays for 7 seconds unless it is hidden earlier.
    QCOMPARE(window.noticeStrip()->timer->interval(), 7000);
    QVERIFY(!window.upscalePage()->stopButton->isEnabled());
    QCOMPARE(window.upscalePage()->preview->geometry(), QRect(208, 32, 496, 410));
    // The default zoom differs on purpose of the test: x4 on the single image page, x2 on the
    // batch page.
    QCOMPARE(window.upscalePage()->zoomCombo->currentText(), QStringLiteral("x4"));
    QCOMPARE(window.batchUpscalePage()->zoomCombo->currentText(), QStringLiteral("x2"));
    // The repaint stroke state belongs to the editor the workflows create: no stroke yet.
    connectWorkflows(window);
    QVERIFY(!workflowsOf(window).repaint->markMode());
    // (-1, -1) lies outside the picture, so it cannot be mistaken for a painted point.
    QCOMPARE(workflowsOf(window).repaint->lastPaintPoint(), QPoint(-1, -1));
}

// The single and batch page of each kind must offer the same methods in the same order. The two
// kinds have different lists, so an index from one has no meaning in the other: index 2 is "3)
// Text" for upscaling but "3) JPEG Artifacts" for noise removal.
void Form1ShellTest::methodListsAreFilled() {
    TForm1 window({}, test::quietEnvironment());
    const QStringList upscale = {"1) Cartoon / Anime", "2) Photograph", "3) Text",
                                 "4) Cartoon 2",       "5) Cartoon 3",  "6) Cartoon 4",
                                 "7) Photo 2",         "8) Photo 3",    "9) Photo 4"};
    const QStringList noise = {"1) Cartoon / Anime", "2) Photograph", "3) JPEG Artifacts",
                               "4) Dithered Colors", "5) Cartoon 2",  "6) Photo 2"};
    const auto items = [](QComboBox* combo) {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i) list.append(combo->itemText(i));
        return list;
    };
    for (QComboBox* combo : {window.upscalePage()->metCombo, window.batchUpscalePage()->metCombo}) {
        QCOMPARE(items(combo), upscale);
        // Indexes count from zero, so 1 preselects "2) Photograph".
        QCOMPARE(combo->currentIndex(), 1);
        QVERIFY(!combo->isEditable());
    }
    for (QComboBox* combo : {window.noisePage()->metCombo, window.batchNoisePage()->metCombo}) {
        QCOMPARE(items(combo), noise);
        QCOMPARE(combo->currentIndex(), 2);
    }
}

// English uses a fixed grid of 90 by 66 pixel buttons. Other codes size each button to its text,
// starting at x = 11 with 22 pixels between neighbours. The test goes from English to German and
// back, so it also shows that the text-sized layout leaves nothing behind.
void Form1ShellTest::toolbarLayoutFollowsLanguage() {
    TForm1 window({}, test::quietEnvironment());
    window.show();
    const QList<QToolButton*> buttons = window.toolBar()->buttons();
    QCOMPARE(buttons.size(), 7);
    // Left-to-right order, which differs from the number order: SpeedButton2 comes fourth.
    const QStringList order = {"SpeedButton1", "SpeedButton3", "SpeedButton4", "SpeedButton2",
                               "SpeedButton5", "SpeedButton6", "SpeedButton7"};
    for (int i = 0; i < buttons.size(); ++i) {
        QCOMPARE(buttons[i]->objectName(), order[i]);
        // The buttons touch without a gap: the last one, i = 6, starts at x = 540.
        QCOMPARE(buttons[i]->geometry(), QRect(90 * i, 0, 90, 66));
        QCOMPARE(buttons[i]->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QVERIFY(buttons[i]->autoRaise());
    }
    // The hand-on buttons the workflows connect, by member.
    QCOMPARE(window.toolBar()->saveButton, buttons[1]);
    QCOMPARE(window.toolBar()->quickSaveButton, buttons[2]);
    QCOMPARE(window.toolBar()->copyButton, buttons[3]);

    window.setLanguageCode(QStringLiteral("DE"));
    // Translation comes before the layout call because the widths are taken from the texts; the
    // other way round the buttons would be measured with their old captions.
    i18n::Translate(QStringLiteral("DE"), &window);
    window.ApplyToolbarLayout();
    QCOMPARE(buttons[0]->text(), QStringLiteral("Bild öffnen"));
    int expectedLeft = 11;
    for (QToolButton* button : buttons) {
        QCOMPARE(button->x(), expectedLeft);
        QCOMPARE(button->width(), button->sizeHint().width());
        QCOMPARE(button->height(), 66);
        // The running position repeats the layout rule: if the first button were 80 wide, the
        // second would start at 11 + 80 + 22 = 113.
        expectedLeft += button->width() + 22;
    }
    // "In Zwischenablage" needs more than the English 90 pixels.
    QVERIFY(buttons[3]->width() > 90);

    // The code is compared with its letter case: "en" is not English.
    window.setLanguageCode(QStringLiteral("en"));
    window.ApplyToolbarLayout();
    // 11 is the left margin of the text-sized layout; the English grid would put this button at 0.
    QCOMPARE(buttons[0]->x(), 11);

    window.setLanguageCode(QStringLiteral("EN"));
    i18n::Translate(QStringLiteral("EN"), &window);
    window.ApplyToolbarLayout();
    for (int i = 0; i < buttons.size(); ++i) QCOMPARE(buttons[i]->geometry(), QRect(90 * i, 0, 90, 66));
}

// Covers three steps: a first notice shows the strip and starts the timer, a second one swaps the
// text but keeps the running countdown, and the timeout hides the strip and stops the timer. A
// notice that arrives late in the countdown is therefore shown for less than the full interval.
void Form1ShellTest::noticeTimerIsNotRestartedBySecondCall() {
    TForm1 window({}, test::quietEnvironment());
    window.show();
    window.noticeStrip()->ShowNotice(QStringLiteral("first"));
    QVERIFY(window.noticeStrip()->panel->isVisible());
    QVERIFY(window.noticeStrip()->timer->isActive());
    // With the preview at its initial width of 496 the strip is 474 wide.
    QCOMPARE(window.noticeStrip()->panel->width(), window.upscalePage()->preview->width() - 22);
    QCOMPARE(window.noticeStrip()->panel->pos(), QPoint(224, 136));
    QCOMPARE(window.noticeStrip()->panel->height(), 50);
    // A restart would register a new timer; the running one must be kept.
    const int runningTimer = window.noticeStrip()->timer->timerId();
    window.noticeStrip()->ShowNotice(QStringLiteral("second"));
    QCOMPARE(window.noticeStrip()->panel->text(), QStringLiteral("second"));
    QCOMPARE(window.noticeStrip()->timer->timerId(), runningTimer);

    // Calls the timeout handler directly, so the test need not wait for the interval to pass.
    window.noticeStrip()->Timer1Timer();
    QVERIFY(!window.noticeStrip()->panel->isVisible());
    QVERIFY(!window.noticeStrip()->timer->isActive());
    // After hiding, a new notice starts the timer again.
    window.noticeStrip()->ShowNotice(QStringLiteral("third"));
    QVERIFY(window.noticeStrip()->timer->isActive());
}

void Form1ShellTest::settingsSaveButtonStaysInCorner() {
    TForm1 window({}, test::quietEnvironment());
    window.show();
    // The page has to be the current tab before it is measured, since a tab widget lays out just
    // the page it shows.
    window.toolBar()->settingsButton->click();
    QCOMPARE(window.pageControl()->currentWidget(), window.settingsPage());
    // Sizes above and below the first are tried, so a button that moves in one direction only
    // would be caught.
    for (const QSize& size : {QSize(753, 568), QSize(1000, 700), QSize(640, 500)}) {
        window.resize(size);
        // Lets pending resize and layout events run; without it the page could still have its
        // previous size.
        QCoreApplication::processEvents();
        SettingsPage* page = window.settingsPage();
        // Measured from the page's real size, not the requested window size, so the check holds
        // even if the window does not take the exact size. On a page 700 wide, a button 80 wide
        // would sit at x = 590.
        QCOMPARE(page->saveButton->x(), page->width() - page->saveButton->width() - 30);
        QCOMPARE(page->saveButton->y(), page->height() - 50);
    }
}

// Compares the computed position and reads the menu's actions without opening the menu, so nothing
// waits for a user to close it.
void Form1ShellTest::helpMenuOpensBelowHelpButton() {
    TForm1 window({}, test::quietEnvironment());
    window.show();
    QToolButton* help = window.toolBar()->buttons().last();
    // The button's lower left corner in screen coordinates, because a popup menu is placed on the
    // screen and not inside the toolbar.
    QCOMPARE(window.toolBar()->helpMenuPosition(), help->mapToGlobal(QPoint(0, help->height())));
    QMenu* menu = window.toolBar()->helpMenu;
    QStringList items;
    for (QAction* action : menu->actions()) items.append(action->isSeparator() ? "-" : action->text());
    QCOMPARE(items, (QStringList{"Help", "Test folder", "Website", "-", "About"}));
}

void Form1ShellTest::driverLinkHoverColoursOnlyThatLink() {
    TForm1 window({}, test::quietEnvironment(nullptr, {}));
    window.show();
    auto* amd = window.findChild<LinkLabel*>("Label6");
    auto* intel = window.findChild<LinkLabel*>("Label7");
    auto* nvidia = window.findChild<LinkLabel*>("Label8");
    // A null here means the name is missing or the object is not a LinkLabel; both would crash the
    // lines below.
    QVERIFY(amd && intel && nvidia);
    QVERIFY(amd->text().startsWith(QStringLiteral("AMD: https://")));
    QVERIFY(intel->text().startsWith(QStringLiteral("Intel: https://")));
    QVERIFY(nvidia->text().startsWith(QStringLiteral("NVIDIA: https://")));
    const QFont fontBefore = intel->font();
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    // sendEvent delivers at once and leaves ownership with the caller, so the event can live on
    // the stack and the colour can be read on the next line. The real mouse pointer is not
    // involved.
    QCoreApplication::sendEvent(intel, &enter);
    QCOMPARE(intel->fontColor(), QColor(255, 0, 0));
    QCOMPARE(amd->fontColor(), QColor(Qt::black));
    QCOMPARE(nvidia->fontColor(), QColor(Qt::black));
    // Hovering may change the colour but not the font, which keeps the label from changing its
    // size under the pointer.
    QCOMPARE(intel->font(), fontBefore);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(intel, &leave);
    QCOMPARE(intel->fontColor(), QColor(Qt::black));
}

// The edit field and the up-down control share one value. Stepping writes to the field, and text
// typed into the field is checked when tileSize() reads it.
void Form1ShellTest::tileSizeControlStepsAndClamps() {
    TForm1 window({}, test::quietEnvironment());
    SettingsPage* page = window.settingsPage();
    QCOMPARE(page->tileUpDown->minimum(), 0);
    QCOMPARE(page->tileUpDown->maximum(), 1024);
    QCOMPARE(page->tileUpDown->increment(), 8);
    QCOMPARE(page->tileEdit->text(), QStringLiteral("128"));
    page->tileUpDown->stepBy(1);
    QCOMPARE(page->tileEdit->text(), QStringLiteral("136"));
    page->tileUpDown->setPosition(1020);
    // 1020 + 8 would be 1028, so the step ends at the maximum. The value reached is then not a
    // multiple of 8 steps from 1020, which is accepted.
    page->tileUpDown->stepBy(1);
    QCOMPARE(page->tileEdit->text(), QStringLiteral("1024"));
    page->tileEdit->setText(QStringLiteral("abc"));
    QCOMPARE(window.settingsPage()->tileSize(), 1024);  // not a number: the last valid value
    page->tileEdit->setText(QStringLiteral("-5"));
    // A number below the range is clamped to the minimum, unlike text that is no number, which
    // keeps the earlier value.
    QCOMPARE(window.settingsPage()->tileSize(), 0);
}

// Clicking a second device takes the check mark from the first, and the argument passed to the
// engine is the zero-based index of the chosen device as text.
void Form1ShellTest::deviceClickKeepsOneChecked() {
    TForm1 window({}, test::quietEnvironment(nullptr, {"Device A", "Device B"}));
    window.show();
    const QList<QCheckBox*> devices = window.settingsPage()->deviceEntries();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices[0]->parent(), window.settingsPage()->gpuCheck);
    devices[0]->click();
    devices[1]->click();
    QVERIFY(!devices[0]->isChecked());
    QVERIFY(devices[1]->isChecked());
    QCOMPARE(engine::GpuArgument(window), QStringLiteral("1"));
    devices[1]->click();
    QVERIFY(!devices[1]->isChecked());
    // With the second device unchecked again the argument goes back to "0"; it does not become
    // empty.
    QCOMPARE(engine::GpuArgument(window), QStringLiteral("0"));
}

namespace {
// Stands in for the browser: records the addresses the window asks to open.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    // The handler is registered for the whole process and for the "file" scheme alone. Qt calls
    // the slot by its name, so open must remain a slot with a QUrl parameter, and renaming it
    // means changing this string too.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Without this, Qt would keep pointing at a destroyed object and later tests would no longer
    // start from the default handling.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // In the order of the calls, with repeats kept, so a test can count how often a page was
    // opened.
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.append(url); }
};
}  // namespace

void Form1ShellTest::helpWebsiteAndAboutOpenTheLocalGuide_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("page");
    QTest::newRow("German has its page") << "DE"
                                         << "DE.html";
    QTest::newRow("Dutch is code NO") << "NO"
                                      << "NO.html";
    QTest::newRow("English") << "EN"
                             << "EN.html";
    // A code without a guide page of its own falls back to the English page.
    QTest::newRow("no page: English") << "XX"
                                      << "EN.html";
    // The language code becomes part of a file name, so text that is not a plain code must not be
    // joined into the path; it gets the English page as well.
    QTest::newRow("not a code: English") << "../DE"
                                         << "EN.html";
}

// Help, Website and the link in the about window are three separate triggers that must lead to the
// same local page for the chosen language.
void Form1ShellTest::helpWebsiteAndAboutOpenTheLocalGuide() {
    QFETCH(QString, language);
    QFETCH(QString, page);
    UrlRecorder browser;
    StartupEnvironment environment = test::quietEnvironment();
    // NORVALE_SOURCE_DIR must be defined as a string literal by the build, since it is joined to
    // "/guide" at compile time.
    environment.guideFolder = QStringLiteral(NORVALE_SOURCE_DIR "/guide");
    TForm1 window({}, environment);
    TAboutForm about;
    window.setSecondaryWindows(nullptr, &about);
    window.setLanguageCode(language);
    const QUrl expected = QUrl::fromLocalFile(environment.guideFolder + QLatin1Char('/') + page);
    window.toolBar()->helpItem->trigger();
    window.toolBar()->websiteItem->trigger();
    about.Label2Click();
    QCOMPARE(browser.opened, (QList<QUrl>{expected, expected, expected}));
    // Matching URLs alone would not show that there is a page to open, so the file itself must
    // exist in the source tree.
    QVERIFY(QFileInfo::exists(expected.toLocalFile()));
}

// When the page file does not exist, nothing is handed to the browser and one message names the
// full path that was tried. No language is set here, so the path ends in EN.html.
void Form1ShellTest::aMissingGuideIsReported() {
    UrlRecorder browser;
    test::ErrorRecorder errors;
    StartupEnvironment environment = test::quietEnvironment();
    environment.guideFolder = QStringLiteral("/nonexistent/guide");
    TForm1 window({}, environment);
    // The first action is "Help", as helpMenuOpensBelowHelpButton checks.
    QAction* help = window.toolBar()->helpMenu->actions().first();
    help->trigger();
    QVERIFY(browser.opened.isEmpty());
    QCOMPARE(errors.messages, QStringList{"Cannot open the user guide: /nonexistent/guide/EN.html"});
}

int main(int argc, char** argv) {
    // The application object must exist before any widget is created, and being declared first it
    // also outlives the test object.
    ui::NorvaleApplication application(argc, argv);
    Form1ShellTest test;
    // qExec returns the number of failed tests, so the exit code is 0 when the run succeeds.
    return QTest::qExec(&test, argc, argv);
}

#include "form1_shell_test.moc"
