// The update service's replies as the update check reads them, without a network: the input is
// a "latest_version" reply and a "latest_checksum" reply, split at the first 0xFF byte.
// Oracles: an accepted version text holds only the characters a file name may take and is the
// reply without its line ends; an accepted digest is the first 40 characters of its reply read
// as hexadecimal digits; refusals are exceptions.

#include <TalvoStudio/Updater.h>

#include <TalvoCommon/SemVersion.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

void checkVersion(const QByteArray& reply)
{
    QString text;
    try {
        text = TalvoQt::publishedVersionText(reply);
    } catch (const std::exception&) {
        return;
    }
    QByteArray stripped = reply;
    while (!stripped.isEmpty() && (stripped.back() == '\n' || stripped.back() == '\r'))
        stripped.chop(1);
    if (text.toLatin1() != stripped)
        std::abort();
    for (const QChar c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != '.' && c != '+' && c != '-')
            std::abort();
    try {
        const Talvo::SemVersion version(text.toStdString());
        // What the dialog shows and stores must read back as the same version.
        if (Talvo::SemVersion(version.toString()) != version)
            std::abort();
    } catch (const std::exception&) {
    }
}

void checkChecksum(const QByteArray& reply)
{
    std::array<std::uint8_t, 20> digest{};
    try {
        digest = TalvoQt::publishedChecksum(reply);
    } catch (const std::exception&) {
        return;
    }
    if (reply.size() < 40)
        std::abort();
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const QByteArray pair = reply.mid(int(2 * i), 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1]))
            || digest[i] != std::strtoul(pair.constData(), nullptr, 16))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int split = input.indexOf('\xFF');
    checkVersion(split < 0 ? input : input.left(split));
    checkChecksum(split < 0 ? input : input.mid(split + 1));
    return 0;
}
