#pragma once

#include <TalvoCommon/Export.h>

#include <yaml-cpp/node/node.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Talvo {

/// Who a dynamic setting is meant for. The node itself stores any int.
enum SETTING_VISIBILITY : std::int32_t {
    NORMAL = 0,
    ADVANCED = 1,
    EXPERT = 2,
};

class TSettings;

/// One node of the dynamic settings tree: a handle on a YAML map with the keys
/// "name", "type", "value", "description", "unit", "visibility", "range" and "children".
///
/// Copies and moves share the node. Assignment is YAML node assignment: the target node
/// takes the source's content for every handle on it. Values are kept as text; reads that
/// fail give the default and log, refused writes return false and log.
///
/// Nothing is locked and some reads write (creating lookups), so one tree must be used by
/// one thread at a time.
class TALVO_COMMON_API t_setting_api {
public:
    t_setting_api();
    explicit t_setting_api(const std::string& name);
    t_setting_api(const t_setting_api& other);
    t_setting_api(t_setting_api&& other);
    t_setting_api& operator=(const t_setting_api& other);
    t_setting_api& operator=(t_setting_api&& other);
    ~t_setting_api();

    // Structure
    t_setting_api getChild(const std::string& path);
    t_setting_api getChild(const std::string& path) const;
    bool has(const std::string& path) const;
    std::vector<std::string> getKeys() const;
    t_setting_api add(const std::string& path, const t_setting_api& node);
    t_setting_api add(t_setting_api node);
    t_setting_api addBool(const std::string& path, bool value, const std::string& description);
    t_setting_api addInt(const std::string& path, int value, const std::string& description);
    t_setting_api addDouble(const std::string& path, double value, const std::string& description);
    t_setting_api addString(const std::string& path, const std::string& value, const std::string& description);
    t_setting_api addGroup(const std::string& path, const std::string& description);
    void remove(const std::string& name);
    void clear();
    t_setting_api clone() const;
    bool morphToType(const std::string& type);

    // Attributes
    std::string getName() const;
    void setName(const std::string& name);
    std::string getType() const;
    std::string getDescription() const;
    void setDescription(const std::string& description);
    std::string getUnit() const;
    void setUnit(const std::string& unit);
    int getVisibility() const;
    void setVisibility(int visibility);
    double getMin() const;
    double getMax() const;
    double getInc() const;
    void setScalarRange(double min, double max, double inc);
    std::vector<std::string> getStringRange() const;
    void setStringRange(const std::vector<std::string>& range);

    // Values
    bool setBool(bool value);
    bool setInt(int value);
    bool setDouble(double value);
    bool setString(const std::string& value);
    bool toBool() const;
    int toInt() const;
    double toDouble() const;
    std::string toString() const;
    bool setValue(const t_setting_api& source);
    void put(std::ostream& out, int indent) const;

private:
    friend class TSettings;

    explicit t_setting_api(const YAML::Node& node);

    std::vector<std::string> splitLeafs(const std::string& path) const;
    t_setting_api getDirectChild(const std::string& name) const;
    t_setting_api getOrCreateDirectChild(const std::string& name);
    t_setting_api addType(const std::string& type, const std::string& path, const std::string& description);
    t_setting_api lookupCreating(const std::vector<std::string>& segments, std::size_t first) const;
    // One step of the creating lookup with the key taken whole, and the test of has for it.
    t_setting_api getChildByKey(const std::string& key);
    bool hasChildKey(const std::string& key) const;

    // Integer writes of a wider value: refused, like a failed conversion, outside the int range.
    bool setWideInt(std::int64_t value);
    bool setWideInt(std::uint64_t value);

    template <typename T> bool writeValue(const char* kind, const T& value, bool converted, const std::string& text);
    template <typename T> T readValue(T defval) const;

    YAML::Node m_node;
};

} // namespace Talvo
