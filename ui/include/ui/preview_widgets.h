// The widgets of the preview area: a black panel with a centred hint caption, the picture control
// that stretches its picture, and the draggable before/after divider.
#pragma once

#include <QImage>
#include <QLabel>
#include <QWidget>

namespace ui {

// A panel with a caption centred in it (the "drag & drop image here" areas). The caption is the
// label text, so the translator treats it like any caption.
class CaptionPanel : public QLabel {
    Q_OBJECT
  public:
    explicit CaptionPanel(QWidget* parent = nullptr);
    // The caption's colour; black on the black panel hides it without changing the text.
    void setCaptionColor(const QColor& color);
    QColor captionColor() const;

  signals:
    void resized();

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

// Shows a picture stretched to the control's size. No caption.
class PictureControl : public QWidget {
    Q_OBJECT
  public:
    explicit PictureControl(QWidget* parent = nullptr);
    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    // Transparent parts of the picture show over a grey checkerboard instead of what lies behind
    // the control (off at first: the flags and the About picture show their background).
    void setCheckerboardBehindTransparency(bool on) { m_checkerboard = on; }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QImage m_picture;
    bool m_checkerboard = false;
};

// The divider: takes the size of its picture, whose transparent pixels let the preview through.
// Mouse events are passed on with the x position in the divider's own coordinates; `Tag` holds
// the grab offset while a drag is in progress, -1 otherwise.
class DividerImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Tag READ tag WRITE setTag)
  public:
    explicit DividerImage(QWidget* parent = nullptr);
    void setPicture(const QImage& picture);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

  signals:
    void pressed(int x);
    void moved(int x);
    void released(int x);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QImage m_picture;
    int m_tag = -1;
};

// A surface the repaint workflow draws on. Transparent where it paints nothing, so its panel's
// caption shows through. The workflow installs the painter and receives the mouse.
class PaintBox : public QWidget {
    Q_OBJECT
  public:
    explicit PaintBox(QWidget* parent = nullptr);

  signals:
    void painting(QPainter& painter);
    void mousePressed(Qt::MouseButton button, int x, int y);
    void mouseMoved(int x, int y);
    void mouseReleased(Qt::MouseButton button, int x, int y);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace ui
