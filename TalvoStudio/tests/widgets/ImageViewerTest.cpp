// The 2D image viewer: image types, cross sections, pixel read-out, depth ranges and colour
// maps, masking, zoom and saving; and the views of a frame opened from a TDF file.

#include "WidgetsTestApplication.h"

#include "RenderedCloud.h"

#include <TalvoStudio/CloudWithImagesAndMask.h>
#include <TalvoStudio/CrossSectionCurve.h>
#include <TalvoStudio/ImageLabel.h>
#include <TalvoStudio/ImageViewer.h>
#include <TalvoStudio/StatusBar.h>

#include <TalvoAPI/Frame.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using Talvo::Testing::closeMessageBoxOf;

// Column c, row r holds c + 1000 r.
cv::Mat_<float> rampDepth(int rows, int cols)
{
    // With at most 1000 columns each value names its own pixel: 60110 is column 110 of row 60.
    // Such whole numbers are exact in a float.
    cv::Mat_<float> depth(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            depth(r, c) = float(c + 1000 * r);
    return depth;
}

// OpenCV keeps blue, green, red in this order, so blue is the column, green the row and red 200
// throughout. A swap of red and blue shows at once. The casts wrap above 255, so the images have
// to stay smaller than that for unique colours.
cv::Mat colourImage(int rows, int cols)
{
    cv::Mat image(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(c), uchar(r), uchar(200));
    return image;
}

// The first pixel whose colour is not the Normal colour map's at minimum to maximum for its
// depth, or nothing when every pixel has it.
std::string firstMiscoloured(const QImage& image, const cv::Mat_<float>& depths, float minimum, float maximum)
{
    // Compared first, so that the loop does not ask for pixels outside the image.
    if (image.size() != QSize(depths.cols, depths.rows))
        return "an image of " + std::to_string(image.width()) + " x " + std::to_string(image.height());
    // A colour map of its own gives the reference, so the result does not depend on the state of
    // the viewer's map.
    ColorMap map;
    map.setup(minimum, maximum, ColorMap::Normal);
    // Gives each pixel an opaque alpha, so that images held in memory and images read from a file
    // compare alike with colorAt(). Pixels without a depth are checked too, against the colour the
    // map gives for NaN.
    const QImage shown = image.convertToFormat(QImage::Format_RGB32);
    for (int r = 0; r < depths.rows; ++r)
        for (int c = 0; c < depths.cols; ++c)
            if (const QRgb expected = map.colorAt(depths(r, c)); shown.pixel(c, r) != expected)
                return QString("pixel %1, %2 of depth %3: %4, not %5")
                    .arg(c)
                    .arg(r)
                    .arg(double(depths(r, c)))
                    .arg(shown.pixel(c, r), 8, 16)
                    .arg(expected, 8, 16)
                    .toStdString();
    // Callers compare the result with an empty text, so a failure prints the first wrong pixel and
    // not just a false.
    return {};
}

// The samples are copied, so a result stays as it was when the cross section is next updated.
std::vector<QPointF> samplesOf(const QwtPlotCurve& curve)
{
    const QVector<QPointF> samples = TalvoQt::curveSamples(&curve);
    return std::vector<QPointF>(samples.begin(), samples.end());
}

class ImageViewerTest : public ::testing::Test {
protected:
    // Gives null for an unknown name or another type, and most callers use the result unchecked.
    template <class T> T* child(const char* name) { return viewer.findChild<T*>(name); }

    QAction* action(const char* name) { return child<QAction>(name); }

    QString readOut(int x, int y)
    {
        // For a position outside the image the viewer shows nothing new. Without clearing, the
        // text of the call before would be taken for the answer.
        viewer.statusBar()->clearMessage();
        // The slot is found by its name and argument types at run time, so a change of its
        // signature shows as empty texts here and not as a compile error.
        QMetaObject::invokeMethod(&viewer, "updateMousePosition", Q_ARG(int, x), Q_ARG(int, y));
        return viewer.statusBar()->currentMessage();
    }

    // For the tests that need the window laid out before they read sizes or map positions. The
    // ASSERT leaves just this method if the window does not appear.
    void show()
    {
        viewer.resize(690, 400);
        viewer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    }

    // Declared before the viewer, because members are built in this order and a QWidget needs the
    // application.
    Talvo::Testing::ApplicationFirst first;
    ImageViewer viewer;
};

TEST_F(ImageViewerTest, FormTexts)
{
    EXPECT_EQ(viewer.windowTitle(), "Image Viewer");
    const std::pair<const char*, const char*> actions[] = {{"actionSelect_Rectangle", "Select Rectangle"},
        {"actionCross_section", "Cross section"}, {"actionZoom_In", "Zoom In"}, {"actionZoom_Out", "Zoom Out"},
        {"actionSelect_Polygon", "Select Polygon"}, {"actionToggle_mask", "Toggle mask"},
        {"actionDelete_Mask", "Delete Mask"}, {"actionInvert", "Invert"}, {"actionApply_mask", "Apply mask"},
        {"actionToggle_cross_section", "Toggle cross section"}, {"actionSave_image", "Save image"}};
    for (auto [name, text] : actions) {
        // Stops before the null pointer would be used below; the name tells which action is
        // missing.
        ASSERT_NE(action(name), nullptr) << name;
        EXPECT_EQ(action(name)->text(), text);
        EXPECT_FALSE(action(name)->icon().isNull()) << name;
    }
    EXPECT_EQ(viewer.saturatedMaskAction()->text(), "&Mask Saturated Pixels");
    // Offered once a camera image is set, as CameraImageTypes checks.
    EXPECT_FALSE(viewer.saturatedMaskAction()->isVisible());
    EXPECT_EQ(viewer.crossSectionDock()->windowTitle(), "Cross section");
    EXPECT_EQ(TalvoQt::curveTitle(viewer.crossSectionCurve()), "Points");
    // isHidden() and not isVisible(), because the viewer itself is not shown here: a child of an
    // unshown window is never visible, hidden or not.
    EXPECT_TRUE(viewer.crossSectionDock()->isHidden());
    EXPECT_TRUE(child<QToolBar>("toolBarDepth")->isHidden());
    auto* kinds = child<QComboBox>("colorMapBox");
    ASSERT_EQ(kinds->count(), 3);
    EXPECT_EQ(kinds->itemText(1), "Black to white");
    // The data of an entry, not its text, holds the kind of the colour map.
    EXPECT_EQ(kinds->itemData(2).toUInt(), 2u);
    EXPECT_EQ(child<QCheckBox>("keepBox")->text(), "&Keep");
    EXPECT_EQ(child<QPushButton>("resetButton")->text(), "Re&set");
}

TEST_F(ImageViewerTest, CameraImageTypes)
{
    cv::Mat grey(4, 6, CV_8UC1, cv::Scalar(90));
    viewer.setImage(grey);
    EXPECT_TRUE(viewer.saturatedMaskAction()->isVisible());
    // Grey shows grey, not the black of an indexed image without colours.
    EXPECT_EQ(viewer.imageLabel()->shownPixmap().toImage().pixel(0, 0), qRgb(90, 90, 90));

    const cv::Mat colour = colourImage(4, 6);
    viewer.setImage(colour);
    const QImage shown = viewer.imageLabel()->shownPixmap().toImage();
    // Pixel (0, 0) is blue 0, green 0, red 200 in the matrix. Without the change from OpenCV's
    // order to Qt's these two checks would find the values exchanged.
    EXPECT_EQ(QColor(shown.pixel(0, 0)).red(), 200);
    EXPECT_EQ(QColor(shown.pixel(0, 0)).blue(), 0);

    // CV_16UC1 has the type number 2, which is the 2 at the end of the message.
    const cv::Mat sixteen(4, 6, CV_16UC1, cv::Scalar(7));
    Talvo::Testing::expectThrowWithText<Talvo::ArgumentInvalidException>(
        [&] { viewer.setImage(sixteen); }, "Image format not recognized. Invalid parameter: mat: 2");
    // The previous image stays shown; the data is the refused matrix.
    EXPECT_EQ(QColor(viewer.imageLabel()->shownPixmap().toImage().pixel(0, 0)).red(), 200);
    EXPECT_EQ(readOut(1, 1), "X:1 Y:1 Unknown data type ");
}

TEST_F(ImageViewerTest, CrossSectionWalksTheLongerAxisAndSkipsMaskedAndMissingPoints)
{
    // The slopes of the lines below are chosen so that the sample count tells which axis was
    // walked.
    cv::Mat_<float> depth = rampDepth(100, 120);
    viewer.setDepthImage(depth, 0.0f, 100000.0f);
    viewer.setMask(cv::Mat_<uchar>(100, 120, uchar(0)));
    const QwtPlotCurve& curve = *viewer.crossSectionCurve();

    // 100 columns wide and 10 rows high, so the walk goes along x and takes one sample for each
    // column from 10 to 110, both ends included: 101 samples. The position is the column and the
    // value the depth there.
    viewer.updateCrossSection(QLine(10, 50, 110, 60));
    std::vector<QPointF> samples = samplesOf(curve);
    ASSERT_EQ(samples.size(), 101u);
    EXPECT_EQ(samples.front(), QPointF(10, 10 + 50000));
    EXPECT_EQ(samples.back(), QPointF(110, 110 + 60000));

    viewer.updateCrossSection(QLine(110, 60, 10, 50));
    EXPECT_EQ(samplesOf(curve).size(), 0u);

    // Steep lines walk y.
    viewer.updateCrossSection(QLine(5, 10, 7, 30));
    samples = samplesOf(curve);
    // Two columns wide and 20 rows high gives 21 samples, and their position is now the row: the
    // last one is row 30 with depth 7 + 30000.
    ASSERT_EQ(samples.size(), 21u);
    EXPECT_EQ(samples.front().x(), 10.0);
    EXPECT_EQ(samples.back(), QPointF(30, 7 + 30000));

    cv::Mat_<uchar> mask(100, 120, uchar(0));
    // On the line at column 60, since the row there is 50 + (60 - 10) / 10 = 55.
    mask(55, 60) = 1;
    viewer.setMask(mask);
    // On the line at column 20, row 51. It is written after setDepthImage() and still takes
    // effect, because copies of a cv::Mat share their pixels. With the masked pixel, 101 - 2 = 99
    // samples remain.
    depth(51, 20) = std::numeric_limits<float>::quiet_NaN();
    viewer.updateCrossSection(QLine(10, 50, 110, 60));
    samples = samplesOf(curve);
    EXPECT_EQ(samples.size(), 99u);
    for (const QPointF& s : samples)
        EXPECT_TRUE(s.x() != 60 && s.x() != 20) << s.x();

    // One pixel: one sample; lines leaving the image read nothing beyond it.
    viewer.updateCrossSection(QLine(3, 4, 3, 4));
    // A line without length counts as steep: the position is the row 4, not the column 3, and the
    // depth is 3 + 4000 = 4003.
    ASSERT_EQ(samplesOf(curve).size(), 1u);
    EXPECT_EQ(samplesOf(curve)[0], QPointF(4, 4003));
    viewer.updateCrossSection(QLine(100, 10, 300, 10));
    // Columns 100 to 119 exist, which makes 20 samples; the rest up to 300 is dropped.
    EXPECT_EQ(samplesOf(curve).size(), 20u);
}

TEST_F(ImageViewerTest, CrossSectionRefusesOtherImageTypes)
{
    const cv::Mat sixteen(4, 6, CV_16UC1, cv::Scalar(7));
    // The refused matrix stays the viewer's data despite the exception, and the cross section
    // below then meets it.
    EXPECT_ANY_THROW(viewer.setImage(sixteen));
    Talvo::Testing::expectThrowWithText<Talvo::ArgumentInvalidException>(
        [&] { viewer.updateCrossSection(QLine(0, 0, 3, 0)); },
        "Could not update cross section. Unsupported image type. Invalid parameter: m_mat: 2");
}

TEST_F(ImageViewerTest, ReadOutOfValuesAndReasons)
{
    cv::Mat grey(3, 4, CV_8UC1, cv::Scalar(0));
    // The matrix takes row and column, the read-out x and y: at(2, 1) is X:1 Y:2.
    grey.at<uchar>(2, 1) = 77;
    viewer.setImage(grey);
    EXPECT_EQ(readOut(1, 2), "X:1 Y:2 I: 77 ");

    viewer.setImage(colourImage(3, 4));
    EXPECT_EQ(readOut(3, 1), "X:3 Y:1 R:200 G:1 B:3 ");
    // Columns run from 0 to 3, so 4 is the first position outside.
    EXPECT_EQ(readOut(4, 1), "");
    EXPECT_EQ(readOut(-1, 0), "");

    cv::Mat_<float> depth = rampDepth(3, 4);
    depth(0, 0) = 1234.5678f;
    depth(0, 1) = std::numeric_limits<float>::quiet_NaN();
    viewer.setDepthImage(depth, 0.0f, 3000.0f);
    cv::Mat_<uchar> mask(3, 4, uchar(0));
    // The position in this list is the mask code. Code 0 is a usable pixel and 6 is unknown; both
    // give no reason, but the space after the value stays.
    const char* reasons[] = {"", "Low contrast", "Saturated", "Out of range", "Disconnected", "Irrelevant", ""};
    for (int code = 0; code < 7; ++code) {
        mask(1, 2) = uchar(code);
        viewer.setMask(mask);
        EXPECT_EQ(readOut(2, 1), QString("X:2 Y:1 Z:1002 ") + reasons[code]);
    }
    // Six significant digits turn 1234.5678 into 1234.57.
    EXPECT_EQ(readOut(0, 0), "X:0 Y:0 Z:1234.57 ");
    EXPECT_EQ(readOut(1, 0), "X:1 Y:0 Z:nan ");
}

TEST_F(ImageViewerTest, DepthRangeFollowsNewImagesUnlessKept)
{
    auto* minimum = child<QDoubleSpinBox>("minimumBox");
    auto* maximum = child<QDoubleSpinBox>("maximumBox");
    auto* keep = child<QCheckBox>("keepBox");
    // 150 is the middle of the first range and lies below the later one, so a change of range
    // shows in the colour.
    const cv::Mat_<float> depth(2, 2, 150.0f);

    // Even the first image is coloured with its own range, not the initial one.
    viewer.setDepthImage(depth, 100.0f, 200.0f);
    ColorMap first;
    first.setup(100.0f, 200.0f, ColorMap::Normal);
    EXPECT_EQ(viewer.imageLabel()->shownPixmap().toImage().pixel(0, 0), QRgb(first.colorAt(150.0f)));
    EXPECT_FALSE(child<QToolBar>("toolBarDepth")->isHidden());
    EXPECT_FALSE(viewer.legendWidget()->isHidden());
    EXPECT_EQ(minimum->value(), 100.0);
    EXPECT_EQ(maximum->value(), 200.0);
    EXPECT_EQ(viewer.colorMap().minimum(), 100.0f);

    // A maximum of 0 or below leaves the range.
    viewer.setDepthImage(depth, -50.0f, 0.0f);
    EXPECT_EQ(minimum->value(), 100.0);
    EXPECT_EQ(maximum->value(), 200.0);

    // Keep holds the range in the boxes against that of the next image, but the viewer still has
    // to remember the new one, 300 to 400, for the Reset button below.
    keep->setChecked(true);
    viewer.setDepthImage(depth, 300.0f, 400.0f);
    EXPECT_EQ(minimum->value(), 100.0);
    EXPECT_EQ(maximum->value(), 200.0);

    // Reset takes the data's range and recolours: 150 is below it, blue.
    child<QPushButton>("resetButton")->click();
    EXPECT_EQ(minimum->value(), 300.0);
    EXPECT_EQ(maximum->value(), 400.0);
    EXPECT_EQ(viewer.imageLabel()->shownPixmap().toImage().pixel(0, 0), 0xFF0000FFu);

    // Another colour map recolours at once, and Save writes what is shown.
    keep->setChecked(false);
    // 350 is halfway between 300 and 400. On the map from black to white that is 0.5 x 255 =
    // 127.5, cut to 127, or 7F in each channel.
    viewer.setDepthImage(cv::Mat_<float>(2, 2, 350.0f), 300.0f, 400.0f);
    child<QComboBox>("colorMapBox")->setCurrentIndex(1);
    EXPECT_EQ(viewer.colorMap().kind(), std::uint32_t(ColorMap::BlackToWhite));
    EXPECT_EQ(viewer.imageLabel()->shownPixmap().toImage().pixel(0, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(viewer.savedDepthImage().pixel(0, 0), 0xFF7F7F7Fu);
}

// The shown image, the saved file, the ends of the colour map and the boxes must agree after each
// new image. A picture coloured with the range of the one before would look right but could not be
// read against its legend.
TEST_F(ImageViewerTest, EachDepthImageIsColouredWithTheRangeShownBesideIt)
{
    // Depths from below to above every range here, and one pixel without a depth; the second
    // image is the scene moved back.
    cv::Mat_<float> depths(8, 50);
    // The 8 x 50 pixels run from 350 to 749, so each range used below has depths under it, in it
    // and above it.
    for (int r = 0; r < depths.rows; ++r)
        for (int c = 0; c < depths.cols; ++c)
            depths(r, c) = 350.0f + float(r * depths.cols + c);
    depths(0, 0) = std::numeric_limits<float>::quiet_NaN();
    // The sum is a new matrix, so the first image keeps its values, and the pixel without a depth
    // stays NaN.
    const cv::Mat_<float> moved = depths + 20.0f;

    // The first image is set with 400 to 581.3 in each case. zMin and zMax come with the second
    // image, and the shown values are what must be in force after it.
    struct Case {
        const char* name;
        bool keep;
        float userMinimum; // a range the user types into the boxes first, where the maximum is not 0
        float userMaximum;
        float zMin;
        float zMax;
        float shownMinimum;
        float shownMaximum;
    };
    const Case cases[] = {
        {"a new range", false, 0.0f, 0.0f, 500.0f, 700.0f, 500.0f, 700.0f},
        {"Keep keeps the first image's range", true, 0.0f, 0.0f, 500.0f, 700.0f, 400.0f, 581.3f},
        {"Keep keeps the user's range", true, 450.0f, 550.0f, 500.0f, 700.0f, 450.0f, 550.0f},
        {"a range without a positive maximum", false, 0.0f, 0.0f, -50.0f, 0.0f, 400.0f, 581.3f},
    };
    Talvo::Testing::TemporaryFolder folder;
    // PNG loses nothing, so the saved colours can be compared exactly.
    const std::string saved = folder.file("depth.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A viewer of its own for each case, because the range and the Keep box would otherwise
        // carry over.
        ImageViewer view;
        auto* minimumBox = view.findChild<QDoubleSpinBox*>("minimumBox");
        auto* maximumBox = view.findChild<QDoubleSpinBox*>("maximumBox");
        // The legend draws the colour map's ends; the boxes show them to their two decimals.
        auto expectColouredWith = [&](const cv::Mat_<float>& shown, float minimum, float maximum) {
            EXPECT_EQ(view.colorMap().minimum(), minimum);
            EXPECT_EQ(view.colorMap().maximum(), maximum);
            // Half of the last decimal shown is the largest error rounding can cause.
            EXPECT_NEAR(minimumBox->value(), double(minimum), 0.005);
            EXPECT_NEAR(maximumBox->value(), double(maximum), 0.005);
            // The image as it was given, with one pixel for each depth, not the copy scaled to the
            // label.
            EXPECT_EQ(firstMiscoloured(view.imageLabel()->givenImage(), shown, minimum, maximum), "");
            view.saveImage(saved);
            EXPECT_EQ(firstMiscoloured(QImage(QString::fromStdString(saved)), shown, minimum, maximum), "");
        };

        view.setDepthImage(depths, 400.0f, 581.3f);
        expectColouredWith(depths, 400.0f, 581.3f);
        // Typed after the first image, which would otherwise replace the user's range with its
        // own.
        if (c.userMaximum != 0.0f) {
            minimumBox->setValue(double(c.userMinimum));
            maximumBox->setValue(double(c.userMaximum));
        }
        // Ticked before the second image, because it is read when an image is set.
        view.findChild<QCheckBox*>("keepBox")->setChecked(c.keep);
        view.setDepthImage(moved, c.zMin, c.zMax);
        expectColouredWith(moved, c.shownMinimum, c.shownMaximum);
    }
}

TEST_F(ImageViewerTest, ZoomStopsAtItsLimits)
{
    show();
    viewer.setImage(colourImage(40, 50));
    QAction* in = action("actionZoom_In");
    QAction* out = action("actionZoom_Out");
    // Four steps leave the action enabled and the fifth disables it, so the limit is found exactly
    // and not just somewhere beyond.
    for (int i = 0; i < 4; ++i)
        viewer.zoomIn();
    EXPECT_TRUE(in->isEnabled());
    viewer.zoomIn();
    EXPECT_FALSE(in->isEnabled());
    // 1.25 to the fifth power is 3.0518, so the image of 50 x 40 becomes 152.6 x 122.07, rounded
    // to 153 x 122.
    EXPECT_NEAR(viewer.currentScale(), std::pow(1.25, 5), 1e-9);
    // The zoom is against the image's size, not compounded with the shown copy's.
    EXPECT_EQ(viewer.imageLabel()->size(), QSize(153, 122));
    // Back to exactly 1, so the steps down are counted from there: 0.8 to the fifth power is
    // 0.32768.
    viewer.normalSize();
    EXPECT_EQ(viewer.currentScale(), 1.0);
    for (int i = 0; i < 4; ++i)
        viewer.zoomOut();
    EXPECT_TRUE(out->isEnabled());
    viewer.zoomOut();
    EXPECT_FALSE(out->isEnabled());
    EXPECT_NEAR(viewer.currentScale(), 0.32768, 1e-9);
}

TEST_F(ImageViewerTest, InvertedRectangleMarksTheOutsideIrrelevant)
{
    show();
    viewer.setImage(colourImage(40, 50));
    cv::Mat_<uchar> mask(40, 50, uchar(0));
    // A pixel that already has a reason, to see below that the new one replaces it.
    mask(0, 0) = 1;
    viewer.setMask(mask);
    int updates = 0;
    // The viewer works on the caller's matrix and sends it by reference. The equal data pointers
    // show that no copy was made, which is why the checks below can read mask itself.
    QObject::connect(&viewer, &ImageViewer::maskUpdated, [&](cv::Mat_<uchar>& m) {
        ++updates;
        EXPECT_EQ(m.data, mask.data);
    });

    action("actionSelect_Rectangle")->setChecked(true);
    ImageLabel& label = *viewer.imageLabel();
    // Lets the gesture be given in image pixels, whatever scale and margins the label has.
    auto at = [&](int x, int y) { return label.imageToWidget(QPoint(x, y)); };
    QTest::mousePress(&label, Qt::LeftButton, {}, at(10, 10));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, at(20, 30));
    // Positions go to the widget and back, so this must hold before the mask can be judged.
    ASSERT_EQ(label.selectionRect(), QRect(QPoint(10, 10), QPoint(20, 30)));
    action("actionInvert")->setChecked(true);
    action("actionApply_mask")->trigger();

    EXPECT_EQ(updates, 1);
    // Row and column 15 lie inside the rectangle. Inversion marks the outside, so this pixel is
    // left alone and the ones below get 5.
    EXPECT_EQ(mask(15, 15), 0);
    EXPECT_EQ(mask(5, 45), 5);
    EXPECT_EQ(mask(0, 0), 5);
    EXPECT_EQ(readOut(45, 5), "X:45 Y:5 R:200 G:5 B:45 Irrelevant");

    // Only one tool at a time.
    action("actionSelect_Polygon")->setChecked(true);
    EXPECT_FALSE(action("actionSelect_Rectangle")->isChecked());
    EXPECT_EQ(label.selectionOverlay()->mode(), 2);

    // Clears the matrix in place: the size stays, and the caller sees it too.
    action("actionDelete_Mask")->trigger();
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_EQ(mask.rows, 40);

    cv::Mat_<uchar> update(40, 50, uchar(0));
    update(3, 4) = 3;
    // The values are copied into the matrix set before, so whoever shares it sees the update.
    // Replacing the matrix would leave mask here at zero.
    viewer.updateMask(update);
    EXPECT_EQ(mask(3, 4), 3);
    EXPECT_EQ(cv::countNonZero(mask), 1);
}

TEST_F(ImageViewerTest, ImagesSaveByExtensionAndFailedSavesSayso)
{
    Talvo::Testing::TemporaryFolder folder;
    const cv::Mat colour = colourImage(12, 16);
    viewer.setImage(colour);
    // Both formats are lossless, so the largest difference over all pixels and channels must be 0.
    // For the JPEG file below just the size is compared.
    for (const char* name : {"camera.png", "camera.bmp"}) {
        SCOPED_TRACE(name);
        viewer.saveImage(folder.file(name));
        const cv::Mat read = cv::imread(folder.file(name), cv::IMREAD_COLOR);
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(cv::norm(read, colour, cv::NORM_INF), 0.0);
    }
    viewer.saveImage(folder.file("camera.jpg"));
    EXPECT_EQ(cv::imread(folder.file("camera.jpg")).size(), colour.size());

    // The folder "missing" does not exist, so the write fails. The helper runs the save, closes
    // the message box that would otherwise block the test, and returns its title and text.
    const auto failed = closeMessageBoxOf([&] { viewer.saveImage(folder.file("missing/camera.png")); });
    EXPECT_EQ(failed.first, "Save image");
    EXPECT_EQ(failed.second, "Error saving image '" + QString::fromStdString(folder.file("missing/camera.png")) + "'.");

    viewer.setDepthImage(rampDepth(12, 16), 0.0f, 12000.0f);
    for (const char* name : {"depth.png", "depth.bmp", "depth.jpeg"}) {
        SCOPED_TRACE(name);
        viewer.saveImage(folder.file(name));
        const QImage read(QString::fromStdString(folder.file(name)));
        ASSERT_EQ(read.size(), QSize(16, 12));
        if (std::string(name) != "depth.jpeg") {
            // QImage also compares the pixel format, so the file's image is brought to RGB888
            // first.
            EXPECT_EQ(read.convertToFormat(QImage::Format_RGB888), viewer.savedDepthImage());
        }
    }
    const auto unknown = closeMessageBoxOf([&] { viewer.saveImage(folder.file("depth.unknown")); });
    EXPECT_EQ(unknown.first, "Save image");
}

// The decimal-comma run of this program is a German user's: the C library's locale and Qt's
// own come from the environment.
TEST_F(ImageViewerTest, ShownNumbersKeepTheDecimalPoint)
{
    cv::Mat_<float> depth(1, 1, 1234.5678f);
    viewer.setDepthImage(depth, 0.0f, 2000.0f);
    EXPECT_EQ(readOut(0, 0), "X:0 Y:0 Z:1234.57 ");

    Ui::StatusBar bar;
    Talvo::CameraStatus status;
    status.available = true;
    // One decimal is shown, so 35.27 becomes 35.3; with a German locale a comma would stand there.
    status.generalTemperature = 35.27f;
    status.ledTemperature = 40.5f;
    bar.slotSetStatus(status);
    EXPECT_TRUE(bar.temperatureLabel()->text().startsWith("Temperature: 35.3"))
        << bar.temperatureLabel()->text().toStdString();
    EXPECT_TRUE(bar.toolTip().startsWith("LED: 40.5")) << bar.toolTip().toStdString();
}

// The labels compete for room from the top down. Each needs a full line below the label before it
// and above the lowest one, and both ends stay whatever the height.
TEST(ColorMapLegendLabels, ShortLegendsKeepTheEndsAndNoLabelsOverlap)
{
    // A line of 15 pixels; a legend of 300 has room for all five labels, one of 60 (a small dock)
    // had its top labels drawn over each other.
    constexpr int line = 15;
    struct Case {
        int height;
        std::vector<double> fractions;
    };
    // At height 80 the ends stand at 11 and 79, and those between at 23, 43 and 63. 23 is less
    // than 15 below 11, so 0.75 is dropped. At 60 the label at 48 fits under 33 but is too close
    // to 59, so 0.25 goes as well. At 40 nothing fits between 11 and 39.
    const std::vector<Case> cases = {
        {300, {1.0, 0.75, 0.5, 0.25, 0.0}},
        {80, {1.0, 0.5, 0.25, 0.0}},
        {60, {1.0, 0.5, 0.0}},
        {40, {1.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const std::vector<ColorMapLegend::LegendLabel> labels = ColorMapLegend::labels(c.height, line);
        std::vector<double> fractions;
        for (const ColorMapLegend::LegendLabel& label : labels)
            fractions.push_back(label.fraction);
        EXPECT_EQ(fractions, c.fractions);
        ASSERT_FALSE(labels.empty());
        // The top label's baseline lies three quarters of a line down, 11 here, so that the text
        // is not cut off at the edge.
        EXPECT_EQ(labels.front().baseline, int(0.75 * line));
        EXPECT_EQ(labels.back().baseline, c.height - 1);
        for (std::size_t i = 1; i < labels.size(); ++i)
            EXPECT_GE(labels[i].baseline - labels[i - 1].baseline, line) << i;
    }
    // Where all fit, they stand where they always did: a quarter of the height apart.
    const std::vector<ColorMapLegend::LegendLabel> tall = ColorMapLegend::labels(300, line);
    // line / 4 is an integer division and gives 3, so the baselines are 78, 153 and 228.
    EXPECT_EQ(tall[1].baseline, int(300 * 0.25 + line / 4));
    EXPECT_EQ(tall[2].baseline, int(300 * 0.5 + line / 4));
    EXPECT_EQ(tall[3].baseline, int(300 * 0.75 + line / 4));
}

// The way from a file to the screen: a rendered frame is saved, opened and turned into images and
// a mask, which go into one viewer for the camera image and one for the depth.
TEST(ImageViewerFrame, ViewsOfAnOpenedFrame)
{
    // Has to come before the viewers below, since this test has no fixture that creates the
    // application.
    Talvo::Testing::widgetsApplication();
    // Frame files log; no camera application is needed here.
    const Talvo::Log::NullLogger logging = Talvo::Log::GlobalLogger::enableFallbackLogger();
    Talvo::Testing::TemporaryFolder folder;
    const std::string path = folder.file("sphere.tdf");
    Talvo::Testing::saveRenderedFrame(path, 60, 80);
    const Talvo::Frame frame(path);
    const auto record = Talvo::makeCloudWithImagesAndMask(frame.getPointCloud(), 0.1f, 0.0f, 2000.0f);
    const cv::Mat_<uchar> mask = record->mask();
    // Both kinds of pixel are needed further down, where the first point of each list is read.
    ASSERT_GT(cv::countNonZero(mask == Talvo::MaskCode::Irrelevant), 0);
    ASSERT_GT(cv::countNonZero(mask == Talvo::MaskCode::Usable), 0);

    ImageViewer camera;
    ImageViewer depth;
    camera.setImage(record->colorImage());
    camera.setMask(mask);
    // The range of the record itself, so that the legend and the colours below can be compared
    // with it.
    depth.setDepthImage(record->depthImage(), float(record->zMin()), float(record->zMax()));
    depth.setMask(mask);
    for (ImageViewer* view : {&camera, &depth}) {
        view->resize(400, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        view->findChild<QAction*>("actionToggle_mask")->setChecked(true);
        EXPECT_TRUE(view->imageLabel()->maskOverlay()->showsMask());
        // 60 rows and 80 columns, and QSize takes the width first.
        EXPECT_EQ(view->imageLabel()->maskOverlay()->maskImage().size(), QSize(80, 60));
    }
    EXPECT_TRUE(camera.saturatedMaskAction()->isVisible());
    EXPECT_TRUE(depth.legendWidget()->isVisible());
    // For a person to look at: TALVO_SCREENSHOT_DIR=<folder> under xvfb-run with the xcb platform.
    if (const char* shots = std::getenv("TALVO_SCREENSHOT_DIR")) {
        // Lets pending layout and paint events run before the views are grabbed.
        QCoreApplication::processEvents();
        camera.grab().save(QString(shots) + "/camera-view.png");
        depth.grab().save(QString(shots) + "/depth-view.png");
    }
    EXPECT_EQ(depth.colorMap().minimum(), float(record->zMin()));
    EXPECT_EQ(depth.colorMap().maximum(), float(record->zMax()));
    // The opened frame is coloured with the range its legend shows.
    const QImage shownDepth = depth.imageLabel()->givenImage();
    EXPECT_EQ(firstMiscoloured(shownDepth, record->depthImage(), float(record->zMin()), float(record->zMax())), "");

    // A pixel without depth and one on the sphere, read in both views.
    std::vector<cv::Point> missingPoints, usablePoints;
    // The comparison gives a matrix that is nonzero where the code matches. The points found hold
    // x as the column and y as the row, so a matrix is read with (y, x).
    cv::findNonZero(mask == Talvo::MaskCode::Irrelevant, missingPoints);
    cv::findNonZero(mask == Talvo::MaskCode::Usable, usablePoints);
    const cv::Point missing = missingPoints.front();
    const cv::Point measured = usablePoints.front();
    // Here the last message is not cleared first, so both points have to lie inside the image.
    auto readOut = [](ImageViewer& view, cv::Point p) {
        QMetaObject::invokeMethod(&view, "updateMousePosition", Q_ARG(int, p.x), Q_ARG(int, p.y));
        return view.statusBar()->currentMessage();
    };
    EXPECT_TRUE(readOut(depth, missing).endsWith("Z:nan Irrelevant")) << readOut(depth, missing).toStdString();
    const float z = record->depthImage()(measured.y, measured.x);
    // Built from the same matrix with six significant digits, as the viewer shows them. The text
    // ends with a space, because a usable pixel has no reason.
    EXPECT_EQ(readOut(depth, measured),
        QString("X:%1 Y:%2 Z:%3 ").arg(measured.x).arg(measured.y).arg(QString::number(double(z), 'g', 6)));
    // Blue comes first in the matrix, so red is element 2.
    const cv::Vec3b bgr = record->colorImage().at<cv::Vec3b>(measured.y, measured.x);
    EXPECT_EQ(readOut(camera, measured),
        QString("X:%1 Y:%2 R:%3 G:%4 B:%5 ").arg(measured.x).arg(measured.y).arg(bgr[2]).arg(bgr[1]).arg(bgr[0]));
}

} // namespace
