#pragma once

#include <opencv2/core.hpp>

#include <QImage>
#include <QLabel>
#include <QLine>
#include <QPixmap>
#include <QPolygon>
#include <QRect>
#include <QWidget>

class QRubberBand;

// Paints the mask over the image: one half-transparent colour per reason, and optionally the
// saturated pixels alone in opaque magenta.
class MaskOverlay : public QWidget {
    Q_OBJECT

public:
    explicit MaskOverlay(QWidget* parent = nullptr);

    void setMask(const cv::Mat_<uchar>& mask);
    void setShowMask(bool show);
    void setShowSaturated(bool show);
    bool showsMask() const { return showMask; }
    bool showsSaturated() const { return showSaturated; }

    // Full size, before scaling to the widget.
    const QImage& maskImage() const { return mask; }
    const QImage& saturatedImage() const { return saturated; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rescale();

    bool showMask = false;
    bool showSaturated = false;
    QImage mask;
    QImage scaledMask;
    QImage saturated;
    QImage scaledSaturated;
    int offsetX = 0;
    int offsetY = 0;
};

// Paints the line, rectangle or polygon being selected, in widget coordinates.
class SelectionOverlay : public QWidget {
    Q_OBJECT

public:
    explicit SelectionOverlay(QWidget* parent = nullptr);

    // 0 line, 1 rectangle, 2 polygon.
    void setMode(int mode);
    int mode() const { return currentMode; }
    bool isActive() const { return active; }
    void activate();
    void deactivate();
    void setRect(const QRect& rect);
    void setLine(const QLine& line);
    void setPolygon(const QPolygon& polygon);

    QRect rect() const { return rectangle; }
    QLine line() const { return segment; }
    QPolygon polygon() const { return outline; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int currentMode = 0;
    bool active = false;
    QRect rectangle;
    QLine segment;
    QPolygon outline;
    QRubberBand* rubberBand;
};

// Shows an image scaled to the label with its aspect ratio kept and centred, maps mouse
// positions to image pixels and runs the selection tools: a line drawn with two clicks, a
// rectangle dragged, a polygon clicked point by point and closed with the right button.
// All geometry is held in image pixels.
class ImageLabel : public QLabel {
    Q_OBJECT

public:
    enum State { Idle = 1, DrawingPolygon = 2, Dragging = 3 };

    explicit ImageLabel(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    void setMask(const cv::Mat_<uchar>& mask);
    void setMaskVisible(bool visible);
    void setSaturatedMaskVisible(bool visible);
    // 0 line, 1 rectangle, 2 polygon.
    void setSelectionMode(int mode);
    void stopSelection();
    // 5 inside the rectangle or polygon, 0 outside; the other way round when inverted. The
    // line tool selects nothing. The image's size.
    cv::Mat_<uchar> selectionMask(bool invert) const;

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    int state() const { return currentState; }
    QRect selectionRect() const { return selection; }
    QLine crossSectionLine() const { return crossSection; }
    QPolygon selectionPolygon() const { return polygon; }
    // The image's own size (the base pixmap).
    QSize imageSize() const { return base.size(); }
    // The image as given, before it is scaled to the label.
    QImage givenImage() const { return image; }
    // The scaled copy of the image that the label shows.
    QPixmap shownPixmap() const { return shown; }
    QPoint widgetToImage(const QPoint& p) const;
    QPoint imageToWidget(const QPoint& p) const;
    MaskOverlay* maskOverlay() const { return maskLayer; }
    SelectionOverlay* selectionOverlay() const { return selectionLayer; }

Q_SIGNALS:
    void mouseOver(int x, int y);
    void lineSelected(QLine line);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Phase { Press, Move, Release };

    void rescale();
    void runTool(Phase phase, QMouseEvent* event);
    QPolygon imageToWidget(const QPolygon& polygon) const;

    QPixmap base;
    int currentState = Idle;
    QPoint lineStart;
    QPoint lineEnd;
    QPoint firstCorner;
    QPoint secondCorner;
    QRect selection;
    QLine crossSection;
    QPolygon polygon;
    QImage image;
    QPixmap shown;
    SelectionOverlay* selectionLayer;
    MaskOverlay* maskLayer;
};
