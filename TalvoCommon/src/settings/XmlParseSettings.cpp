/*
 * Copies attributes of an XML node into a settings map, each under the attribute's own name, with
 * one function per value type. A missing attribute leaves the map as it was; one that is present
 * is converted, stored and logged at debug level. A number that cannot be read is stored as 0
 * rather than reported.
 */
#include <TalvoCommon/XmlParseSettings.h>

#include "SettingsLog.h"

#include <TalvoCommon/NumberText.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Talvo {

namespace {

// The type of the value selects the assignment into the map, so callers must convert first.
template <typename T> void store(StringSettings& settings, const std::string& name, const char* prefix, const T& value)
{
    settings[name.c_str()] = value;
    std::ostringstream text;
    text << prefix << name << "=" << value;
    SettingsLog::write(SettingsLog::Debug, __FILE__, __LINE__, text.str());
}

// pugixml reads numbers with strtod, which follows the process locale; read them in the C
// locale instead. A text that is no number, or does not fit, gives 0 like pugixml's default.
double parseNumber(const char* text)
{
    try {
        return NumberText::parseDouble(text);
    } catch (const std::invalid_argument&) {
        return 0.0;
    } catch (const std::out_of_range&) {
        return 0.0;
    }
}

} // namespace

bool XmlCheckNode(const pugi::xml_node& node)
{
    if (node)
        return true;
    SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__, std::string("XML node ") + node.name() + " not found");
    return false;
}

void XmlParseAttributeBool(const pugi::xml_node& node, const std::string& name, StringSettings& settings)
{
    // pugixml looks at the first character only: 1, t, T, y or Y means true, and other text means
    // false.
    if (const pugi::xml_attribute attribute = node.attribute(name.c_str()))
        store(settings, name, "XmlParseAttribBool: ", attribute.as_bool());
}

void XmlParseAttributeDouble(const pugi::xml_node& node, const std::string& name, StringSettings& settings)
{
    if (const pugi::xml_attribute attribute = node.attribute(name.c_str()))
        store(settings, name, "XmlParseAttribDouble: ", parseNumber(attribute.value()));
}

void XmlParseAttributeFloat(const pugi::xml_node& node, const std::string& name, StringSettings& settings)
{
    if (const pugi::xml_attribute attribute = node.attribute(name.c_str())) {
        const double value = parseNumber(attribute.value());
        // Casting a finite double beyond the float range is undefined, so such a number counts as
        // one that does not fit: 1e39 gives 0. Infinities and NaN have float forms and pass
        // through the cast.
        const float number = std::isfinite(value) && std::fabs(value) > FLT_MAX ? 0.0f : static_cast<float>(value);
        store(settings, name, "XmlParseAttribFloat: ", number);
    }
}

void XmlParseAttributeInt(const pugi::xml_node& node, const std::string& name, StringSettings& settings)
{
    // Text without leading digits gives 0.
    if (const pugi::xml_attribute attribute = node.attribute(name.c_str()))
        store(settings, name, "XmlParseAttribInt: ", attribute.as_int());
}

void XmlParseAttributeString(const pugi::xml_node& node, const std::string& name, StringSettings& settings)
{
    if (const pugi::xml_attribute attribute = node.attribute(name.c_str()))
        store(settings, name, "XmlParseAttribString: ", attribute.as_string());
}

} // namespace Talvo
