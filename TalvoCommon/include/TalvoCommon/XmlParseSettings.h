#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/StringSettings.h>

#include <pugixml.hpp>

#include <string>

namespace Talvo {

/// True for a valid node; an empty node is logged as not found.
TALVO_COMMON_API bool XmlCheckNode(const pugi::xml_node& node);

// Each copies the attribute of that name, when present, into the entry of the same name.
// An attribute that does not parse gives 0 (false, the empty text).
TALVO_COMMON_API void XmlParseAttributeBool(
    const pugi::xml_node& node, const std::string& name, StringSettings& settings);
TALVO_COMMON_API void XmlParseAttributeDouble(
    const pugi::xml_node& node, const std::string& name, StringSettings& settings);
TALVO_COMMON_API void XmlParseAttributeFloat(
    const pugi::xml_node& node, const std::string& name, StringSettings& settings);
TALVO_COMMON_API void XmlParseAttributeInt(
    const pugi::xml_node& node, const std::string& name, StringSettings& settings);
TALVO_COMMON_API void XmlParseAttributeString(
    const pugi::xml_node& node, const std::string& name, StringSettings& settings);

} // namespace Talvo
