// The Language window: ten entries (flag and name) in two columns. A click on either part of an
// entry switches the main window to that language at once. Never translated.
#pragma once

#include <QWidget>

namespace ui {

class TForm1;

class TLangForm : public QWidget {
    Q_OBJECT
  public:
    // The codes in the window's order (left column top to bottom, then right); "NO" is Dutch.
    static const QStringList& languageCodes();

    explicit TLangForm(TForm1* mainWindow);
    // The one click handler of all twenty entry controls: the code is the control name's
    // characters 4 and 5 ("LabDE", "ImgNO").
    void LabENClick(QObject* control);

  private:
    TForm1* m_mainWindow;
};

}  // namespace ui
