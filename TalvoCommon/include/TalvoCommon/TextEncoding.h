#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/Traits.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Talvo {

// A text form for bytes. Implementations are stateless, so constant instances can be shared
// between threads.
class TALVO_COMMON_API TextEncoding : public Traits::Virtual {
public:
    ~TextEncoding() override;
    virtual std::string encode(const std::vector<std::uint8_t>& bytes) const = 0;
    virtual std::string encode(const std::string& bytes) const = 0;
    // The decoded bytes; white space in the text is skipped.
    virtual std::string decode(const std::string& text) const = 0;
};

// RFC 4648 Base64: standard alphabet, "=" padding, no line breaks.
class TALVO_COMMON_API Base64Encoding final : public TextEncoding {
public:
    std::string encode(const std::vector<std::uint8_t>& bytes) const override;
    std::string encode(const std::string& bytes) const override;
    std::string decode(const std::string& text) const override;
};

// Two upper-case hexadecimal digits per byte; decoding takes either case.
class TALVO_COMMON_API HexEncoding final : public TextEncoding {
public:
    std::string encode(const std::vector<std::uint8_t>& bytes) const override;
    std::string encode(const std::string& bytes) const override;
    std::string decode(const std::string& text) const override;
};

} // namespace Talvo
