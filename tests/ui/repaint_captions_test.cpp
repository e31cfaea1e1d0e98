// The repaint page's added controls in every language: each caption is translated and fits its
// control, and the preview's and the repaint view's zoom labels say "Fit" in the language.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "test_support.h"
#include "ui/compare_preview.h"
#include "ui/form1.h"
#include "ui/lang_form.h"
#include "ui/zoom_controls.h"

using namespace ui;

class RepaintCaptionsTest : public QObject {
    Q_OBJECT

  private slots:
    void captionsAreTranslatedAndFit_data();
    void captionsAreTranslatedAndFit();

  private:
    test::LanguageFolder m_language;
};

void RepaintCaptionsTest::captionsAreTranslatedAndFit_data() {
    QTest::addColumn<QString>("code");
    for (const QString& code : TLangForm::languageCodes()) QTest::newRow(qPrintable(code)) << code;
}

void RepaintCaptionsTest::captionsAreTranslatedAndFit() {
    QFETCH(QString, code);
    TForm1 window({}, test::quietEnvironment());
    window.setLanguageCode(code);
    window.TranslateWindow();
    RepaintPage* page = window.repaintPage();
    const QList<QWidget*> controls{page->brushLabel, page->undoButton, page->redoButton, page->clearButton};
    const QStringList english{"Brush size", "Undo", "Redo", "Clear marks"};
    for (int i = 0; i < controls.size(); ++i) {
        const QString text = controls[i]->property("text").toString();
        QVERIFY2(code == QStringLiteral("EN") || text != english[i], qPrintable(code + ": " + english[i]));
        // A button needs room for its frame beside the text.
        const int room = controls[i]->width() - (qobject_cast<QPushButton*>(controls[i]) ? 12 : 0);
        QVERIFY2(controls[i]->fontMetrics().horizontalAdvance(text) <= room, qPrintable(code + ": " + text));
    }
    for (ZoomIndicator* label : {window.upscalePage()->preview->zoomIndicator(), page->zoomLabel})
        QVERIFY(code == QStringLiteral("EN") || label->shownText() != QStringLiteral("Fit"));
}

QTEST_MAIN(RepaintCaptionsTest)
#include "repaint_captions_test.moc"
