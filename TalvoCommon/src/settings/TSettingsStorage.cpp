/*
 * Merges incoming settings into a stored tree and returns a bit mask telling what the changes
 * affect. The merge walks the source group by group, first adds children that the target lacks,
 * then compares leaf values and writes those that differ. Each changed path is matched against the
 * registered severity patterns, whose masks are combined, so patterns must be defined before the
 * update they are to count in. The connected trees are held as shared handles, so a merge writes
 * into the caller's tree as well.
 */
#include <TalvoCommon/TSettingsStorage.h>

#include "SettingsLog.h"

#include <TalvoCommon/InternalExceptions.h>

#include <bitset>

namespace Talvo {

namespace {

std::string lowByteBits(std::int32_t mask)
{
    // Shows the low eight bits alone: 0x105 prints as 00000101, and a mask with only higher bits
    // prints as zeros.
    return std::bitset<8>(static_cast<unsigned long>(mask) & 0xffu).to_string();
}

} // namespace

TSettingsStorage::TSettingsStorage() : m_settings(""), m_expertSettings("") {}

TSettingsStorage::TSettingsStorage(const TSettingsStorage& other) = default;
TSettingsStorage::TSettingsStorage(TSettingsStorage&& other) noexcept = default;
TSettingsStorage& TSettingsStorage::operator=(const TSettingsStorage& other) = default;
TSettingsStorage& TSettingsStorage::operator=(TSettingsStorage&& other) noexcept = default;
TSettingsStorage::~TSettingsStorage() = default;

void TSettingsStorage::connectSettings(const TSettings& settings) { m_settings = settings; }

void TSettingsStorage::initializeExpertSettings(const TSettings& settings) { m_expertSettings = settings; }

void TSettingsStorage::defineSeverityForSetting(const std::string& pattern, std::int32_t severity)
{
    // Compiled here, so that a bad pattern fails now and not halfway through a merge.
    std::regex compiled;
    try {
        compiled.assign(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        throw ArgumentInvalidException(
            std::string("The pattern is not a valid regular expression: ") + error.what(), "pattern", pattern);
    }
    // Defining the same pattern text again replaces its mask; the two are not combined.
    m_severities.insert_or_assign(pattern, Severity{severity, std::move(compiled)});
    SettingsLog::write(SettingsLog::Debug, __FILE__, __LINE__,
        boost::format("Severity for setting '%s' is [%s]") % pattern % lowByteBits(severity));
}

std::int32_t TSettingsStorage::getSeverityForSetting(const std::string& path) const
{
    std::int32_t mask = 0;
    for (const auto& [text, severity] : m_severities) {
        // The pattern must match the whole path: "video" does not cover "video/gain", but
        // "video/.*" does. Several matches add up, so masks 1 and 4 give 5, and no match gives 0.
        if (std::regex_match(path, severity.pattern))
            mask |= severity.mask;
    }
    return mask;
}

TSettings TSettingsStorage::settings(const std::string& path)
{
    if (path.empty())
        return m_settings;
    TSettings node = m_settings[path];
    if (!node.isNull())
        return node;
    // A clone is handed out, so writing to the result changes neither the expert tree nor the
    // stored settings.
    return m_expertSettings[path].clone();
}

std::int32_t TSettingsStorage::updateSettings(const TSettings& source)
{
    std::int32_t mask = 0;
    updateRecursively(
        source, m_settings, m_expertSettings, [&](const std::string& path) { mask |= getSeverityForSetting(path); },
        std::string());
    SettingsLog::write(
        SettingsLog::Debug, __FILE__, __LINE__, boost::format("Updated settings: Effect is [%s]") % lowByteBits(mask));
    return mask;
}

// With the expert tree as the source, missing settings are added and existing ones take the expert
// value. The resulting mask is dropped.
void TSettingsStorage::injectAllExpertSettings() { updateSettings(m_expertSettings); }

// The target is passed by value, but the copied handle shares its node, so writes still reach the
// stored tree.
void TSettingsStorage::updateRecursively(const TSettings& source, TSettings target, const TSettings& expert,
    const ChangeCallback& onChange, const std::string& path)
{
    SettingsLog::write(SettingsLog::Trace, __FILE__, __LINE__,
        boost::format("Update setting: name=%s type=%s ") % source.getName() % source.getType());
    if (source.getType() != "group") {
        updateLeafSettingValue(source, target, onChange, path);
        return;
    }
    const auto keys = source.getKeys();
    SettingsLog::write(SettingsLog::Trace, __FILE__, __LINE__, boost::format("Update setting: keys=%i ") % keys.size());
    // Children are reached by their whole key: a path lookup would take the empty key for the
    // node itself (a merge without end) and split a key holding "/".
    for (const auto& key : keys) {
        if (!target.hasChildKey(key)) {
            if (expert.hasChildKey(key)) {
                SettingsLog::write(
                    SettingsLog::Debug, __FILE__, __LINE__, boost::format("Injecting expert setting: %s ") % key);
                // The expert value goes in first and the source value is then merged over it:
                // expert 1 and source 2 end as 2 and count as a change.
                target.add(expert.childByKey(key).clone());
            } else {
                SettingsLog::write(
                    SettingsLog::Debug, __FILE__, __LINE__, boost::format("Injecting custom setting: %s ") % key);
                // Cloned from the source itself, so the merge below finds equal text and a newly
                // added custom setting contributes nothing to the mask.
                target.add(source.childByKey(key).clone());
            }
        }
        // Builds the path that the severity patterns see: "video" at the top level, then
        // "video/gain" beneath it.
        const std::string childPath = path.empty() ? key : path + "/" + key;
        // Below a node of type null no child is looked up; an unnamed node is passed on instead,
        // so the recursion has something to work with on each side.
        const TSettings expertChild = expert.isNull() ? TSettings("") : expert.childByKey(key);
        const TSettings targetChild = target.isNull() ? TSettings("") : target.childByKey(key);
        const TSettings sourceChild = source.isNull() ? TSettings("") : source.childByKey(key);
        updateRecursively(sourceChild, targetChild, expertChild, onChange, childPath);
    }
}

void TSettingsStorage::updateLeafSettingValue(
    const TSettings& source, TSettings target, const ChangeCallback& onChange, const std::string& path)
{
    // A differing name is only logged, and the value is still applied.
    if (source.getName() != target.getName()) {
        SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__,
            "setting update inconsistency: " + source.getName() + " vs " + target.getName());
    }
    // A null source means "nothing given" and never overwrites the target.
    if (source.getType() == "null") {
        SettingsLog::write(SettingsLog::Info, __FILE__, __LINE__,
            boost::format("Setting %s is null, ignoring set [%s]") % target.getName() % source.toString());
        return;
    }
    const std::string value = source.toString();
    // Values are compared as text, so "1" and "1.0" count as different. Equal text skips both the
    // write and the callback, which keeps unchanged settings out of the mask.
    if (value == target.toString())
        return;
    SettingsLog::write(SettingsLog::Debug, __FILE__, __LINE__,
        boost::format("Setting %s modified, applying change value=%s") % target.getName() % value);
    target.setString(value);
    onChange(path);
}

} // namespace Talvo
