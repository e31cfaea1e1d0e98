// The pointer and keyboard side of zooming a picture view, shared by the compare preview and the
// repaint view: the wheel zooms around the pointer (with Ctrl held it does something else, the
// brush size on the repaint page), a middle-button drag or a drag with Space held pans, and a
// small label shows the level.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace ui {

struct ZoomActions {
    // `at` is in the coordinates of the widget given as `coordinates` below.
    std::function<void(QPointF at)> zoomIn;
    std::function<void(QPointF at)> zoomOut;
    // A drag moved by `delta` window units.
    std::function<void(QPointF delta)> pan;
    // Wheel steps with Ctrl held (positive away from the user); unset: such a wheel zooms too.
    std::function<void(int steps)> ctrlWheel;
    // The pointer entered or left the watched widgets.
    std::function<void()> pointerEntered;
    std::function<void()> pointerLeft;
};

// Watches `watched` widgets (installing itself as their event filter) and turns wheel turns and
// pan drags into `actions`; pointer positions are taken relative to `coordinates`. Space is seen
// only while one of the watched widgets has the keyboard focus, so a watched widget takes the
// focus when the pointer enters it: otherwise Space would press whichever button had it.
class ZoomPanInput : public QObject {
    Q_OBJECT
  public:
    ZoomPanInput(QWidget* coordinates, const QList<QWidget*>& watched, ZoomActions actions,
                 QObject* parent = nullptr);
    bool panning() const { return m_panning; }
    bool spaceHeld() const { return m_space; }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override;

  private:
    bool wheel(class QWheelEvent* event);

    QPointer<QWidget> m_coordinates;
    ZoomActions m_actions;
    bool m_space = false;
    bool m_panning = false;
    Qt::MouseButton m_panButton = Qt::NoButton;
    QPointF m_panLast;
    int m_wheelRest = 0;  // wheel units short of a step, for fine-stepping wheels
    int m_ctrlWheelRest = 0;
};

// The zoom level label: "Fit" (its caption, which the translator rewrites) or a percentage.
class ZoomIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
  public:
    explicit ZoomIndicator(QWidget* parent = nullptr);
    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    // Shows the caption when `fitted`, else `percent` followed by " %".
    void setLevel(bool fitted, int percent);
    // What the label shows now.
    QString shownText() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refit();

    QString m_caption;
    bool m_fitted = true;
    int m_percent = 100;
};

}  // namespace ui
