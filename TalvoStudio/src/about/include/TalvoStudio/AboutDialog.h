#pragma once

// The dialogs "About" (name, description, rights notice and the version records of the
// system's deliverables) and "Legal Notice" (the open-source libraries the deliverables use, with
// their licence texts). GUI thread only.

#include <QDialog>
#include <QMap>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QShowEvent;

namespace Ui {
class AboutDialog;
class LegalNoticeDialog;
} // namespace Ui

namespace TalvoQt {

// The deliverables the About dialog lists, in order, as the file names they have beside the
// program or in a library folder (see resolveComponent).
std::vector<std::string> aboutComponents();

// The file a component name stands for: an absolute name as it is; another one in
// `programFolder`, else in `programFolder`/../lib, else in the installation's library folder
// (`libraryFolder`, relative to `programFolder`: lib/x86_64-linux-gnu beside bin/ in Debian's
// layout), else in its .NET folder (`dotNetFolder`, relative to `programFolder`: cli/talvo in the
// library folder, which holds the .NET assemblies and their native libraries). Empty when none
// holds it.
QString resolveComponent(const QString& name, const QString& programFolder);
QString resolveComponent(
    const QString& name, const QString& programFolder, const QString& libraryFolder, const QString& dotNetFolder);

// One library of the Legal Notice dialog and the resource that holds its licence text.
struct ThirdPartyLibrary {
    QString name;
    QString resource;
};
// The libraries, in the order they are listed.
std::vector<ThirdPartyLibrary> thirdPartyLibraries();

// The whole text of a resource (or file), or "Resource not found: " + path.
QString readResourceText(const QString& path);

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    // Components are resolved against the program's folder.
    AboutDialog(const QString& applicationName, const QString& description,
        const std::vector<std::string>& components, QWidget* parent);
    AboutDialog(const QString& applicationName, const QString& description,
        const std::vector<std::string>& components, const QString& programFolder, QWidget* parent);
    ~AboutDialog() override;

    // One line per listed component, as the clipboard receives it.
    QString clipboardText() const { return clipboardLines; }

private Q_SLOTS:
    void on_copyToClipboardButton_clicked();
    void showLegalNotice();

private:
    void fitTableWidth();

    std::unique_ptr<Ui::AboutDialog> ui;
    QString clipboardLines;
};

class LegalNoticeDialog : public QDialog {
    Q_OBJECT

public:
    explicit LegalNoticeDialog(QWidget* parent);
    ~LegalNoticeDialog() override;

    // Stores the text under the name (replacing an earlier one) and appends the name to the list.
    void addLibrary(const QString& name, const QString& text);

private Q_SLOTS:
    void showDetails(const QString& name);
    void handleRowChanged(int currentRow);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::LegalNoticeDialog> ui;
    QMap<QString, QString> licenseTexts;
};

} // namespace TalvoQt
