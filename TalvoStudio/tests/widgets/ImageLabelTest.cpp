// The image label: mapping between the widget and the image, the three selection tools, the
// selection masks and the mask overlay's colours.

#include "WidgetsTestApplication.h"

#include <TalvoStudio/ImageLabel.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

namespace {

// Sends made-up mouse events straight to the label and then compares its state, its selection and
// the pixels of its masks and overlays. send() delivers one event and click() a press with its
// release, so no window has to be shown. Most tests first call showSquare(), which makes widget
// and image coordinates equal, then choose a tool with setSelectionMode(), 0 for the line, 1 for
// the rectangle and 2 for the polygon, and play the gesture. The tool comes before the gesture,
// since it decides what a press means.
void send(QWidget& widget, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    // Qt tells the button that caused an event from the buttons held after it: a release leaves
    // none held, and a move has no cause but still reports what is held.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, pos, type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    // sendEvent() returns after the event has been handled and does not take ownership, so the
    // event can live on the stack and the label can be read at once.
    QApplication::sendEvent(&widget, &event);
}

void click(QWidget& widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    send(widget, QEvent::MouseButtonPress, pos, button);
    send(widget, QEvent::MouseButtonRelease, pos, button);
}

QImage plainImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(10, 20, 30));
    return image;
}

class ImageLabelTest : public ::testing::Test {
protected:
    // An image the size of the label: widget and image pixels coincide.
    void showSquare()
    {
        label.resize(100, 100);
        label.setImage(plainImage(100, 100));
    }

    // Declared before the label, because members are built in this order and a QWidget needs an
    // application object to exist.
    Talvo::Testing::ApplicationFirst first;
    ImageLabel label;
};

TEST_F(ImageLabelTest, BeforeAnImageNothingIsSelectedAndMovesMapToTheOrigin)
{
    EXPECT_FALSE(label.hasMouseTracking());
    // No aspect ratio yet: no division by the missing image's width.
    EXPECT_EQ(label.heightForWidth(200), -1);
    // No value is expected; the call just has to work without an image.
    label.sizeHint();
    label.setSelectionMode(1);
    QSignalSpy over(&label, &ImageLabel::mouseOver);
    send(label, QEvent::MouseButtonPress, {10, 10});
    send(label, QEvent::MouseMove, {40, 40});
    // The press sends no mouseOver, so the single signal is the move's.
    ASSERT_EQ(over.count(), 1);
    EXPECT_EQ(over.at(0).at(0).toInt(), 0);
    EXPECT_EQ(over.at(0).at(1).toInt(), 0);
    EXPECT_EQ(label.state(), ImageLabel::Idle);
    EXPECT_TRUE(label.selectionRect().isNull());
}

TEST_F(ImageLabelTest, ImageIsScaledCentredAndMapped)
{
    // The scale is the smaller of 300/100 and 300/50, so 3. The image becomes 300 x 150 and leaves
    // a margin of (300 - 150) / 2 = 75 above and below.
    label.resize(300, 300);
    label.setImage(plainImage(100, 50));
    EXPECT_TRUE(label.hasMouseTracking());
    EXPECT_EQ(label.shownPixmap().size(), QSize(300, 150));
    EXPECT_EQ(label.heightForWidth(300), 150);
    struct Case {
        QPoint widget, image;
    };
    // Widget (150, 150) gives x = 150 / 3 = 50 and y = (150 - 75) / 3 = 25. At y = 290 the result
    // would be 71, which is held at the last row, 49.
    const Case cases[] = {
        {{150, 150}, {50, 25}},
        {{0, 75}, {0, 0}},
        // In the centring margins: the nearest border pixel.
        {{150, 10}, {50, 0}},
        {{150, 290}, {50, 49}},
        {{-20, 500}, {0, 49}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.widget.x() << "," << c.widget.y());
        EXPECT_EQ(label.widgetToImage(c.widget), c.image);
    }
    EXPECT_EQ(label.imageToWidget(QPoint(50, 25)), QPoint(150, 150));
    EXPECT_EQ(label.imageToWidget(QPoint(0, 0)), QPoint(0, 75));
}

TEST_F(ImageLabelTest, LineIsDrawnWithTwoClicks)
{
    showSquare();
    label.setSelectionMode(0);
    QSignalSpy lines(&label, &ImageLabel::lineSelected);
    // The first click starts the line, moves drag its end without a held button, and the second
    // click fixes it and sends the signal.
    click(label, {10, 50});
    send(label, QEvent::MouseMove, {60, 55});
    EXPECT_EQ(label.crossSectionLine(), QLine(10, 50, 60, 55));
    EXPECT_EQ(lines.count(), 0);
    click(label, {90, 60});
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines.at(0).at(0).value<QLine>(), QLine(10, 50, 90, 60));
    EXPECT_EQ(label.state(), ImageLabel::Idle);
    // The overlay holds the line in widget coordinates.
    EXPECT_EQ(label.selectionOverlay()->line(), QLine(10, 50, 90, 60));
}

TEST_F(ImageLabelTest, RectangleIsDraggedAndNormalised)
{
    showSquare();
    label.setSelectionMode(1);
    send(label, QEvent::MouseButtonPress, {40, 30});
    send(label, QEvent::MouseMove, {20, 35});
    EXPECT_EQ(label.state(), ImageLabel::Dragging);
    send(label, QEvent::MouseButtonRelease, {10, 60});
    EXPECT_EQ(label.state(), ImageLabel::Idle);
    // Press (40, 30) and release (10, 60) are sorted by axis into the top left (10, 30) and the
    // bottom right (40, 60). The move in between leaves no trace.
    EXPECT_EQ(label.selectionRect(), QRect(QPoint(10, 30), QPoint(40, 60)));
    // Further moves change nothing.
    send(label, QEvent::MouseMove, {90, 90});
    EXPECT_EQ(label.selectionRect(), QRect(QPoint(10, 30), QPoint(40, 60)));
}

TEST_F(ImageLabelTest, PolygonIsClosedWithTheRightButton)
{
    showSquare();
    label.setSelectionMode(2);
    const QPoint p1(10, 10), p2(80, 15), p3(70, 80), follow(30, 85), right(20, 70);
    click(label, p1);
    click(label, p2);
    click(label, p3);
    send(label, QEvent::MouseMove, follow);
    EXPECT_EQ(label.state(), ImageLabel::DrawingPolygon);
    click(label, right, Qt::RightButton);
    EXPECT_EQ(label.state(), ImageLabel::Idle);
    // The point last followed stays in the polygon: three clicks, the move, the closing right
    // click, and the first point again.
    EXPECT_EQ(label.selectionPolygon(), QPolygon(QVector<QPoint>{p1, p2, p3, follow, right, p1}));
}

TEST_F(ImageLabelTest, SelectionMasksPerTool)
{
    showSquare();
    label.setSelectionMode(1);
    send(label, QEvent::MouseButtonPress, {10, 10});
    send(label, QEvent::MouseButtonRelease, {20, 30});
    cv::Mat_<uchar> mask = label.selectionMask(false);
    ASSERT_EQ(mask.rows, 100);
    ASSERT_EQ(mask.cols, 100);
    // The matrix takes the row first, so (30, 20) is x = 20, y = 30. Both corners belong to the
    // rectangle, while column 9 and row 9 lie just outside it.
    EXPECT_EQ(mask(10, 10), 5);
    EXPECT_EQ(mask(30, 20), 5);
    EXPECT_EQ(mask(10, 9), 0);
    EXPECT_EQ(mask(9, 10), 0);
    EXPECT_EQ(mask(50, 50), 0);
    cv::Mat_<uchar> inverted = label.selectionMask(true);
    EXPECT_EQ(inverted(15, 15), 0);
    EXPECT_EQ(inverted(50, 50), 5);

    label.setSelectionMode(2);
    // Two left clicks and the closing right click make the triangle (50, 10), (90, 90), (10, 90).
    for (QPoint p : {QPoint(50, 10), QPoint(90, 90)})
        click(label, p);
    click(label, {10, 90}, Qt::RightButton);
    mask = label.selectionMask(false);
    EXPECT_EQ(mask(70, 50), 5);
    // Row 20, column 10 lies in the rectangle drawn before, so the 0 also shows that the old
    // selection is gone.
    EXPECT_EQ(mask(20, 10), 0);

    // The line tool selects nothing.
    label.setSelectionMode(0);
    EXPECT_EQ(cv::countNonZero(label.selectionMask(false)), 0);
    // Inverting an empty selection marks the whole image.
    EXPECT_EQ(cv::countNonZero(label.selectionMask(true) == 5), 100 * 100);
}

TEST_F(ImageLabelTest, MaskOverlayColoursPerReason)
{
    showSquare();
    cv::Mat_<uchar> mask(1, 7);
    for (int i = 0; i < 7; ++i)
        mask(0, i) = uchar(i);
    label.setMask(mask);
    const QImage& colours = label.maskOverlay()->maskImage();
    const QImage& saturated = label.maskOverlay()->saturatedImage();
    // Alpha, red, green, blue. Code 0 is clear, 1 dark red, 3 dark green, and the rest, including
    // 6, which has no reason text, blue; all but the clear one are half opaque. The saturated
    // image marks code 2 alone, in opaque magenta.
    const QRgb expected[] = {0x00000000u, 0x80500000u, 0x800000FFu, 0x80005000u, 0x800000FFu, 0x800000FFu, 0x800000FFu};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(colours.pixel(i, 0), expected[i]);
        EXPECT_EQ(saturated.pixel(i, 0), i == 2 ? 0xFFFF00FFu : 0x00000000u);
    }
    label.setMaskVisible(true);
    label.setSaturatedMaskVisible(true);
    EXPECT_TRUE(label.maskOverlay()->showsMask());
    EXPECT_TRUE(label.maskOverlay()->showsSaturated());
}

} // namespace
