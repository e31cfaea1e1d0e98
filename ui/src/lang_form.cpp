/*
 * Builds a fixed-size window of flags and language names from one static table. Each flag and
 * label carries its language code inside its object name, and a click on either reads the code
 * back from there. The handler passes it to the main window, which is then told to translate
 * itself and redo its toolbar.
 */
#include "ui/lang_form.h"

#include <QFont>
#include <QLabel>
#include <QMouseEvent>

#include "ui/form1.h"
#include "ui/preview_widgets.h"

namespace ui {
namespace {

// Reports clicks on a label, so names and flags share one handler.
class ClickableLabel : public QLabel {
  public:
    using QLabel::QLabel;
    // Receives the label itself, so the handler can read its object name; while empty, clicks do
    // nothing.
    std::function<void(QObject*)> onClick;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && onClick) onClick(this);
    }
};

struct LanguageEntry {
    const char* code;
    const char* name;
};

// Codes must be two characters long, because LabENClick cuts out exactly two. The grid has room
// for ten entries; an eleventh would index past columns.
constexpr LanguageEntry kEntries[] = {
    {"EN", "English"}, {"DE", "German"}, {"FR", "French"}, {"IT", "Italian"}, {"ES", "Spanish"},
    {"PL", "Polish"},  {"CS", "Czech"},  {"SK", "Slovak"}, {"NO", "Dutch"},   {"SV", "Swedish"},
};

}  // namespace

const QStringList& TLangForm::languageCodes() {
    // Built once, on the first call; later calls return the same list, in table order.
    static const QStringList codes = [] {
        QStringList list;
        for (const LanguageEntry& entry : kEntries) list.append(QString::fromLatin1(entry.code));
        return list;
    }();
    return codes;
}

TLangForm::TLangForm(TForm1* mainWindow) : QWidget(nullptr), m_mainWindow(mainWindow) {
    setObjectName(QStringLiteral("LangForm"));
    setWindowTitle(QStringLiteral("Language"));
    setFixedSize(389, 270);
    const int columns[] = {16, 200};
    const int rows[] = {16, 64, 112, 160, 208};
    int position = 0;
    for (const LanguageEntry& entry : kEntries) {
        const QString code = QString::fromLatin1(entry.code);
        auto* panel = new QWidget(this);
        panel->setObjectName(QStringLiteral("Panel") + code);
        // Fills the left column first: ES at position 4 lands at (16, 208), PL at position 5
        // starts the right column at (200, 16).
        panel->setGeometry(columns[position / 5], rows[position % 5], 180, 45);
        panel->setCursor(Qt::PointingHandCursor);

        auto* flag = new PictureControl(panel);
        flag->setObjectName(QStringLiteral("Img") + code);
        flag->setGeometry(0, 5, 57, 35);
        flag->setPicture(QImage(QStringLiteral(":/flags/") + code + QStringLiteral(".png")));
        connect(flag, &PictureControl::clicked, this, [this, flag] { LabENClick(flag); });

        auto* name = new ClickableLabel(QString::fromLatin1(entry.name), panel);
        name->setObjectName(QStringLiteral("Lab") + code);
        name->setGeometry(70, 5, 96, 35);
        name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QFont nameFont = name->font();
        nameFont.setPixelSize(16);
        name->setFont(nameFont);
        name->onClick = [this](QObject* control) { LabENClick(control); };
        ++position;
    }
}

void TLangForm::LabENClick(QObject* control) {
    // Characters 4 and 5 of "LabXX" / "ImgXX" are the code.
    const QString code = control->objectName().mid(3, 2);
    // The new code is set first, so that it is in place when the two calls below run.
    m_mainWindow->setLanguageCode(code);
    m_mainWindow->TranslateWindow();
    m_mainWindow->ApplyToolbarLayout();
}

}  // namespace ui
