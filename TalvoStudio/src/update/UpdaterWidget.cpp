/*
 * Checks for another version, downloads its installer and hands it to the desktop. A check starts
 * two independent requests: the version reply decides what is offered and names the installer, the
 * checksum reply fills expectedChecksum and checksumValid. A downloaded installer passes through
 * saveInstaller(), which compares the digest in memory before writing, and slotInstallUpdate(),
 * which asks the user and compares the file on disk before handing it on. Failures of a download
 * or installation are thrown out of the slots, while the start-up check swallows its own.
 */
#include <TalvoStudio/Updater.h>

#include "UpdateConfig.h"
#include "ui_UpdaterWidget.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/Log.h>
#include <TalvoUtils/TalvoUtils.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTemporaryDir>

#include <botan/hash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace TalvoQt {

namespace {

const char* const ignoreVersionKey = "Updater/ignoreVersion";
constexpr int busyPage = 1;
constexpr int offerPage = 2;
constexpr int installPage = 3;

QString formText(const char* text) { return QCoreApplication::translate("UpdaterWidget", text); }

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A version text becomes part of a file name: only these characters may reach it.
bool isVersionCharacter(QChar c)
{
    // '/', '%', '?' and '#' are left out, so a version can add neither a folder to the path nor a
    // query to the address. The ranges are ASCII; letters of other scripts fail.
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '.' || u == '+'
        || u == '-';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes as text, those outside printable ASCII as \xNN, for messages.
std::string escaped(const QByteArray& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // Unsigned, since a char above 0x7F may be negative and u >> 4 is used as an index. Byte
        // 0xEF gives \xef: the high half is 14, the low half 15. The backslash is escaped too, so
        // a literal \x in the input cannot pass for an escape.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7E && u != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += digits[u >> 4];
            text += digits[u & 0xF];
        }
    }
    return text;
}

void warn(const std::string& message)
{
    if (Talvo::Log::LoggerInterface* logger = Talvo::Log::Detail::tryGetLogger())
        logger->addMessage(Talvo::Log::Level::Warning, __FILE__, __LINE__, message);
    else
        qWarning("%s", message.c_str());
}

// The stored version the user chose to ignore. A stored text that is no version (a hand-edited
// or half-written store) counts as none, with a warning, so that it cannot stop every check.
std::optional<Talvo::SemVersion> ignoredVersion()
{
    const QVariant stored = QSettings().value(ignoreVersionKey);
    if (!stored.isValid())
        return std::nullopt;
    const std::string text = stored.toString().toStdString();
    try {
        return Talvo::SemVersion(text);
    } catch (const std::exception& e) {
        warn(std::string("The stored ") + ignoreVersionKey + " '" + escaped(QByteArray::fromStdString(text))
            + "' is not a version and is ignored: " + Talvo::toString(e));
    }
    return std::nullopt;
}

std::unique_ptr<Botan::HashFunction> sha1() { return Botan::HashFunction::create_or_throw("SHA-1"); }

// Closes a descriptor on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    // The result of close(2); the descriptor is gone afterwards either way.
    int close()
    {
        const int result = ::close(fd);
        // Keeps the destructor from closing the number again, which another open may have received
        // by then.
        fd = -1;
        return result;
    }

private:
    int fd;
};

// Fills just the empty members, so applying it twice changes nothing: the start-up check passes
// its filled services to the dialog, which fills them again. Afterwards both limits hold a value
// and may be dereferenced.
UpdateServices withDefaults(UpdateServices services)
{
    if (services.baseAddress.isEmpty())
        services.baseAddress = updateBaseAddress();
    if (!services.runFile)
        services.runFile = [](const QString& path) { Talvo::Utils::runFile(localPath(path)); };
    if (!services.quit)
        services.quit = [] { QCoreApplication::quit(); };
    if (!services.confirm)
        services.confirm = [](QWidget* parent, const QString& question) {
            const auto answer = QMessageBox::question(
                parent, QString(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
            return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
        };
    if (!services.textLimits)
        services.textLimits = textDownloadLimits();
    if (!services.installerLimits)
        services.installerLimits = installerDownloadLimits();
    return services;
}

QUrl resourceAddress(const UpdateServices& services, const QString& name)
{
    return QUrl(services.baseAddress + QLatin1Char('/') + name);
}

} // namespace

QString updateBaseAddress() { return QStringLiteral(TALVO_UPDATE_BASE_ADDRESS); }

QString installedVersionText() { return QStringLiteral(TALVO_INSTALLED_VERSION); }

DownloadLimits textDownloadLimits() { return {1024, std::chrono::milliseconds(30000)}; }

DownloadLimits installerDownloadLimits()
{
    // qint64 makes the product 64-bit: 2048 MiB is 2147483648 bytes, one more than a 32-bit int
    // holds.
    return {qint64{TALVO_UPDATE_MAX_INSTALLER_MIB} * 1024 * 1024, std::chrono::milliseconds(30000)};
}

std::size_t hexToBytes(std::string_view text, std::span<std::uint8_t> out)
{
    std::size_t written = 0;
    // With 40 digits and a line end for 20 bytes, the loop ends with written at 20 and i at 40, so
    // the line end is not read. Bytes written before an exception stay in out.
    for (std::size_t i = 0; written < out.size() && i < text.size(); i += 2) {
        if (i + 1 >= text.size())
            throw Talvo::ArgumentInvalidException("Could not convert hex string to binary", "In", std::string(text));
        for (const char c : {text[i], text[i + 1]})
            if (hexValue(c) < 0)
                throw Talvo::ArgumentInvalidException(
                    "Argument is not a valid hexadecimal character", "byte", std::string(1, c));
        // "1a" gives 1 * 16 + 10 = 26. Both digits were tested above, so no -1 enters the sum.
        out[written++] = static_cast<std::uint8_t>(hexValue(text[i]) * 16 + hexValue(text[i + 1]));
    }
    return written;
}

QString publishedVersionText(const QByteArray& reply)
{
    QByteArray text = reply;
    // "1.2.3\r\n" loses two characters and becomes "1.2.3". Line ends elsewhere stay and are
    // refused below.
    while (!text.isEmpty() && (text.back() == '\n' || text.back() == '\r'))
        text.chop(1);
    // Works whether char is signed or not: 0xEF is -17 or 239, and both fall outside the range. An
    // empty text passes this check and the next, and is left to the SemVersion constructor that
    // the callers use.
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!printable)
        throw Talvo::ArgumentInvalidException(
            "The published version holds a control character, a byte-order mark or a byte outside printable ASCII",
            "latest_version", escaped(reply));
    const QString version = QString::fromLatin1(text);
    if (!std::all_of(version.begin(), version.end(), isVersionCharacter))
        throw Talvo::ArgumentInvalidException(
            "The published version may hold only letters, digits, '.', '+' and '-'", "latest_version", escaped(reply));
    return version;
}

std::array<std::uint8_t, 20> publishedChecksum(const QByteArray& reply)
{
    const char* const malformed
        = "The published checksum of the installer is malformed: it must begin with 40 hexadecimal digits";
    std::array<std::uint8_t, 20> digest{};
    std::size_t decoded = 0;
    try {
        decoded = hexToBytes(std::string_view(reply.constData(), static_cast<std::size_t>(reply.size())), digest);
    } catch (const std::exception&) {
        std::throw_with_nested(Talvo::ArgumentInvalidException(malformed, "latest_checksum", escaped(reply)));
    }
    // Thirty-eight digits and nothing else decode without an exception but give 19 bytes, so the
    // count needs its own test.
    if (decoded != digest.size())
        throw Talvo::ArgumentInvalidException(malformed, "latest_checksum", escaped(reply));
    return digest;
}

UpdaterWidget::UpdaterWidget(QWidget* parent, bool checkNow, UpdateServices services)
    : QDialog(parent),
      services(withDefaults(std::move(services))),
      installedVersion(installedVersionText().toStdString()),
      ui(std::make_unique<Ui::UpdaterWidget>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    offerDownload(false);
    ui->labelCurVersion->setText(installedVersionText());
    connect(ui->buttonCheck, &QPushButton::clicked, this, &UpdaterWidget::slotCheckForUpdate);
    connect(ui->buttonUpdate, &QPushButton::clicked, this, &UpdaterWidget::slotDownloadUpdate);
    connect(ui->buttonInstall, &QPushButton::clicked, this, &UpdaterWidget::slotInstallUpdate);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &QDialog::close);
    // Disabled until a version is known, since ticking the box stores latestVersion.
    ui->ignoreLatestVersion->setEnabled(false);
    connect(ui->ignoreLatestVersion, &QCheckBox::stateChanged, this, &UpdaterWidget::handleIgnoreToggled);
    adjustSize();
    if (checkNow)
        slotCheckForUpdate();
}

// Defined here because the unique_ptr members need the complete QTemporaryDir and
// Ui::UpdaterWidget, which the header merely declares. Destroying privateFolder deletes the folder
// unless auto-removal was switched off.
UpdaterWidget::~UpdaterWidget() = default;

void UpdaterWidget::showPage(int page) { ui->stateStack->setCurrentIndex(page); }

void UpdaterWidget::offerDownload(bool offered)
{
    showPage(offerPage);
    ui->buttonUpdate->setEnabled(offered);
    setWindowTitle(offered ? formText("New update available") : formText("Updater"));
}

void UpdaterWidget::slotUpdateState(TalvoQt::UpdaterWidget::UIState state)
{
    switch (state) {
    case NoUpdate:
        offerDownload(false);
        break;
    case Busy:
        showPage(busyPage);
        break;
    case UpdateAvailable:
        offerDownload(true);
        break;
    case ReadyToInstall:
        showPage(installPage);
        break;
    }
}

void UpdaterWidget::slotCheckForUpdate()
{
    showPage(busyPage);
    // The two requests may end in either order. The version's handler leaves the busy page; the
    // checksum's handler changes just the digest state. An installer that arrives before a valid
    // digest is refused by saveInstaller().
    auto* version = new FileDownloader(resourceAddress(services, "latest_version"), this, *services.textLimits);
    connect(version, &FileDownloader::downloaded, this, [this, version] { handleLatestVersion(version); });
    auto* checksum = new FileDownloader(resourceAddress(services, "latest_checksum"), this, *services.textLimits);
    connect(checksum, &FileDownloader::downloaded, this, [this, checksum] { handleLatestChecksum(checksum); });
}

void UpdaterWidget::handleLatestVersion(FileDownloader* downloader)
{
    const std::optional<QByteArray>& data = downloader->downloadedData();
    if (!data) {
        offerDownload(false);
        return;
    }
    const QString text = publishedVersionText(*data);
    latestVersion = Talvo::SemVersion(text.toStdString());
    ui->labelLastVersion->setText(text);

    // Installed 2.1.0 and published 2.0.9 is an offer here, while the start-up check asks for a
    // greater version.
    if (latestVersion != installedVersion) {
        // Serves both as the resource name in the address and as the file name in the private
        // folder. For 1.2.3 it is TalvoSetup_1.2.3.exe.
        installerName = QStringLiteral("TalvoSetup_") + text + QStringLiteral(".exe");
        offerDownload(true);
    } else {
        slotUpdateState(NoUpdate);
    }

    // The box shows the stored choice; only the user's own clicks change the store.
    ui->ignoreLatestVersion->setEnabled(true);
    // Without the blocker, unticking a ticked box would run handleIgnoreToggled(), which removes
    // the stored version before ignoredVersion() reads it.
    const QSignalBlocker blocker(ui->ignoreLatestVersion);
    ui->ignoreLatestVersion->setChecked(false);
    // A stored 2.0.0 also covers a published 1.9.0, but not 2.0.1.
    if (const auto ignored = ignoredVersion(); ignored && *ignored >= latestVersion)
        ui->ignoreLatestVersion->setChecked(true);
}

void UpdaterWidget::handleLatestChecksum(FileDownloader* downloader)
{
    // Reset first, so that a second check that fails does not leave the digest of the first one in
    // force.
    expectedChecksum.fill(0);
    checksumValid = false;
    malformedChecksum = nullptr;
    // A failed request leaves no digest, which no installer matches.
    const std::optional<QByteArray>& data = downloader->downloadedData();
    if (!data)
        return;
    // A malformed reply is the service's fault, not the user's: it is told when a download is
    // asked for, which it must refuse.
    try {
        expectedChecksum = publishedChecksum(*data);
        checksumValid = true;
    } catch (const std::exception&) {
        malformedChecksum = std::current_exception();
    }
}

void UpdaterWidget::handleIgnoreToggled(int checkState)
{
    QSettings settings;
    // Stored as text that ignoredVersion() parses at a later check. Clearing the box removes the
    // key, which ignoredVersion() reads as no ignored version.
    if (checkState == Qt::Checked)
        settings.setValue(ignoreVersionKey, QString::fromStdString(latestVersion.toString()));
    else
        settings.remove(ignoreVersionKey);
}

void UpdaterWidget::slotDownloadUpdate()
{
    // Rethrown before the page changes, so the offer stays on show.
    if (malformedChecksum)
        std::rethrow_exception(malformedChecksum);
    showPage(busyPage);
    auto* installer = new FileDownloader(resourceAddress(services, installerName), this, *services.installerLimits);
    connect(installer, &FileDownloader::progress, this, &UpdaterWidget::showDownloadProgress);
    connect(installer, &FileDownloader::downloaded, this, [this, installer] { handleInstallerDownloaded(installer); });
}

void UpdaterWidget::showDownloadProgress(qlonglong received, qlonglong total)
{
    QProgressBar* bar = ui->indicatorChecking;
    bar->setMinimum(0);
    // An unknown size arrives as total -1. Minimum and maximum both 0 make the bar show activity
    // without a percentage.
    if (total <= 0) {
        bar->setMaximum(0);
        bar->setValue(0);
    } else {
        bar->setMaximum(100);
        // 3 of 8 bytes is 37.5, shown as 37.
        bar->setValue(static_cast<int>(static_cast<double>(received) * 100.0 / static_cast<double>(total)));
    }
}

void UpdaterWidget::handleInstallerDownloaded(FileDownloader* downloader)
{
    // A failure below leaves the download on offer.
    offerDownload(true);
    const std::optional<QByteArray>& data = downloader->downloadedData();
    if (!data)
        throw Talvo::RuntimeException("Failed to download new installer");
    // Set before the save, so it can name a file whose save failed. verifyInstallerOnDisk()
    // compares the digest, so such a file is not handed on.
    installerFile = installerFolder() + QLatin1Char('/') + installerName;
    saveInstaller(installerFile, data);
    showPage(installPage);
    slotInstallUpdate();
}

QString UpdaterWidget::installerFolder()
{
    // Created at the first download and used again by later ones. privateFolder is set after the
    // validity test, so a failed creation is tried afresh next time.
    if (!privateFolder) {
        // mkdtemp: a new folder that only this user can enter; it goes with the dialog unless
        // its installer was handed over.
        auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/TalvoUpdate-XXXXXX"));
        if (!folder->isValid())
            throw Talvo::RuntimeException("Failed to create a private folder for the installer in '"
                + localPath(QDir::tempPath()) + "': " + folder->errorString().toStdString());
        privateFolder = std::move(folder);
    }
    return privateFolder->path();
}

void UpdaterWidget::saveInstaller(const QString& path, const std::optional<QByteArray>& data)
{
    if (!data)
        throw Talvo::RuntimeException("Failed to download new installer");
    const std::string file = localPath(path);
    // An earlier attempt's file in the private folder is replaced by a new one, never reused.
    ::unlink(file.c_str());
    // O_EXCL refuses a name that still exists, a symbolic link included. The result of unlink()
    // needs no test: a missing file is the usual case, and one that could not be removed makes
    // this open fail.
    Descriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw Talvo::RuntimeException("Failed to open file '" + file + "' for writing");

    auto hash = sha1();
    hash->update(reinterpret_cast<const std::uint8_t*>(data->constData()), static_cast<std::size_t>(data->size()));
    const Botan::secure_vector<std::uint8_t> digest = hash->final();
    // Compared before the first write, so bytes with another digest do not reach the disk; the new
    // file stays empty. The four-iterator std::equal also requires equal lengths.
    if (!checksumValid || !std::equal(digest.begin(), digest.end(), expectedChecksum.begin(), expectedChecksum.end()))
        throw Talvo::RuntimeException("The checksum of the downloaded installer does not match the expected one.");

    const char* next = data->constData();
    std::size_t left = static_cast<std::size_t>(data->size());
    while (left > 0) {
        // write() may take part of the data: if it takes 65536 of 100000 bytes, 34464 are left for
        // the next turn. A result of 0 counts as failure, or the loop could go on without
        // progress.
        const ssize_t written = ::write(out.get(), next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw Talvo::RuntimeException("Failed to write data to file '" + file + "'");
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    // Some file systems report a failed write at close, so the result is tested here rather than
    // left to the destructor.
    if (out.close() != 0)
        throw Talvo::RuntimeException("Failed to write data to file '" + file + "'");
}

void UpdaterWidget::verifyInstallerOnDisk(const QString& path) const
{
    const std::string file = localPath(path);
    // installerFile is empty when slotInstallUpdate() is called before a download.
    if (file.empty())
        throw Talvo::RuntimeException("No installer has been downloaded");
    Descriptor in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // fstat() examines the descriptor that is read below, not the name, so both concern the same
    // file. Folders, pipes and devices are refused.
    if (in.get() < 0 || ::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw Talvo::RuntimeException("Failed to open file '" + file + "' for reading");
    auto hash = sha1();
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Talvo::RuntimeException("Failed to read file '" + file + "'");
        if (got == 0)
            break;
        hash->update(buffer.data(), static_cast<std::size_t>(got));
    }
    const Botan::secure_vector<std::uint8_t> digest = hash->final();
    if (!checksumValid || !std::equal(digest.begin(), digest.end(), expectedChecksum.begin(), expectedChecksum.end()))
        throw Talvo::RuntimeException("The checksum of the installer '" + file + "' does not match the expected one.");
}

void UpdaterWidget::slotInstallUpdate()
{
    showPage(installPage);
    // After a no the install page stays, and buttonInstall can run this slot again.
    if (!services.confirm(this, formText("The application needs to close to proceed. Continue?")))
        return;
    // The file is checked again right before it is handed on: it has waited for the answer.
    verifyInstallerOnDisk(installerFile);
    // The order matters: an exception from the check or from runFile leaves the folder set for
    // removal and the program running.
    services.runFile(installerFile);
    // The handler may open the file after the program has ended.
    if (privateFolder)
        privateFolder->setAutoRemove(false);
    services.quit();
}

void startAutomaticUpdateCheck(QWidget* mainWindow, UpdateServices services)
{
    // Filled before the lambda copies services, so that the copy handed to the second half is
    // complete.
    services = withDefaults(std::move(services));
    auto* version = new FileDownloader(resourceAddress(services, "latest_version"), mainWindow, *services.textLimits);
    QObject::connect(version, &FileDownloader::downloaded, version,
        [version, mainWindow, services] { handleAutomaticUpdateCheck(version, mainWindow, services); });
}

void handleAutomaticUpdateCheck(FileDownloader* downloader, QWidget* parent, const UpdateServices& services)
{
    try {
        const std::optional<QByteArray>& data = downloader->downloadedData();
        if (!data)
            return;
        // What the dialog would refuse opens no dialog.
        const Talvo::SemVersion latest(publishedVersionText(*data).toStdString());
        if (const auto ignored = ignoredVersion(); ignored && *ignored >= latest)
            return;
        if (latest > Talvo::SemVersion(installedVersionText().toStdString())) {
            // The dialog fetches version and checksum again itself. exec() returns when it is
            // closed, so the dialog can live on the stack.
            UpdaterWidget dialog(parent, true, services);
            dialog.exec();
        }
    } catch (...) {
        // The check at start-up never bothers the user.
    }
}

} // namespace TalvoQt
