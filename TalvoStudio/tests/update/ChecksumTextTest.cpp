// Decoding the published digest.

#include <TalvoStudio/Updater.h>
#include <TalvoTesting/ExpectThrow.h>

#include <TalvoCommon/Exception.h>

#include <gtest/gtest.h>

#include <QByteArray>

#include <array>
#include <string>

namespace TalvoQt::Testing {
namespace {

const std::string digits = "00112233445566778899aabbccddeeff0a1B2c3D";
const std::array<std::uint8_t, 20> bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
    0xdd, 0xee, 0xff, 0x0a, 0x1b, 0x2c, 0x3d};

TEST(ChecksumText, DecodesPairsUntilTheDigestIsFull)
{
    struct Case {
        std::string text;
        std::size_t written;
    };
    for (const Case& c : {Case{digits, 20}, Case{digits + "\n", 20}, Case{digits + "\r\n", 20},
             // What follows the 40th digit is never looked at.
             Case{digits + "5", 20}, Case{digits + "zz", 20},
             // Shorter texts fill less; the caller treats such a digest as no digest.
             Case{digits.substr(0, 38), 19}, Case{"", 0}}) {
        SCOPED_TRACE(c.text);
        std::array<std::uint8_t, 20> out{};
        EXPECT_EQ(hexToBytes(c.text, out), c.written);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.written, bytes.begin()));
    }
}

TEST(ChecksumText, RefusesBrokenPairsBeforeBadCharacters)
{
    struct Case {
        std::string text;
        const char* message;
        const char* parameter;
    };
    for (const Case& c : {Case{digits.substr(0, 39), "Could not convert hex string to binary", "In"},
             // The odd tail is refused as a broken pair whatever its character.
             Case{digits.substr(0, 38) + "g", "Could not convert hex string to binary", "In"},
             Case{"0g" + digits.substr(2), "Argument is not a valid hexadecimal character", "byte"},
             Case{digits.substr(0, 20) + " " + digits.substr(21), "Argument is not a valid hexadecimal character",
                 "byte"}}) {
        SCOPED_TRACE(c.text);
        std::array<std::uint8_t, 20> out{};
        const auto chain = Talvo::Testing::thrownChain<Talvo::ArgumentException>([&] { hexToBytes(c.text, out); });
        ASSERT_FALSE(chain.empty());
        EXPECT_NE(chain[0].find(c.message), std::string::npos) << chain[0];
        EXPECT_NE(chain[0].find(c.parameter), std::string::npos) << chain[0];
    }
}

// The reply as the dialog takes it: 40 digits first, or a malformed reply with a message that
// says so (the decoder's own message nested, where it had one).
TEST(ChecksumText, PublishedDigestNeedsFortyDigitsFirst)
{
    for (const std::string& reply : {digits, digits + "\n", digits + "zz"}) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(publishedChecksum(QByteArray::fromStdString(reply)), bytes);
    }
    struct Case {
        std::string reply;
        const char* cause; // the nested decoder message, if any
    };
    for (const Case& c :
        {Case{digits.substr(0, 39), "Could not convert hex string to binary"}, Case{digits.substr(0, 38), nullptr},
            Case{"", nullptr}, Case{std::string(40, '\0'), "hexadecimal character"},
            Case{"\xEF\xBB\xBF" + digits, "hexadecimal character"}}) {
        SCOPED_TRACE(c.reply);
        const auto chain = Talvo::Testing::thrownChain<Talvo::ArgumentException>(
            [&] { publishedChecksum(QByteArray::fromStdString(c.reply)); });
        ASSERT_FALSE(chain.empty());
        EXPECT_NE(chain[0].find("The published checksum of the installer is malformed: it must begin with 40 "
                                "hexadecimal digits"),
            std::string::npos)
            << chain[0];
        if (c.cause) {
            ASSERT_EQ(chain.size(), 2u);
            EXPECT_NE(chain[1].find(c.cause), std::string::npos) << chain[1];
        } else {
            EXPECT_EQ(chain.size(), 1u);
        }
    }
}

} // namespace
} // namespace TalvoQt::Testing
