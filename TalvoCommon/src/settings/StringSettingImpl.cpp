/*
 * Keeps a setting as text whatever type was assigned, and parses that text afresh on each typed
 * read. A read that cannot parse logs an error and returns the type's zero value instead of
 * throwing, so callers cannot tell it from a stored zero.
 */
#include <TalvoCommon/StringSetting.h>

#include "SettingsLog.h"

#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/NumberText.h>

#include <boost/lexical_cast.hpp>

#include <string>

namespace Talvo {

class StringSettingImpl {
public:
    std::string text;
};

namespace {

template <typename T> T convert(const std::string& text, const char* typeName)
{
    T value{};
    // The whole text must convert: as an int "12" gives 12, while "12.5", "12 " and empty text all
    // end in the error below and give 0.
    if (boost::conversion::try_lexical_convert(text, value))
        return value;
    SettingsLog::write(
        SettingsLog::Error, __FILE__, __LINE__, boost::format("Could not convert '%s' to %s") % text % typeName);
    return T{};
}

} // namespace

StringSetting::StringSetting() : m_impl(std::make_shared<StringSettingImpl>()) {}

StringSetting::StringSetting(const char* text) : m_impl(std::make_shared<StringSettingImpl>())
{
    if (text == nullptr)
        throw ArgumentNullException("text");
    m_impl->text = text;
}

StringSetting& StringSetting::operator=(int value)
{
    m_impl->text = std::to_string(value);
    return *this;
}

StringSetting& StringSetting::operator=(float value)
{
    m_impl->text = NumberText::formatFixed6(static_cast<double>(value));
    return *this;
}

StringSetting& StringSetting::operator=(double value)
{
    m_impl->text = NumberText::formatFixed6(value);
    return *this;
}

StringSetting& StringSetting::operator=(bool value)
{
    m_impl->text = value ? "1" : "0";
    return *this;
}

StringSetting& StringSetting::operator=(const char* value)
{
    if (value == nullptr)
        throw ArgumentNullException("value");
    m_impl->text = value;
    return *this;
}

// Only numeric text equal to 0 or 1 converts, so "true" or an assigned int of 2 reads as false
// with an error logged.
bool StringSetting::toBool() const { return convert<bool>(m_impl->text, "bool"); }

int StringSetting::toInt() const { return convert<int>(m_impl->text, "int"); }

float StringSetting::toFloat() const { return convert<float>(m_impl->text, "float"); }

double StringSetting::toDouble() const { return convert<double>(m_impl->text, "double"); }

// The pointer leads into the stored text and is good only until the next assignment.
const char* StringSetting::toString() const { return m_impl->text.c_str(); }

} // namespace Talvo
