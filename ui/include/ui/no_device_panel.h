// The no-device panel (DisabledPanel): shown instead of the pages when the engine finds no
// graphics card it can use. It says so and links the three vendors' driver pages, opened in the
// browser when clicked; a link turns red under the mouse.
#pragma once

#include <QWidget>

class QLabel;

namespace ui {

class LinkLabel;

class NoDevicePanel : public QWidget {
    Q_OBJECT
  public:
    // Hidden until the window shows it.
    explicit NoDevicePanel(QWidget* parent = nullptr);

    QLabel* message;        // Label5
    LinkLabel* amdLink;     // Label6
    LinkLabel* intelLink;   // Label7
    LinkLabel* nvidiaLink;  // Label8

  private:
    void Label6Click();
    void Label7Click();
    void Label8Click();
    void Label6MouseEnter(QLabel* label);
    void Label6MouseLeave(QLabel* label);
    void openWebPage(const QString& address);
};

}  // namespace ui
