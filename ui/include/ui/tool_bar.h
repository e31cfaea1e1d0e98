// The main window's toolbar (ToolBar1): seven buttons with an icon above the caption, and the help
// menu the Help button opens. It lays itself out for a language; the window connects the buttons
// and menu items it handles, the workflows the three hand-on buttons (workflow_wiring.h).
#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

class QAction;
class QMenu;
class QToolButton;

namespace ui {

class ToolBar : public QWidget {
    Q_OBJECT
  public:
    // The toolbar in `parent`; the help menu is a child of `menuParent` (the window).
    ToolBar(QWidget* parent, QWidget* menuParent);

    // Left to right.
    QToolButton* openButton;       // SpeedButton1 "Open image", with the recent pictures' menu
    QToolButton* saveButton;       // SpeedButton3 "Save image"
    QToolButton* quickSaveButton;  // SpeedButton4 "Quick save"
    QToolButton* copyButton;       // SpeedButton2 "Copy to clipbrd"
    QToolButton* languageButton;   // SpeedButton5 "Language"
    QToolButton* settingsButton;   // SpeedButton6 "Settings"
    QToolButton* helpButton;       // SpeedButton7 "Help"
    QList<QToolButton*> buttons() const { return m_buttons; }

    // PopupMenu1, under the Help button.
    QMenu* helpMenu;
    QAction* helpItem;        // MenuItem1 "Help"
    QAction* testFolderItem;  // MenuItem4 "Test folder"
    QAction* websiteItem;     // MenuItem6 "Website"
    QAction* aboutItem;       // MenuItem7 "About"

    // Sizes the buttons for `languageCode`: 90 px side by side for "EN", else the caption's width
    // with 11 px on each side.
    void ApplyLayout(const QString& languageCode);
    // The point where the help menu pops up: the Help button's lower-left corner on the screen.
    QPoint helpMenuPosition() const;
    // SpeedButton7Click: pops the help menu up there.
    void ShowHelpMenu();

  private:
    QList<QToolButton*> m_buttons;
};

}  // namespace ui
