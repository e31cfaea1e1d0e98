// "Save image", "Quick save" and "Copy to clipbrd" with nothing to hand on: each says so on the
// notice strip and does nothing else; no save dialog opens. With a picture, Quick save asks
// nothing and says where the file went.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "test_support.h"
#include "ui/form1.h"
#include "ui/small_controls.h"
#include "ui/workflow_wiring.h"

using namespace ui;

namespace {

QToolButton* toolButton(TForm1& form, const QString& name) {
    for (QToolButton* button : form.toolbarButtons())
        if (button->objectName() == name) return button;
    return nullptr;
}

// Closes every modal dialog that opens while it lives, and counts them.
class DialogCloser {
  public:
    DialogCloser() {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++opened;
                modal->close();
            }
        });
        m_timer.start();
    }
    int opened = 0;

  private:
    QTimer m_timer;
};

}  // namespace

class Form1HandOnTest : public QObject {
    Q_OBJECT

  private slots:
    void nothingToHandOnIsSaid_data();
    void nothingToHandOnIsSaid();
    void aPictureToHandOnIsSavedAndWhereItWentIsSaid();

  private:
    test::LanguageFolder m_language;
    QTemporaryDir m_files;
};

void Form1HandOnTest::nothingToHandOnIsSaid_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("pictureOpened");
    QTest::addColumn<QString>("notice");
    const QString save = QStringLiteral("There is nothing to save yet");
    const QString copy = QStringLiteral("There is nothing to copy yet");
    QTest::newRow("save, no picture") << "SpeedButton3" << 0 << false << save;
    QTest::newRow("save, picture but no result") << "SpeedButton3" << 0 << true << save;
    QTest::newRow("save on Repaint, no picture") << "SpeedButton3" << 4 << false << save;
    QTest::newRow("quick save on Remove noise, no result") << "SpeedButton4" << 1 << true << save;
    QTest::newRow("quick save on Settings, no picture") << "SpeedButton4" << 5 << false << save;
    QTest::newRow("copy, picture but no result") << "SpeedButton2" << 0 << true << copy;
    QTest::newRow("copy on Repaint, no picture") << "SpeedButton2" << 4 << false << copy;
}

void Form1HandOnTest::nothingToHandOnIsSaid() {
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(bool, pictureOpened);
    QFETCH(QString, notice);
    QTemporaryDir folder;
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    if (pictureOpened) window.LoadImage(test::writePicture(folder, QStringLiteral("cat.png"), 40, 30));
    window.pageControl()->setCurrentIndex(page);
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));

    DialogCloser dialogs;
    toolButton(window, button)->click();

    QCOMPARE(dialogs.opened, 0);
    QVERIFY(window.infoPanel()->isVisible());
    QCOMPARE(window.infoPanel()->text(), notice);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
             pictureOpened ? QStringList{"cat.png"} : QStringList{});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

void Form1HandOnTest::aPictureToHandOnIsSavedAndWhereItWentIsSaid() {
    QTemporaryDir folder;
    TForm1 window({}, test::quietEnvironment());
    connectWorkflows(window);
    window.show();
    window.LoadImage(test::writePicture(folder, QStringLiteral("cat.png"), 40, 30));
    window.pageControl()->setCurrentWidget(window.repaintPage());
    DialogCloser dialogs;
    toolButton(window, QStringLiteral("SpeedButton4"))->click();
    QCOMPARE(dialogs.opened, 0);
    const QString written = folder.filePath(QStringLiteral("cat-repaint.png"));
    QVERIFY(QFile::exists(written));
    QVERIFY(window.infoPanel()->isVisible());
    QCOMPARE(window.infoPanel()->text(), QStringLiteral("Saved as ") + written);
}

int main(int argc, char** argv) {
    ui::NorvaleApplication application(argc, argv);
    Form1HandOnTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "form1_hand_on_test.moc"
