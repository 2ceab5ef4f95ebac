#pragma once

// Number texts that never depend on the process locale: Qt sets the C locale from the
// environment, and a decimal comma would corrupt every stored or shown number.
// The parsers keep the rules and messages of std::stod, std::stoull and std::stoll.

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Talvo::NumberText {

// printf("%f")
TALVO_COMMON_API std::string formatFixed6(double value);
// printf("%.*g", significantDigits, value)
TALVO_COMMON_API std::string formatGeneral(double value, int significantDigits);

// std::stod: leading white space skipped, longest prefix taken; std::invalid_argument
// "invalid stod argument", std::out_of_range "stod argument out of range".
TALVO_COMMON_API double parseDouble(const std::string& text, std::size_t* consumed = nullptr);
// std::stoull, base 10 ("invalid stoull argument", "stoull argument out of range").
TALVO_COMMON_API std::uint64_t parseU64(const std::string& text, std::size_t* consumed = nullptr);
// std::stoll, base 10 ("invalid stoll argument", "stoll argument out of range").
TALVO_COMMON_API std::int64_t parseI64(const std::string& text, std::size_t* consumed = nullptr);

} // namespace Talvo::NumberText
