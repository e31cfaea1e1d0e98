// The main window's start-up sequence and exit: the order of the steps, a step that fails, the
// no-device panel, the command line, settings read at start and written at destruction, and the
// general error report for exceptions escaping event handlers.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>
#include <stdexcept>

#include "engine/folders.h"
#include "engine/provision.h"
#include "i18n/translator.h"
#include "runtime/packer.h"
#include "runtime/provision_manifest.h"
#include "test_support.h"
#include "test_support/temp_environment.h"
#include "ui/form1.h"
#include "ui/small_controls.h"

using namespace ui;

// Each test takes an environment from test::quietEnvironment, swaps in the hooks or paths it
// needs, constructs a TForm1 and looks at what start-up left behind. The constructor runs the
// steps, and a failure there is kept in startupError and reported once events are processed. The
// destructor writes the settings, so tests that check the saved file keep the window in an inner
// block and read the file after it.
class Form1StartupTest : public QObject {
    Q_OBJECT

  private slots:
    void stepsRunInOrder();
    void failingStepEndsSequenceButWindowOpens_data();
    void failingStepEndsSequenceButWindowOpens();
    void unreadableLanguageFileEndsSequence();
    void noDeviceShowsPanelInPlaceOfPages();
    void onlyFirstArgumentIsOpened();
    void unreadableArgumentIsReportedAndChangesNothing();
    void settingsAreAppliedAndWrittenAtDestruction();
    void settingsFileMissingGivesDefaultsAndSavesThem();
    void failedStartNeverOverwritesTheSettings_data();
    void failedStartNeverOverwritesTheSettings();
    void oldSettingsAreTakenOverOnce();
    void languageFilesAreFoundWhereverTheApplicationStarts();
    void settingsThatCannotBeSavedAreSaid();
    void settingsThatCannotBeReadGiveTheDefaultsAndAreSaid_data();
    void settingsThatCannotBeReadGiveTheDefaultsAndAreSaid();
    void settingsInAFolderThatCannotBeWrittenAreReadAndTheProblemSaid();
    void aDamagedArchiveIsNamedAtStartAndLeavesNothingHalfExtracted_data();
    void aDamagedArchiveIsNamedAtStartAndLeavesNothingHalfExtracted();
    void exceptionInEventHandlerReachesErrorReport();

  private:
    test::LanguageFolder m_language;
    // One folder for the whole run, shared by the tests that use it, so file names in it must not
    // clash between tests. Tests that need an untouched place create their own QTemporaryDir.
    QTemporaryDir m_files;
};

void Form1StartupTest::stepsRunInOrder() {
    QStringList steps;
    StartupEnvironment environment = test::quietEnvironment();
    // The hook is called from inside the TForm1 constructor and holds a reference to the list, so
    // the list has to be declared before the window.
    environment.stepFinished = [&](const QString& step) { steps.append(step); };
    const QString picture = test::writePicture(m_files, QStringLiteral("order.png"), 40, 30);
    TForm1 window({picture}, environment);
    // The picture comes last, after the lists are filled. "LoadImage" appears because a picture
    // was passed on the command line.
    QCOMPARE(steps, (QStringList{"reset", "ProvisionWorkFolder", "DetectGpus", "LoadSettings", "Translate",
                                 "ApplyToolbarLayout", "FillMethodLists", "LoadImage"}));
    QVERIFY(window.startupError().isEmpty());
    QCOMPARE(window.document().sourceFile, picture);
}

// The second column holds the steps reported as finished before the failure. The failing step
// itself is not in it: when ProvisionWorkFolder throws, only "reset" has been reported.
void Form1StartupTest::failingStepEndsSequenceButWindowOpens_data() {
    QTest::addColumn<QString>("failingStep");
    QTest::addColumn<QStringList>("finished");
    QTest::newRow("provisioning") << "ProvisionWorkFolder" << QStringList{"reset"};
    QTest::newRow("device probe") << "DetectGpus" << QStringList{"reset", "ProvisionWorkFolder"};
}

// Replaces one hook with a function that throws and checks three things: no later step ran, the
// text was kept at once, and the report appeared only when events were processed.
void Form1StartupTest::failingStepEndsSequenceButWindowOpens() {
    QFETCH(QString, failingStep);
    QFETCH(QStringList, finished);
    test::ErrorRecorder errors;
    QStringList steps;
    StartupEnvironment environment = test::quietEnvironment();
    const auto fail = [] { throw std::runtime_error("Data.spa: No such file or directory"); };
    if (failingStep == "ProvisionWorkFolder") environment.provisionWorkFolder = fail;
    // This hook receives the engine host, unlike the provisioning one, so the argument-less lambda
    // needs a wrapper.
    if (failingStep == "DetectGpus") environment.detectGpus = [fail](engine::EngineHost&) { fail(); };
    environment.stepFinished = [&](const QString& step) { steps.append(step); };
    // The picture is a good one, so an empty document afterwards can only mean that loading was
    // never reached.
    const QString picture = test::writePicture(m_files, QStringLiteral("skipped.png"), 40, 30);

    TForm1 window({picture}, environment);
    QCOMPARE(steps, finished);
    // The exception's text arrives unchanged, with no prefix naming the step.
    QCOMPARE(window.startupError(), QStringLiteral("Data.spa: No such file or directory"));
    // The later steps did not run: no method lists, no picture.
    QCOMPARE(window.upscalePage()->metCombo->count(), 0);
    QVERIFY(window.document().noImage);
    // The report comes once the event loop runs, over the opened window.
    QVERIFY(errors.messages.isEmpty());
    window.show();
    QCoreApplication::processEvents();
    // Comparing the whole list also proves that the failure is reported once, not once per skipped
    // step.
    QCOMPARE(errors.messages, QStringList{"Data.spa: No such file or directory"});
    QVERIFY(window.isVisible());
    QVERIFY(window.pageControl()->isVisible());
}

// The stored language is DE and lang/DE.txt is a folder, so the Translate step throws. Unlike
// unreadable settings, which only give a notice, this ends the sequence.
void Form1StartupTest::unreadableLanguageFileEndsSequence() {
    test::ErrorRecorder errors;
    QTemporaryDir folder;
    // A folder where the language file should be: it exists but cannot be read as a file.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("lang/DE.txt")));
    const QString config = folder.filePath(QStringLiteral("config.txt"));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Three lines, each ended by CR LF: tile size, device, language code.
        file.write("128\r\n0\r\nDE\r\n");
    }
    const QString previous = QDir::currentPath();
    // No language folder is set in the environment here, so "lang" is looked up from the current
    // folder, which must be the one holding the prepared lang/DE.txt.
    QDir::setCurrent(folder.path());
    QStringList steps;
    StartupEnvironment environment = test::quietEnvironment();
    environment.settingsPath = config;
    environment.stepFinished = [&](const QString& step) { steps.append(step); };
    {
        TForm1 window({}, environment);
        // "Translate" is missing because a step is reported only after it succeeds.
        QCOMPARE(steps, (QStringList{"reset", "ProvisionWorkFolder", "DetectGpus", "LoadSettings"}));
        QVERIFY2(window.startupError().contains(QStringLiteral("DE.txt")), qPrintable(window.startupError()));
        // The caption is still the English one: the failed translation changed nothing on the
        // toolbar.
        QCOMPARE(window.toolBar()->buttons().first()->text(), QStringLiteral("Open image"));
        // FillMethodLists comes after Translate in the sequence, so the list stays empty.
        QCOMPARE(window.upscalePage()->metCombo->count(), 0);
    }
    QDir::setCurrent(previous);
}

// An empty device list is not an error. The panel takes the place of the pages, the toolbar stays,
// and the remaining steps still run.
void Form1StartupTest::noDeviceShowsPanelInPlaceOfPages() {
    TForm1 window({}, test::quietEnvironment(nullptr, {}));
    window.show();
    QCoreApplication::processEvents();
    QVERIFY(window.noDevicePanel()->isVisible());
    QVERIFY(!window.pageControl()->isVisible());
    QVERIFY(window.toolBar()->isVisible());
    // "Settings" then changes nothing visible.
    window.toolBar()->settingsButton->click();
    QVERIFY(!window.pageControl()->isVisible());
    QVERIFY(window.noDevicePanel()->isVisible());
    // The method lists were still filled: the sequence went on.
    QCOMPARE(window.upscalePage()->metCombo->currentText(), QStringLiteral("2) Photograph"));
}

// The two pictures differ in size, 64 x 48 against 32 x 32, so the document's dimensions show
// which one was opened as well as its path does.
void Form1StartupTest::onlyFirstArgumentIsOpened() {
    const QString first = test::writePicture(m_files, QStringLiteral("first.png"), 64, 48);
    const QString second = test::writePicture(m_files, QStringLiteral("second.png"), 32, 32);
    TForm1 window({first, second}, test::quietEnvironment());
    QCOMPARE(window.document().sourceFile, first);
    QCOMPARE(window.document().imageWidth, 64);
    QCOMPARE(window.document().imageHeight, 48);
    QVERIFY(!window.document().noImage);
}

// Loading the picture is the last step. A failure there leaves the document empty but everything
// before it done, so the method list has its 9 entries, where a failure in an earlier step leaves
// 0.
void Form1StartupTest::unreadableArgumentIsReportedAndChangesNothing() {
    test::ErrorRecorder errors;
    const QString missing = m_files.filePath(QStringLiteral("no-such-picture.png"));
    TForm1 window({missing}, test::quietEnvironment());
    QVERIFY(window.startupError().contains(QStringLiteral("no-such-picture.png")));
    QVERIFY(window.document().noImage);
    QVERIFY(window.document().sourceFile.isEmpty());
    QCOMPARE(window.upscalePage()->metCombo->count(), 9);
}

// Follows the settings both ways: from the file into the controls at start, and from the controls
// back to the file when the window is destroyed.
void Form1StartupTest::settingsAreAppliedAndWrittenAtDestruction() {
    const QString config = m_files.filePath(QStringLiteral("config.txt"));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("256\r\n1\r\nDE\r\n");
    }
    // Two devices are needed because the stored device is number 1, which is the second in the
    // list when counting from 0.
    StartupEnvironment environment = test::quietEnvironment(nullptr, {"Device A", "Device B"});
    environment.settingsPath = config;
    {
        TForm1 window({}, environment);
        QCOMPARE(window.settingsPage()->tileEdit->text(), QStringLiteral("256"));
        QCOMPARE(window.settingsPage()->tileSize(), 256);
        QVERIFY(!window.settingsPage()->isDeviceChecked(0));
        QVERIFY(window.settingsPage()->isDeviceChecked(1));
        QCOMPARE(window.languageCode(), QStringLiteral("DE"));
        // The captions were translated at start-up from lang/DE.txt.
        QCOMPARE(window.toolBar()->buttons().first()->text(), QStringLiteral("Bild öffnen"));
        // Out of range on purpose: the text 5000 is saved as 1024, as the last comparison shows.
        window.settingsPage()->tileEdit->setText(QStringLiteral("5000"));
        window.setLanguageCode(QStringLiteral("SV"));
        QVERIFY(QFile::exists(config));
    }
    // Opened only after the block has ended, because the destructor does the writing.
    QFile file(config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("1024\r\n1\r\nSV\r\n"));
}

void Form1StartupTest::settingsFileMissingGivesDefaultsAndSavesThem() {
    // A subfolder is used because another test writes a config.txt directly into the shared
    // folder, and this one must find no file.
    const QString config = m_files.filePath(QStringLiteral("fresh/config.txt"));
    // The folder exists, so the settings file is the only thing missing.
    QDir().mkpath(m_files.filePath(QStringLiteral("fresh")));
    StartupEnvironment environment = test::quietEnvironment();
    environment.settingsPath = config;
    {
        TForm1 window({}, environment);
        QCOMPARE(window.settingsPage()->tileSize(), 128);
        QVERIFY(!window.settingsPage()->isDeviceChecked(0));
        QCOMPARE(window.languageCode(), QStringLiteral("EN"));
        QVERIFY(!QFile::exists(config));  // written only at exit
    }
    QFile file(config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("128\r\n0\r\nEN\r\n"));
}

// The stored values differ from the defaults 128, 0 and EN, so a save after a failed start would
// show as a changed file. In the last row there is nothing to lose, and the defaults are written.
void Form1StartupTest::failedStartNeverOverwritesTheSettings_data() {
    QTest::addColumn<QString>("failingStep");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("afterExit");
    // A file that was never read stays as it was; without one, the defaults may be written.
    QTest::newRow("provisioning, file kept")
        << "ProvisionWorkFolder" << QByteArray("256\r\n0\r\nDE\r\n") << QByteArray("256\r\n0\r\nDE\r\n");
    QTest::newRow("device probe, file kept")
        << "DetectGpus" << QByteArray("64\r\n1\r\nSV\r\n") << QByteArray("64\r\n1\r\nSV\r\n");
    // A null array means that no file is created at all.
    QTest::newRow("provisioning, no file")
        << "ProvisionWorkFolder" << QByteArray() << QByteArray("128\r\n0\r\nEN\r\n");
}

// Both failing steps come before LoadSettings, so the window holds defaults that do not reflect
// the file. Its destructor must not write them over settings nobody has read.
void Form1StartupTest::failedStartNeverOverwritesTheSettings() {
    QFETCH(QString, failingStep);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, afterExit);
    test::ErrorRecorder errors;
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("config.txt"));
    // isNull rather than isEmpty: an empty but non-null array would still create a file, with no
    // bytes in it.
    if (!before.isNull()) {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    StartupEnvironment environment = test::quietEnvironment(nullptr, {"Device A", "Device B"});
    environment.settingsPath = config;
    const auto fail = [] { throw std::runtime_error("Data.spa: No such file or directory"); };
    if (failingStep == "ProvisionWorkFolder") environment.provisionWorkFolder = fail;
    if (failingStep == "DetectGpus") environment.detectGpus = [fail](engine::EngineHost&) { fail(); };
    {
        TForm1 window({}, environment);
        // Guards the test itself: had the start succeeded, the comparison after the block would
        // say nothing about failed starts.
        QVERIFY(!window.startupError().isEmpty());
    }
    QFile file(config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), afterExit);
}

// Creates the parent folders and replaces whatever the file held. The file is closed on return, so
// a window built next reads the complete content. A failed QVERIFY leaves only this helper; the
// calling test runs on, marked as failed.
static void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives "(missing)" instead of an empty array, so a comparison can
// tell it from an empty file.
static QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The settings file does not exist yet but the legacy one does, so the first window reads the
// legacy file and saves to the new path. The second window finds both files.
void Form1StartupTest::oldSettingsAreTakenOverOnce() {
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("config-home/norvale/config.txt"));
    const QString old = folder.filePath(QStringLiteral("app/config.txt"));
    writeFile(old, "256\r\n1\r\nDE\r\n");
    StartupEnvironment environment = test::quietEnvironment(nullptr, {"Device A", "Device B"});
    environment.settingsPath = config;
    environment.legacySettingsPath = old;
    {
        TForm1 window({}, environment);
        QCOMPARE(window.settingsPage()->tileSize(), 256);
        QVERIFY(window.settingsPage()->isDeviceChecked(1));
        QCOMPARE(window.languageCode(), QStringLiteral("DE"));
        // Makes the two files differ: FR in the new one, DE in the old one. The second window's
        // language then shows which of them it read.
        window.setLanguageCode(QStringLiteral("FR"));
    }
    // Written to the new place, folders created; the old file is left as it was.
    QCOMPARE(readFile(config), QByteArray("256\r\n1\r\nFR\r\n"));
    QCOMPARE(readFile(old), QByteArray("256\r\n1\r\nDE\r\n"));
    // From now on the new file is the one read.
    TForm1 window({}, environment);
    QCOMPARE(window.languageCode(), QStringLiteral("FR"));
}

// With the current folder holding no lang/, the German caption can only come from the folder given
// in the environment.
void Form1StartupTest::languageFilesAreFoundWhereverTheApplicationStarts() {
    QTemporaryDir elsewhere;  // no lang/ here
    const QString previous = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    const QString config = elsewhere.filePath(QStringLiteral("config.txt"));
    writeFile(config, "128\r\n0\r\nDE\r\n");
    StartupEnvironment environment = test::quietEnvironment();
    environment.settingsPath = config;
    // The macro is a string literal joined to "/lang" while compiling, which gives a path that
    // does not depend on the current folder.
    environment.languageFolder = QStringLiteral(NORVALE_SOURCE_DIR "/lang");
    {
        TForm1 window({}, environment);
        QCOMPARE(window.toolBar()->buttons().first()->text(), QStringLiteral("Bild öffnen"));
        window.setLanguageCode(QStringLiteral("EN"));
    }
    // Back to the folder the other tests use, and to English.
    i18n::Translator::instance().setLanguageFolder(QStringLiteral("lang"));
    // "lang" is a relative path, so the current folder is put back before the next Translate call.
    QDir::setCurrent(previous);
    i18n::Translate(QStringLiteral("EN"), nullptr);
}

// Checks that the problem is announced at start-up, before anything needs saving, again on each
// failed "Save", and no longer once the obstacle is gone.
void Form1StartupTest::settingsThatCannotBeSavedAreSaid() {
    QTemporaryDir folder;
    // A file where the configuration folder should be.
    writeFile(folder.filePath(QStringLiteral("config-home")), "not a folder");
    StartupEnvironment environment = test::quietEnvironment();
    environment.settingsPath = folder.filePath(QStringLiteral("config-home/norvale/config.txt"));
    TForm1 window({}, environment);
    // The message names config-home, the path element that is in the way, not the settings file
    // below it.
    const QString expected = QStringLiteral("The settings cannot be saved: %1: Not a directory")
                                 .arg(folder.filePath(QStringLiteral("config-home")));
    // The window is never shown, so isVisible would be false whatever the strip does. isVisibleTo
    // asks whether it would be visible if the window were.
    QVERIFY(window.noticeStrip()->panel->isVisibleTo(&window));
    QCOMPARE(window.noticeStrip()->panel->text(), expected);
    // Calls the timer handler directly instead of waiting. The message is dismissed, so the one
    // checked after the click must be new.
    window.noticeStrip()->Timer1Timer();
    // The Settings page's "Save" tries again and says why it failed.
    window.settingsPage()->saveButton->click();
    QVERIFY(window.noticeStrip()->panel->isVisibleTo(&window));
    QVERIFY2(window.noticeStrip()->panel->text().startsWith(QStringLiteral("The settings cannot be saved: ")),
             qPrintable(window.noticeStrip()->panel->text()));
    // With a folder that can be written, "Save" writes at once and says nothing.
    window.noticeStrip()->Timer1Timer();
    QFile::remove(folder.filePath(QStringLiteral("config-home")));
    // The file is gone, so the save has to create config-home and norvale before it can write.
    window.settingsPage()->saveButton->click();
    QVERIFY(window.noticeStrip()->panel->isHidden());
    // Read while the window is still alive, so this content comes from the button and not from the
    // destructor.
    QCOMPARE(readFile(environment.settingsPath), QByteArray("128\r\n0\r\nEN\r\n"));
}

// The reasons are the system's own error texts, which the notice repeats after the path.
void Form1StartupTest::settingsThatCannotBeReadGiveTheDefaultsAndAreSaid_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no read permission") << "mode 000"
                                        << "Permission denied";
    QTest::newRow("a folder in its place") << "folder"
                                           << "Is a directory";
}

// Unreadable settings do not stop the start: defaults apply, a notice gives the reason, and the
// later steps run. Saving at exit is held back, so whatever is at the path survives.
void Form1StartupTest::settingsThatCannotBeReadGiveTheDefaultsAndAreSaid() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // Permission bits do not stop root from reading, so under root the file would load normally
    // and the row would fail.
    if (kind == QStringLiteral("mode 000") && ::geteuid() == 0)
        QSKIP("root reads a file of mode 000; the folder row covers an unreadable file here");
    test::ErrorRecorder errors;
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("config.txt"));
    const QByteArray stored = "256\r\n1\r\nDE\r\n";
    if (kind == QStringLiteral("folder")) {
        // Creates a folder at the path of the settings file itself, not its parent.
        QVERIFY(QDir().mkpath(config));
    } else {
        writeFile(config, stored);
        // An empty set of permissions is mode 000: the file exists, but an ordinary user cannot
        // open it.
        QVERIFY(QFile::setPermissions(config, QFileDevice::Permissions()));
    }
    StartupEnvironment environment = test::quietEnvironment(nullptr, {"Device A", "Device B"});
    environment.settingsPath = config;
    {
        TForm1 window({}, environment);
        QVERIFY2(window.startupError().isEmpty(), qPrintable(window.startupError()));
        QCOMPARE(window.settingsPage()->tileSize(), 128);
        QVERIFY(!window.settingsPage()->isDeviceChecked(0));
        // The stored file selects device 1, so an unchecked box confirms that nothing was taken
        // from it.
        QVERIFY(!window.settingsPage()->isDeviceChecked(1));
        QCOMPARE(window.languageCode(), QStringLiteral("EN"));
        QVERIFY(window.noticeStrip()->panel->isVisibleTo(&window));
        QCOMPARE(
            window.noticeStrip()->panel->text(),
            QStringLiteral("The settings cannot be read, the defaults are used: %1: %2").arg(config, reason));
        // The rest of the start-up went on.
        QCOMPARE(window.upscalePage()->metCombo->count(), 9);
        // A change that would normally be saved at exit, so an unchanged file proves that the save
        // was held back and not merely that the values were equal.
        window.setLanguageCode(QStringLiteral("SV"));
    }
    // The problem belongs in the notice strip only; the general error report stays silent.
    QCOMPARE(errors.messages, QStringList());
    // The file the user may still mend is not replaced by the defaults at exit.
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QFileInfo(config).isDir());
    } else {
        // Without read permission readFile would return "(missing)", so access is restored before
        // the comparison.
        QVERIFY(QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readFile(config), stored);
    }
}

// Reading and saving are judged separately: the stored tile size is applied although the notice
// says that saving is impossible.
void Form1StartupTest::settingsInAFolderThatCannotBeWrittenAreReadAndTheProblemSaid() {
    if (::geteuid() == 0) QSKIP("root writes into a folder of mode 0500; the test needs an ordinary user");
    QTemporaryDir folder;
    const QString home = folder.filePath(QStringLiteral("norvale"));
    const QString config = home + QStringLiteral("/config.txt");
    writeFile(config, "256\r\n0\r\nEN\r\n");
    // Read and execute allow files in the folder to be opened, while creating, renaming or
    // removing entries is refused. The file's own mode is not touched.
    QVERIFY(QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    StartupEnvironment environment = test::quietEnvironment();
    environment.settingsPath = config;
    {
        TForm1 window({}, environment);
        QCOMPARE(window.settingsPage()->tileSize(), 256);
        QVERIFY(window.noticeStrip()->panel->isVisibleTo(&window));
        QCOMPARE(window.noticeStrip()->panel->text(),
                 QStringLiteral("The settings cannot be saved: %1: Permission denied").arg(home));
        // Differs from the stored 256, so a save that went through after all would show in the
        // file.
        window.settingsPage()->tileEdit->setText(QStringLiteral("64"));
    }
    // Nothing crashed at exit, and the file is as it was.
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(readFile(config), QByteArray("256\r\n0\r\nEN\r\n"));
}

namespace {

// The content each file gets in the test archive: its own name, so a misplaced file shows.
QByteArray contentOf(const char* name) { return QByteArray("content of ") + name; }

// Where an entry's header starts in an archive of the required files, each holding contentOf.
qsizetype entryOffset(std::size_t index) {
    // Entries lie one after another behind the file header, each a fixed-size header followed by
    // its data. Index 0 therefore gives the file header's size, and index 2 adds two entry headers
    // and the first two contents. This holds only while the archive is packed in the order of
    // kRequiredFiles.
    qsizetype offset = qsizetype(runtime::kSpackFileHeaderSize);
    for (std::size_t i = 0; i < index; ++i)
        offset += qsizetype(runtime::kSpackEntryHeaderSize) + contentOf(engine::kRequiredFiles[i]).size();
    return offset;
}

}  // namespace

// Files are extracted in list order, so the damaged entry's index is the number of whole files
// before it: damage at index 2 leaves 2, damage in the last entry leaves count - 1, and a bad
// signature leaves none.
void Form1StartupTest::aDamagedArchiveIsNamedAtStartAndLeavesNothingHalfExtracted_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("extracted");  // how many files, in list order, come out whole
    const int count = int(engine::kRequiredFiles.size());
    QTest::newRow("truncated in the last entry") << "truncated"
                                                 << "Stream read error" << count - 1;
    QTest::newRow("an entry's size runs past the end") << "size"
                                                       << "Stream read error" << 2;
    QTest::newRow("an entry's name damaged")
        << "name" << QStringLiteral("has no entry \"%1\"").arg(QLatin1String(engine::kRequiredFiles[2])) << 2;
    QTest::newRow("wrong signature") << "signature"
                                     << "Corrupted file" << 0;
}

// Packs a good archive, changes a few bytes, and lets the real provisioning step run on it during
// start-up. The message must name the archive and the reason, and the work folder may hold only
// complete files.
void Form1StartupTest::aDamagedArchiveIsNamedAtStartAndLeavesNothingHalfExtracted() {
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    QFETCH(int, extracted);
    test_support::ScopedTempFolder temp;  // the work folder lands in it
    QTemporaryDir application;
    // The archive and its source files live apart from the work folder, so the sources are not
    // counted as extracted files.
    const QString archive = application.filePath(QStringLiteral("Data.spa"));
    {
        runtime::TPacker packer(QFile::encodeName(archive).toStdString());
        // The packing order has to match the list, because both entryOffset and the expected
        // number of extracted files rely on it.
        for (const char* name : engine::kRequiredFiles) {
            const QString source = application.filePath(QLatin1String(name));
            writeFile(source, contentOf(name));
            packer.AddFile(QFile::encodeName(source).toStdString(), name);
        }
        // The archive is finished before its bytes are read back for damaging.
        packer.Close();
    }
    QByteArray bytes = readFile(archive);
    // Each content is longer than 11 bytes, so removing 3 cuts into the last entry's data and
    // leaves its header whole.
    if (damage == QStringLiteral("truncated")) bytes.chop(3);
    if (damage == QStringLiteral("size")) {
        // The third entry claims a megabyte: its data would run far past the end of the file.
        const qsizetype sizeField = entryOffset(2) + qsizetype(runtime::kSpackNameSize);
        // The third byte of a little-endian number counts 65536s, so 0x10 there adds 16 x 65536 =
        // 1048576 to the real size.
        bytes[sizeField + 2] = char(0x10);
    }
    // Changes the first byte of the third entry's name, so looking up that file by name finds
    // nothing.
    if (damage == QStringLiteral("name")) bytes[entryOffset(2)] = char(0x7f);
    if (damage == QStringLiteral("signature")) bytes[1] = 'X';
    writeFile(archive, bytes);

    test::ErrorRecorder errors;
    StartupEnvironment environment = test::quietEnvironment();
    // Puts the real engine call in place of the quiet hook; its exception then takes the same path
    // as that of any failing step.
    environment.provisionWorkFolder = [archive] { engine::ProvisionWorkFolder(archive); };
    TForm1 window({}, environment);
    const QString expected = archive + QStringLiteral(": ") + reason;
    QCOMPARE(window.startupError(), expected);
    window.show();
    QCoreApplication::processEvents();
    QCOMPARE(errors.messages, QStringList{expected});
    QVERIFY(window.isVisible());

    // Only whole files in the work folder, the ones before the damage; nothing half-written,
    // no temporaries.
    QStringList expectedFiles, found;
    for (int i = 0; i < extracted; ++i)
        expectedFiles.append(QLatin1String(engine::kRequiredFiles[std::size_t(i)]));
    // Required files are spread over two folders, so both are searched and the results are
    // gathered in one list.
    for (const QString& folder : {engine::WorkFolder(), engine::ModelsFolder()}) {
        // Hidden and system entries are included so that a leftover temporary with a leading dot
        // would be found too.
        for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            // The manifest is not one of the archive's files and is accepted in the work folder
            // only.
            if (folder == engine::WorkFolder() && entry == QLatin1String(runtime::kManifestName)) continue;
            found.append(entry);
            // Each content includes the file's own name, so this catches a shortened file as well
            // as data written under the wrong name.
            QCOMPARE(readFile(folder + QLatin1Char('/') + entry), contentOf(qPrintable(entry)));
        }
    }
    // Both lists are sorted because the folder listings do not follow the archive's order.
    expectedFiles.sort();
    found.sort();
    QCOMPARE(found, expectedFiles);
}

namespace {
// Throws for QEvent::User and passes other event types to QObject, so one receiver can show both
// the failure and normal delivery afterwards.
class ThrowingObject : public QObject {
  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("picture.png: damaged PNG data");
        return QObject::event(event);
    }
};
}  // namespace

// sendEvent delivers through the application's notify, so this depends on main creating a
// NorvaleApplication. With a plain QApplication the exception would come out of sendEvent and fail
// the test.
void Form1StartupTest::exceptionInEventHandlerReachesErrorReport() {
    test::ErrorRecorder errors;
    ThrowingObject receiver;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&receiver, &event);  // must not unwind out of notify
    QCOMPARE(errors.messages, QStringList{"picture.png: damaged PNG data"});
    // The application goes on: the next event is delivered normally.
    QEvent other(QEvent::None);
    // QObject::event does not handle QEvent::None and returns false, which is the expected result
    // of an ordinary delivery here.
    QVERIFY(!QCoreApplication::sendEvent(&receiver, &other));
    QCOMPARE(errors.messages.size(), 1);
}

// Written out instead of using QTEST_MAIN because the tests need ui::NorvaleApplication. It is
// created before the test object, and the result of qExec becomes the exit code.
int main(int argc, char** argv) {
    ui::NorvaleApplication application(argc, argv);
    Form1StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "form1_startup_test.moc"
