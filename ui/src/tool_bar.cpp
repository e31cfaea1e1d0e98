/*
 * Builds the window's tool bar and the menu behind its Help button from two tables. Each row names
 * an object, its caption and the field that receives the pointer, so the constructor needs one
 * loop for each table. The buttons are also kept in a list in table order, which ApplyLayout walks
 * to place them from left to right.
 */
#include "ui/tool_bar.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QToolButton>

namespace ui {
namespace {

constexpr int kToolbarHeight = 66;
constexpr int kToolButtonWidth = 90;
constexpr int kToolButtonSpacing = 11;

}  // namespace

ToolBar::ToolBar(QWidget* parent, QWidget* menuParent) : QWidget(parent) {
    setObjectName(QStringLiteral("ToolBar1"));
    setFixedHeight(kToolbarHeight);
    // The pointer to member lets the loop store each new button in its own field.
    struct ButtonDesign {
        const char* name;
        const char* caption;
        const char* icon;
        QToolButton* ToolBar::*member;
    };
    const ButtonDesign designs[] = {
        {"SpeedButton1", "Open image", ":/icons/open.png", &ToolBar::openButton},
        {"SpeedButton3", "Save image", ":/icons/save.png", &ToolBar::saveButton},
        {"SpeedButton4", "Quick save", ":/icons/quicksave.png", &ToolBar::quickSaveButton},
        {"SpeedButton2", "Copy to clipbrd", ":/icons/copy.png", &ToolBar::copyButton},
        {"SpeedButton5", "Language", ":/icons/language.png", &ToolBar::languageButton},
        {"SpeedButton6", "Settings", ":/icons/settings.png", &ToolBar::settingsButton},
        {"SpeedButton7", "Help", ":/icons/help.png", &ToolBar::helpButton},
    };
    for (const ButtonDesign& design : designs) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(design.name));
        button->setText(QString::fromLatin1(design.caption));
        button->setIcon(QIcon(QString::fromLatin1(design.icon)));
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        // A click leaves the keyboard focus where it was, for example in a field the user is
        // editing.
        button->setFocusPolicy(Qt::NoFocus);
        // A narrow face, so "Copy to clipbrd" fits the 90 pixels of the English layout.
        QFont captionFont = button->font();
        captionFont.setPixelSize(12);
        captionFont.setStretch(QFont::SemiCondensed);
        button->setFont(captionFont);
        this->*design.member = button;
        m_buttons.append(button);
    }
    // Needs the filled button list, so it comes after the loop. The captions above are the English
    // ones.
    ApplyLayout(QStringLiteral("EN"));

    helpMenu = new QMenu(menuParent);
    helpMenu->setObjectName(QStringLiteral("PopupMenu1"));
    struct ItemDesign {
        const char* name;
        const char* caption;
        QAction* ToolBar::*member;
    };
    // A null member marks the separator, whose action is not kept in a field.
    const ItemDesign items[] = {
        {"MenuItem1", "Help", &ToolBar::helpItem},
        {"MenuItem4", "Test folder", &ToolBar::testFolderItem},
        {"MenuItem6", "Website", &ToolBar::websiteItem},
        {"Separator1", "-", nullptr},
        {"MenuItem7", "About", &ToolBar::aboutItem},
    };
    for (const ItemDesign& design : items) {
        QAction* item = helpMenu->addAction(QString::fromLatin1(design.caption));
        item->setObjectName(QString::fromLatin1(design.name));
        if (design.member)
            this->*design.member = item;
        else
            item->setSeparator(true);
    }
}

// In English every button is 90 wide, so they start at 0, 90, 180 and so on. Otherwise each gets
// 11 pixels on both sides: a first button 70 wide covers 11 to 81 and the next starts at 103. The
// widths are read from the captions of the moment, so new captions must be set before the call.
void ToolBar::ApplyLayout(const QString& languageCode) {
    int x = 0;
    const bool english = languageCode == QStringLiteral("EN");
    for (QToolButton* button : m_buttons) {
        if (english) {
            button->setGeometry(x, 0, kToolButtonWidth, kToolbarHeight);
            x += kToolButtonWidth;
        } else {
            // Automatic sizing: the width the translated caption and the icon need.
            x += kToolButtonSpacing;
            const int width = button->sizeHint().width();
            button->setGeometry(x, 0, width, kToolbarHeight);
            x += width + kToolButtonSpacing;
        }
    }
}

// The lower left corner of the Help button in screen coordinates, which popup() expects.
QPoint ToolBar::helpMenuPosition() const {
    return mapToGlobal(QPoint(helpButton->x(), helpButton->height()));
}

// popup() returns at once and does not wait for a choice.
void ToolBar::ShowHelpMenu() { helpMenu->popup(helpMenuPosition()); }

}  // namespace ui
