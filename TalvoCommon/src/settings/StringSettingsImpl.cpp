/*
 * Keeps named StringSetting entries in a map ordered by name, which is also the order of keys()
 * and dump(). Subscripting creates an empty entry for a missing name; has() tests without adding
 * one.
 */
#include <TalvoCommon/StringSettings.h>

#include "SettingsLog.h"

#include <TalvoCommon/InternalExceptions.h>

#include <map>

namespace Talvo {

class StringSettingsImpl {
public:
    std::map<std::string, StringSetting> entries;
};

StringSettings::StringSettings() : m_impl(std::make_shared<StringSettingsImpl>()) {}

StringSetting& StringSettings::operator[](const char* name)
{
    if (name == nullptr)
        throw ArgumentNullException("name");
    // Map nodes stay put, so the reference holds until this entry is erased, even while others are
    // added.
    return m_impl->entries[name];
}

const StringSetting& StringSettings::operator[](const char* name) const
{
    if (name == nullptr)
        throw ArgumentNullException("name");
    // The const stops at the m_impl pointer, so this form inserts a missing name as well.
    return m_impl->entries[name];
}

bool StringSettings::has(const std::string& name) const { return m_impl->entries.count(name) != 0; }

std::vector<std::string> StringSettings::keys() const
{
    std::vector<std::string> names;
    names.reserve(m_impl->entries.size());
    for (const auto& entry : m_impl->entries)
        names.push_back(entry.first);
    return names;
}

StringSetting StringSettings::pop(const std::string& name)
{
    // For a missing name the lookup inserts an empty setting and the erase takes it out again, so
    // the caller gets an empty one.
    StringSetting setting = m_impl->entries[name];
    m_impl->entries.erase(name);
    return setting;
}

void StringSettings::remove(const std::string& name) { m_impl->entries.erase(name); }

void StringSettings::clear() { m_impl->entries.clear(); }

void StringSettings::dump() const
{
    for (const auto& [name, setting] : m_impl->entries) {
        SettingsLog::write(
            SettingsLog::Debug, __FILE__, __LINE__, boost::format("%s = '%s'") % name % setting.toString());
    }
}

} // namespace Talvo
