// The window titles as the X server has them (read back with xprop): exactly each window's
// caption, with nothing appended, in English and after a switch to German. Runs on the xcb
// platform under xvfb-run.
#include <QAction>
#include <QProcess>
#include <QToolButton>
#include <QtTest>

#include "test_support.h"
#include "ui/about_form.h"
#include "ui/form1.h"
#include "ui/lang_form.h"

using namespace ui;

namespace {

// The window's _NET_WM_NAME on the X server, as xprop prints it between the quotes.
QString titleOnServer(QWidget& window) {
    QCoreApplication::processEvents();  // flushes the property change to the server
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(10000)) return QStringLiteral("(xprop did not answer)");
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype open = line.indexOf(QLatin1Char('"'));
    const qsizetype close = line.lastIndexOf(QLatin1Char('"'));
    return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : line;
}

}  // namespace

class WindowTitlesX11Test : public QObject {
    Q_OBJECT

  private slots:
    void titlesAreTheCaptionsAlone();

  private:
    test::LanguageFolder m_language;
};

void WindowTitlesX11Test::titlesAreTheCaptionsAlone() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TForm1 mainWindow({}, test::quietEnvironment());
    TAboutForm about;
    TLangForm language(&mainWindow);
    mainWindow.setSecondaryWindows(&language, &about);
    mainWindow.show();
    mainWindow.toolBar()->languageButton->click();
    mainWindow.toolBar()->aboutItem->trigger();

    QTRY_COMPARE(titleOnServer(mainWindow), QStringLiteral("Norvale AI Upscale and Denoise"));
    QTRY_COMPARE(titleOnServer(language), QStringLiteral("Language"));
    QTRY_COMPARE(titleOnServer(about), QStringLiteral("About"));

    language.LabENClick(language.findChild<QObject*>(QStringLiteral("LabDE")));
    QTRY_COMPARE(titleOnServer(mainWindow), QStringLiteral("Norvale KI-Hochskalierung und Entrauschen"));
    QTRY_COMPARE(titleOnServer(language), QStringLiteral("Language"));
}

int main(int argc, char** argv) {
    ui::NorvaleApplication application(argc, argv);
    WindowTitlesX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_titles_x11_test.moc"
