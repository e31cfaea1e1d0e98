// A radial progress bar: a ring filled clockwise from the top and the whole percentage in its middle.
#pragma once

#include <QWidget>

namespace ui {

class RadialProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)

  public:
    explicit RadialProgressBar(QWidget* parent = nullptr);

    int value() const { return m_value; }
    int maximum() const { return m_maximum; }
    // The value is shown as 100 * value / maximum percent, clamped to 0..100; a maximum below 1
    // shows 0 %.
    void setValue(int value);
    void setMaximum(int maximum);
    // The whole percentage the ring shows.
    int percent() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_value = 0;
    int m_maximum = 100;
};

}  // namespace ui
