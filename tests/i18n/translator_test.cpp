// Translate and TranslateText over a real widget tree shaped like the main window's.
#include "i18n/translator.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "i18n/caption_catalogue.h"

using i18n::TextKey;
using i18n::Translator;

namespace {

// A tab page whose caption is its tab's text, as the application's pages do it.
class TabPage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
  public:
    // addTab hands ownership of the page to the tab widget, so the raw pointer needs no clean-up.
    // It also has to run before the caption is used, because the getter and setter find the tab
    // through the page.
    TabPage(QTabWidget* tabs, const QString& caption) : m_tabs(tabs) { tabs->addTab(this, caption); }
    // The index is looked up on each call, so the caption still follows the page if the tabs are
    // reordered.
    QString caption() const { return m_tabs->tabText(m_tabs->indexOf(this)); }
    void setCaption(const QString& caption) { m_tabs->setTabText(m_tabs->indexOf(this), caption); }

  private:
    QTabWidget* m_tabs;
};

// Logs each caption write, to see the order of the walk.
class Recorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
  public:
    // The starting name goes straight into the member and is not logged, so the log holds nothing
    // but later writes through the property. The log is borrowed and must outlive the recorder.
    Recorder(const QString& name, QObject* parent, QStringList* log)
        : QObject(parent), m_caption(name), m_log(log) {}
    QString caption() const { return m_caption; }
    void setCaption(const QString& caption) {
        m_caption = caption;
        // Appends even when the text is unchanged, so a caption written twice in one walk would
        // show up twice.
        m_log->append(caption);
    }

  private:
    QString m_caption;
    QStringList* m_log;
};

// The main window's kinds of controls, all owned (directly or not) by the window.
struct WindowTree {
    // Held by value: destroying the struct destroys the window, which deletes the controls below
    // it. The pointers that follow are plain views and must not be deleted separately.
    QMainWindow window;
    QMenu* helpMenu;
    QAction* aboutAction;
    QAction* separator;
    QAction* siteAction;
    QToolButton* helpButton;
    QLabel* resLabel;
    QLabel* emptyLabel;
    QPushButton* startButton;
    QCheckBox* softCheck;
    QGroupBox* gpuCheck;
    QCheckBox* device;
    QTabWidget* pages;
    TabPage* upscalePage;
    QLineEdit* edit;
    QComboBox* methods;
    QSpinBox* tileSize;
    QDialog* dialog;

    WindowTree() {
        window.setWindowTitle(QStringLiteral("Norvale AI Upscale and Denoise"));
        // The title given here is also the text of the menu's own action, so one caption can be
        // seen from two objects.
        helpMenu = window.menuBar()->addMenu(QStringLiteral("Help"));
        aboutAction = helpMenu->addAction(QStringLiteral("About"));
        separator = helpMenu->addSeparator();
        siteAction = helpMenu->addAction(QStringLiteral("Visit web site"));
        helpButton = new QToolButton(&window);
        helpButton->setText(QStringLiteral("Help"));
        resLabel = new QLabel(QStringLiteral("Result size:"), &window);
        // No text on purpose: its design caption is the empty string, a case the translator treats
        // separately.
        emptyLabel = new QLabel(&window);
        startButton = new QPushButton(QStringLiteral("Start"), &window);
        softCheck = new QCheckBox(QStringLiteral("Soft"), &window);
        gpuCheck = new QGroupBox(QStringLiteral("Graphics device"), &window);
        // A child of the group box, not of the window, so a walk over the window's direct children
        // alone would miss it.
        device = new QCheckBox(QStringLiteral("Software renderer"), gpuCheck);
        pages = new QTabWidget(&window);
        upscalePage = new TabPage(pages, QStringLiteral("Upscale image"));
        // The edit, the combo box and the spin box suffix all hold "Photograph". A language file
        // with a line for that word then shows whether the translator touches user data instead of
        // captions.
        edit = new QLineEdit(QStringLiteral("Photograph"), &window);
        methods = new QComboBox(&window);
        methods->addItem(QStringLiteral("Photograph"));
        tileSize = new QSpinBox(&window);
        tileSize->setSuffix(QStringLiteral("Photograph"));
        // A window of its own on screen, yet still a child object of the main window, which is how
        // the walk gets to it.
        dialog = new QDialog(&window);
        dialog->setWindowTitle(QStringLiteral("Options"));
    }
};

}  // namespace

// Qt Test runs the private slots as test functions, apart from init and the _data slot, which it
// calls around them. Most tests follow one pattern: build a widget tree, write language files,
// call translate and look at the captions. Each test has its own tree, and all but the last make
// their own Translator, so neither captions nor loaded languages carry over.
class TranslatorTest : public QObject {
    Q_OBJECT

  private:
    // One folder for the life of the test object, shared by all test functions. init empties just
    // the lang part, so files written beside it stay until the end.
    QTemporaryDir m_dir;

    QString langFolder() const { return m_dir.path() + QStringLiteral("/lang"); }

    // Writes lang/<code>.txt from "English text" -> translation pairs, CR LF line ends, UTF-8.
    void writeLanguage(const QString& code, const QList<QPair<QString, QString>>& pairs) {
        QStringList lines;
        for (const auto& [english, translation] : pairs)
            lines.append(TextKey(english) + QLatin1Char('=') + translation);
        // join puts CR LF between the lines and none after the last, so the reader also has to
        // accept a final line without a line end.
        writeRaw(code, lines.join(QStringLiteral("\r\n")).toUtf8());
    }
    // Stores the bytes as given, for files that writeLanguage can't produce: empty ones, repeated
    // keys, or a key spelled out by hand.
    void writeRaw(const QString& code, const QByteArray& bytes) {
        // init removes the folder before each test, and QFile does not create missing folders.
        // mkpath succeeds as well when the folder is already there.
        QDir().mkpath(langFolder());
        QFile file(langFolder() + QLatin1Char('/') + code + QStringLiteral(".txt"));
        // Truncate lets a test replace a language halfway through: without it, a shorter second
        // file would keep the tail of the first.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

  private slots:
    // Qt Test calls this before each test function and before each data row, so rows don't see one
    // another's language files.
    void init() {
        QVERIFY(m_dir.isValid());
        // A leftover file would change results, since several tests depend on a code having no
        // file at all.
        QDir(langFolder()).removeRecursively();
    }

    void changesOnlyTheCaptionsWithALine() {
        WindowTree tree;
        writeLanguage(QStringLiteral("DE"), {{QStringLiteral("Help"), QStringLiteral("Hilfe")},
                                             {QStringLiteral("Photograph"), QStringLiteral("Foto")}});
        Translator translator(langFolder());
        translator.translate(QStringLiteral("DE"), &tree.window);

        // The help menu item and the toolbar button.
        QCOMPARE(tree.helpMenu->title(), QStringLiteral("Hilfe"));
        // The menu bar shows the action's text, so it must agree with the title.
        QCOMPARE(tree.helpMenu->menuAction()->text(), QStringLiteral("Hilfe"));
        QCOMPARE(tree.helpButton->text(), QStringLiteral("Hilfe"));
        // Captions without a line stay English.
        QCOMPARE(tree.window.windowTitle(), QStringLiteral("Norvale AI Upscale and Denoise"));
        QCOMPARE(tree.aboutAction->text(), QStringLiteral("About"));
        QCOMPARE(tree.startButton->text(), QStringLiteral("Start"));
        QCOMPARE(tree.pages->tabText(0), QStringLiteral("Upscale image"));
        // Controls without a caption are passed over, whatever the file holds.
        QCOMPARE(tree.edit->text(), QStringLiteral("Photograph"));
        QCOMPARE(tree.methods->itemText(0), QStringLiteral("Photograph"));
        QCOMPARE(tree.tileSize->suffix(), QStringLiteral("Photograph"));
    }

    // Qt Test pairs this with the test of the same name by the _data suffix and runs that test
    // once for each row.
    void translatesEveryKindOfCaption_data() {
        QTest::addColumn<QString>("english");
        // Each row carries its own getter, so a single test body can read a title, a text or a tab
        // caption. The rows wrap their lambdas in std::function because the type streamed into a
        // row must match the column's type exactly.
        QTest::addColumn<std::function<QString(const WindowTree&)>>("caption");
        QTest::newRow("window title")
            << QStringLiteral("Norvale AI Upscale and Denoise")
            << std::function([](const WindowTree& t) { return t.window.windowTitle(); });
        QTest::newRow("menu item") << QStringLiteral("About") << std::function([](const WindowTree& t) {
            return t.aboutAction->text();
        });
        QTest::newRow("label") << QStringLiteral("Result size:")
                               << std::function([](const WindowTree& t) { return t.resLabel->text(); });
        QTest::newRow("button") << QStringLiteral("Start")
                                << std::function([](const WindowTree& t) { return t.startButton->text(); });
        QTest::newRow("check box") << QStringLiteral("Soft")
                                   << std::function([](const WindowTree& t) { return t.softCheck->text(); });
        QTest::newRow("group box") << QStringLiteral("Graphics device")
                                   << std::function([](const WindowTree& t) { return t.gpuCheck->title(); });
        QTest::newRow("device owned by the group")
            << QStringLiteral("Software renderer")
            << std::function([](const WindowTree& t) { return t.device->text(); });
        // Goes through TabPage's caption property: the page has no text of its own, and the setter
        // passes the translation on to the tab bar.
        QTest::newRow("tab page") << QStringLiteral("Upscale image")
                                  << std::function([](const WindowTree& t) { return t.pages->tabText(0); });
        QTest::newRow("owned window")
            << QStringLiteral("Options")
            << std::function([](const WindowTree& t) { return t.dialog->windowTitle(); });
    }
    void translatesEveryKindOfCaption() {
        QFETCH(QString, english);
        QFETCH(std::function<QString(const WindowTree&)>, caption);
        WindowTree tree;
        // The brackets make a translation that can't be mistaken for the English text: "About"
        // must come out as "<About>".
        writeLanguage(QStringLiteral("FR"), {{english, QStringLiteral("<") + english + QStringLiteral(">")}});
        Translator translator(langFolder());
        translator.translate(QStringLiteral("FR"), &tree.window);
        QCOMPARE(caption(tree), QStringLiteral("<") + english + QStringLiteral(">"));
        // Back to English through an empty file for "EN".
        writeRaw(QStringLiteral("EN"), QByteArray());
        // The empty file matters: it loads as a language without lines, so the captions fall back
        // to their English text. With no EN file the French would stay, as
        // aCodeWithoutAFileKeepsTheLanguageLoadedBefore shows.
        translator.translate(QStringLiteral("EN"), &tree.window);
        QCOMPARE(caption(tree), english);
    }

    void pipeBecomesALineBreak() {
        WindowTree tree;
        writeLanguage(QStringLiteral("PL"),
                      {{QStringLiteral("Result size:"), QStringLiteral("Rozmiar|wyniku:")}});
        Translator translator(langFolder());
        translator.translate(QStringLiteral("PL"), &tree.window);
        QCOMPARE(tree.resLabel->text(), QStringLiteral("Rozmiar\r\nwyniku:"));
        // Text looked up without a widget gets the same conversion, so messages and captions break
        // their lines alike.
        QCOMPARE(translator.translateText(QStringLiteral("Result size:")),
                 QStringLiteral("Rozmiar\r\nwyniku:"));
    }

    void firstOfTwoLinesWinsAndKeysIgnoreCase() {
        WindowTree tree;
        // The file gets the same key twice, in lower case with "Spustit" and in upper case with
        // "Druhy". If case mattered, at most one of the two would match. As both do, the result
        // also shows which line wins.
        const QString key = TextKey(QStringLiteral("Start")).toLower();
        writeRaw(
            QStringLiteral("CS"),
            (key + QStringLiteral("=Spustit\r\n") + key.toUpper() + QStringLiteral("=Druhy\r\n")).toUtf8());
        Translator translator(langFolder());
        translator.translate(QStringLiteral("CS"), &tree.window);
        QCOMPARE(tree.startButton->text(), QStringLiteral("Spustit"));
    }

    void aCodeWithoutAFileKeepsTheLanguageLoadedBefore() {
        WindowTree tree;
        writeLanguage(QStringLiteral("DE"), {{QStringLiteral("Help"), QStringLiteral("Hilfe")}});
        Translator translator(langFolder());
        translator.translate(QStringLiteral("DE"), &tree.window);
        // There is no EN.txt at this point, so the call leaves the German lines loaded, for
        // widgets and for translateText alike.
        translator.translate(QStringLiteral("EN"), &tree.window);
        QCOMPARE(tree.helpButton->text(), QStringLiteral("Hilfe"));
        QCOMPARE(translator.translateText(QStringLiteral("Help")), QStringLiteral("Hilfe"));

        writeRaw(QStringLiteral("EN"), QByteArray());
        // Now the file exists and replaces the German lines, although it has none of its own.
        translator.translate(QStringLiteral("EN"), &tree.window);
        QCOMPARE(tree.helpButton->text(), QStringLiteral("Help"));
        QCOMPARE(tree.helpMenu->title(), QStringLiteral("Help"));
    }

    void captionsChangedByTheProgramReturnToTheirDesignText() {
        WindowTree tree;
        writeLanguage(QStringLiteral("IT"),
                      {{QStringLiteral("Result size:"), QStringLiteral("Dimensione:")}});
        Translator translator(langFolder());
        translator.translate(QStringLiteral("IT"), &tree.window);
        // The first walk has recorded "Result size:" as this label's design text. The next one
        // must look up that record: a lookup by the text now shown, "1024 x 768", would find no
        // line and leave it standing.
        tree.resLabel->setText(QStringLiteral("1024 x 768"));
        tree.emptyLabel->setText(QStringLiteral("a run's outcome"));
        translator.translate(QStringLiteral("IT"), &tree.window);
        QCOMPARE(tree.resLabel->text(), QStringLiteral("Dimensione:"));
        // An empty design caption stays empty...
        QCOMPARE(tree.emptyLabel->text(), QString());
        QCOMPARE(translator.sourceCaption(tree.emptyLabel), QString(""));

        // ...unless the file has a line for the key of the empty text.
        writeRaw(QStringLiteral("IT"), QByteArrayLiteral("00000000=vuoto"));
        translator.translate(QStringLiteral("IT"), &tree.window);
        QCOMPARE(tree.emptyLabel->text(), QStringLiteral("vuoto"));
    }

    void picturesInLabelsAreLeftAlone() {
        QMainWindow window;
        auto* picture = new QLabel(&window);
        QPixmap pixmap(4, 4);
        pixmap.fill(Qt::red);
        // A QLabel shows either a picture or text, and setting a text drops the picture. The
        // translator must therefore not write to this label, even though the file below has a line
        // that matches its empty caption.
        picture->setPixmap(pixmap);
        // The counterpart without a picture. It does take the translation, which proves that the
        // line in the file works and that the first label was really skipped.
        auto* text = new QLabel(&window);
        writeRaw(QStringLiteral("NO"), QByteArrayLiteral("00000000=leeg"));
        Translator translator(langFolder());
        translator.translate(QStringLiteral("NO"), &window);
        QCOMPARE(picture->pixmap().size(), QSize(4, 4));
        QCOMPARE(picture->text(), QString());
        QCOMPARE(text->text(), QStringLiteral("leeg"));
    }

    void separatorCaptionIsADash() {
        WindowTree tree;
        QVERIFY(tree.separator->isSeparator());
        Translator translator(langFolder());
        writeRaw(QStringLiteral("SK"), QByteArray());
        translator.translate(QStringLiteral("SK"), &tree.window);
        // The caption of a separator counts as "-", while its action text is empty. Without a line
        // for "-" the action is left as it is, so no dash is written into it.
        QCOMPARE(translator.sourceCaption(tree.separator), QStringLiteral("-"));
        QCOMPARE(tree.separator->text(), QString());

        writeLanguage(QStringLiteral("SK"), {{QStringLiteral("-"), QStringLiteral("~")}});
        translator.translate(QStringLiteral("SK"), &tree.window);
        QCOMPARE(tree.separator->text(), QStringLiteral("~"));
        // Giving the action a text must not turn it into an ordinary menu item.
        QVERIFY(tree.separator->isSeparator());
    }

    void aToolButtonShowingItsActionFollowsTheAction() {
        // The action comes first in the tree; translating it rewrites the button's text before
        // the walk reaches the button, which must still keep "Help" as its design text.
        QMainWindow window;
        auto* action = new QAction(QStringLiteral("Help"), &window);
        auto* button = new QToolButton(&window);
        // From here on the button copies the action's text whenever the action changes.
        button->setDefaultAction(action);
        writeLanguage(QStringLiteral("DE"), {{QStringLiteral("Help"), QStringLiteral("Hilfe")}});
        writeRaw(QStringLiteral("EN"), QByteArray());
        Translator translator(langFolder());
        // The second round starts from captions that have already been translated and restored. It
        // would fail if the first had recorded "Hilfe" as the button's design text, because no
        // line has a key for that word.
        for (int round = 0; round < 2; ++round) {
            translator.translate(QStringLiteral("DE"), &window);
            QCOMPARE(action->text(), QStringLiteral("Hilfe"));
            QCOMPARE(button->text(), QStringLiteral("Hilfe"));
            translator.translate(QStringLiteral("EN"), &window);
            QCOMPARE(action->text(), QStringLiteral("Help"));
            QCOMPARE(button->text(), QStringLiteral("Help"));
        }
        QCOMPARE(translator.sourceCaption(button), QStringLiteral("Help"));
    }

    void walksRootFirstThenChildrenDepthFirstInCreationOrder() {
        // Declared before the root recorder, so it outlives the recorders that write to it.
        QStringList log;
        Recorder root(QStringLiteral("root"), nullptr, &log);
        auto* a = new Recorder(QStringLiteral("a"), &root, &log);
        new Recorder(QStringLiteral("a1"), a, &log);
        auto* a2 = new Recorder(QStringLiteral("a2"), a, &log);
        new Recorder(QStringLiteral("a2x"), a2, &log);
        new QObject(&root);  // no caption: passed over, its children still walked
        // The last child at this moment is the plain QObject just created, so "b" hangs below an
        // object that has no caption.
        new Recorder(QStringLiteral("b"), root.children().last(), &log);
        new Recorder(QStringLiteral("c"), &root, &log);
        const QStringList names = {"root", "a", "a1", "a2", "a2x", "b", "c"};
        QList<QPair<QString, QString>> pairs;
        // The upper-case translations tell written captions from starting names: "a2x" is logged
        // as "A2X".
        for (const QString& name : names) pairs.append({name, name.toUpper()});
        writeLanguage(QStringLiteral("SV"), pairs);
        Translator translator(langFolder());
        translator.translate(QStringLiteral("SV"), &root);
        // Each parent comes before its children, and a whole branch is finished before the next
        // begins: A2X, below A2, precedes B. The order matters where one write changes another
        // object's text, as with a tool button and its action.
        QCOMPARE(log, (QStringList{"ROOT", "A", "A1", "A2", "A2X", "B", "C"}));
    }

    void unreadableFileRaisesAndChangesNothing() {
        WindowTree tree;
        writeLanguage(QStringLiteral("DE"), {{QStringLiteral("Help"), QStringLiteral("Hilfe")}});
        Translator translator(langFolder());
        translator.translate(QStringLiteral("DE"), &tree.window);
        // Serves as a marker: any walk over the tree would put the design text back, so its
        // survival shows that no walk took place.
        tree.resLabel->setText(QStringLiteral("changed by a run"));

        // A folder with the name of a language file exists but can't be read as a file. Unlike a
        // missing file, which is passed over quietly, this has to raise an error.
        QDir().mkpath(langFolder() + QStringLiteral("/FR.txt"));
        const QString path = langFolder() + QStringLiteral("/FR.txt");
        try {
            translator.translate(QStringLiteral("FR"), &tree.window);
            // Reached only if translate returns normally; QFAIL then ends the test.
            QFAIL("an unreadable language file was accepted");
        } catch (const i18n::TranslatorError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), path + QStringLiteral(": Is a directory"));
        }
        // The German lines are still in use, so the loaded language may be replaced only after the
        // new file has been read successfully.
        QCOMPARE(translator.translateText(QStringLiteral("Help")), QStringLiteral("Hilfe"));
        QCOMPARE(tree.resLabel->text(), QStringLiteral("changed by a run"));
    }

    void codesThatWouldLeaveTheFolderFindNoFile() {
        WindowTree tree;
        // Lies next to the lang folder, exactly where "../evil" would lead if the code were simply
        // joined to the folder name.
        QFile outside(m_dir.path() + QStringLiteral("/evil.txt"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write((TextKey(QStringLiteral("Help")) + QStringLiteral("=Evil")).toUtf8());
        outside.close();
        // The folder has to exist, or a path through "lang/.." would fail for that reason alone
        // and prove nothing.
        QDir().mkpath(langFolder());
        Translator translator(langFolder());
        for (const QString& code : {QStringLiteral("../evil"), QStringLiteral(".."), QStringLiteral("a/b")}) {
            // A refused code yields an empty path. translate then acts as it does for a language
            // without a file: no exception, and the captions stay unchanged.
            QCOMPARE(translator.languageFilePath(code), QString());
            translator.translate(code, &tree.window);
            QCOMPARE(tree.helpButton->text(), QStringLiteral("Help"));
        }
        // A plain code gets its path even though no such file exists here, so a path that isn't
        // empty does not mean the language is available.
        QCOMPARE(translator.languageFilePath(QStringLiteral("NO")), langFolder() + QStringLiteral("/NO.txt"));
    }

    void sourceCaptionsForgetDestroyedObjects() {
        WindowTree tree;
        auto* label = new QLabel(QStringLiteral("Help"), &tree.window);
        writeLanguage(QStringLiteral("DE"), {{QStringLiteral("Help"), QStringLiteral("Hilfe")}});
        Translator translator(langFolder());
        translator.translate(QStringLiteral("DE"), &tree.window);
        QCOMPARE(translator.sourceCaption(label), QStringLiteral("Help"));
        const QObject* address = label;
        // The translator's record has to go together with the object. A new widget could be given
        // the same address and would otherwise inherit the old design text.
        delete label;
        // Only the address is used as a key here; it is never dereferenced.
        QVERIFY(translator.sourceCaption(address).isNull());
    }

    void captionCatalogueListsEachTextOnceSkippingNamedSubtrees() {
        WindowTree tree;
        tree.gpuCheck->setObjectName(QStringLiteral("GpuCheck"));
        // The second argument adds message texts that no widget shows, and the third names the
        // objects whose children are left out. "Help" is passed as a message although the menu and
        // the tool button already carry it, to test the removal of duplicates across both sources.
        const QList<i18n::CaptionEntry> entries =
            i18n::collectCaptions(&tree.window, {QStringLiteral("Nothing to save"), QStringLiteral("Help")},
                                  {QStringLiteral("GpuCheck")});
        QStringList texts;
        for (const i18n::CaptionEntry& entry : entries) {
            texts.append(entry.text);
            QCOMPARE(entry.key, TextKey(entry.text));
        }
        QCOMPARE(texts.count(QStringLiteral("Help")), 1);
        QVERIFY(texts.contains(QStringLiteral("Norvale AI Upscale and Denoise")));
        // The named group box is itself listed; just the controls inside it are left out.
        QVERIFY(texts.contains(QStringLiteral("Graphics device")));
        QVERIFY(!texts.contains(QStringLiteral("Software renderer")));  // below GpuCheck
        QVERIFY(!texts.contains(QStringLiteral("Photograph")));         // an edit has no caption
        QVERIFY(!texts.contains(QString()));
        // Messages follow the captions of the tree. "Help" was passed after this text but was
        // already listed, so "Nothing to save" ends up last.
        QCOMPARE(entries.last().text, QStringLiteral("Nothing to save"));
        QCOMPARE(entries.last().where, QStringLiteral("message"));

        writeLanguage(QStringLiteral("DE"), {{QStringLiteral("Help"), QStringLiteral("Hilfe")},
                                             {QStringLiteral("Nothing to save"), QStringLiteral("Nichts")}});
        QStringList missing;
        for (const i18n::CaptionEntry& entry :
             i18n::untranslatedCaptions(entries, langFolder() + QStringLiteral("/DE.txt")))
            missing.append(entry.text);
        // The file translates two of the listed texts, "Help" and "Nothing to save", so the result
        // is exactly two entries shorter.
        QCOMPARE(missing.size(), entries.size() - 2);
        QVERIFY(!missing.contains(QStringLiteral("Help")));
        QVERIFY(missing.contains(QStringLiteral("Graphics device")));
    }

    void applicationTranslatorReadsLangInTheCurrentDirectory() {
        // The current directory belongs to the whole process, so it has to be put back for
        // whatever runs next.
        const QString saved = QDir::currentPath();
        WindowTree tree;
        writeLanguage(QStringLiteral("DE"),
                      {{QStringLiteral("Help"), QStringLiteral("Hilfe")},
                       {i18n::EnglishText(i18n::Message::RunStopped), QStringLiteral("Angehalten")}});

        // Started elsewhere: no language file is found and everything stays English.
        QTemporaryDir elsewhere;
        // This half must come first. A missing file keeps the language loaded before, so after a
        // successful load of German the button would read "Hilfe" here too.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        i18n::Translate(QStringLiteral("DE"), &tree.window);
        QCOMPARE(tree.helpButton->text(), QStringLiteral("Help"));
        QCOMPARE(i18n::TranslateText(i18n::Message::RunStopped), QStringLiteral("Stopped"));

        QVERIFY(QDir::setCurrent(m_dir.path()));
        // The same call now finds the file, which shows that "lang" is resolved against the
        // current directory at each call and not fixed at the first one.
        i18n::Translate(QStringLiteral("DE"), &tree.window);
        QCOMPARE(tree.helpButton->text(), QStringLiteral("Hilfe"));
        QCOMPARE(i18n::TranslateText(i18n::Message::RunStopped), QStringLiteral("Angehalten"));
        // A message the file does not translate keeps its English text.
        QCOMPARE(i18n::TranslateText(i18n::Message::SavedAs), QStringLiteral("Saved as %1"));

        // Leave the application's translator in English for any later test.
        writeRaw(QStringLiteral("EN"), QByteArray());
        // With a null root the language is loaded but no widgets are walked. That is enough here,
        // as this tree is about to be destroyed.
        i18n::Translate(QStringLiteral("EN"), nullptr);
        QCOMPARE(i18n::TranslateText(i18n::Message::RunStopped), QStringLiteral("Stopped"));
        QVERIFY(QDir::setCurrent(saved));
    }
};

// Supplies main and creates the application object, which must exist before any widget is built.
// The moc file included after it holds the generated code for the Q_OBJECT classes, which are
// declared in this source and not in a header.
QTEST_MAIN(TranslatorTest)
#include "translator_test.moc"
