/*
 * Converts between raw bytes and Base64 or hex text through Botan, and wraps each failure in one
 * of this library's exceptions with the original nested inside. Decoding failures quote the input
 * unless a SecretInput lives on the calling thread. Decoded bytes are returned in a std::string
 * and may include zeros, so callers must go by its size.
 */
#include <TalvoCommon/TextEncoding.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include "logging/SecretInput.h"

#include <botan/base64.h>
#include <botan/hex.h>

#include <cctype>
#include <exception>
#include <stdexcept>

namespace Talvo {

namespace Detail {

namespace {
// Kept per thread, so a guard on one thread does not strip the input from errors raised on
// another.
thread_local bool secretInput = false;
}

// Remembering the earlier value makes guards nest: when an inner one ends the flag stays true, and
// it clears only with the outermost.
SecretInput::SecretInput() : previous(secretInput) { secretInput = true; }

SecretInput::~SecretInput() { secretInput = previous; }

bool SecretInput::active() noexcept { return secretInput; }

} // namespace Detail

namespace {

const std::uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// Call this only from a catch block, since std::throw_with_nested picks up the exception being
// handled as the nested one.
[[noreturn]] void throwDecodeFailure(const char* message, const std::string& text)
{
    if (Detail::SecretInput::active())
        std::throw_with_nested(ArgumentInvalidException(message, "text"));
    std::throw_with_nested(ArgumentInvalidException(message, "text", text));
}

// The decoder we use accepts missing or surplus padding and silently drops a lone trailing
// character; RFC 4648 text comes in groups of four with at most two "=" at the very end.
void checkBase64Padding(const std::string& text)
{
    std::size_t significant = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        // Whitespace is left out of the count, so wrapped text keeps its groups of four. The cast
        // matters because std::isspace is undefined for negative char values.
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        ++significant;
        if (c == '=')
            ++padding;
        else if (padding != 0)
            throw std::invalid_argument("base64 padding is followed by more text");
    }
    // "TQ==" passes with four characters and two of padding, "TWE" fails with three, and "T==="
    // fails on its third "=". Empty text passes.
    if (significant % 4 != 0 || padding > 2)
        throw std::invalid_argument("base64 text is not padded to whole groups of four characters");
}

} // namespace

TextEncoding::~TextEncoding() = default;

std::string Base64Encoding::encode(const std::vector<std::uint8_t>& bytes) const
{
    try {
        return Botan::base64_encode(bytes.data(), bytes.size());
    } catch (...) {
        std::throw_with_nested(RuntimeException("Could not base-64 encode the specified bytes."));
    }
}

std::string Base64Encoding::encode(const std::string& bytes) const
{
    try {
        return Botan::base64_encode(bytesOf(bytes), bytes.size());
    } catch (...) {
        std::throw_with_nested(RuntimeException("Could not base-64 encode the specified string."));
    }
}

std::string Base64Encoding::decode(const std::string& text) const
{
    try {
        checkBase64Padding(text);
        // The true makes Botan skip whitespace, in step with the padding check.
        const auto bytes = Botan::base64_decode(text, true);
        return std::string(bytes.begin(), bytes.end());
    } catch (...) {
        throwDecodeFailure("The specified text could not be base-64 decoded.", text);
    }
}

std::string HexEncoding::encode(const std::vector<std::uint8_t>& bytes) const
{
    try {
        // The true selects upper-case digits, so byte 0xAB becomes "AB".
        return Botan::hex_encode(bytes.data(), bytes.size(), true);
    } catch (...) {
        std::throw_with_nested(RuntimeException("Could not hex encode the specified bytes."));
    }
}

std::string HexEncoding::encode(const std::string& bytes) const
{
    try {
        return Botan::hex_encode(bytesOf(bytes), bytes.size(), true);
    } catch (...) {
        std::throw_with_nested(RuntimeException("Could not hex encode the specified string."));
    }
}

std::string HexEncoding::decode(const std::string& text) const
{
    try {
        const auto bytes = Botan::hex_decode(text, true);
        return std::string(bytes.begin(), bytes.end());
    } catch (...) {
        throwDecodeFailure("The specified text could not be hex decoded.", text);
    }
}

} // namespace Talvo
