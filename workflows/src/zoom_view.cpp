/*
 * Maps between view pixels and picture pixels with a scale and m_origin, the picture point at the
 * view's top left corner. While m_fitted is set the scale follows from the two sizes; otherwise
 * m_scale applies. Changes of size, zoom or position all finish in clampOrigin, and the source
 * tables are computed from the origin it leaves.
 */
#include "workflows/zoom_view.h"

#include <algorithm>
#include <cmath>

namespace workflows {
namespace {

// Steps are compared with a little slack: a fit scale of exactly 1 must not count as "below 1".
constexpr double kSlack = 1e-9;

}  // namespace

const std::vector<double>& ZoomView::steps() {
    static const std::vector<double> values{1.0, 2.0, 4.0, 8.0};
    return values;
}

ZoomView::ZoomView(Anchor anchor) : m_anchor(anchor) {}

// The smaller ratio lets the whole picture fit: 400 x 200 in a 200 x 200 view gives min(0.5, 1) =
// 0.5. The early return avoids dividing by zero.
double ZoomView::fitScale() const {
    if (m_picture.isEmpty() || m_view.isEmpty()) return 1.0;
    return std::min(double(m_view.width()) / m_picture.width(), double(m_view.height()) / m_picture.height());
}

double ZoomView::scale() const { return m_fitted ? fitScale() : m_scale; }

int ZoomView::percent() const { return int(std::lround(scale() * 100.0)); }

QPointF ZoomView::toPicture(QPointF viewPoint) const { return m_origin + viewPoint / scale(); }

QPointF ZoomView::toView(QPointF picturePoint) const { return (picturePoint - m_origin) * scale(); }

// Keeps the same relative spot in the middle of the view: if (25, 50) of a 100 x 100 picture was
// centred, (100, 200) is centred once the picture is 400 x 400.
void ZoomView::setPictureSize(QSize picture) {
    picture = picture.expandedTo(QSize(0, 0));
    if (picture == m_picture) return;
    const QPointF viewCentre(m_view.width() / 2.0, m_view.height() / 2.0);
    QPointF relative(0.5, 0.5);
    if (!m_picture.isEmpty()) {
        // Must be read before m_picture changes, since toPicture depends on the old size while
        // fitted.
        const QPointF centre = toPicture(viewCentre);
        relative = QPointF(centre.x() / m_picture.width(), centre.y() / m_picture.height());
    }
    m_picture = picture;
    const QPointF centre(relative.x() * m_picture.width(), relative.y() * m_picture.height());
    m_origin = centre - viewCentre / scale();
    clampOrigin();
}

void ZoomView::setViewSize(QSize view) {
    view = view.expandedTo(QSize(0, 0));
    if (view == m_view) return;
    const QPointF centre = toPicture(QPointF(m_view.width() / 2.0, m_view.height() / 2.0));
    m_view = view;
    m_origin = centre - QPointF(m_view.width() / 2.0, m_view.height() / 2.0) / scale();
    clampOrigin();
}

void ZoomView::fit() {
    m_fitted = true;
    clampOrigin();
}

void ZoomView::zoomTo(double scale, QPointF viewPoint) {
    if (!std::isfinite(scale) || scale <= 0.0) return;
    // The picture point under the pointer before the change is put under it again.
    const QPointF held = toPicture(viewPoint);
    m_fitted = false;
    m_scale = scale;
    m_origin = held - viewPoint / scale;
    clampOrigin();
}

// From a fit scale of 0.3 this goes to 1; at 8 or more no step is left and nothing changes.
void ZoomView::zoomIn(QPointF viewPoint) {
    const double current = scale();
    for (double step : steps())
        if (step > current + kSlack) {
            zoomTo(step, viewPoint);
            return;
        }
}

// Steps down but ends at the fit scale. With a fit scale of 1.5, a scale of 4 goes to 2; from 2
// the next step, 1, is below 1.5, so the view is fitted.
void ZoomView::zoomOut(QPointF viewPoint) {
    if (m_fitted) return;
    const double current = scale();
    const double fitting = fitScale();
    for (auto step = steps().rbegin(); step != steps().rend(); ++step)
        if (*step < current - kSlack) {
            if (*step > fitting + kSlack) {
                zoomTo(*step, viewPoint);
                return;
            }
            break;
        }
    fit();
}

// The picture follows the movement, so the origin goes the other way: at scale 2 a delta of 10
// view pixels lowers it by 5 picture pixels.
void ZoomView::panBy(QPointF delta) {
    m_origin -= delta / scale();
    clampOrigin();
}

void ZoomView::setOrigin(QPointF origin) {
    m_origin = origin;
    clampOrigin();
}

QPointF ZoomView::maximumOrigin() const {
    const double s = scale();
    return {std::max(0.0, m_picture.width() - m_view.width() / s),
            std::max(0.0, m_picture.height() - m_view.height() / s)};
}

double ZoomView::clampAxis(double origin, int viewLength, int pictureLength) const {
    const double span = viewLength / scale();  // picture pixels the view holds along this axis
    // A centred picture gets a negative origin: 100 pixels in a span of 300 give -100, which
    // leaves equal margins on both sides.
    if (pictureLength <= span) return m_anchor == Anchor::Centre ? -(span - pictureLength) / 2.0 : 0.0;
    // std::clamp would let a NaN through.
    if (!std::isfinite(origin)) return 0.0;
    return std::clamp(origin, 0.0, pictureLength - span);
}

void ZoomView::clampOrigin() {
    m_origin = QPointF(clampAxis(m_origin.x(), m_view.width(), m_picture.width()),
                       clampAxis(m_origin.y(), m_view.height(), m_picture.height()));
}

// Gives the picture pixel for each view pixel, or -1 where the view shows none. At origin 0 and
// scale 2 the centres 0.25, 0.75, 1.25 and 1.75 give 0, 0, 1, 1.
std::vector<int> ZoomView::sources(double origin, int viewLength, int pictureLength) const {
    std::vector<int> table(std::size_t(std::max(viewLength, 0)), -1);
    const double s = scale();
    for (int i = 0; i < viewLength; ++i) {
        // The view pixel's centre, in picture coordinates.
        const double position = std::floor(origin + (i + 0.5) / s);
        if (position >= 0.0 && position < pictureLength) table[std::size_t(i)] = int(position);
    }
    return table;
}

std::vector<int> ZoomView::columnSources() const {
    return sources(m_origin.x(), m_view.width(), m_picture.width());
}

std::vector<int> ZoomView::rowSources() const {
    return sources(m_origin.y(), m_view.height(), m_picture.height());
}

}  // namespace workflows
