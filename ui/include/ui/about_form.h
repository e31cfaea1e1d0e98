// The About window: product picture, name and version, a link to the user guide, disclaimer and
// credits. Fixed size, shown without being modal, never translated.
#pragma once

#include <QWidget>

namespace ui {

class LinkLabel;

class TAboutForm : public QWidget {
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget* parent = nullptr);
    // The link: asks for the user guide (the main window opens it in the language in use).
    void Label2Click();
    void Label2MouseEnter();
    void Label2MouseLeave();
    void Button1Click();

  signals:
    void guideRequested();

  private:
    LinkLabel* m_label2 = nullptr;
};

}  // namespace ui
