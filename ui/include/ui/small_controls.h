// Small controls of the main window: the link label that reports the pointer entering and
// leaving, the up-down control attached to an edit field, and the yellow notice strip.
#pragma once

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace ui {

// A label that acts as a link: it reports clicks and the pointer entering and leaving.
class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit LinkLabel(QWidget* parent = nullptr);
    // Only the font colour changes.
    void setFontColor(const QColor& color);
    QColor fontColor() const;

  signals:
    void clicked();
    void mouseEntered();
    void mouseLeft();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// Two arrow buttons attached to an edit field: each press moves the position by the increment
// within min..max and writes it into the field. The position is the last valid value; the field
// may hold any text the user typed.
class UpDownControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int position READ position WRITE setPosition)
  public:
    explicit UpDownControl(QWidget* parent = nullptr);
    void setRange(int minimum, int maximum);
    void setIncrement(int increment) { m_increment = increment; }
    // The field that shows the position; typing a number in it moves the position (when in range).
    void associate(QLineEdit* edit);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    int increment() const { return m_increment; }
    int position() const { return m_position; }
    // Clamps to the range and writes the value into the associated field.
    void setPosition(int position);
    void stepBy(int steps);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void takeTypedText(const QString& text);

    int m_minimum = 0;
    int m_maximum = 100;
    int m_increment = 1;
    int m_position = 0;
    QPointer<QLineEdit> m_edit;
};

// The notice strip: light yellow with a yellow bevel, an icon near its left end and the notice
// text centred. The text is a caption like any label's.
class NoticePanel : public QLabel {
    Q_OBJECT
  public:
    explicit NoticePanel(QWidget* parent = nullptr);
    void setIcon(const QImage& icon) { m_icon = icon; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage m_icon;
};

}  // namespace ui
