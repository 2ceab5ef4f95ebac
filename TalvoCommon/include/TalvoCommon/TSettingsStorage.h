#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/TSettings.h>

#include <cstdint>
#include <functional>
#include <map>
#include <regex>
#include <string>

namespace Talvo {

/// The live dynamic settings tree of one unit, the template of its expert settings and a
/// table of path patterns with their change masks.
///
/// `updateSettings` merges an update tree into the live tree and returns the OR of the masks
/// of every pattern that matches (whole path, ECMAScript) the path of a leaf whose text
/// changed. The bits mean nothing here; the owner gives them their meaning.
///
/// Threads: the storage takes no lock and shares its trees with whoever connected them.
/// Every access to one storage, and to any tree connected to it, must be serialised by the
/// storage's owner. The storage keeps no state outside its own members.
class TALVO_COMMON_API TSettingsStorage {
public:
    TSettingsStorage();
    TSettingsStorage(const TSettingsStorage& other);
    TSettingsStorage(TSettingsStorage&& other) noexcept;
    TSettingsStorage& operator=(const TSettingsStorage& other);
    TSettingsStorage& operator=(TSettingsStorage&& other) noexcept;
    ~TSettingsStorage();

    /// The live tree becomes the given tree (shared, not copied).
    void connectSettings(const TSettings& settings);
    /// The expert template becomes the given tree (shared, not copied).
    void initializeExpertSettings(const TSettings& settings);
    /// Stores (or replaces) the mask of a pattern. An invalid regular expression is refused
    /// with ArgumentInvalidException and leaves the table unchanged.
    void defineSeverityForSetting(const std::string& pattern, std::int32_t severity);

    /// The live node at the path (created on the way when missing); when it is untyped, a
    /// deep copy of the template's node at the same path.
    TSettings settings(const std::string& path);
    /// Merges the source into the live tree; returns the change mask.
    std::int32_t updateSettings(const TSettings& source);
    /// Merges the expert template into the live tree and drops the mask.
    void injectAllExpertSettings();

private:
    using ChangeCallback = std::function<void(const std::string& path)>;

    struct Severity {
        std::int32_t mask;
        std::regex pattern;
    };

    std::int32_t getSeverityForSetting(const std::string& path) const;
    void updateRecursively(const TSettings& source, TSettings target, const TSettings& expert,
        const ChangeCallback& onChange, const std::string& path);
    void updateLeafSettingValue(
        const TSettings& source, TSettings target, const ChangeCallback& onChange, const std::string& path);

    TSettings m_settings;
    TSettings m_expertSettings;
    std::map<std::string, Severity> m_severities;
};

} // namespace Talvo
