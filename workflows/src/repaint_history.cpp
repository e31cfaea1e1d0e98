/*
 * Keeps undo and redo steps for a picture and its mask, storing just the changed rectangle where
 * size and format stay the same. record() and recordMask() build a step and push() adds it within
 * the byte and step limits; undo() and redo() copy stored pixels back. m_done counts the steps now
 * applied: those before it can be undone, those from it on redone.
 */
#include "workflows/repaint_history.h"

#include <algorithm>
#include <cstring>

namespace workflows {

// A null `within` means the whole image. A null result means no difference, but also images of
// unequal size or format, so callers must check those first.
QRect changedRect(const QImage& a, const QImage& b, QRect within) {
    if (a.size() != b.size() || a.format() != b.format() || a.isNull()) return QRect();
    const QRect area = within.isNull() ? a.rect() : within.intersected(a.rect());
    if (area.isEmpty()) return QRect();
    // Shared pixels (nothing detached since) cannot differ.
    if (a.constBits() == b.constBits()) return QRect();
    if (a.depth() % 8 != 0) return area;  // no whole bytes per pixel: take the whole area
    const int bytesPerPixel = a.depth() / 8;
    // The span starts inside out, so the first difference sets every edge: for columns 10 to 19,
    // left is 20 and right is 9.
    int left = area.right() + 1, right = area.left() - 1, top = area.bottom() + 1, bottom = area.top() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* rowA = a.constScanLine(y) + std::size_t(area.left()) * bytesPerPixel;
        const uchar* rowB = b.constScanLine(y) + std::size_t(area.left()) * bytesPerPixel;
        const std::size_t length = std::size_t(area.width()) * bytesPerPixel;
        if (std::memcmp(rowA, rowB, length) == 0) continue;
        top = std::min(top, y);
        bottom = y;
        // Only the columns outside the span found so far need looking at.
        for (int x = area.left(); x < left; ++x)
            if (std::memcmp(rowA + std::size_t(x - area.left()) * bytesPerPixel,
                            rowB + std::size_t(x - area.left()) * bytesPerPixel, bytesPerPixel) != 0) {
                left = x;
                break;
            }
        for (int x = area.right(); x > right; --x)
            if (std::memcmp(rowA + std::size_t(x - area.left()) * bytesPerPixel,
                            rowB + std::size_t(x - area.left()) * bytesPerPixel, bytesPerPixel) != 0) {
                right = x;
                break;
            }
    }
    if (bottom < top) return QRect();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

RepaintHistory::RepaintHistory(HistoryLimits limits) : m_limits(limits) {}

RepaintHistory::Layer RepaintHistory::makeLayer(const QImage& before, const QImage& after, QRect hint) {
    Layer layer;
    layer.sizeBefore = before.size();
    layer.sizeAfter = after.size();
    if (before.size() != after.size() || before.format() != after.format()) {
        // Rows of unlike layout cannot be patched into each other, so both images are kept entire.
        layer.whole = true;
        layer.rect = after.rect().united(before.rect());
        layer.before = before;
        layer.after = after;
        return layer;
    }
    layer.rect = changedRect(before, after, hint);
    // A null rectangle marks a layer without change, which fits() accepts and apply() skips.
    if (layer.rect.isNull()) return layer;
    layer.before = before.copy(layer.rect);
    layer.after = after.copy(layer.rect);
    return layer;
}

void RepaintHistory::record(const QImage& pictureBefore, const QImage& maskBefore, const QImage& pictureAfter,
                            const QImage& maskAfter, QRect hint) {
    // With a hint, changes outside it are neither looked for nor stored.
    Step step{makeLayer(pictureBefore, pictureAfter, hint), makeLayer(maskBefore, maskAfter, hint)};
    if (step.picture.rect.isNull() && step.mask.rect.isNull()) return;
    push(std::move(step));
}

void RepaintHistory::recordMask(QRect area, const QImage& maskBefore, const QImage& mask) {
    if (area.isEmpty() || !mask.rect().contains(area) || maskBefore.size() != area.size()) return;
    const QImage after = mask.copy(area);
    const QRect changed = changedRect(maskBefore, after);
    if (changed.isNull()) return;
    Step step;
    // `maskBefore` covers the area alone, so its coordinates start at zero: a change at (3, 4) in
    // an area at (100, 50) is stored at (103, 54).
    step.mask.rect = changed.translated(area.topLeft());
    step.mask.before = maskBefore.copy(changed);
    step.mask.after = after.copy(changed);
    // fits() compares these with the full mask, so they hold its size and not the area's.
    step.mask.sizeBefore = step.mask.sizeAfter = mask.size();
    push(std::move(step));
}

void RepaintHistory::push(Step step) {
    // A new step discards what could be redone: with five steps and m_done at 3, the last two go.
    while (m_steps.size() > m_done) {
        m_bytes -= m_steps.back().bytes();
        m_steps.pop_back();
    }
    if (step.bytes() > m_limits.maxBytes) {
        // Undoing past this step would need it; the older steps cannot be reached any more.
        clear();
        return;
    }
    m_bytes += step.bytes();
    m_steps.push_back(std::move(step));
    m_done = m_steps.size();
    while (!m_steps.empty() && (m_bytes > m_limits.maxBytes || int(m_steps.size()) > m_limits.maxSteps))
        dropOldest();
}

void RepaintHistory::dropOldest() {
    m_bytes -= m_steps.front().bytes();
    m_steps.pop_front();
    // Removing the front shifts later steps down by one, and m_done must follow to mark the same
    // place.
    if (m_done > 0) --m_done;
}

void RepaintHistory::clear() {
    m_steps.clear();
    m_done = 0;
    m_bytes = 0;
}

bool RepaintHistory::fits(const Layer& layer, const QImage& image, bool undoing) {
    if (layer.rect.isNull()) return true;
    // Undo starts from the state after the step, redo from the one before it.
    if (image.size() != (undoing ? layer.sizeAfter : layer.sizeBefore)) return false;
    // Row copies need the pixel layout the rows were taken in.
    return layer.whole || image.format() == layer.before.format();
}

void RepaintHistory::apply(const Layer& layer, QImage& image, bool undoing) {
    if (layer.rect.isNull()) return;
    const QImage& pixels = undoing ? layer.before : layer.after;
    if (layer.whole) {
        image = pixels;
        return;
    }
    // Row copies: the stored pixels go back exactly, whatever the format.
    const int bytesPerPixel = image.depth() / 8;
    // A layer 10 pixels wide at 4 bytes each copies 40 bytes per row, leaving the rest of the row
    // untouched.
    const std::size_t length = std::size_t(layer.rect.width()) * bytesPerPixel;
    for (int y = 0; y < layer.rect.height(); ++y)
        std::memcpy(image.scanLine(layer.rect.top() + y) + std::size_t(layer.rect.left()) * bytesPerPixel,
                    pixels.constScanLine(y), length);
}

bool RepaintHistory::undo(QImage& picture, QImage& mask) {
    if (!canUndo()) return false;
    const Step& step = m_steps[m_done - 1];
    // Both layers are checked before either is applied, so picture and mask never end up at
    // different steps. A mismatch means the images changed outside the history, and its steps no
    // longer apply.
    if (!fits(step.picture, picture, true) || !fits(step.mask, mask, true)) {
        clear();
        return false;
    }
    apply(step.picture, picture, true);
    apply(step.mask, mask, true);
    --m_done;
    return true;
}

bool RepaintHistory::redo(QImage& picture, QImage& mask) {
    if (!canRedo()) return false;
    // m_done is the index of the first step not applied, while undo() takes the one before it.
    const Step& step = m_steps[m_done];
    if (!fits(step.picture, picture, false) || !fits(step.mask, mask, false)) {
        clear();
        return false;
    }
    apply(step.picture, picture, false);
    apply(step.mask, mask, false);
    ++m_done;
    return true;
}

}  // namespace workflows
