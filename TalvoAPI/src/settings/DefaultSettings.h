#pragma once

// The two settings descriptions the library carries, the trees built from them and the
// change masks of every setting path.

#include <TalvoAPI/Export.h>

#include <TalvoCommon/TSettings.h>
#include <TalvoCommon/TSettingsStorage.h>

#include <cstdint>
#include <string_view>

namespace Talvo {

// The bits of a change mask: which parts of the hardware a changed setting affects.
enum class UpdateSeverity : std::int32_t {
    System = 1,
    Camera = 4,
    Projector = 8,
    Lens = 16,
    Measurement = 32,
    IrisReference = 64,
};

constexpr std::int32_t maskOf(UpdateSeverity bit) { return static_cast<std::int32_t>(bit); }
constexpr std::int32_t operator|(UpdateSeverity a, UpdateSeverity b) { return maskOf(a) | maskOf(b); }
constexpr bool hasBit(std::int32_t mask, UpdateSeverity bit) { return (mask & maskOf(bit)) != 0; }

namespace Detail {

// The description texts (YAML, one root key each: "Settings", "SettingsSettingsInternal").
TALVO_API std::string_view publicSettingsDescription();
TALVO_API std::string_view internalSettingsDescription();

// A fresh tree from the public description: the live tree an engine starts from.
TALVO_API TSettings createDefaultSettings();
// A fresh tree from the internal description: an engine's expert template.
TALVO_API TSettings createDefaultExpertSettings();
// Defines the change-mask patterns on the storage.
TALVO_API void initializeSeverities(TSettingsStorage& storage);

} // namespace Detail

} // namespace Talvo
