/*
 * Paints the rotate cursor into a transparent pixmap at run time, so no image file is needed.
 */
#include <TalvoViewerWidgets/TrackBallWidget.h>

#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace Talvo {

// Two arrows chasing each other round a circle, white with a black outline so that the cursor
// shows on any cloud.
QCursor makeRotateCursor()
{
    constexpr int size = 32;
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring spans 6 to 26 on both axes, so its centre (16, 16) is also the hot spot.
    const QRectF ring(6.0, 6.0, 20.0, 20.0);
    QPainterPath arcs;
    // Angles are in degrees, anticlockwise from three o'clock. The arcs cover 20 to 160 and 200 to
    // 340, leaving gaps at both sides for the heads.
    arcs.arcMoveTo(ring, 20.0);
    arcs.arcTo(ring, 20.0, 140.0);
    arcs.arcMoveTo(ring, 200.0);
    arcs.arcTo(ring, 200.0, 140.0);
    QPainterPath heads;
    heads.addPolygon(QPolygonF({QPointF(2.0, 13.0), QPointF(10.0, 13.0), QPointF(6.0, 19.0)}));
    heads.closeSubpath();
    heads.addPolygon(QPolygonF({QPointF(30.0, 19.0), QPointF(22.0, 19.0), QPointF(26.0, 13.0)}));
    heads.closeSubpath();
    // Black goes first: white of width 2 over black of width 4 leaves a one-pixel outline.
    for (const auto& [colour, width] : {std::pair{QColor(Qt::black), 4.0}, std::pair{QColor(Qt::white), 2.0}}) {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(arcs);
        painter.setBrush(colour);
        painter.drawPath(heads);
    }
    painter.end();
    return QCursor(picture, size / 2, size / 2);
}

} // namespace Talvo
