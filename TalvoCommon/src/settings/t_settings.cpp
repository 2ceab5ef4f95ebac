/*
 * Keeps a tree of settings inside YAML nodes, where a setting is a map with entries such as
 * "name", "type", "value", "range" and "children". An object is only a handle: copies share the
 * node, so a change through one shows in the others, and clone is the way to get a separate tree.
 * Lookups create missing nodes without a type, and such a node counts as "null", that is absent,
 * until a typed add or set gives it one. Values are stored as text and converted on each read and
 * write.
 */
#include <TalvoCommon/t_settings.h>

#include "SettingsLog.h"

#include <TalvoCommon/NumberText.h>
#include <TalvoCommon/TSettingsTypeConverter.h>

#include <yaml-cpp/yaml.h>

#include <array>
#include <cmath>
#include <optional>
#include <ostream>

namespace Talvo {

namespace {

// The limits of a 32-bit int, used for double settings too when no range is stored. A double holds
// both exactly.
constexpr double DefaultMin = -2147483648.0;
constexpr double DefaultMax = 2147483647.0;
constexpr double DefaultInc = 1.0;

// "null" is not listed: it is what getType reports for a missing or unknown type, and it is not
// meant to be stored.
constexpr std::array<const char*, 5> TypeNames{"group", "int", "string", "double", "bool"};

// Looks a key up without touching the map: a non-const operator[] of yaml-cpp would leave an
// undefined entry behind that later takes the key's place in the stored order.
std::optional<YAML::Node> findEntry(const YAML::Node& map, const std::string& key)
{
    if (!map.IsMap())
        return std::nullopt;
    // The search is linear and keeps the stored order. The node returned shares its storage with
    // the map, so writing to it changes the map.
    for (const auto& entry : map) {
        if (entry.first.IsScalar() && entry.first.Scalar() == key)
            return entry.second;
    }
    return std::nullopt;
}

// On failure the text is left untouched, which lets textEntry start from an empty string and
// ignore the result.
bool scalarEntry(const YAML::Node& map, const std::string& key, std::string& text)
{
    const auto entry = findEntry(map, key);
    if (!entry || !entry->IsScalar())
        return false;
    text = entry->Scalar();
    return true;
}

// The scalar text under key, or the empty text.
std::string textEntry(const YAML::Node& map, const std::string& key)
{
    std::string text;
    scalarEntry(map, key, text);
    return text;
}

// The map stored under key, created (or replacing a value of another shape) when needed.
YAML::Node mapEntry(YAML::Node& node, const std::string& key)
{
    auto entry = findEntry(node, key);
    if (!entry || !entry->IsMap()) {
        node[key] = YAML::Node(YAML::NodeType::Map);
        // Looked up again so that the caller gets the node held by the map; entries added to it
        // must appear in the tree.
        entry = findEntry(node, key);
    }
    return *entry;
}

// Range numbers keep 16 significant digits; infinities and NaN use the YAML library's words,
// which its number conversion reads back.
std::string rangeText(double value)
{
    if (std::isnan(value))
        return ".nan";
    if (std::isinf(value))
        return value > 0 ? ".inf" : "-.inf";
    return NumberText::formatGeneral(value, 16);
}

} // namespace

t_setting_api::t_setting_api() : m_node(YAML::NodeType::Null) {}

// A new setting has a name but no type, so it counts as "null" until morphToType gives it one.
t_setting_api::t_setting_api(const std::string& name) : m_node(YAML::NodeType::Map) { m_node["name"] = name; }

// Wraps the node without copying, so changes write through to the tree it belongs to.
t_setting_api::t_setting_api(const YAML::Node& node) : m_node(node) {}

t_setting_api::t_setting_api(const t_setting_api& other) = default;

// A move shares the node like a copy; the source stays usable.
t_setting_api::t_setting_api(t_setting_api&& other) : m_node(other.m_node) {}

t_setting_api& t_setting_api::operator=(const t_setting_api& other)
{
    // Assigning a yaml-cpp node redirects the node itself and not just this handle: other handles
    // on the old node, and a tree that holds it, then see the new contents.
    m_node = other.m_node;
    return *this;
}

t_setting_api& t_setting_api::operator=(t_setting_api&& other)
{
    m_node = other.m_node;
    return *this;
}

t_setting_api::~t_setting_api() = default;

// "a/b" gives "a" and "b", while "a//b" keeps an empty segment in the middle and "a/" one at the
// end. The empty path gives no segments and so means the node itself.
std::vector<std::string> t_setting_api::splitLeafs(const std::string& path) const
{
    std::vector<std::string> segments;
    if (path.empty())
        return segments;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

t_setting_api t_setting_api::getDirectChild(const std::string& name) const
{
    if (const auto children = findEntry(m_node, "children")) {
        if (const auto child = findEntry(*children, name))
            return t_setting_api(*child);
    }
    // A missing child is answered with a detached, typeless node; values set on it do not reach
    // this tree.
    return t_setting_api(name);
}

t_setting_api t_setting_api::getOrCreateDirectChild(const std::string& name)
{
    YAML::Node children = mapEntry(m_node, "children");
    if (const auto child = findEntry(children, name))
        return t_setting_api(*child);
    // The child is stored without a type, so has and getKeys do not show it until it gets one.
    children[name] = t_setting_api(name).m_node;
    return t_setting_api(*findEntry(children, name));
}

// Walks down from the given segment and turns each typeless node it passes through into a group.
// For "a/b/c" on a new root, the root, "a" and "b" become groups and "c" stays typeless for the
// caller to fill. It can be const because it changes the shared node, not the handle.
t_setting_api t_setting_api::lookupCreating(const std::vector<std::string>& segments, std::size_t first) const
{
    t_setting_api current(m_node);
    for (std::size_t i = first; i < segments.size(); ++i) {
        current.morphToType("group");
        const t_setting_api next = current.getOrCreateDirectChild(segments[i]);
        // reset points only this handle at the child. A plain assignment would redirect the
        // parent's node to its own child and damage the tree.
        current.m_node.reset(next.m_node);
    }
    return current;
}

t_setting_api t_setting_api::getChild(const std::string& path) { return lookupCreating(splitLeafs(path), 0); }

t_setting_api t_setting_api::getChild(const std::string& path) const
{
    const auto segments = splitLeafs(path);
    if (segments.empty())
        return *this;
    // If the first segment is missing, the levels created below it hang on a detached node and
    // stay out of this tree.
    return getDirectChild(segments.front()).lookupCreating(segments, 1);
}

bool t_setting_api::has(const std::string& path) const { return getChild(path).getType() != "null"; }

// The key is passed as one segment without splitting, so it may hold "/" or be empty.
t_setting_api t_setting_api::getChildByKey(const std::string& key) { return lookupCreating({key}, 0); }

bool t_setting_api::hasChildKey(const std::string& key) const { return getDirectChild(key).getType() != "null"; }

std::vector<std::string> t_setting_api::getKeys() const
{
    std::vector<std::string> keys;
    const auto children = findEntry(m_node, "children");
    if (!children || !children->IsMap())
        return keys;
    for (const auto& entry : *children) {
        // Skips nodes that a lookup created and nobody has typed yet.
        if (t_setting_api(entry.second).getType() != "null")
            keys.push_back(entry.first.IsScalar() ? entry.first.Scalar() : std::string());
    }
    return keys;
}

t_setting_api t_setting_api::add(const std::string& path, const t_setting_api& node)
{
    return getChild(path).add(node);
}

// The child is stored under its own name and shared, not copied, so later changes through the
// caller's handle show in the tree. A child that already has this name is replaced and its place
// in the order is kept.
t_setting_api t_setting_api::add(t_setting_api node)
{
    morphToType("group");
    YAML::Node children = mapEntry(m_node, "children");
    const std::string key = node.getName();
    children[key] = node.m_node;
    return t_setting_api(*findEntry(children, key));
}

// A node that already has a type keeps it, and an empty description leaves the stored one alone.
t_setting_api t_setting_api::addType(const std::string& type, const std::string& path, const std::string& description)
{
    t_setting_api node = getChild(path);
    node.morphToType(type);
    if (!description.empty())
        node.setDescription(description);
    return node;
}

t_setting_api t_setting_api::addBool(const std::string& path, bool value, const std::string& description)
{
    t_setting_api node = addType("bool", path, description);
    node.setBool(value);
    return node;
}

t_setting_api t_setting_api::addInt(const std::string& path, int value, const std::string& description)
{
    t_setting_api node = addType("int", path, description);
    node.setInt(value);
    return node;
}

t_setting_api t_setting_api::addDouble(const std::string& path, double value, const std::string& description)
{
    t_setting_api node = addType("double", path, description);
    node.setDouble(value);
    return node;
}

t_setting_api t_setting_api::addString(
    const std::string& path, const std::string& value, const std::string& description)
{
    t_setting_api node = addType("string", path, description);
    node.setString(value);
    return node;
}

t_setting_api t_setting_api::addGroup(const std::string& path, const std::string& description)
{
    return addType("group", path, description);
}

// Takes the key of a direct child, not a path.
void t_setting_api::remove(const std::string& name)
{
    if (auto children = findEntry(m_node, "children"); children && children->IsMap())
        children->remove(name);
}

void t_setting_api::clear()
{
    // Only the children go; name, type and other entries stay.
    if (findEntry(m_node, "children"))
        m_node.remove(std::string("children"));
}

t_setting_api t_setting_api::clone() const { return t_setting_api(YAML::Clone(m_node)); }

// A type can be given once and then stays: the result is false if the node already has another
// one. Asking for "null" on a typeless node succeeds and writes nothing. A stored type that is not
// in TypeNames reads as "null", so it can be overwritten.
bool t_setting_api::morphToType(const std::string& type)
{
    const std::string current = getType();
    if (current == type)
        return true;
    if (current != "null")
        return false;
    m_node["type"] = type;
    return true;
}

std::string t_setting_api::getName() const { return textEntry(m_node, "name"); }

void t_setting_api::setName(const std::string& name) { m_node["name"] = name; }

std::string t_setting_api::getType() const
{
    std::string text;
    if (!scalarEntry(m_node, "type", text))
        return "null";
    for (const char* type : TypeNames) {
        if (text == type)
            return text;
    }
    SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__,
        boost::format("invalid type (%s) for setting (%s)") % text % getName());
    return "null";
}

std::string t_setting_api::getDescription() const { return textEntry(m_node, "description"); }

void t_setting_api::setDescription(const std::string& description) { m_node["description"] = description; }

std::string t_setting_api::getUnit() const { return textEntry(m_node, "unit"); }

void t_setting_api::setUnit(const std::string& unit) { m_node["unit"] = unit; }

int t_setting_api::getVisibility() const
{
    const auto entry = findEntry(m_node, "visibility");
    // A missing entry or one that is not an int gives 0.
    int visibility = 0;
    if (!entry || !YAML::convert<int>::decode(*entry, visibility))
        return 0;
    return visibility;
}

void t_setting_api::setVisibility(int visibility) { m_node["visibility"] = std::to_string(visibility); }

namespace {

// Each number falls back by itself, so a range that holds only "max" still has the default minimum
// and step. A word list is not a map, which leaves all three at their defaults.
double rangeNumber(const YAML::Node& node, const std::string& key, double defval)
{
    const auto range = findEntry(node, "range");
    if (!range)
        return defval;
    const auto entry = findEntry(*range, key);
    double value = defval;
    if (!entry || !YAML::convert<double>::decode(*entry, value))
        return defval;
    return value;
}

} // namespace

double t_setting_api::getMin() const { return rangeNumber(m_node, "min", DefaultMin); }

double t_setting_api::getMax() const { return rangeNumber(m_node, "max", DefaultMax); }

double t_setting_api::getInc() const { return rangeNumber(m_node, "inc", DefaultInc); }

void t_setting_api::setScalarRange(double min, double max, double inc)
{
    // String and number settings share the "range" entry in different shapes: a word list found
    // here is replaced by a map, and setStringRange does the reverse.
    YAML::Node range = mapEntry(m_node, "range");
    range["min"] = rangeText(min);
    range["max"] = rangeText(max);
    // The step is called "inc" in this tree, but "step" in the YAML descriptions.
    range["inc"] = rangeText(inc);
}

std::vector<std::string> t_setting_api::getStringRange() const
{
    std::vector<std::string> words;
    const auto range = findEntry(m_node, "range");
    if (!range || !range->IsSequence())
        return words;
    for (const auto& word : *range)
        words.push_back(word.IsScalar() ? word.Scalar() : std::string());
    return words;
}

void t_setting_api::setStringRange(const std::vector<std::string>& range)
{
    YAML::Node words(YAML::NodeType::Sequence);
    for (const auto& word : range)
        words.push_back(word);
    words.SetStyle(YAML::EmitterStyle::Flow);
    m_node["range"] = words;
}

template <typename T>
bool t_setting_api::writeValue(const char* kind, const T& value, bool converted, const std::string& text)
{
    // Gives a typeless node its type, while a typed one keeps its own: setInt(5) on a string
    // setting stores the text "5" and leaves it a string. This comes before the checks, so a
    // failed conversion can still leave a node typed but without a value.
    morphToType(kind);
    const std::string type = getType();
    if (type == "group" || type == "null") {
        SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__,
            boost::format("Attempt to set value %s/%s=%s not allowed") % getName() % type % value);
        return false;
    }
    // The text overloads always succeed, so this is reached only when setWideInt gets a number
    // outside the int range. The old value is kept.
    if (!converted) {
        SettingsLog::write(SettingsLog::Error, __FILE__, __LINE__,
            boost::format("Could not convert '%s', using defval '%s'") % value % "");
        SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__,
            boost::format("Failed to set value %s/%s=%s") % getName() % type % value);
        return false;
    }
    m_node["value"] = text;
    return true;
}

bool t_setting_api::setBool(bool value)
{
    std::string text;
    const bool converted = TSettingsTypeConverter::toText(value, text);
    return writeValue("bool", value, converted, text);
}

bool t_setting_api::setInt(int value)
{
    std::string text;
    const bool converted = TSettingsTypeConverter::toText(value, text);
    return writeValue("int", value, converted, text);
}

bool t_setting_api::setWideInt(std::int64_t value)
{
    std::string text;
    // The range is checked before the cast, which could otherwise change the number: 2147483648 is
    // refused, 2147483647 is stored.
    const bool converted
        = value >= INT32_MIN && value <= INT32_MAX && TSettingsTypeConverter::toText(static_cast<int>(value), text);
    return writeValue("int", value, converted, text);
}

// Needs its own overload, since a large unsigned value passed as a signed one could turn negative
// and slip under the upper limit.
bool t_setting_api::setWideInt(std::uint64_t value)
{
    std::string text;
    const bool converted = value <= static_cast<std::uint64_t>(INT32_MAX)
        && TSettingsTypeConverter::toText(static_cast<int>(value), text);
    return writeValue("int", value, converted, text);
}

bool t_setting_api::setDouble(double value)
{
    std::string text;
    const bool converted = TSettingsTypeConverter::toText(value, text);
    return writeValue("double", value, converted, text);
}

bool t_setting_api::setString(const std::string& value)
{
    std::string text;
    const bool converted = TSettingsTypeConverter::toText(value, text);
    return writeValue("string", value, converted, text);
}

template <typename T> T t_setting_api::readValue(T defval) const
{
    std::string text;
    if (!scalarEntry(m_node, "value", text))
        return defval;
    const std::string type = getType();
    // The converter knows only "1" and "0" for a bool, so the YAML words are translated first.
    // This applies to every getter: toString on a bool stored as "true" gives "1".
    if (type == "bool") {
        if (text == "true")
            text = "1";
        else if (text == "false")
            text = "0";
    }
    T value{};
    if (TSettingsTypeConverter::fromText(text, value, defval))
        return value;
    // The converter has already logged the bad text; this entry adds which setting held it.
    SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__,
        boost::format("Failed to get value %s/%s=%s, using defval = %s") % getName() % type % text % defval);
    return defval;
}

bool t_setting_api::toBool() const { return readValue<bool>(false); }

int t_setting_api::toInt() const { return readValue<int>(0); }

double t_setting_api::toDouble() const { return readValue<double>(0.0); }

std::string t_setting_api::toString() const { return readValue<std::string>(std::string()); }

bool t_setting_api::setValue(const t_setting_api& source)
{
    const std::string sourceName = source.getName();
    const std::string name = getName();
    // A source without a name fits any setting; otherwise the names must be equal.
    if (sourceName != name && !sourceName.empty()) {
        SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__,
            boost::format("Tried to assign setting %s to setting %s") % sourceName % name);
        return false;
    }
    // The type is taken over only if this node has none. The text is then copied as stored,
    // without conversion. A source without a value, such as a group, gives false although the type
    // may already have been taken over.
    morphToType(source.getType());
    std::string text;
    if (!scalarEntry(source.m_node, "value", text))
        return false;
    m_node["value"] = text;
    return true;
}

// Writes the node as it is stored, with inner keys such as "children" and "inc", so the output is
// not in the form that TSettingsYamlReaderWriter writes.
void t_setting_api::put(std::ostream& out, int) const
{
    YAML::Emitter emitter(out);
    emitter << m_node;
}

} // namespace Talvo
