#pragma once

#include <TalvoCommon/Export.h>

#include <string>

/// Value texts of the dynamic settings tree. Every routine reports success instead of
/// throwing; a failed conversion logs "Could not convert '<text>', using defval '<default>'"
/// at error level and leaves the default in the result.
namespace Talvo::TSettingsTypeConverter {

/// "1" or "0".
TALVO_COMMON_API bool toText(bool value, std::string& text);
/// Decimal, "-" before negatives.
TALVO_COMMON_API bool toText(int value, std::string& text);
/// 17 significant digits ("%.17g"), so the text reads back to the same double.
TALVO_COMMON_API bool toText(double value, std::string& text);
TALVO_COMMON_API bool toText(const std::string& value, std::string& text);

/// lexical_cast rules: "0"/"1" with an optional sign or leading zeros.
TALVO_COMMON_API bool fromText(const std::string& text, bool& value, bool defval);
/// lexical_cast rules: optional sign and decimal digits within the int range.
TALVO_COMMON_API bool fromText(const std::string& text, int& value, int defval);
/// lexical_cast rules: a decimal number, "inf", "infinity" or "nan".
TALVO_COMMON_API bool fromText(const std::string& text, double& value, double defval);
TALVO_COMMON_API bool fromText(const std::string& text, std::string& value, const std::string& defval);

} // namespace Talvo::TSettingsTypeConverter
