/*
 * Reads a tree of settings from a YAML description and writes one back. Reading loads the whole
 * text, treats the document as a nameless map and walks down recursively, wrapping each node so
 * that a bad one is logged and dropped while its siblings still load; the single child of the
 * document is the result. Writing walks the tree the same way and puts the outcome under the
 * root's name. The node count and the list of open maps are members shared by the whole recursion,
 * so one object must not read two documents at the same time.
 */
#include <TalvoCommon/TSettingsYamlReaderWriter.h>

#include "SettingsLog.h"

#include <TalvoCommon/Exception.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <TalvoCommon/BoostFormat.h>
#include <boost/lexical_cast.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>
#include <type_traits>
#include <vector>

namespace Talvo {

namespace {

// These keys describe the map that holds them, so a container skips them when it collects
// children. "value", "range" and "unit" are not among them and can name a child of a container.
bool isReservedKey(const std::string& key)
{
    return key == "description" || key == "visibility" || key == "type" || key == "public";
}

// The text of a scalar entry; anything else (a map, a list, an empty value) fails the node.
std::string scalarText(const YAML::Node& node)
{
    if (!node.IsScalar())
        throw YAML::TypedBadConversion<std::string>(node.Mark());
    return node.Scalar();
}

// One word that is not a scalar fails the whole list, and with it the setting.
std::vector<std::string> wordList(const YAML::Node& node)
{
    if (!node.IsSequence())
        throw YAML::TypedBadConversion<std::vector<std::string>>(node.Mark());
    std::vector<std::string> words;
    for (const auto& word : node)
        words.push_back(scalarText(word));
    return words;
}

SETTING_VISIBILITY visibilityFromText(const std::string& text)
{
    // Case does not matter, so "expert" and "Expert" are the same. An unknown word gives NORMAL
    // instead of failing the node.
    const std::string word = boost::algorithm::to_upper_copy(text);
    if (word == "ADVANCED")
        return ADVANCED;
    if (word == "EXPERT")
        return EXPERT;
    return NORMAL;
}

const char* visibilityText(int visibility)
{
    switch (visibility) {
    case ADVANCED:
        return "Advanced";
    case EXPERT:
        return "Expert";
    default:
        return "Normal";
    }
}

// Shortest text that reads back to the same double, so a written range is not rounded.
std::string rangeNumberText(double value)
{
    if (std::isnan(value))
        return ".nan";
    if (std::isinf(value))
        return value > 0 ? ".inf" : "-.inf";
    // The shortest form of a double needs far fewer than 64 characters, so the conversion cannot
    // run out of room.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Bool nodes hold "1"/"0"; a description holds YAML booleans, which the reader requires.
std::string boolValueText(const std::string& text)
{
    // "1" becomes "true" and "0" becomes "false"; a text that is neither is handed on unchanged.
    bool value = false;
    if (boost::conversion::try_lexical_convert(text, value))
        return value ? "true" : "false";
    return text;
}

// A number entry. Doubles are YAML floats (".inf", "-.inf" and ".nan" included); the texts
// "inf", "-inf" and "nan", which earlier writers wrote for those, are read as well.
template <typename T> T numberValue(const YAML::Node& node)
{
    if constexpr (std::is_floating_point_v<T>) {
        if (node.IsScalar()) {
            const std::string& text = node.Scalar();
            if (text == "inf")
                return std::numeric_limits<T>::infinity();
            if (text == "-inf")
                return -std::numeric_limits<T>::infinity();
            if (text == "nan")
                return std::numeric_limits<T>::quiet_NaN();
        }
    }
    // A missing entry or a text that is no number throws a YAML exception, which fails the whole
    // setting rather than giving 0.
    return node.template as<T>();
}

// An int or double leaf: "value" required; "range" optional, with "step", "max" and "min" all
// required, converted in that order.
template <typename View, typename T> View numberSetting(const YAML::Node& node, const std::string& name)
{
    View setting(name, T{}, "");
    setting = numberValue<T>(node["value"]);
    // A range that lacks one of its three entries fails the setting; there is no fallback to
    // default limits. The first entry that fails decides the logged message.
    if (const YAML::Node range = node["range"]; range.IsDefined()) {
        const T step = numberValue<T>(range["step"]);
        const T max = numberValue<T>(range["max"]);
        const T min = numberValue<T>(range["min"]);
        setting.setRange(min, max, step);
    }
    return setting;
}

// The value text of a leaf as the reader reads it back.
std::string valueText(TSettings node, const std::string& type)
{
    if (type == "bool")
        return boolValueText(node.toString());
    // Only infinities and NaN are rewritten, to the YAML words; a finite double keeps its stored
    // text.
    if (type == "double") {
        if (const double value = node.asDouble().toDouble(); !std::isfinite(value))
            return rangeNumberText(value);
    }
    return node.toString();
}

// Limits that keep a hostile text from exhausting the stack or the memory: a description nests
// a few levels and holds some hundred entries, but aliases can make a short text name millions.
constexpr std::size_t maxDepth = 64;
constexpr std::size_t maxNodes = 10000;

// The style belongs to the node, so entries added later are still written on one line, as in {min:
// 0, max: 5, step: 1}.
YAML::Node flowMap()
{
    YAML::Node map(YAML::NodeType::Map);
    map.SetStyle(YAML::EmitterStyle::Flow);
    return map;
}

// Escaping with '&' instead of the default backslash keeps Windows paths readable, because their
// backslashes are not doubled. A quote inside the path is written as &".
std::string quotedPath(const std::string& path)
{
    std::ostringstream text;
    text << std::quoted(path, '"', '&');
    return text.str();
}

} // namespace

TSettingsYamlReaderWriter::TSettingsYamlReaderWriter() = default;

void TSettingsYamlReaderWriter::setCompactYamlFormat(bool compact) { m_compactYamlFormat = compact; }

void TSettingsYamlReaderWriter::setWriteTypesAndValuesOnly(bool typesAndValuesOnly)
{
    m_writeTypesAndValuesOnly = typesAndValuesOnly;
}

// A syntax error is thrown by the loader and reaches the caller; dropping single bad nodes begins
// only once the text has been parsed.
TSettings TSettingsYamlReaderWriter::read(std::istream& in)
{
    const std::string text{std::istreambuf_iterator<char>(in.rdbuf()), std::istreambuf_iterator<char>()};
    return fromYaml(YAML::Load(text));
}

TSettings TSettingsYamlReaderWriter::readFromFile(const std::string& path)
{
    std::error_code error;
    // Some platforms open a directory as a file and fail only on reading, so this is checked
    // first. The overload with an error code does not throw, which leaves a missing path to be
    // reported by the open below.
    if (std::filesystem::is_directory(path, error))
        throw IOException("Failed to open " + quotedPath(path) + " for reading: it is a directory");
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        // Saved at once, because building the message can call functions that overwrite errno.
        const int code = errno;
        throw IOException(
            "Failed to open " + quotedPath(path) + " for reading: " + std::generic_category().message(code));
    }
    return read(file);
}

void TSettingsYamlReaderWriter::write(const TSettings& settings, std::ostream& out)
{
    YAML::Node document(YAML::NodeType::Map);
    // The name becomes the only key of the document, which is the shape fromYaml asks for.
    document[settings.getName()] = toYaml(settings);
    YAML::Emitter emitter(out);
    emitter << document;
}

void TSettingsYamlReaderWriter::writeToFile(const TSettings& settings, const std::string& path)
{
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) {
        const int code = errno;
        throw IOException(
            "Failed to open " + quotedPath(path) + " for writing: " + std::generic_category().message(code));
    }
    write(settings, file);
    // Closing flushes the buffered text, so a full disk shows up here. Left to the destructor,
    // that error would be lost. An earlier write error is also still set in the stream state.
    file.close();
    if (file.fail())
        throw IOException("Failed to write " + quotedPath(path));
}

TSettings TSettingsYamlReaderWriter::fromYaml(const YAML::Node& document)
{
    // The node limit holds per document, so an object that is used again must start from zero.
    m_openMaps.clear();
    m_nodesRead = 0;
    // The empty path marks the document itself, the one node that may have an empty name.
    const TSettings root = fromYamlInnerCatching(document, std::string(), std::string());
    const auto keys = root.getKeys();
    if (keys.size() == 1)
        return root[keys.front()];
    SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__, "Unexpected yaml content: Requires 1 root node.");
    return TSettings("");
}

// Keeps a failure local: the caller gets an empty setting, which it leaves out, and goes on with
// the next entry. Only YAML and runtime exceptions are handled this way; others, such as running
// out of memory, end the read.
TSettings TSettingsYamlReaderWriter::fromYamlInnerCatching(
    const YAML::Node& node, const std::string& name, const std::string& path)
{
    std::string message;
    try {
        return fromYamlInner(node, name, path);
    } catch (const YAML::Exception& error) {
        message = error.what();
    } catch (const RuntimeException& error) {
        message = error.what();
    }
    SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__,
        boost::format("Read yaml node %s failed with message: %s") % path % message);
    return TSettings("");
}

TSettings TSettingsYamlReaderWriter::fromYamlInner(
    const YAML::Node& node, const std::string& name, const std::string& path)
{
    // A node name is one component of a settings path.
    if (!path.empty() && name.empty())
        throw RuntimeException("Yaml node has an empty name, ignoring.");
    if (name.find('/') != std::string::npos)
        throw RuntimeException((boost::format("Yaml node name %s holds '/', ignoring.") % name).str());
    // The document map counts as the first node, which leaves 9999 for the named ones. Visits are
    // counted, not distinct nodes, so a map reached through ten aliases counts ten times, with its
    // children. A node past the limit throws before its own entries are looked at.
    if (++m_nodesRead > maxNodes)
        throw RuntimeException(
            (boost::format("Yaml text holds more than %d nodes, ignoring node %s.") % maxNodes % name).str());

    // A plain scalar cannot be subscripted, so an entry such as "a: 5" throws here and is dropped.
    const YAML::Node typeNode = node["type"];
    const std::string type = typeNode.IsDefined() ? scalarText(typeNode) : std::string();

    TSettings result("");
    // A filled map without a type is a container. A leaf that lacks its type, such as {value: 5},
    // is therefore read as a group, and its child "value" is then dropped as a plain scalar.
    if (node.IsMap() && node.size() > 0 && (type.empty() || type == "container")) {
        // An alias can name a map that holds it.
        const int position = node.Mark().pos;
        // An alias yields the anchored node with its original position, so the position identifies
        // a map. Only maps still open are compared: the same map may be named twice side by side,
        // but not inside itself.
        if (std::find(m_openMaps.begin(), m_openMaps.end(), position) != m_openMaps.end())
            throw RuntimeException(
                (boost::format("Yaml node %s refers back to a node that holds it, ignoring.") % name).str());
        // The document map takes the first of the 64 levels, so 63 nested containers fit.
        if (m_openMaps.size() >= maxDepth)
            throw RuntimeException(
                (boost::format("Yaml node %s is nested deeper than %d levels, ignoring.") % name % maxDepth).str());
        m_openMaps.push_back(position);
        // Takes the map off the list on every way out of this block, exceptions included. The read
        // goes on with siblings after a failure, and a leftover position would make the depth and
        // alias checks wrong for them.
        struct Close {
            std::vector<int>& open;
            ~Close() { open.pop_back(); }
        } close{m_openMaps};

        TGroupSettings group(name, "");
        for (const auto& entry : node) {
            // A key that is not a scalar fails this whole map, while a bad value costs only its
            // own child.
            const std::string key = scalarText(entry.first);
            if (isReservedKey(key))
                continue;
            const TSettings child = fromYamlInnerCatching(entry.second, key, path + "/" + key);
            if (!child.isNull())
                group.add(child);
        }
        result = group;
    } else if (type == "string" || type == "enum") {
        // An enum is read as a string setting whose range is its list of words.
        TStringSetting setting(name, "", "");
        setting.setString(scalarText(node["value"]));
        if (const YAML::Node range = node["range"]; range.IsDefined())
            setting.setRange(wordList(range));
        result = setting;
    } else if (type == "int") {
        result = numberSetting<TIntSetting, int>(node, name);
    } else if (type == "double") {
        TDoubleSetting setting = numberSetting<TDoubleSetting, double>(node, name);
        if (const YAML::Node unit = node["unit"]; unit.IsDefined())
            setting.setUnit(scalarText(unit));
        result = setting;
    } else if (type == "bool") {
        TBoolSetting setting(name, false, "");
        // Accepts YAML words such as "yes" and "off" too, but throws on "1", so the writer goes
        // through boolValueText.
        setting.setBool(node["value"].as<bool>());
        result = setting;
    } else if (type == "decimal" || type == "microseconds" || type == "milliseconds" || type == "uint") {
        // Known types without a matching setting are left out silently. Returning here skips the
        // attributes below, which would otherwise be set on the empty result.
        return result;
    } else {
        // An empty map, a list or a null also ends here, with an empty type name in the message.
        throw RuntimeException((boost::format("Yaml node %s has unknown type %s, ignoring.") % name % type).str());
    }

    // These come last and can still fail the node: a description that is not a scalar drops a
    // setting whose value was read without trouble.
    if (const YAML::Node description = node["description"]; description.IsDefined())
        result.setDescription(scalarText(description));
    if (const YAML::Node visibility = node["visibility"]; visibility.IsDefined())
        result.setVisibility(visibilityFromText(scalarText(visibility)));
    return result;
}

YAML::Node TSettingsYamlReaderWriter::toYaml(const TSettings& settings) const
{
    YAML::Node out(YAML::NodeType::Map);
    TSettings node = settings;
    const std::string type = node.getType();
    if (!m_writeTypesAndValuesOnly) {
        if (const std::string description = node.getDescription(); !description.empty())
            out["description"] = description;
        if (const int visibility = node.getVisibility(); visibility != 0)
            out["visibility"] = visibilityText(visibility);
    }
    // A group gets no type entry, because the reader takes a filled map without one as a
    // container. The compact style applies to leaves only.
    if (type != "group") {
        out["value"] = valueText(node, type);
        out["type"] = type;
        out.SetStyle(m_compactYamlFormat ? YAML::EmitterStyle::Flow : YAML::EmitterStyle::Block);
    }
    if (!m_writeTypesAndValuesOnly) {
        if (type == "string") {
            if (const auto words = node.asString().getRange(); !words.empty()) {
                YAML::Node range(YAML::NodeType::Sequence);
                for (const auto& word : words)
                    range.push_back(word);
                range.SetStyle(YAML::EmitterStyle::Flow);
                out["range"] = range;
            }
        } else if (type == "int") {
            const TIntSetting view = node.asInt();
            // Default limits are left out. Once one differs, as with 0 to 10 in steps of 1, all
            // three are written, since the reader requires them together.
            if (view.getMin() != INT_MIN || view.getMax() != INT_MAX || view.getInc() != 1) {
                YAML::Node range = flowMap();
                range["min"] = std::to_string(view.getMin());
                range["max"] = std::to_string(view.getMax());
                range["step"] = std::to_string(view.getInc());
                out["range"] = range;
            }
        } else if (type == "double") {
            const TDoubleSetting view = node.asDouble();
            // The defaults of a double are the int limits as well, not the limits of double.
            if (view.getMin() != INT_MIN || view.getMax() != INT_MAX || view.getInc() != 1.0) {
                YAML::Node range = flowMap();
                range["min"] = rangeNumberText(view.getMin());
                range["max"] = rangeNumberText(view.getMax());
                range["step"] = rangeNumberText(view.getInc());
                out["range"] = range;
            }
            if (const std::string unit = view.getUnit(); !unit.empty())
                out["unit"] = unit;
        }
    }
    if (type == "group") {
        // By the whole key: a path lookup would take the empty key for the node itself and
        // split a key holding "/".
        for (const auto& key : node.getKeys())
            out[key] = toYaml(node.childByKey(key));
    }
    return out;
}

} // namespace Talvo
