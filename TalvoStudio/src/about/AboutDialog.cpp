#include <TalvoStudio/AboutDialog.h>

#include "ui_AboutDialog.h"
#include "ui_LegalNoticeDialog.h"

#include <TalvoUtils/TalvoUtils.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QTableWidgetItem>
#include <QTextStream>

#include <algorithm>
#include <mutex>

#ifndef TALVO_DOTNET_FOLDER_FROM_PROGRAMS
#error "TALVO_DOTNET_FOLDER_FROM_PROGRAMS: the installed .NET folder relative to the programs' folder"
#endif

// Q_INIT_RESOURCE names a function of the global namespace.
static void initAboutResources() { Q_INIT_RESOURCE(about); }

namespace TalvoQt {

namespace {

const char* const rightsNotice = "Copyright \u00a9 TalvoLabs. All rights reserved.";

void registerResources()
{
    static std::once_flag once;
    std::call_once(once, initAboutResources);
}

// The column of the descriptions, the one that wraps.
constexpr int descriptionColumn = 1;

// `wanted` made to fit the screen the dialog opens on, less the frame that the window manager
// gave the window over it.
QSize withinScreen(const QWidget& dialog, QSize wanted)
{
    const QScreen* shown = dialog.screen() != nullptr ? dialog.screen() : QGuiApplication::primaryScreen();
    if (shown == nullptr)
        return wanted;
    QSize frame(0, 0);
    if (const QWidget* parent = dialog.parentWidget(); parent != nullptr && parent->window()->isVisible())
        frame = parent->window()->frameGeometry().size() - parent->window()->size();
    return wanted.boundedTo(shown->availableGeometry().size() - frame);
}

QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

std::vector<std::string> aboutComponents()
{
    // The viewer is two libraries here: the visualiser and the renderer under it.
    return {"TalvoStudio", "libTalvoAPI.so", "libTalvoVis3D.so", "libTalvoViewerLib.so", "libTalvoNETNative.so",
        "libTalvoVis3DNETNative.so", "pytalvo.so", "libTalvoCameraToshibaTeli.so", "libTalvoCameraNetCDF.so"};
}

QString resolveComponent(const QString& name, const QString& programFolder)
{
    return resolveComponent(name, programFolder, QString::fromStdString(Talvo::Utils::installedLibraryFolder()),
        QStringLiteral(TALVO_DOTNET_FOLDER_FROM_PROGRAMS));
}

QString resolveComponent(
    const QString& name, const QString& programFolder, const QString& libraryFolder, const QString& dotNetFolder)
{
    if (name.isEmpty())
        return {};
    if (QFileInfo(name).isAbsolute())
        return QFileInfo::exists(name) ? name : QString();
    QStringList folders;
    for (const std::string& folder : Talvo::Utils::libraryFolders(
             QFile::encodeName(programFolder).toStdString(), QFile::encodeName(libraryFolder).toStdString()))
        folders << QFile::decodeName(folder.c_str());
    if (!dotNetFolder.isEmpty())
        folders << QDir(programFolder).filePath(dotNetFolder);
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(name);
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return {};
}

std::vector<ThirdPartyLibrary> thirdPartyLibraries()
{
    return {
        {"Qt", ":/text/resources/qt_lgpl2.1_license.txt"},
        {"OpenCV", ":/text/resources/opencv_license.txt"},
        {"Boost", ":/text/resources/boost_license.txt"},
        {"Qwt", ":/text/resources/qwt_license.txt"},
        {"NetCDF", ":/text/resources/netcdf_license.txt"},
        {"Botan", ":/text/resources/botan_license.txt"},
        {"HIDAPI", ":/text/resources/hidapi_license.txt"},
        {"yaml-cpp", ":/text/resources/yaml-cpp_license.txt"},
        {"pugixml", ":/text/resources/pugixml_license.txt"},
        // Linked by every native deliverable (logging) and by netCDF (HDF5 files).
        {"spdlog", ":/text/resources/spdlog_license.txt"},
        {"fmt", ":/text/resources/fmt_license.txt"},
        {"HDF5", ":/text/resources/hdf5_license.txt"},
    };
}

QString readResourceText(const QString& path)
{
    registerResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("Resource not found: %1").arg(path);
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    return stream.readAll();
}

AboutDialog::AboutDialog(const QString& applicationName, const QString& description,
    const std::vector<std::string>& components, QWidget* parent)
    : AboutDialog(applicationName, description, components, QCoreApplication::applicationDirPath(), parent)
{
}

AboutDialog::AboutDialog(const QString& applicationName, const QString& description,
    const std::vector<std::string>& components, const QString& programFolder, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::AboutDialog>())
{
    registerResources();
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui->labelTalvoLogo->setPixmap(QPixmap(QStringLiteral(":/icons/TalvoLogo.png")));

    ui->appNameLabel->setText(
        ui->appNameLabel->text().replace(QLatin1String("__appname__"), applicationName.toHtmlEscaped()));
    ui->descriptionLabel->setText(
        ui->descriptionLabel->text()
            .replace(QLatin1String("__description__"), description.toHtmlEscaped())
            .replace(QLatin1String("__talvocopyright__"), QString::fromUtf8(rightsNotice).toHtmlEscaped()));

    QTableWidget* table = ui->tableWidget;
    for (const std::string& component : components) {
        const QString name = QString::fromStdString(component);
        const QString path = resolveComponent(name, programFolder);
        Talvo::Utils::FileVersionInfo info;
        if (path.isEmpty() || !Talvo::Utils::readFileVersionInfo(QFile::encodeName(path).toStdString(), info))
            continue;
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, cell(name));
        table->setItem(row, 1, cell(QString::fromStdString(info.fileDescription)));
        table->setItem(row, 2, cell(QString::fromStdString(info.fileVersion)));
        table->setItem(row, 3, cell(QString::fromStdString(info.productVersion)));
        clipboardLines += name + QStringLiteral(": Description: ") + QString::fromStdString(info.fileDescription)
            + QStringLiteral(" ") + QStringLiteral("FileVersion: ") + QString::fromStdString(info.fileVersion)
            + QStringLiteral(" ProductVersion: ") + QString::fromStdString(info.productVersion) + QStringLiteral(" ")
            + QStringLiteral("Comments: ") + QString::fromStdString(info.comments) + QStringLiteral("\n");
    }

    QHeaderView* header = table->horizontalHeader();
    QFont bold = header->font();
    bold.setWeight(QFont::Bold);
    header->setFont(bold);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Names and versions keep their own widths and the description takes the rest: with every
    // column stretched alike, the long descriptions were cut off. Should the dialog still be too
    // narrow (a small screen, or the user shrinks it), descriptions wrap onto more lines.
    table->resizeColumnsToContents();
    fitTableWidth();
    for (int column = 0; column < table->columnCount(); ++column)
        header->setSectionResizeMode(
            column, column == descriptionColumn ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    table->setWordWrap(true);
    table->setTextElideMode(Qt::ElideNone);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Rows fitted to their contents are not fitted again when only a column's width changes; the
    // header tells of a new width before the column has it, so the rows follow once it does.
    connect(
        header, &QHeaderView::sectionResized, table,
        [table](int column) {
            if (column == descriptionColumn)
                table->resizeRowsToContents();
        },
        Qt::QueuedConnection);

    connect(ui->legalNoticeButton, &QPushButton::clicked, this, &AboutDialog::showLegalNotice);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::fitTableWidth()
{
    // Wide enough that every column, fitted to its contents, shows its widest text on one line,
    // within the screen. Never so narrow that names, versions, a description's longest word or
    // the column's title would be cut: descriptions wrap down to that.
    QTableWidget* table = ui->tableWidget;
    int around = table->verticalHeader()->isHidden() ? 0 : table->verticalHeader()->sizeHint().width();
    around += 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    const QFontMetrics metrics(table->font());
    const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    int narrowest = QFontMetrics(table->horizontalHeader()->font())
                        .horizontalAdvance(table->horizontalHeaderItem(descriptionColumn)->text())
        + 2 * table->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, table->horizontalHeader());
    for (int row = 0; row < table->rowCount(); ++row) {
        for (const QString& word : table->item(row, descriptionColumn)->text().split(' ', Qt::SkipEmptyParts))
            narrowest = std::max(narrowest, metrics.horizontalAdvance(word) + margin);
    }
    int needed = around;
    int least = around;
    for (int column = 0; column < table->columnCount(); ++column) {
        needed += table->columnWidth(column);
        least += column == descriptionColumn ? std::min(narrowest, table->columnWidth(column))
                                             : table->columnWidth(column);
    }
    table->setMinimumWidth(least);
    // The table's place in the dialog, before the dialog is first shown.
    layout()->activate();
    resize(withinScreen(*this, QSize(std::max(width(), needed + width() - table->width()), height())));
}

void AboutDialog::on_copyToClipboardButton_clicked()
{
    QGuiApplication::clipboard()->setText(clipboardLines, QClipboard::Clipboard);
}

void AboutDialog::showLegalNotice()
{
    LegalNoticeDialog dialog(this);
    for (const ThirdPartyLibrary& library : thirdPartyLibraries())
        dialog.addLibrary(library.name, readResourceText(library.resource));
    dialog.exec();
}

LegalNoticeDialog::LegalNoticeDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::LegalNoticeDialog>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Its licence texts wrap and scroll in whatever width and height it gets.
    resize(withinScreen(*this, size()));
    QListWidget* list = ui->thirdPartyListWidget;
    connect(list, &QListWidget::currentTextChanged, this, &LegalNoticeDialog::showDetails);
    connect(list, &QListWidget::currentRowChanged, this, &LegalNoticeDialog::handleRowChanged);
    connect(ui->pushButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->pushButtonNext, &QPushButton::clicked, this, [list] { list->setCurrentRow(list->currentRow() + 1); });
    connect(
        ui->pushButtonPrevious, &QPushButton::clicked, this, [list] { list->setCurrentRow(list->currentRow() - 1); });
}

LegalNoticeDialog::~LegalNoticeDialog() = default;

void LegalNoticeDialog::addLibrary(const QString& name, const QString& text)
{
    licenseTexts.insert(name, text);
    ui->thirdPartyListWidget->addItem(name);
}

void LegalNoticeDialog::showDetails(const QString& name)
{
    // Licence texts are shown as they are, never read as markup.
    ui->detailsTextBrowser->setPlainText(licenseTexts.value(name));
}

void LegalNoticeDialog::handleRowChanged(int currentRow)
{
    ui->pushButtonPrevious->setEnabled(currentRow >= 1);
    ui->pushButtonNext->setEnabled(currentRow < ui->thirdPartyListWidget->count() - 1);
}

void LegalNoticeDialog::showEvent(QShowEvent* event)
{
    ui->thirdPartyListWidget->setCurrentRow(0);
    QDialog::showEvent(event);
}

} // namespace TalvoQt
