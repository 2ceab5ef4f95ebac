/*
 * Shows an image scaled to the widget, centred and with its aspect ratio kept, and lets the user
 * draw a line, rectangle or polygon on it. Shapes are kept in image pixels and mapped to widget
 * pixels for drawing, so they survive a resize. Mouse events go through runTool, which updates the
 * shape for the current mode and hands it to a transparent overlay; a second overlay paints the
 * coloured mask. Mode 0 is the line, 1 the rectangle and 2 the polygon throughout. selectionMask
 * turns a drawn rectangle or polygon back into per-pixel codes.
 */
#include <TalvoStudio/ImageLabel.h>

#include <opencv2/imgproc.hpp>

#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>

#include <algorithm>
#include <cmath>

namespace {

QPalette transparentPalette(QPalette palette)
{
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Base, Qt::transparent);
    return palette;
}

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3; the cast alone would cut towards
// zero.
int roundHalfAway(double value) { return int(std::round(value)); }

} // namespace

MaskOverlay::MaskOverlay(QWidget* parent) : QWidget(parent)
{
    setPalette(transparentPalette(palette()));
    // The overlay lies over the label, so clicks must pass through it to reach the mouse handlers
    // of ImageLabel.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Builds two pictures at image size, one pixel per code, and then fits them to the widget. One
// colours each non-zero code, the other marks code 2 alone.
void MaskOverlay::setMask(const cv::Mat_<uchar>& codes)
{
    mask = QImage(codes.cols, codes.rows, QImage::Format_ARGB32);
    saturated = QImage(codes.cols, codes.rows, QImage::Format_ARGB32);
    // A new QImage has undefined pixels. The loop writes each pixel of the mask picture but only
    // the code 2 pixels of this one, so the rest must be cleared first.
    saturated.fill(Qt::transparent);
    for (int r = 0; r < codes.rows; ++r) {
        const uchar* code = codes[r];
        auto* maskRow = reinterpret_cast<QRgb*>(mask.scanLine(r));
        auto* saturatedRow = reinterpret_cast<QRgb*>(saturated.scanLine(r));
        for (int c = 0; c < codes.cols; ++c) {
            switch (code[c]) {
            case 0:
                maskRow[c] = 0x00000000u;
                break;
            case 1:
                // The top byte is alpha: 0x80 lets about half of the image show through, while the
                // 0xFF used for saturated pixels hides it.
                maskRow[c] = 0x80500000u;
                break;
            case 2:
                maskRow[c] = 0x800000FFu;
                saturatedRow[c] = 0xFFFF00FFu;
                break;
            case 3:
                maskRow[c] = 0x80005000u;
                break;
            default:
                maskRow[c] = 0x800000FFu;
                break;
            }
        }
    }
    rescale();
}

// Only the flag is stored; the caller has to ask for the repaint, as ImageViewer does after a
// toggle.
void MaskOverlay::setShowMask(bool show) { showMask = show; }

void MaskOverlay::setShowSaturated(bool show) { showSaturated = show; }

// Starts from the full-size pictures each time, so that repeated resizing does not add up blur.
// Fit and centring match those of the label's pixmap, which keeps mask and image aligned: a result
// 100 pixels wide in an overlay 140 wide starts at 20.
void MaskOverlay::rescale()
{
    if (mask.isNull())
        return;
    scaledMask = mask.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaledSaturated = saturated.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    offsetX = (width() - scaledMask.width()) / 2;
    offsetY = (height() - scaledMask.height()) / 2;
}

void MaskOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (showMask && !scaledMask.isNull())
        painter.drawImage(offsetX, offsetY, scaledMask);
    // Drawn second, so that the opaque marks cover the mask colour of the same pixels.
    if (showSaturated && !scaledSaturated.isNull())
        painter.drawImage(offsetX, offsetY, scaledSaturated);
}

void MaskOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rescale();
}

SelectionOverlay::SelectionOverlay(QWidget* parent)
    : QWidget(parent), rubberBand(new QRubberBand(QRubberBand::Rectangle, this))
{
    setPalette(transparentPalette(palette()));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    rubberBand->hide();
}

void SelectionOverlay::setMode(int mode) { currentMode = mode; }

void SelectionOverlay::activate()
{
    active = true;
    update();
}

void SelectionOverlay::deactivate()
{
    active = false;
    // The rubber band is a child widget that paints itself, so the early return in paintEvent
    // would not make it disappear.
    rubberBand->hide();
    update();
}

// This setter and the two after it expect widget coordinates and request no repaint; runTool calls
// update once the shape is handed over.
void SelectionOverlay::setRect(const QRect& r) { rectangle = r; }

void SelectionOverlay::setLine(const QLine& l) { segment = l; }

void SelectionOverlay::setPolygon(const QPolygon& p) { outline = p; }

void SelectionOverlay::paintEvent(QPaintEvent*)
{
    if (!active)
        return;
    QPainter painter(this);
    painter.setBrush(Qt::NoBrush);
    switch (currentMode) {
    case 0:
        rubberBand->hide();
        painter.drawLine(segment);
        break;
    case 1:
        rubberBand->setGeometry(rectangle);
        rubberBand->show();
        break;
    case 2:
        rubberBand->hide();
        painter.drawPolygon(outline, Qt::OddEvenFill);
        break;
    default:
        break;
    }
}

ImageLabel::ImageLabel(QWidget* parent)
    : QLabel(parent), selectionLayer(new SelectionOverlay(this)), maskLayer(new MaskOverlay(this))
{
    setMouseTracking(false);
    setBackgroundRole(QPalette::Base);
    // QLabel's own minimum hint follows its pixmap, so without this a layout could not shrink the
    // label below the picture it shows.
    setMinimumSize(1, 1);
    setAlignment(Qt::AlignCenter);
}

// Takes off the margin around the centred picture, then scales from shown size to image size. The
// result is clamped, so a pointer in the margin gives the nearest edge pixel.
QPoint ImageLabel::widgetToImage(const QPoint& p) const
{
    if (shown.isNull() || base.isNull())
        return {0, 0};
    const int w = shown.width();
    const int h = shown.height();
    const int iw = base.width();
    const int ih = base.height();
    // With an image 200 wide shown 100 wide in a label 140 wide, the margin is 20 and a click at
    // 70 gives (70 - 20) * 200 / 100 = 100.
    const int x = roundHalfAway(double(p.x() - (width() - w) / 2) * iw / w);
    const int y = roundHalfAway(double(p.y() - (height() - h) / 2) * ih / h);
    return {std::clamp(x, 0, iw - 1), std::clamp(y, 0, ih - 1)};
}

// Inverse of widgetToImage up to rounding, but without a clamp, so a point outside the image maps
// outside the picture.
QPoint ImageLabel::imageToWidget(const QPoint& p) const
{
    if (shown.isNull() || base.isNull())
        return {0, 0};
    const int w = shown.width();
    const int h = shown.height();
    return {roundHalfAway(double(p.x()) * w / base.width()) + (width() - w) / 2,
        roundHalfAway(double(p.y()) * h / base.height()) + (height() - h) / 2};
}

QPolygon ImageLabel::imageToWidget(const QPolygon& points) const
{
    QPolygon mapped;
    mapped.reserve(points.size());
    for (const QPoint& p : points)
        mapped.append(imageToWidget(p));
    return mapped;
}

void ImageLabel::setImage(const QImage& newImage)
{
    image = newImage;
    base = QPixmap::fromImage(newImage);
    setPixmap(base);
    rescale();
    // Moves must arrive with no button held: the line and polygon tools follow the pointer between
    // clicks, and mouseOver reports the pixel under it.
    setMouseTracking(true);
}

void ImageLabel::rescale()
{
    if (!base.isNull()) {
        // Scaled from base and not from the previous shown copy, which has already lost detail.
        // This must come before the shapes are mapped below, since imageToWidget reads the size of
        // shown.
        shown = base.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        setPixmap(shown);
    }
    selectionLayer->resize(size());
    maskLayer->resize(size());
    selectionLayer->setLine(QLine(imageToWidget(crossSection.p1()), imageToWidget(crossSection.p2())));
    selectionLayer->setPolygon(imageToWidget(polygon));
    selectionLayer->setRect(QRect(imageToWidget(selection.topLeft()), imageToWidget(selection.bottomRight())));
}

void ImageLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    rescale();
    event->accept();
}

int ImageLabel::heightForWidth(int w) const
{
    // Before the first image there is no aspect ratio to keep.
    if (base.isNull() || base.width() == 0)
        return QLabel::heightForWidth(w);
    // An image of 640 by 480 at width 320 gives 480 * 320 / 640 = 240.
    return int(double(base.height()) * w / base.width());
}

QSize ImageLabel::sizeHint() const { return {width(), heightForWidth(width())}; }

void ImageLabel::setMask(const cv::Mat_<uchar>& mask) { maskLayer->setMask(mask); }

void ImageLabel::setMaskVisible(bool visible) { maskLayer->setShowMask(visible); }

void ImageLabel::setSaturatedMaskVisible(bool visible) { maskLayer->setShowSaturated(visible); }

// Drops a half-finished gesture, but keeps the shapes drawn earlier, so a tool chosen again shows
// its last shape.
void ImageLabel::setSelectionMode(int mode)
{
    currentState = Idle;
    selectionLayer->setMode(mode);
    selectionLayer->activate();
}

void ImageLabel::stopSelection() { selectionLayer->deactivate(); }

void ImageLabel::mousePressEvent(QMouseEvent* event) { runTool(Phase::Press, event); }

void ImageLabel::mouseReleaseEvent(QMouseEvent* event) { runTool(Phase::Release, event); }

void ImageLabel::mouseMoveEvent(QMouseEvent* event)
{
    runTool(Phase::Move, event);
    const QPoint p = widgetToImage(event->pos());
    Q_EMIT mouseOver(p.x(), p.y());
}

// State machine shared by the three tools; currentState carries the gesture from one event to the
// next. Nothing happens without an image or while no tool is active.
void ImageLabel::runTool(Phase phase, QMouseEvent* event)
{
    if (shown.isNull() || !selectionLayer->isActive())
        return;
    const QPoint p = widgetToImage(event->pos());
    const bool press = phase == Phase::Press;
    switch (selectionLayer->mode()) {
    case 0:
        // The line takes two clicks: the first press fixes the start, moves drag the end, and the
        // second press finishes it and emits lineSelected. Releases play no part.
        if (phase == Phase::Release)
            return;
        if (currentState == Idle && press) {
            lineStart = lineEnd = p;
            currentState = Dragging;
        } else if (currentState == Dragging) {
            lineEnd = p;
            if (press) {
                currentState = Idle;
                Q_EMIT lineSelected(QLine(lineStart, lineEnd));
            }
        }
        crossSection = QLine(lineStart, lineEnd);
        selectionLayer->setLine(QLine(imageToWidget(lineStart), imageToWidget(lineEnd)));
        break;
    case 1:
        // Unlike the line, the rectangle is dragged with the button held: press sets both corners,
        // moves and the release shift the second one.
        if (press && currentState == Idle) {
            firstCorner = secondCorner = p;
            currentState = Dragging;
        } else if (phase == Phase::Move && currentState == Dragging) {
            secondCorner = p;
        } else if (phase == Phase::Release && currentState == Dragging) {
            secondCorner = p;
            currentState = Idle;
        }
        // A drag up or to the left puts the second corner before the first; normalized gives a
        // rectangle with non-negative width and height.
        selection = QRect(firstCorner, secondCorner).normalized();
        selectionLayer->setRect(QRect(imageToWidget(selection.topLeft()), imageToWidget(selection.bottomRight())));
        break;
    case 2:
        if (phase == Phase::Release)
            return;
        // A right press borrows the Dragging state as the signal to close the polygon, whatever
        // the state was before.
        if (press && event->button() == Qt::RightButton)
            currentState = Dragging;
        if (currentState == Idle && press) {
            // The last point is a loose one that follows the pointer. Left clicks at A and B and a
            // right click at C build {A, A}, then {A, B, B}, then {A, B, C} by moving, and at last
            // {A, B, C, C, A}.
            polygon = QPolygon(QVector<QPoint>{p, p});
            currentState = DrawingPolygon;
        } else if (currentState == DrawingPolygon) {
            polygon.last() = p;
            if (press)
                polygon.append(p);
        } else if (currentState == Dragging) {
            if (polygon.size() > 1) {
                polygon.append(p);
                polygon.append(polygon.first());
                currentState = Idle;
            } else {
                polygon = QPolygon(QVector<QPoint>{p, p});
                currentState = DrawingPolygon;
            }
        }
        selectionLayer->setPolygon(imageToWidget(polygon));
        break;
    default:
        return;
    }
    selectionLayer->update();
}

// Paints the current shape at image size and returns 5 inside it and 0 outside, or the reverse
// with invert. In line mode nothing is painted, and without an image the result is empty.
cv::Mat_<uchar> ImageLabel::selectionMask(bool invert) const
{
    QImage drawn(base.size(), QImage::Format_RGB888);
    drawn.fill(Qt::black);
    {
        // The inner scope ends the painter before the pixels are read through bits().
        QPainter painter(&drawn);
        const QColor five(5, 5, 5);
        // Pen and brush share one colour, so the outline counts as selected too. Equal channels of
        // 5 stay 5 in the grey conversion, whose weights add up to one.
        painter.setPen(five);
        painter.setBrush(five);
        if (selectionLayer->mode() == 1)
            painter.drawRect(selection);
        else if (selectionLayer->mode() == 2)
            painter.drawPolygon(polygon, Qt::OddEvenFill);
    }
    cv::Mat_<uchar> grey;
    if (drawn.isNull())
        return grey;
    // Wraps the QImage memory without copying. The row stride has to be passed, because QImage
    // pads its rows to four bytes and a three-byte pixel rarely fills them exactly.
    const cv::Mat rgb(drawn.height(), drawn.width(), CV_8UC3, drawn.bits(), size_t(drawn.bytesPerLine()));
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    if (invert)
        grey = 5 - grey;
    return grey;
}
