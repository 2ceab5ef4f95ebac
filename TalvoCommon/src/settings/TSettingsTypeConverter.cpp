/*
 * Converts setting values to the text they are stored as and back, with the overload chosen by the
 * type of the value. Reading bool, int and double goes through one template, which falls back to
 * the default and logs an error on bad text; strings pass through as they are.
 */
#include <TalvoCommon/TSettingsTypeConverter.h>

#include "SettingsLog.h"

#include <TalvoCommon/NumberText.h>

#include <boost/lexical_cast.hpp>

namespace Talvo::TSettingsTypeConverter {

namespace {

template <typename T> bool parse(const std::string& text, T& value, const T& defval)
{
    // The whole text must convert: "12abc" is no int, and a bool takes "1" or "0" but not "true".
    if (boost::conversion::try_lexical_convert(text, value))
        return true;
    value = defval;
    SettingsLog::write(SettingsLog::Error, __FILE__, __LINE__,
        boost::format("Could not convert '%s', using defval '%s'") % text % defval);
    return false;
}

} // namespace

bool toText(bool value, std::string& text)
{
    text = value ? "1" : "0";
    return true;
}

bool toText(int value, std::string& text)
{
    text = std::to_string(value);
    return true;
}

bool toText(double value, std::string& text)
{
    // 17 significant digits bring a finite double back unchanged.
    text = NumberText::formatGeneral(value, 17);
    return true;
}

bool toText(const std::string& value, std::string& text)
{
    text = value;
    return true;
}

bool fromText(const std::string& text, bool& value, bool defval) { return parse(text, value, defval); }

bool fromText(const std::string& text, int& value, int defval) { return parse(text, value, defval); }

bool fromText(const std::string& text, double& value, double defval) { return parse(text, value, defval); }

bool fromText(const std::string& text, std::string& value, const std::string&)
{
    value = text;
    return true;
}

} // namespace Talvo::TSettingsTypeConverter
