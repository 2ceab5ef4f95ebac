#pragma once

// The "Settings" dock: read-only trees of the camera's settings and of the shown frame's, and
// an Apply button that hands the frame's settings on.

#include <TalvoCommon/Settings.h>

#include <QWidget>

class QGridLayout;
class QPushButton;
class QSpacerItem;
class QTabWidget;
class QTreeView;
class SettingsTreeModel;

namespace TalvoQt {

namespace Ui {
struct SettingsWidget {
    QGridLayout* gridLayout_3;
    QTabWidget* tabWidget;
    QWidget* cameraTab;
    QTreeView* treeViewCamera;
    QWidget* currentFrameTab;
    QTreeView* treeViewMeasurement;
    QSpacerItem* horizontalSpacer;
    QPushButton* applyButton;

    void setupUi(QWidget* widget);
    void retranslateUi(QWidget* widget);
};
} // namespace Ui

class SettingsWidget : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWidget(QWidget* parent);
    ~SettingsWidget() override;
    SettingsWidget(const SettingsWidget&) = delete;
    SettingsWidget& operator=(const SettingsWidget&) = delete;

    // Replaces the tab's tree and makes the tab the current one.
    void setCameraSettings(Talvo::Settings settings);
    void setFrameSettings(Talvo::Settings settings);

signals:
    void settingsApplied(Talvo::Settings settings);

private:
    Ui::SettingsWidget* ui;
    SettingsTreeModel* frameModel = nullptr;
    SettingsTreeModel* cameraModel = nullptr;
    Talvo::Settings frameSettings;
    Talvo::Settings cameraSettings;
};

} // namespace TalvoQt
