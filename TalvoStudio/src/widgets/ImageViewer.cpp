/*
 * Main window that shows an 8-bit or depth image with zoom, a pixel readout, a mask and a
 * cross-section plot. setImage and setDepthImage store the matrix in shownData, which the readout
 * and cross section read later, and pass a QImage to the label. Depths go through a colour map
 * first; the range and map controls change that map and recolour the stored matrix. The mask is
 * kept here with one code per pixel and handed to the label for painting. Slots named
 * on_..._triggered or on_..._toggled are connected by name in setupUi, so renaming one silently
 * disconnects it.
 */
#include <TalvoStudio/ImageViewer.h>

#include <TalvoStudio/CrossSectionCurve.h>
#include <TalvoStudio/ImageLabel.h>
#include <TalvoStudio/StudioResources.h>
#include <TalvoStudio/UiGuards.h>

#include "ui_ImageViewer.h"

#include <TalvoCommon/InternalExceptions.h>

#include <opencv2/imgcodecs.hpp>

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>

#include <cmath>

namespace {

// QColor::fromRgb ignores the alpha byte, so colours from the map come out opaque.
QColor rgb(std::uint32_t argb) { return QColor::fromRgb(QRgb(argb)); }

} // namespace

ColorMapLegend::ColorMapLegend(const ColorMap& map, QWidget* parent) : QWidget(parent), map(map)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    setMinimumWidth(barWidth + tickLength + labelGap
        + fontMetrics().horizontalAdvance(QString::number(double(map.minimum()), 'g')));
}

// Places the labels from top to bottom; fraction 1.0 is the maximum at the top and 0.0 the minimum
// at the bottom. The order matters, because each candidate is compared with the label placed just
// before it.
std::vector<ColorMapLegend::LegendLabel> ColorMapLegend::labels(int height, int lineHeight)
{
    // The ends are always labelled; a label between them only where it keeps a line's height
    // from its neighbours, so that a short legend (a small dock) shows no labels over each other.
    const int bottom = height - 1;
    // The y of a text is its baseline, so the top label is moved down by three quarters of a line
    // to keep its letters inside the widget.
    std::vector<LegendLabel> placed{{1.0, int(0.75 * lineHeight)}};
    for (double f : {0.25, 0.5, 0.75}) {
        const int y = int(height * f + lineHeight / 4);
        // With height 60 and line height 16 the top baseline is 12. The candidate at 19 is too
        // close to it, 34 fits, and 49 is only 15 below 34, so just the middle label is added.
        if (y - placed.back().baseline < lineHeight || bottom - y < lineHeight)
            continue;
        placed.push_back({1.0 - f, y});
    }
    placed.push_back({0.0, bottom});
    return placed;
}

void ColorMapLegend::paintEvent(QPaintEvent* event)
{
    const int h = height();
    const int b = barWidth;
    const int t = tickLength;
    QPainter painter(this);

    const std::vector<std::uint32_t> colors = map.colors();
    const int n = int(colors.size());
    QLinearGradient gradient(0, 0, 0, h - 1);
    // Position 0 of the gradient is the top, so the first colour lands at the bottom. Every second
    // colour is enough, as Qt blends between the stops.
    for (int i = 0; i < n; i += 2)
        gradient.setColorAt(1.0 - double(i) / n, rgb(colors[std::size_t(i)]));
    // The loop stops short of 0.0: with 256 colours its last stop is 1 - 254 / 256, about 0.008.
    // This pins the last colour to the top.
    if (n > 0)
        gradient.setColorAt(0.0, rgb(colors.back()));
    const QRect bar(QPoint(0, 0), QPoint(b - 1, h - 1));
    painter.fillRect(bar, gradient);
    painter.setPen(Qt::black);
    painter.drawRect(bar);

    painter.drawLine(b, 0, b + t, 0);
    // The same fractions of the height as in labels(), which adds a quarter of a line so that the
    // text sits level with its tick.
    for (double f : {0.25, 0.5, 0.75})
        painter.drawLine(b, int(h * f), b + t / 2, int(h * f));
    painter.drawLine(b, h - 1, b + t, h - 1);

    const int x = b + labelGap;
    const double minimum = map.minimum();
    const double span = map.span();
    for (const LegendLabel& label : labels(h, painter.fontMetrics().height())) {
        // The top label prints the maximum itself, so no rounding in minimum plus span can alter
        // it.
        const double value = label.fraction >= 1.0 ? double(map.maximum()) : minimum + span * label.fraction;
        painter.drawText(x, label.baseline, QString::number(value, 'f', 1));
    }
    event->accept();
}

ImageViewer::ImageViewer(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::ImageViewer>())
{
    // Paths that start with ":/" name Qt resources, so this call precedes the first icon built
    // from one.
    TalvoQt::initStudioResources();
    ui->setupUi(this);
    setWindowTitle("Image Viewer");

    label = new ImageLabel;
    legend = new ColorMapLegend(map);
    legend->setObjectName("legend");
    legend->hide();
    auto* content = new ImageViewerWidget;
    auto* layout = new QHBoxLayout(content);
    layout->addWidget(legend, 0, Qt::AlignLeft);
    layout->addWidget(label, 1);
    scrollArea = new QScrollArea;
    scrollArea->setBackgroundRole(QPalette::Dark);
    scrollArea->setWidget(content);
    scrollArea->setWidgetResizable(true);
    setCentralWidget(scrollArea);

    dock = new QDockWidget("Cross section", this);
    plot = new QwtPlot;
    createPlot();
    dock->setWidget(plot);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->hide();

    saturatedMask = new QAction(QIcon(":/icons/maskSaturated.png"), "&Mask Saturated Pixels", this);
    saturatedMask->setCheckable(true);
    saturatedMask->setChecked(false);
    // The action stays out of the toolbar until setImage has been called.
    saturatedMask->setVisible(false);
    ui->toolBar->addAction(saturatedMask);

    minimumBox = new QDoubleSpinBox;
    minimumBox->setObjectName("minimumBox");
    maximumBox = new QDoubleSpinBox;
    maximumBox->setObjectName("maximumBox");
    // A spin box clamps its value to its range, so the range has to be set before the values.
    for (QDoubleSpinBox* box : {minimumBox, maximumBox})
        box->setRange(double(map.minimum()), double(map.maximum()));
    minimumBox->setValue(double(map.minimum()));
    maximumBox->setValue(double(map.maximum()));
    keepBox = new QCheckBox("&Keep");
    keepBox->setObjectName("keepBox");
    resetButton = new QPushButton("Re&set");
    resetButton->setObjectName("resetButton");
    colorMapBox = new QComboBox;
    colorMapBox->setObjectName("colorMapBox");
    // The entries follow the order of ColorMap::kinds(); slotUpdateDepthImageFromControls uses the
    // box's index to look the kind up in that list again.
    for (std::uint32_t kind : ColorMap::kinds())
        colorMapBox->addItem(QString::fromStdString(ColorMap::kindName(kind)), kind);
    auto* rangeLabel = new QLabel("&Range: ");
    rangeLabel->setBuddy(minimumBox);
    auto* mapLabel = new QLabel(" &Depth Map: ");
    mapLabel->setBuddy(colorMapBox);
    ui->toolBarDepth->addWidget(rangeLabel);
    ui->toolBarDepth->addWidget(minimumBox);
    ui->toolBarDepth->addWidget(maximumBox);
    ui->toolBarDepth->addWidget(keepBox);
    ui->toolBarDepth->addWidget(resetButton);
    ui->toolBarDepth->addWidget(mapLabel);
    ui->toolBarDepth->addWidget(colorMapBox);
    ui->toolBarDepth->layout()->setSpacing(5);
    ui->toolBarDepth->hide();

    connect(label, &ImageLabel::mouseOver, this, &ImageViewer::updateMousePosition);
    connect(label, &ImageLabel::lineSelected, this, &ImageViewer::updateCrossSection);
    connect(resetButton, &QPushButton::clicked, this, &ImageViewer::slotResetDepthRange);
    // Connected after the boxes are filled, because setValue and the first addItem already emit
    // these signals and would run the slot during construction.
    for (QDoubleSpinBox* box : {minimumBox, maximumBox})
        connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ImageViewer::slotUpdateDepthImageFromControls);
    connect(colorMapBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &ImageViewer::slotUpdateDepthImageFromControls);
    connect(saturatedMask, &QAction::triggered, this, &ImageViewer::slotEnableSaturatedMask);
}

// Defined here, where ui_ImageViewer.h makes Ui::ImageViewer a complete type, which unique_ptr
// needs in order to delete it.
ImageViewer::~ImageViewer() = default;

void ImageViewer::createPlot()
{
    plot->setCanvasBackground(Qt::white);
    // The canvas is a plain QWidget to its callers and need not be a QwtPlotCanvas, hence the
    // checked cast.
    if (auto* canvas = qobject_cast<QwtPlotCanvas*>(plot->canvas()))
        canvas->setFrameStyle(QFrame::NoFrame);
    plot->setAxisAutoScale(QwtPlot::yLeft);
    plot->setAxisAutoScale(QwtPlot::xBottom);
    plot->setMinimumHeight(150);
    // A further call reuses the curve and just empties it, so the plot never gets a second one
    // from here.
    if (curve == nullptr)
        curve = TalvoQt::createCurve(plot, "Points");
    TalvoQt::setCurveSamples(curve, QVector<QPointF>());
}

void ImageViewer::scaleImage(double factor)
{
    scale *= factor;
    // The scale is against the image's size; the shown copy already carries the last zoom.
    const QSize size = label->imageSize();
    label->resize(int(std::round(scale * size.width())), int(std::round(scale * size.height())));
    adjustScrollBar(scrollArea->horizontalScrollBar(), factor);
    adjustScrollBar(scrollArea->verticalScrollBar(), factor);
    // Checked after the step. From a scale of 1.0 the fifth zoom in reaches about 3.05 and
    // disables that action, and the fifth zoom out reaches about 0.328 and disables the other.
    ui->actionZoom_In->setEnabled(scale < 3.0);
    ui->actionZoom_Out->setEnabled(scale > 0.333);
}

// Keeps the middle of the view in place. At value 100, page step 200 and factor 1.25 the middle is
// 200 and moves to 250, so the new value is 125 + 25 = 150.
void ImageViewer::adjustScrollBar(QScrollBar* scrollBar, double factor)
{
    scrollBar->setValue(int(factor * scrollBar->value() + ((factor - 1) * scrollBar->pageStep() / 2)));
}

void ImageViewer::fitToWindow() { scrollArea->setWidgetResizable(true); }

void ImageViewer::zoomIn() { scaleImage(1.25); }

void ImageViewer::zoomOut() { scaleImage(0.8); }

void ImageViewer::normalSize()
{
    label->adjustSize();
    scale = 1.0;
}

void ImageViewer::on_actionZoom_Out_triggered() { scaleImage(0.8); }

void ImageViewer::on_actionZoom_In_triggered() { scaleImage(1.25); }

// Accepts 8-bit images with one channel or with three in OpenCV's blue, green, red order; other
// types throw.
void ImageViewer::setImage(cv::Mat m_mat)
{
    saturatedMask->setVisible(true);
    // Copies the matrix header and not the pixels, so the readout and the cross section see later
    // writes by the caller.
    shownData = m_mat;
    QImage image;
    switch (m_mat.type()) {
    case CV_8UC1: {
        // The QImage borrows the matrix memory, with step as its row length to allow for padded
        // rows.
        image = QImage(m_mat.data, m_mat.cols, m_mat.rows, int(m_mat.step), QImage::Format_Indexed8);
        // An indexed image without a colour table shows black.
        QVector<QRgb> grey(256);
        for (int i = 0; i < 256; ++i)
            grey[i] = qRgb(i, i, i);
        image.setColorTable(grey);
        break;
    }
    case CV_8UC3:
        image = QImage(m_mat.data, m_mat.cols, m_mat.rows, int(m_mat.step), QImage::Format_RGB888);
        break;
    default:
        throw Talvo::ArgumentInvalidException("Image format not recognized.", "mat", m_mat.type());
    }
    // rgbSwapped turns the blue, green, red order into what Qt expects and leaves grey as it is.
    // It also returns a copy, so the label does not depend on the matrix memory.
    label->setImage(image.rgbSwapped());
    scrollArea->setWidgetResizable(true);
}

// Maps each depth through the current colour map, so the map must be set up before the call.
QImage ImageViewer::colorize(const cv::Mat_<float>& depths) const
{
    QImage image(depths.cols, depths.rows, QImage::Format_RGB888);
    for (int r = 0; r < depths.rows; ++r) {
        const float* depth = depths[r];
        // Fetched for each row because QImage pads rows to four bytes: five pixels take 15 bytes
        // but the row has 16.
        uchar* pixel = image.scanLine(r);
        for (int c = 0; c < depths.cols; ++c) {
            const std::uint32_t color = map.colorAt(depth[c]);
            // The bytes go in as red, green, blue: 0x00FF8040 is stored as 255, 128, 64.
            pixel[3 * c] = uchar(color >> 16);
            pixel[3 * c + 1] = uchar(color >> 8);
            pixel[3 * c + 2] = uchar(color);
        }
    }
    return image;
}

void ImageViewer::setDepthImage(cv::Mat_<float> depths, float zMin, float zMax)
{
    shownData = depths;
    // The range first, so that the image is coloured with the range the legend and the boxes show.
    dataZMin = zMin;
    // Stored even when the displayed range is left alone, so that Reset can return to the limits
    // of the newest data.
    dataZMax = zMax;
    // A maximum of zero or less leaves the current range in place, as does a checked Keep box.
    if (zMax > 0.0f && !keepBox->isChecked())
        updateDepthRange(zMin, zMax);
    const QImage image = colorize(depths);
    label->setImage(image);
    depthImage = image;
    scrollArea->setWidgetResizable(true);
    if (ui->toolBarDepth->isHidden()) {
        ui->toolBarDepth->show();
        legend->show();
    }
    legend->update();
}

// Sets the map and both boxes to one range without recolouring the image; the callers do that
// themselves.
void ImageViewer::updateDepthRange(float zMin, float zMax)
{
    map.setRange(zMin, zMax);
    // Both setRange and setValue can emit valueChanged, which runs
    // slotUpdateDepthImageFromControls. The blocker is held so that the slot does not run with one
    // box changed and the other still old.
    TalvoQt::SignalBlocker blocker(QList<QObject*>{minimumBox, maximumBox});
    for (QDoubleSpinBox* box : {minimumBox, maximumBox})
        box->setRange(double(zMin), double(zMax));
    minimumBox->setValue(double(zMin));
    maximumBox->setValue(double(zMax));
}

void ImageViewer::slotUpdateDepthImageFromControls()
{
    const std::vector<std::uint32_t> kinds = ColorMap::kinds();
    const int index = colorMapBox->currentIndex();
    // An empty combo box has index -1, which falls back to the Normal kind.
    const std::uint32_t kind = index >= 0 && index < int(kinds.size()) ? kinds[std::size_t(index)] : ColorMap::Normal;
    map.setup(float(minimumBox->value()), float(maximumBox->value()), kind);
    // shownData may also hold an 8-bit image from setImage. Only float data can be recoloured; for
    // the rest just the map and the legend change.
    if (shownData.type() == CV_32FC1 && !shownData.empty()) {
        const QImage image = colorize(shownData);
        label->setImage(image);
        // Save writes what is shown.
        depthImage = image;
    }
    legend->update();
}

void ImageViewer::slotResetDepthRange()
{
    updateDepthRange(dataZMin, dataZMax);
    // Needed as an explicit call, since updateDepthRange changes the boxes under the blocker.
    slotUpdateDepthImageFromControls();
}

void ImageViewer::setMask(cv::Mat_<uchar> newMask)
{
    // The pixels are shared with the caller's matrix. Apply, updateMask and Delete write in place,
    // so their changes show up there too.
    mask = newMask;
    label->setMask(mask);
}

// Writes the drawn selection into the mask and announces the result. Selected pixels replace
// whatever code was there, the others keep theirs: codes 0 2 1 with selection 0 5 5 become 0 5 5.
void ImageViewer::on_actionApply_mask_triggered()
{
    const cv::Mat_<uchar> selection = label->selectionMask(invert);
    // The mask and the image can differ in size, so only the area they share is touched. An empty
    // selection leaves the mask unchanged.
    const int rows = std::min(mask.rows, selection.rows);
    const int cols = std::min(mask.cols, selection.cols);
    for (int r = 0; r < rows; ++r) {
        const uchar* chosen = selection[r];
        uchar* code = mask[r];
        for (int c = 0; c < cols; ++c)
            if (chosen[c] != 0)
                code[c] = chosen[c];
    }
    label->setMask(mask);
    Q_EMIT maskUpdated(mask);
}

// Merges the non-zero codes of another mask; a zero there never clears a code here. Without a mask
// from setMask it does nothing, and unlike Apply it emits no maskUpdated, so two viewers wired to
// each other do not loop.
void ImageViewer::updateMask(cv::Mat_<uchar> newMask)
{
    if (mask.rows == 0)
        return;
    const int rows = std::min(mask.rows, newMask.rows);
    const int cols = std::min(mask.cols, newMask.cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (newMask(r, c) != 0)
                mask(r, c) = newMask(r, c);
    label->setMask(mask);
}

void ImageViewer::on_actionDelete_Mask_triggered()
{
    mask.setTo(0);
    label->setMask(mask);
}

void ImageViewer::on_actionToggle_mask_toggled(bool on)
{
    label->setMaskVisible(on);
    label->update();
    // The overlay is a widget of its own and setMaskVisible only stores a flag, so it gets its own
    // repaint request.
    label->maskOverlay()->update();
}

void ImageViewer::slotEnableSaturatedMask(bool enable)
{
    label->setSaturatedMaskVisible(enable);
    label->update();
    label->maskOverlay()->update();
}

void ImageViewer::on_actionInvert_toggled(bool on) { invert = on; }

// Makes the three drawing tools exclusive; mode is the number that ImageLabel::runTool switches
// on.
void ImageViewer::selectTool(QAction* chosen, int mode)
{
    chosen->setChecked(true);
    for (QAction* other : {ui->actionSelect_Rectangle, ui->actionCross_section, ui->actionSelect_Polygon})
        if (other != chosen)
            other->setChecked(false);
    // Must come after the loop. Unchecking the previous tool runs its toggled slot, which calls
    // stopSelection; going from rectangle to polygon, an earlier activation would be switched off
    // again at once.
    label->setSelectionMode(mode);
}

void ImageViewer::on_actionSelect_Rectangle_toggled(bool on)
{
    if (on)
        selectTool(ui->actionSelect_Rectangle, 1);
    else
        label->stopSelection();
}

void ImageViewer::on_actionCross_section_toggled(bool on)
{
    if (on)
        selectTool(ui->actionCross_section, 0);
    else
        label->stopSelection();
}

void ImageViewer::on_actionSelect_Polygon_toggled(bool on)
{
    if (on)
        selectTool(ui->actionSelect_Polygon, 2);
    else
        label->stopSelection();
}

void ImageViewer::on_actionToggle_cross_section_toggled(bool on) { dock->setVisible(on); }

// Runs when the line tool emits lineSelected, and plots the pixel values along the line.
void ImageViewer::updateCrossSection(QLine line)
{
    const int type = shownData.type();
    if (type != CV_8UC1 && type != CV_32FC1 && type != CV_8UC3)
        throw Talvo::ArgumentInvalidException(
            "Could not update cross section. Unsupported image type.", "m_mat", type);
    const float x1 = float(line.x1());
    const float y1 = float(line.y1());
    const float dx = float(line.x2()) - x1;
    const float dy = float(line.y2()) - y1;

    // Returns NaN for a pixel to be left out, be it outside the image or masked with any non-zero
    // code. The loops below skip NaN, so invalid float depths stored as NaN drop out as well.
    auto valueAt = [&](float x, float y) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const int row = int(std::round(y));
        const int col = int(std::round(x));
        // A line from outside the image reads nothing beyond it.
        if (row < 0 || col < 0 || row >= shownData.rows || col >= shownData.cols)
            return nan;
        if (row < mask.rows && col < mask.cols && mask(row, col) != 0)
            return nan;
        switch (type) {
        case CV_8UC1:
            return double(shownData.at<uchar>(row, col));
        case CV_32FC1:
            return double(shownData.at<float>(row, col));
        default: {
            const cv::Vec3b& p = shownData.at<cv::Vec3b>(row, col);
            // The mean of the three channels, for which their order does not matter.
            return (double(p[0]) + p[1] + p[2]) / 3.0;
        }
        }
    };

    QVector<QPointF> samples;
    if (dx > dy) {
        // Steps one column at a time and plots against the column. From (0, 0) to (4, 2) the step
        // is 0.5, and y runs 0, 0.5, 1, 1.5, 2, which reads rows 0, 1, 1, 2, 2.
        const float step = dy / dx;
        float y = y1;
        for (float x = x1; x <= float(line.x2()); x += 1.0f, y += step)
            if (const double v = valueAt(x, y); !std::isnan(v))
                samples.append(QPointF(x, v));
    } else {
        // A line of one pixel (dx = dy = 0) gives one sample.
        const float step = dy != 0.0f ? dx / dy : 0.0f;
        float x = x1;
        for (float y = y1; y <= float(line.y2()); y += 1.0f, x += step)
            if (const double v = valueAt(x, y); !std::isnan(v))
                samples.append(QPointF(y, v));
    }
    TalvoQt::setCurveSamples(curve, samples);
    plot->show();
    plot->updateAxes();
    plot->replot();
}

void ImageViewer::updateMousePosition(int x, int y)
{
    // Also covers the time before the first image, when the matrix has no rows or columns.
    if (x < 0 || y < 0 || x >= shownData.cols || y >= shownData.rows)
        return;
    QString value;
    switch (shownData.type()) {
    case CV_8UC1:
        value = QString("I: %1").arg(shownData.at<uchar>(y, x));
        break;
    case CV_32FC1:
        value = "Z:" + QString::number(double(shownData.at<float>(y, x)), 'g', 6);
        break;
    case CV_64FC1:
        value = "Z:" + QString::number(shownData.at<double>(y, x), 'g', 6);
        break;
    case CV_8UC3: {
        const cv::Vec3b& p = shownData.at<cv::Vec3b>(y, x);
        // OpenCV keeps blue first, so red is element 2.
        value = QString("R:%1 G:%2 B:%3").arg(p[2]).arg(p[1]).arg(p[0]);
        break;
    }
    default:
        value = "Unknown data type";
        break;
    }
    QString reason;
    // The mask has its own size, so it needs its own bounds check. Code 0 and unlisted codes add
    // no text; 5 is the code that a drawn selection writes.
    if (!mask.empty() && y < mask.rows && x < mask.cols) {
        switch (mask(y, x)) {
        case 1:
            reason = "Low contrast";
            break;
        case 2:
            reason = "Saturated";
            break;
        case 3:
            reason = "Out of range";
            break;
        case 4:
            reason = "Disconnected";
            break;
        case 5:
            reason = "Irrelevant";
            break;
        default:
            break;
        }
    }
    statusBar()->showMessage(QString("X:%1 Y:%2 %3 %4").arg(x).arg(y).arg(value, reason));
}

void ImageViewer::on_actionSave_image_triggered()
{
    const QString name = QFileDialog::getSaveFileName(this, "Save image", QDir::currentPath(),
        "PNG image (*.png);;JPEG image (*.jpg *.jpeg);;BMP image (*.bmp)");
    // A cancelled dialog returns an empty name. encodeName gives the bytes in the file system's
    // encoding, and saveImage reverses this with decodeName wherever Qt needs the name.
    if (!name.isEmpty())
        saveImage(QFile::encodeName(name).toStdString());
}

void ImageViewer::saveImage(std::string filename)
{
    bool written = false;
    // Once a depth image has been coloured, that picture is written with its colours. Before that
    // the raw matrix goes to imwrite, which expects the same channel order as shownData. Both
    // choose the format from the file extension.
    if (depthImage.isNull())
        written = cv::imwrite(filename, shownData);
    else
        written = depthImage.save(QFile::decodeName(QByteArray::fromStdString(filename)));
    if (!written)
        QMessageBox::critical(this, "Save image",
            QString("Error saving image '%1'.").arg(QFile::decodeName(QByteArray::fromStdString(filename))));
}
