/*
 * Builds a panel with two tabs, one tree per tab, and refills a tree whenever its Settings value
 * is replaced. Both setters follow the same path: store the value in a member, then build a fresh
 * model from that member and swap it into the view. The stored frame value is also what a click on
 * the button emits, so the tree and the signal come from the same copy.
 */
#include <TalvoStudio/SettingsTreeModel.h>
#include <TalvoStudio/SettingsWidget.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTreeView>

#include <utility>

namespace TalvoQt {

namespace Ui {

void SettingsWidget::setupUi(QWidget* widget)
{
    widget->setObjectName(QStringLiteral("SettingsWidget"));
    gridLayout_3 = new QGridLayout(widget);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    tabWidget = new QTabWidget(widget);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    // Made without a parent; addTab() below hands the page to the tab widget, which then owns it.
    cameraTab = new QWidget();
    cameraTab->setObjectName(QStringLiteral("cameraTab"));
    auto* cameraLayout = new QHBoxLayout(cameraTab);
    treeViewCamera = new QTreeView(cameraTab);
    treeViewCamera->setObjectName(QStringLiteral("treeViewCamera"));
    cameraLayout->addWidget(treeViewCamera);
    tabWidget->addTab(cameraTab, QString());
    currentFrameTab = new QWidget();
    currentFrameTab->setObjectName(QStringLiteral("currentFrameTab"));
    auto* frameLayout = new QHBoxLayout(currentFrameTab);
    treeViewMeasurement = new QTreeView(currentFrameTab);
    treeViewMeasurement->setObjectName(QStringLiteral("treeViewMeasurement"));
    frameLayout->addWidget(treeViewMeasurement);
    tabWidget->addTab(currentFrameTab, QString());
    gridLayout_3->addWidget(tabWidget, 0, 0, 1, 2);
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout_3->addItem(horizontalSpacer, 1, 0);
    applyButton = new QPushButton(widget);
    applyButton->setObjectName(QStringLiteral("applyButton"));
    gridLayout_3->addWidget(applyButton, 1, 1);
    // Has to follow the addTab() calls and the creation of the button, since it looks up the pages
    // by indexOf() and writes to the button.
    retranslateUi(widget);
    tabWidget->setCurrentIndex(0);
}

void SettingsWidget::retranslateUi(QWidget* widget)
{
    widget->setWindowTitle(QCoreApplication::translate("SettingsWidget", "Form"));
    tabWidget->setTabText(tabWidget->indexOf(cameraTab), QCoreApplication::translate("SettingsWidget", "&Camera"));
    tabWidget->setTabText(
        tabWidget->indexOf(currentFrameTab), QCoreApplication::translate("SettingsWidget", "Current &Frame"));
    applyButton->setText(QCoreApplication::translate("SettingsWidget", "&Apply"));
}

} // namespace Ui

namespace {

// The new model goes onto the view before the old one is deleted, so the view never holds a
// deleted model.
void replaceModel(QTabWidget* tabs, QWidget* tab, QTreeView* view, SettingsTreeModel*& model,
    const Talvo::Settings& settings, QObject* owner)
{
    auto* replacement = new SettingsTreeModel(settings, owner);
    tabs->setCurrentWidget(tab);
    view->setModel(replacement);
    // The view does not own its model, so the old one is deleted here; on the first call it is
    // null and the delete does nothing.
    delete model;
    model = replacement;
    view->expandAll();
    // After expandAll(), so that the width takes the nested rows into account.
    view->resizeColumnToContents(0);
}

} // namespace

SettingsWidget::SettingsWidget(QWidget* parent) : QWidget(parent), ui(new Ui::SettingsWidget)
{
    ui->setupUi(this);
    ui->applyButton->setEnabled(false);
    connect(ui->applyButton, &QPushButton::clicked, this, [this] { emit settingsApplied(frameSettings); });
}

// Frees only the struct of pointers; the widgets and models are descendants of this object and go
// with the QWidget base.
SettingsWidget::~SettingsWidget() { delete ui; }

void SettingsWidget::setCameraSettings(Talvo::Settings settings)
{
    cameraSettings = std::move(settings);
    replaceModel(ui->tabWidget, ui->cameraTab, ui->treeViewCamera, cameraModel, cameraSettings, this);
}

void SettingsWidget::setFrameSettings(Talvo::Settings settings)
{
    frameSettings = std::move(settings);
    replaceModel(ui->tabWidget, ui->currentFrameTab, ui->treeViewMeasurement, frameModel, frameSettings, this);
}

} // namespace TalvoQt
