// Undo and redo for the repaint page: each step is one change of the picture and its marks (a
// stroke, clearing the marks, a repaint run), kept as the rectangle that changed with its pixels
// before and after, so a stroke on a 4000 x 3000 picture costs only the stroke's bounding box.
// The history holds at most a number of steps and of bytes; beyond either, the oldest steps go.
#pragma once

#include <QImage>
#include <QRect>
#include <deque>

namespace workflows {

struct HistoryLimits {
    int maxSteps = 50;
    qint64 maxBytes = qint64(256) << 20;
};

// The smallest rectangle holding every pixel where `a` and `b` differ, looked for inside
// `within` (the whole picture when it is null); a null rectangle when they are equal there. The
// two must have the same size and format.
QRect changedRect(const QImage& a, const QImage& b, QRect within = QRect());

class RepaintHistory {
  public:
    explicit RepaintHistory(HistoryLimits limits = {});

    // Records the change from (pictureBefore, maskBefore) to (pictureAfter, maskAfter) as one
    // step and drops every step that could have been redone. When the sizes stay the same only
    // the changed rectangle is kept (`hint`, when not null, holds every change); a picture of
    // another size is kept whole. Nothing changed, nothing recorded. A step larger than the
    // byte limit on its own cannot be kept: the history is emptied instead.
    void record(const QImage& pictureBefore, const QImage& maskBefore, const QImage& pictureAfter,
                const QImage& maskAfter, QRect hint = QRect());
    // Records a change of the marks alone inside `area`: `maskBefore` holds the area's pixels
    // before, `mask` is the whole mask after. Nothing changed, nothing recorded.
    void recordMask(QRect area, const QImage& maskBefore, const QImage& mask);
    // Puts the last step's "before" pixels back into `picture` and `mask`. False, changing
    // nothing, when there is nothing to undo or the pictures are no longer the sizes the step
    // left them at (then the history no longer applies and is emptied).
    bool undo(QImage& picture, QImage& mask);
    // Puts the next undone step's "after" pixels back; false like undo.
    bool redo(QImage& picture, QImage& mask);
    void clear();

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    int undoCount() const { return int(m_done); }
    int redoCount() const { return int(m_steps.size() - m_done); }
    // The pixel bytes the steps hold.
    qint64 bytes() const { return m_bytes; }
    const HistoryLimits& limits() const { return m_limits; }

  private:
    // One image's part of a step: its pixels in `rect` before and after, or the whole images
    // when the size changed. An empty layer (null rect) changed nothing.
    struct Layer {
        QRect rect;
        bool whole = false;
        QImage before;
        QImage after;
        QSize sizeBefore;
        QSize sizeAfter;
        qint64 bytes() const { return before.sizeInBytes() + after.sizeInBytes(); }
    };
    struct Step {
        Layer picture;
        Layer mask;
        qint64 bytes() const { return picture.bytes() + mask.bytes(); }
    };

    static Layer makeLayer(const QImage& before, const QImage& after, QRect hint);
    // Applies one side of a layer: checks the size first.
    static bool fits(const Layer& layer, const QImage& image, bool undoing);
    static void apply(const Layer& layer, QImage& image, bool undoing);
    // Keeps `step`, dropping what could have been redone and then the oldest beyond the limits.
    void push(Step step);
    void dropOldest();

    HistoryLimits m_limits;
    std::deque<Step> m_steps;
    std::size_t m_done = 0;  // steps applied; those from m_done on can be redone
    qint64 m_bytes = 0;
};

}  // namespace workflows
