#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/t_settings.h>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Talvo {

class TBoolSetting;
class TIntSetting;
class TDoubleSetting;
class TStringSetting;

/// Handle on one node of a dynamic settings tree. Copies share the node; `clone` is the only
/// deep copy. Both forms of `operator[]` create missing nodes (of type "null") on the way, so
/// test `has` first where the tree must stay unchanged.
///
/// No locking: every handle on one tree reaches the same node data and path reads write, so
/// whoever shares a tree between threads serialises all use of it.
class TALVO_COMMON_API TSettings {
public:
    explicit TSettings(const std::string& name = std::string());
    TSettings(const TSettings& other);
    TSettings(TSettings&& other) noexcept;
    TSettings& operator=(const TSettings& other);
    TSettings& operator=(TSettings&& other) noexcept;
    ~TSettings();

    // Value assignment; whether the value was stored is only logged.
    TSettings& operator=(bool value);
    TSettings& operator=(int value);
    /// Refused (and logged) when the value does not fit a 32-bit signed int.
    TSettings& operator=(std::uint64_t value);
    TSettings& operator=(double value);
    /// Refused (and logged) when the count does not fit a 32-bit signed int.
    TSettings& operator=(std::chrono::duration<std::int64_t, std::milli> value);
    TSettings& operator=(const char* value);
    TSettings& operator=(const std::string& value);

    TSettings operator[](const std::string& path);
    const TSettings operator[](const std::string& path) const;
    bool has(const std::string& path) const;
    std::vector<std::string> getKeys() const;
    TSettings add(const std::string& path, TSettings node);
    TSettings add(TSettings node);
    TSettings addBool(const std::string& path, bool value, const std::string& description);
    TSettings addInt(const std::string& path, int value, const std::string& description);
    TSettings addDouble(const std::string& path, double value, const std::string& description);
    TSettings addString(const std::string& path, const std::string& value, const std::string& description);
    TSettings addGroup(const std::string& path, const std::string& description);
    void remove(const std::string& name);
    void clear();
    TSettings clone() const;
    void put(std::ostream& out, int indent) const;

    std::string getName() const;
    std::string getType() const;
    std::string getDescription() const;
    void setDescription(const std::string& description);
    SETTING_VISIBILITY getVisibility() const;
    void setVisibility(SETTING_VISIBILITY visibility);
    bool isGroup() const;
    bool isNull() const;

    bool setBool(bool value);
    bool setInt(int value);
    bool setDouble(double value);
    bool setString(const std::string& value);
    bool toBool() const;
    int toInt() const;
    double toDouble() const;
    std::string toString() const;
    bool assignValue(const TSettings& other);

    TDoubleSetting asDouble();
    TIntSetting asInt();
    TStringSetting asString();

protected:
    explicit TSettings(const t_setting_api& node);
    explicit TSettings(std::shared_ptr<t_setting_api> node);

    t_setting_api& node() const;

private:
    // The merge and the writer walk the keys that getKeys gives, and a key may be empty or
    // hold "/": they reach a child by its whole key, never through a path.
    friend class TSettingsStorage;
    friend class TSettingsYamlReaderWriter;
    // The child stored under the key, created (untyped) when missing, as operator[] does.
    TSettings childByKey(const std::string& key) const;
    // Whether a typed child is stored under the key; changes nothing.
    bool hasChildKey(const std::string& key) const;

    std::shared_ptr<t_setting_api> m_node;
};

class TALVO_COMMON_API TBoolSetting : public TSettings {
public:
    explicit TBoolSetting(
        const std::string& name = std::string(), bool value = false, const std::string& description = std::string());
    using TSettings::operator=;
};

class TALVO_COMMON_API TIntSetting : public TSettings {
public:
    explicit TIntSetting(
        const std::string& name = std::string(), int value = 0, const std::string& description = std::string());
    using TSettings::operator=;

    int getMin() const;
    int getMax() const;
    int getInc() const;
    void setRange(int min, int max, int inc);

private:
    friend class TSettings;
    explicit TIntSetting(std::shared_ptr<t_setting_api> node);
};

class TALVO_COMMON_API TDoubleSetting : public TSettings {
public:
    explicit TDoubleSetting(
        const std::string& name = std::string(), double value = 0.0, const std::string& description = std::string());
    using TSettings::operator=;

    double getMin() const;
    double getMax() const;
    double getInc() const;
    void setRange(double min, double max, double inc);
    std::string getUnit() const;
    void setUnit(const std::string& unit);

private:
    friend class TSettings;
    explicit TDoubleSetting(std::shared_ptr<t_setting_api> node);
};

class TALVO_COMMON_API TStringSetting : public TSettings {
public:
    explicit TStringSetting(const std::string& name = std::string(), const std::string& value = std::string(),
        const std::string& description = std::string());
    using TSettings::operator=;

    std::vector<std::string> getRange() const;
    void setRange(const std::vector<std::string>& range);
    /// Position of the value in the range, or -1 (logged) when it is not there.
    int getEnumValue() const;
    /// Stores the word at that position; an index outside the range changes nothing.
    void setEnumValue(int index);

private:
    friend class TSettings;
    explicit TStringSetting(std::shared_ptr<t_setting_api> node);
};

class TALVO_COMMON_API TGroupSettings : public TSettings {
public:
    explicit TGroupSettings(const std::string& name = std::string(), const std::string& description = std::string());
    using TSettings::operator=;
};

} // namespace Talvo
