// The About window: product picture, name and version, web site link, disclaimer and credits.
// Fixed size, shown without being modal, never translated.
#pragma once

#include <QWidget>

namespace ui {

class LinkLabel;

class TAboutForm : public QWidget {
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget* parent = nullptr);
    void Label2Click();
    void Label2MouseEnter();
    void Label2MouseLeave();
    void Button1Click();

  private:
    LinkLabel* m_label2 = nullptr;
};

}  // namespace ui
