/*
 * Checks base-64 and hex encoding through their common TextEncoding interface. The tables pair an
 * encoding with a text, so both run through the same loops: known texts are encoded from a string
 * and from a byte vector and decoded back, and malformed ones have to throw
 * ArgumentInvalidException. Decoding is laxer than encoding: it takes white space and lower-case
 * hex, while encoding gives upper case.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/TextEncoding.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Talvo;

namespace {

const Base64Encoding base64;
const HexEncoding hex;

struct Known {
    const TextEncoding* encoding;
    std::string bytes;
    std::string text;
};

TEST(TextEncoding, KnownTextsBothWays)
{
    // Texts with a zero byte need the length given, since a string built from a literal alone ends
    // at that byte.
    const Known table[] = {
        {&base64, "", ""},
        {&base64, "f", "Zg=="},
        {&base64, "fo", "Zm8="},
        {&base64, "foo", "Zm9v"},
        {&base64, "foobar", "Zm9vYmFy"},
        {&base64, std::string("\x00\xff\xfe", 3), "AP/+"},
        {&hex, "", ""},
        {&hex, "\x0a\xff", "0AFF"},
        {&hex, std::string("\x00\x7f", 2), "007F"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.encoding->encode(row.bytes), row.text);
        EXPECT_EQ(row.encoding->encode(std::vector<std::uint8_t>(row.bytes.begin(), row.bytes.end())), row.text);
        EXPECT_EQ(row.encoding->decode(row.text), row.bytes);
    }
}

TEST(TextEncoding, DecodingSkipsWhiteSpaceAndTakesEitherHexCase)
{
    EXPECT_EQ(base64.decode("Zm9v\nYmFy\r\n"), "foobar");
    EXPECT_EQ(base64.decode(" Zg = = "), "f");
    EXPECT_EQ(hex.decode("0aff"), "\x0a\xff");
    EXPECT_EQ(hex.decode("0a FF\n"), "\x0a\xff");
}

struct Refused {
    const TextEncoding* encoding;
    std::string text;
};

TEST(TextEncoding, RefusedTextsNameTheWholeInputAndKeepTheCause)
{
    const Refused table[] = {
        {&base64, "Zm9*"}, // outside the alphabet
        {&base64, "Zg"}, // missing padding
        {&base64, "Z"}, // a lone character
        {&base64, "Zg==Zg=="}, // padding in the middle
        {&base64, "Zg==="}, // too much padding
        {&hex, "0AF"}, // half a byte
        {&hex, "zz"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        // The two encodings are shared objects, so the address tells which one a row uses.
        const std::string message = row.encoding == &base64 ? "The specified text could not be base-64 decoded."
                                                            : "The specified text could not be hex decoded.";
        try {
            row.encoding->decode(row.text);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentInvalidException& e) {
            EXPECT_EQ(std::string(e.what()), message + " Invalid parameter: text: " + row.text);
            // The underlying error must stay attached as a nested exception, which toString()
            // prints on an indented line of its own.
            EXPECT_NE(Talvo::toString(e).find("\n    + "), std::string::npos) << "no nested cause";
        }
    }
}

} // namespace
