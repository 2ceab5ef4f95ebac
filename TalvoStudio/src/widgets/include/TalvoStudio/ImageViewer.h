#pragma once

#include <TalvoStudio/ColorMap.h>

#include <opencv2/core.hpp>

#include <QImage>
#include <QLine>
#include <QMainWindow>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class ImageLabel;
class QAction;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QDoubleSpinBox;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QwtPlot;
class QwtPlotCurve;

namespace Ui {
class ImageViewer;
}

// The colour bar beside a depth image, low end at the bottom, with five labelled ticks.
class ColorMapLegend : public QWidget {
    Q_OBJECT

public:
    static constexpr int barWidth = 20;
    static constexpr int tickLength = 10;
    static constexpr int labelGap = 15;

    explicit ColorMapLegend(const ColorMap& map, QWidget* parent = nullptr);

    // A tick label: its value as a fraction of the range above the minimum, and its baseline.
    struct LegendLabel {
        double fraction;
        int baseline;
    };
    // The labels of a legend this tall, top to bottom, for text lines this tall.
    static std::vector<LegendLabel> labels(int height, int lineHeight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ColorMap& map;
};

// The widget inside the viewer's scroll area: the legend and the image side by side.
class ImageViewerWidget : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
};

// A 2D view of a camera image or a depth image with its mask: scaled display with a mask
// overlay, pixel read-out, cross-section plot, region masking, depth colour maps with a legend
// and range controls, zoom and saving.
class ImageViewer : public QMainWindow {
    Q_OBJECT

public:
    explicit ImageViewer(QWidget* parent = nullptr);
    ~ImageViewer() override;

    ImageLabel* imageLabel() const { return label; }
    const ColorMap& colorMap() const { return map; }
    QwtPlotCurve* crossSectionCurve() const { return curve; }
    QDockWidget* crossSectionDock() const { return dock; }
    QAction* saturatedMaskAction() const { return saturatedMask; }
    ColorMapLegend* legendWidget() const { return legend; }
    cv::Mat_<uchar> currentMask() const { return mask; }
    double currentScale() const { return scale; }
    // The image that Save writes for a depth view.
    QImage savedDepthImage() const { return depthImage; }

Q_SIGNALS:
    void maskUpdated(cv::Mat_<uchar>& mask);

public Q_SLOTS:
    void scaleImage(double factor);
    void adjustScrollBar(QScrollBar* scrollBar, double factor);
    void fitToWindow();
    void zoomIn();
    void zoomOut();
    void normalSize();
    void updateMask(cv::Mat_<uchar> newMask);
    void updateCrossSection(QLine line);
    // 8-bit grey or blue-green-red; ArgumentInvalidException "Image format not recognized."
    // for any other type.
    void setImage(cv::Mat m_mat);
    // Takes zMin to zMax as the colour map's range (unless Keep is checked or zMax is not
    // positive), then colours the depths with the range the legend and the boxes show.
    void setDepthImage(cv::Mat_<float> depths, float zMin, float zMax);
    void updateDepthRange(float zMin, float zMax);
    // A failed write shows an error box.
    void saveImage(std::string filename);
    void setMask(cv::Mat_<uchar> mask);

private Q_SLOTS:
    void on_actionZoom_Out_triggered();
    void on_actionZoom_In_triggered();
    void on_actionCross_section_toggled(bool on);
    void on_actionToggle_cross_section_toggled(bool on);
    void on_actionSelect_Rectangle_toggled(bool on);
    void updateMousePosition(int x, int y);
    void on_actionSelect_Polygon_toggled(bool on);
    void on_actionToggle_mask_toggled(bool on);
    void on_actionApply_mask_triggered();
    void on_actionDelete_Mask_triggered();
    void on_actionInvert_toggled(bool on);
    void on_actionSave_image_triggered();
    void createPlot();
    void slotUpdateDepthImageFromControls();
    void slotEnableSaturatedMask(bool enable);
    void slotResetDepthRange();

private:
    QImage colorize(const cv::Mat_<float>& depths) const;
    void selectTool(QAction* chosen, int mode);

    cv::Mat shownData;
    cv::Mat_<uchar> mask;
    float dataZMin = 0.0f;
    float dataZMax = 0.0f;
    std::unique_ptr<Ui::ImageViewer> ui;
    ImageLabel* label;
    QScrollArea* scrollArea;
    QDockWidget* dock;
    QwtPlot* plot;
    QwtPlotCurve* curve = nullptr;
    double scale = 1.0;
    bool invert = false;
    QAction* saturatedMask;
    ColorMap map;
    QDoubleSpinBox* minimumBox;
    QDoubleSpinBox* maximumBox;
    QPushButton* resetButton;
    QCheckBox* keepBox;
    QComboBox* colorMapBox;
    ColorMapLegend* legend;
    QImage depthImage;
};
