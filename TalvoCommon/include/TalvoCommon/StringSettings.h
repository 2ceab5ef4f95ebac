#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/StringSetting.h>

#include <memory>
#include <string>
#include <vector>

namespace Talvo {

class StringSettingsImpl;

/// A name-to-value map of text settings, in byte-wise name order. Copies share the map.
/// No locking; concurrent writers through copies must be serialised by the caller.
class TALVO_COMMON_API StringSettings {
public:
    StringSettings();

    /// The stored setting of that name, inserted with an empty text when missing. The const
    /// form inserts too, into the shared map. Throws ArgumentNullException for a null name.
    StringSetting& operator[](const char* name);
    const StringSetting& operator[](const char* name) const;

    bool has(const std::string& name) const;
    std::vector<std::string> keys() const;
    /// The setting of that name (inserted empty first when missing), then removed from the map.
    StringSetting pop(const std::string& name);
    void remove(const std::string& name);
    void clear();
    /// Logs every entry at debug level.
    void dump() const;

private:
    std::shared_ptr<StringSettingsImpl> m_impl;
};

} // namespace Talvo
