#pragma once

// The update check: the published version and installer digest are fetched from the update
// service, a newer (or, in the dialog, any other) version is offered, its installer is
// downloaded into a private folder, verified against the published SHA-1 digest, verified again
// on disk and handed to the desktop's handler for the file, which asks the user; the program then
// quits. Nothing downloaded is ever executed by the program itself. GUI thread only.

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <TalvoCommon/SemVersion.h>

class QNetworkReply;
class QNetworkAccessManager;
class QTemporaryDir;

namespace Ui {
class UpdaterWidget;
}

namespace TalvoQt {

// The update service's base address, an https address without a trailing "/", fixed when the
// program is built (CMake cache variable TALVO_UPDATE_BASE_ADDRESS).
QString updateBaseAddress();
// The version text of the running program.
QString installedVersionText();

// What one transfer may take: the body's size and the time without a byte received.
struct DownloadLimits {
    qint64 maxBytes = 1024;
    std::chrono::milliseconds transferTimeout{30000};
};
// The limits of the two text resources and of the installer.
DownloadLimits textDownloadLimits();
DownloadLimits installerDownloadLimits();

// Fetches one resource of the update service into memory with one GET request. Only an https
// address with a valid certificate for its host, answered with status 200 within the limits,
// gives data; anything else (a network or TLS error, another status, a redirect, which is
// never followed, a stall, a body above the size limit) leaves the data absent.
class FileDownloader : public QObject {
    Q_OBJECT

public:
    FileDownloader(const QUrl& address, QObject* parent, DownloadLimits limits);
    ~FileDownloader() override;

    // Absent until a transfer has succeeded, then the whole body.
    std::optional<QByteArray>& downloadedData();
    // Why the transfer gave no data; empty while it runs and after a success.
    QString errorText() const;
    // Whether `downloaded` has been emitted.
    bool isFinished() const { return reported; }

Q_SIGNALS:
    // Once, after the transfer has ended, successful or not; delivered from the event loop,
    // never from inside the network code.
    void downloaded();
    void progress(qlonglong received, qlonglong total);

private:
    void checkHeaders();
    void readBody();
    void finish();
    void fail(const QString& reason);

    QNetworkAccessManager* manager;
    QNetworkReply* reply = nullptr;
    DownloadLimits limits;
    QByteArray body;
    std::optional<QByteArray> data;
    QString error;
    QStringList tlsErrors;
    bool ended = false;
    bool reported = false;
};

// Where the update check reaches outside itself; an empty member takes the program's default.
struct UpdateServices {
    // Default: updateBaseAddress().
    QString baseAddress;
    // Opens a file with the desktop's handler; throws on failure. Default: Talvo::Utils::runFile.
    std::function<void(const QString& path)> runFile;
    // Ends the program's event loop. Default: QCoreApplication::quit.
    std::function<void()> quit;
    // Asks the user a yes/no question; true for yes. Default: a question box without title.
    std::function<bool(QWidget* parent, const QString& question)> confirm;
    std::optional<DownloadLimits> textLimits;
    std::optional<DownloadLimits> installerLimits;
};

// Decodes pairs of hexadecimal digits, high digit first, into `out` until it is full or the
// text ends; characters after that are not looked at. Returns the number of bytes written.
// ArgumentInvalidException "Could not convert hex string to binary" ("In", the text) when the
// text ends inside a pair, and "Argument is not a valid hexadecimal character" ("byte", the
// character) for another character.
std::size_t hexToBytes(std::string_view text, std::span<std::uint8_t> out);

// The version text of a "latest_version" reply: the reply without the line ends at its end.
// ArgumentInvalidException ("latest_version", the reply with its bytes escaped) for a reply that
// holds any other control character, a byte-order mark or another byte outside printable ASCII
// (dropping them would join the rest into another version), and for one that holds other
// characters than letters, digits, '.', '+' and '-' (the text names the installer's file).
QString publishedVersionText(const QByteArray& reply);

// The installer's digest that a "latest_checksum" reply publishes: its first 40 characters as
// hexadecimal digits (what follows, such as a line end, is not looked at).
// ArgumentInvalidException "The published checksum of the installer is malformed: ..." with the
// decoder's exception nested, when the reply does not begin with 40 hexadecimal digits.
std::array<std::uint8_t, 20> publishedChecksum(const QByteArray& reply);

// The dialog "Updater": installed and latest version, check, download and install.
class UpdaterWidget : public QDialog {
    Q_OBJECT

public:
    enum UIState { NoUpdate = 0, Busy = 1, UpdateAvailable = 2, ReadyToInstall = 3 };
    Q_ENUM(UIState)

    // Starts a check at once when `checkNow` is true.
    UpdaterWidget(QWidget* parent, bool checkNow, UpdateServices services = {});
    ~UpdaterWidget() override;

    // Where the installer is saved; empty until one has been downloaded.
    QString installerPath() const { return installerFile; }

public Q_SLOTS:
    void slotUpdateState(TalvoQt::UpdaterWidget::UIState state);
    void slotCheckForUpdate();
    void slotDownloadUpdate();
    void slotInstallUpdate();

private:
    void handleLatestVersion(FileDownloader* downloader);
    void handleLatestChecksum(FileDownloader* downloader);
    void handleIgnoreToggled(int checkState);
    void showDownloadProgress(qlonglong received, qlonglong total);
    void handleInstallerDownloaded(FileDownloader* downloader);
    void saveInstaller(const QString& path, const std::optional<QByteArray>& data);
    void verifyInstallerOnDisk(const QString& path) const;
    void showPage(int page);
    void offerDownload(bool offered);
    QString installerFolder();

    UpdateServices services;
    QString installerFile;
    QString installerName;
    Talvo::SemVersion latestVersion;
    Talvo::SemVersion installedVersion;
    std::array<std::uint8_t, 20> expectedChecksum{};
    // Set only when the published digest had all 20 bytes; a digest that is not valid matches
    // nothing.
    bool checksumValid = false;
    // Why the checksum reply was refused; a download is then refused with it at once.
    std::exception_ptr malformedChecksum;
    std::unique_ptr<QTemporaryDir> privateFolder;
    std::unique_ptr<Ui::UpdaterWidget> ui;
};

// The check at start-up: fetches the published version and, when it is newer than the
// installed one and not ignored, opens the updater dialog over `mainWindow`. Fails silently.
void startAutomaticUpdateCheck(QWidget* mainWindow, UpdateServices services = {});
// The second half of that check, once `downloader` has ended. Never throws.
void handleAutomaticUpdateCheck(FileDownloader* downloader, QWidget* parent, const UpdateServices& services = {});

} // namespace TalvoQt
