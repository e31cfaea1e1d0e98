// Language files and switching: every caption and message of the window has a line in each
// language file; the Language window switches the real window and back; the Language and About
// windows stay English.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "i18n/messages.h"
#include "i18n/translator.h"
#include "test_support.h"
#include "ui/about_form.h"
#include "ui/caption_catalogue.h"
#include "ui/form1.h"
#include "ui/lang_form.h"

using namespace ui;

// Drives a real main window and its Language window through language changes, and compares the
// files under lang/ and guide/ with what the program lists. A window test first sets up a
// LanguageFolder, which makes a temporary folder with copies of the language files the current
// directory, and then builds TForm1 on a start-up environment without an engine. The translator's
// state outlives a window, so a test that switches the language goes back to English before it
// ends; otherwise the next window would start from foreign captions. Qt Test runs the slots in the
// order declared here, and a slot with a _data partner once per row.
class LanguageTest : public QObject {
    Q_OBJECT

  private slots:
    void everyCaptionHasATranslation_data();
    void everyCaptionHasATranslation();
    void englishFileIsEmpty();
    void everyLanguageHasAGuidePage_data();
    void everyLanguageHasAGuidePage();
    void catalogueCoversWindowTexts();
    void switchingDeToEnWithEnglishFile();
    void switchingDeToEnWithoutEnglishFile();
    void flagAndNameDoTheSame();
    void aHintClearedByThePictureStaysClearedAfterASwitch_data();
    void aHintClearedByThePictureStaysClearedAfterASwitch();
    void dutchIsCodeNo();
    void secondaryWindowsStayEnglish();
    void aboutWindowLinkAndClose();
};

void LanguageTest::everyCaptionHasATranslation_data() {
    QTest::addColumn<QString>("code");
    for (const QString& code : TLangForm::languageCodes())
        if (code != QStringLiteral("EN")) QTest::newRow(qPrintable(code)) << code;
}

void LanguageTest::everyCaptionHasATranslation() {
    QFETCH(QString, code);
    test::LanguageFolder folder;
    TForm1 window({}, test::quietEnvironment());
    // The captions are collected while the window is still English, because the English text is
    // what a missing line is reported with.
    const QList<CaptionEntry> entries = collectCaptions(&window);
    // This is the file in the source tree, reached by its full path, and not the copy in the
    // temporary folder.
    const QString file = QStringLiteral(NORVALE_SOURCE_DIR "/lang/") + code + QStringLiteral(".txt");
    QStringList missing;
    // The gaps are gathered before the check, so one failing run names them all, each as key=text
    // with the place it was found.
    for (const CaptionEntry& entry : untranslatedCaptions(entries, file))
        missing.append(entry.key + "=" + entry.text + " (" + entry.where + ")");
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
}

void LanguageTest::englishFileIsEmpty() {
    QFile english(QStringLiteral(NORVALE_SOURCE_DIR "/lang/EN.txt"));
    // QFile::size() gives 0 for a file that does not exist, so without this check a missing EN.txt
    // would pass the next line.
    QVERIFY(english.exists());
    QCOMPARE(english.size(), 0);
    // Ten languages: the English file and nine translations.
    const QStringList files =
        QDir(QStringLiteral(NORVALE_SOURCE_DIR "/lang")).entryList({"*.txt"}, QDir::Files);
    QCOMPARE(files.size(), 10);
}

void LanguageTest::everyLanguageHasAGuidePage_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("htmlLanguage");
    // Runs parallel to languageCodes(): the entry at an index is the HTML tag for the code at that
    // index. Index 8, for example, pairs the code NO with "nl", as NO stands for Dutch here. A new
    // language needs its tag at the same position, or the loop below reads past the end of this
    // list.
    const QStringList htmlLanguages{"en", "de", "fr", "it", "es", "pl", "cs", "sk", "nl", "sv"};
    for (int i = 0; i < TLangForm::languageCodes().size(); ++i)
        QTest::newRow(qPrintable(TLangForm::languageCodes()[i]))
            << TLangForm::languageCodes()[i] << htmlLanguages[i];
}

void LanguageTest::everyLanguageHasAGuidePage() {
    QFETCH(QString, code);
    QFETCH(QString, htmlLanguage);
    QFile page(QStringLiteral(NORVALE_SOURCE_DIR "/guide/") + code + QStringLiteral(".html"));
    // The page's path is the failure message, so a missing page is named.
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
    const QString html = QString::fromUtf8(page.readAll());
    QVERIFY(html.contains(QStringLiteral("<html lang=\"%1\">").arg(htmlLanguage)));
    // Every page covers the same sections as the English one.
    QCOMPARE(html.count(QStringLiteral("<h2>")), 8);
    QVERIFY(html.contains(QStringLiteral("config.txt")));
}

void LanguageTest::catalogueCoversWindowTexts() {
    test::LanguageFolder folder;
    // The device gets a name that no caption has, so that its absence from the list can be checked
    // at the end.
    TForm1 window({}, test::quietEnvironment(nullptr, {"Some Device"}));
    QStringList texts;
    for (const CaptionEntry& entry : collectCaptions(&window)) texts.append(entry.text);
    // A sample written out by hand, so a text that collectCaptions stops finding is noticed. The
    // texts are compared whole: one that changes in the window has to change here too.
    for (const char* text :
         {"Norvale AI Upscale and Denoise", "Open image", "Copy to clipbrd", "Upscale image",
          "Batch noise removal", "drag & drop image here", "Graphic cards to use", "Tile size", "Stop",
          "Test folder", "-", "Press Right Mouse Button to erase what you marked.",
          "You opened a high-resolution. Upscaling it might take a lot of time"})
        QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
    // Every message of the table, so each language file is checked for each of them.
    for (const i18n::MessageEntry& entry : i18n::kMessages)
        QVERIFY2(texts.contains(QString::fromUtf8(entry.english)), entry.english);
    // Device names come from the hardware and are not listed.
    QVERIFY(!texts.contains(QStringLiteral("Some Device")));
    // removeDuplicates() returns how many entries it took out, so 0 means that no text is listed
    // twice. It changes the list, which is why it comes after the lookups.
    QCOMPARE(texts.removeDuplicates(), 0);
}

void LanguageTest::switchingDeToEnWithEnglishFile() {
    // EN.txt has no lines, yet its presence decides whether the English captions come back; the
    // next test runs the same switch without it.
    test::LanguageFolder folder(true);
    TForm1 window({}, test::quietEnvironment());
    TLangForm languages(&window);
    QToolButton* open = window.toolBar()->buttons().first();
    QLabel* german = languages.findChild<QLabel*>("LabDE");
    QVERIFY(german);
    // A mouse event on the label, so the connection from the label to its handler is tested as
    // well; other tests call LabENClick directly.
    QTest::mouseClick(german, Qt::LeftButton);
    QCOMPARE(window.languageCode(), QStringLiteral("DE"));
    QCOMPARE(open->text(), QStringLiteral("Bild öffnen"));
    QCOMPARE(window.pageControl()->tabText(0), QStringLiteral("Bild hochskalieren"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Norvale KI-Hochskalierung und Entrauschen"));
    // The German hint must hold exactly one blank line, made of real CR LF characters.
    QCOMPARE(window.settingsPage()->gpuHint->text().count(QStringLiteral("\r\n\r\n")), 1);
    // The layout depends on the language too: the first button starts at x = 11 in German and at x
    // = 0 in English, which the end of this test checks.
    QCOMPARE(open->x(), 11);

    QTest::mouseClick(languages.findChild<QLabel*>("LabEN"), Qt::LeftButton);
    QCOMPARE(window.languageCode(), QStringLiteral("EN"));
    QCOMPARE(open->text(), QStringLiteral("Open image"));
    QCOMPARE(window.pageControl()->tabText(0), QStringLiteral("Upscale image"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Norvale AI Upscale and Denoise"));
    QCOMPARE(
        window.findChild<QLabel*>("Label5")->text(),
        QStringLiteral("Your graphics card does not support this program. \r\nPlease upgrade your drivers:"));
    // Going back must restore the position and size along with the text.
    QCOMPARE(open->geometry(), QRect(0, 0, 90, 66));
}

void LanguageTest::switchingDeToEnWithoutEnglishFile() {
    test::LanguageFolder folder(false);
    TForm1 window({}, test::quietEnvironment());
    TLangForm languages(&window);
    // One handler serves the different languages: the object passed to it decides which one is
    // chosen, so LabDE gives German here.
    languages.LabENClick(languages.findChild<QObject*>("LabDE"));
    QCOMPARE(window.toolBar()->buttons().first()->text(), QStringLiteral("Bild öffnen"));
    languages.LabENClick(languages.findChild<QObject*>("LabEN"));
    // No file for "EN": the German captions stay, though the code and layout are English.
    QCOMPARE(window.languageCode(), QStringLiteral("EN"));
    QCOMPARE(window.toolBar()->buttons().first()->text(), QStringLiteral("Bild öffnen"));
    QCOMPARE(window.toolBar()->buttons().first()->width(), 90);
    // Put the translator back to English for the tests after this one.
    QFile(QStringLiteral("lang/EN.txt")).open(QIODevice::WriteOnly);
    // The line above has just created an empty EN.txt in the temporary folder, which is still the
    // current directory. With the file there, the same code that left the captions German now
    // restores them.
    i18n::Translate(QStringLiteral("EN"), &window);
    QCOMPARE(window.toolBar()->buttons().first()->text(), QStringLiteral("Open image"));
}

void LanguageTest::aHintClearedByThePictureStaysClearedAfterASwitch_data() {
    QTest::addColumn<bool>("pictureOpened");
    QTest::addColumn<QString>("hintAfterSwitch");
    // An opened picture removes the drop hint from the view, and a switch that wrote all captions
    // again would put it back over the picture. The expected text is therefore empty with a
    // picture and the German hint without one.
    QTest::newRow("picture opened") << true << QString();
    QTest::newRow("no picture") << false << QStringLiteral("Bild hierher ziehen und ablegen");
}

void LanguageTest::aHintClearedByThePictureStaysClearedAfterASwitch() {
    QFETCH(bool, pictureOpened);
    QFETCH(QString, hintAfterSwitch);
    test::LanguageFolder folder;
    QTemporaryDir files;
    TForm1 window({}, test::quietEnvironment());
    TLangForm languages(&window);
    // The picture has to be loaded before the switch, as the test is about a hint that is already
    // gone when the captions are translated.
    if (pictureOpened) window.LoadImage(test::writePicture(files, QStringLiteral("cat.png"), 40, 30));
    languages.LabENClick(languages.findChild<QObject*>("LabDE"));
    QCOMPARE(window.repaintPage()->viewPanel->text(), hintAfterSwitch);
    languages.LabENClick(languages.findChild<QObject*>("LabEN"));
    QCOMPARE(window.repaintPage()->viewPanel->text(),
             pictureOpened ? QString() : QStringLiteral("drag & drop image here"));
}

void LanguageTest::flagAndNameDoTheSame() {
    test::LanguageFolder folder;
    TForm1 window({}, test::quietEnvironment());
    TLangForm languages(&window);
    // Shown only for the visibility check near the end.
    languages.show();
    auto* flag = languages.findChild<QWidget*>("ImgFR");
    QVERIFY(flag);
    QTest::mouseClick(flag, Qt::LeftButton);
    QCOMPARE(window.languageCode(), QStringLiteral("FR"));
    const QString byFlag = window.toolBar()->buttons().first()->text();
    // Back to English first: if the window were still French, a click on the name that did nothing
    // would pass the comparison below.
    QTest::mouseClick(languages.findChild<QLabel*>("LabEN"), Qt::LeftButton);
    QTest::mouseClick(languages.findChild<QLabel*>("LabFR"), Qt::LeftButton);
    QCOMPARE(window.toolBar()->buttons().first()->text(), byFlag);
    // Fixes the actual text, since two equal captions could both have stayed untranslated.
    QCOMPARE(byFlag, QStringLiteral("Ouvrir une image"));
    // The window stays open after a choice.
    QVERIFY(languages.isVisible());
    languages.LabENClick(languages.findChild<QObject*>("LabEN"));
}

void LanguageTest::dutchIsCodeNo() {
    test::LanguageFolder folder;
    TForm1 window({}, test::quietEnvironment());
    TLangForm languages(&window);
    // The label names the language, while the code NO selects the file and is what the window
    // reports.
    QCOMPARE(languages.findChild<QLabel*>("LabNO")->text(), QStringLiteral("Dutch"));
    QTest::mouseClick(languages.findChild<QWidget*>("ImgNO"), Qt::LeftButton);
    QCOMPARE(window.languageCode(), QStringLiteral("NO"));
    QCOMPARE(window.toolBar()->buttons().first()->text(), QStringLiteral("Afbeelding openen"));
    languages.LabENClick(languages.findChild<QObject*>("LabEN"));
}

void LanguageTest::secondaryWindowsStayEnglish() {
    test::LanguageFolder folder;
    TForm1 window({}, test::quietEnvironment());
    TAboutForm about;
    TLangForm languages(&window);
    // The main window has to know the two windows before its toolbar button and menu item can show
    // them further down.
    window.setSecondaryWindows(&languages, &about);
    // German is chosen before the checks, as English texts prove nothing while the program is
    // still English.
    languages.LabENClick(languages.findChild<QObject*>("LabDE"));
    QCOMPARE(languages.windowTitle(), QStringLiteral("Language"));
    QCOMPARE(languages.findChild<QLabel*>("LabDE")->text(), QStringLiteral("German"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.findChild<QLabel*>("Label1")->text(),
             QStringLiteral("Norvale AI Upscale and Denoise 1.8"));
    QCOMPARE(about.findChild<QPushButton*>("Button1")->text(), QStringLiteral("Close"));
    QStringList names;
    // Finds the labels by name, "Lab" plus the code, so a new code needs a label named that way.
    // The names come out in the order of languageCodes(), which the comparison below fixes as
    // well.
    for (const QString& code : TLangForm::languageCodes())
        names.append(languages.findChild<QLabel*>("Lab" + code)->text());
    QCOMPARE(names, (QStringList{"English", "German", "French", "Italian", "Spanish", "Polish", "Czech",
                                 "Slovak", "Dutch", "Swedish"}));
    QCOMPARE(languages.findChild<QWidget*>("ImgSV")->parentWidget()->geometry(), QRect(200, 208, 180, 45));
    // The toolbar and menu show the two windows without making them modal.
    window.toolBar()->languageButton->click();
    QVERIFY(languages.isVisible());
    QVERIFY(!languages.isModal());
    window.toolBar()->aboutItem->trigger();
    QVERIFY(about.isVisible());
    QVERIFY(!about.isModal());
    languages.LabENClick(languages.findChild<QObject*>("LabEN"));
}

void LanguageTest::aboutWindowLinkAndClose() {
    TAboutForm about;
    about.show();
    QCOMPARE(about.size(), QSize(583, 492));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    auto* link = about.findChild<LinkLabel*>("Label2");
    QVERIFY(link);
    QCOMPARE(link->size(), QSize(161, 20));
    QCOMPARE(about.findChild<QWidget*>("Memo1")->size(), QSize(367, 90));
    // The handlers are called directly, so the result does not depend on where the pointer is.
    about.Label2MouseEnter();
    QCOMPARE(link->fontColor(), QColor(255, 0, 0));
    about.Label2MouseLeave();
    QCOMPARE(link->fontColor(), QColor(Qt::black));
    // Read as a property, so the test needs no knowledge of the widget's class. A widget without
    // that property would give an empty string, and the first credit below would fail.
    const QString credits = about.findChild<QWidget*>("Memo1")->property("plainText").toString();
    for (const char* credit :
         {"Qt", "LGPL-3", "oneDNN", "Apache-2.0", "libpng", "zlib", "libjpeg-turbo", "libwebp", "libtiff",
          "stb_image", "waifu2x CUNet", "Real-CUGAN", "Real-ESRGAN", "BSD-3-Clause", "Anime4K", "@websr/websr", "MIT"})
        QVERIFY2(credits.contains(QString::fromUtf8(credit)), credit);
    // Closing only hides the window; the object lives on and can be shown again.
    QTest::mouseClick(about.findChild<QPushButton*>("Button1"), Qt::LeftButton);
    QVERIFY(!about.isVisible());
    about.show();  // it can be shown again
    QVERIFY(about.isVisible());
}

int main(int argc, char** argv) {
    // The application object must exist before a test creates a widget. Because it is the
    // program's own class, main is written out here and QTEST_MAIN is not used.
    ui::NorvaleApplication application(argc, argv);
    LanguageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "language_test.moc"
