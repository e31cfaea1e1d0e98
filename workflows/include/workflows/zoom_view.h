// The zoom arithmetic shared by the compare preview and the repaint view: which part of a picture
// a view shows at which magnification, and how pointer positions map between the two. Plain
// numbers, no widgets, so every rule can be tested on its own.
//
// Coordinates: view positions are in screen pixels (a view's size in window units times its
// device pixel ratio), picture positions in picture pixels, both as real numbers whose integer
// parts name a pixel. `origin` is the picture position at the view's top-left corner, so
//   picture = origin + view / scale        view = (picture - origin) * scale.
#pragma once

#include <QPointF>
#include <QSize>
#include <vector>

namespace workflows {

class ZoomView {
  public:
    // The magnifications the wheel steps through above "fit", in screen pixels per picture pixel.
    static const std::vector<double>& steps();

    // Where a picture that is smaller than the view (along one axis) sits: centred, or at the
    // view's top-left corner as the repaint view has always shown it.
    enum class Anchor { Centre, TopLeft };

    // Starts fitted, with an empty picture and view.
    explicit ZoomView(Anchor anchor = Anchor::Centre);

    // A new picture size: the level is kept and the picture point at the view's centre stays at
    // the same relative place (a result twice the picture's size shows the same detail).
    void setPictureSize(QSize picture);
    // A new view size: the level is kept, the picture point at the view's centre stays there.
    void setViewSize(QSize view);
    QSize pictureSize() const { return m_picture; }
    QSize viewSize() const { return m_view; }

    // The whole picture in the view: scale min(view / picture) per axis, placed by the anchor.
    void fit();
    // Shows the picture at `scale`, keeping the picture point under `viewPoint` under it. A scale
    // that is not a finite positive number is ignored.
    void zoomTo(double scale, QPointF viewPoint);
    // One step in: from fit to the first step above the fit scale, then through the steps; at the
    // last step nothing changes. `viewPoint` stays over the same picture point.
    void zoomIn(QPointF viewPoint);
    // One step out: to the next lower step while it is above the fit scale, else back to fit.
    void zoomOut(QPointF viewPoint);
    // Moves the picture by `delta` screen pixels (a drag to the right shows more of the left).
    void panBy(QPointF delta);
    // Puts picture position `origin` at the view's top-left corner, clamped like every change.
    void setOrigin(QPointF origin);

    bool fitted() const { return m_fitted; }
    double scale() const;
    // The fitting scale for the current sizes; 1 while either size is empty.
    double fitScale() const;
    // The scale as a whole percentage (100 at one picture pixel per screen pixel).
    int percent() const;
    QPointF origin() const { return m_origin; }

    // The picture position under a view position, and back.
    QPointF toPicture(QPointF viewPoint) const;
    QPointF toView(QPointF picturePoint) const;

    // The furthest origin along x and y: 0 when the picture fits along that axis.
    QPointF maximumOrigin() const;

    // For each of the view's `viewLength` pixel columns (or rows), the picture column (row)
    // whose pixel covers its centre, or -1 where the view shows no picture. Both sides of the
    // compare preview draw through the same table, so they line up pixel for pixel.
    std::vector<int> columnSources() const;
    std::vector<int> rowSources() const;

  private:
    std::vector<int> sources(double origin, int viewLength, int pictureLength) const;
    void clampOrigin();
    double clampAxis(double origin, int viewLength, int pictureLength) const;

    Anchor m_anchor;
    QSize m_picture{0, 0};
    QSize m_view{0, 0};
    bool m_fitted = true;
    double m_scale = 1.0;  // used while not fitted
    QPointF m_origin{0.0, 0.0};
};

}  // namespace workflows
