// Connects the repaint page's editing comforts to RepaintEditor: the brush size box (also `[`, `]`
// and Ctrl+wheel), Undo, Redo (Ctrl+Z, Ctrl+Shift+Z) and "Clear marks", and zoom and pan of the
// view as in the compare preview (wheel, middle button or Space + drag, Ctrl+0, Ctrl+1) with its
// level shown in the view's corner. The controls belong to the page (RepaintPage).
#pragma once

#include <QObject>

namespace workflows {
class RepaintEditor;
}

namespace ui {

class RepaintPage;
class ZoomPanInput;

class RepaintComforts : public QObject {
    Q_OBJECT
  public:
    // Connects the page's controls, keys and view to `editor`, which must outlive this object.
    RepaintComforts(RepaintPage* page, workflows::RepaintEditor& editor, QObject* parent);

    ZoomPanInput* zoomInput() const { return m_input; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void stepBrush(int steps);
    void refreshHistory();
    void refreshZoom();
    void placeIndicator();

    RepaintPage* m_page;
    workflows::RepaintEditor& m_editor;
    ZoomPanInput* m_input = nullptr;
};

}  // namespace ui
