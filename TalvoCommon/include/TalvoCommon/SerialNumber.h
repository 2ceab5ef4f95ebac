#pragma once

#include <TalvoCommon/Export.h>

#include <ostream>
#include <string>

namespace Talvo {

// The serial text of a camera unit; compared byte for byte.
class TALVO_COMMON_API SerialNumber {
public:
    SerialNumber() = default;
    explicit SerialNumber(const std::string& text) : text(text) {}

    std::string toString() const { return text; }
    bool operator==(const SerialNumber& other) const { return text == other.text; }
    bool operator!=(const SerialNumber& other) const { return text != other.text; }

private:
    std::string text;
};

inline std::ostream& operator<<(std::ostream& os, const SerialNumber& serial) { return os << serial.toString(); }

} // namespace Talvo
