#pragma once

// Copies values between the typed settings (Settings with its SettingsInternal) and the
// engine's dynamic tree, one leaf at a time and always as the leaf's text: the key is the
// leaf's path, bool leaves are stored as "1"/"0" (typed "yes"/"no"), every other leaf as its
// text form (doubles with six decimals). Reading checks no range and leaves a leaf whose node
// is missing or empty unchanged; a text the leaf cannot parse throws the leaf's exception,
// leaving the leaves before it changed.

#include <TalvoAPI/Export.h>

#include <TalvoCommon/Settings.h>
#include <TalvoCommon/SettingsInternal.h>
#include <TalvoCommon/TSettings.h>

#include <optional>
#include <string>
#include <type_traits>

namespace Talvo {

namespace Detail {

TALVO_API void writeLeafText(TSettings tree, const std::string& path, bool isBool, const std::string& text);
// The typed text of the node at the path, or nothing when the node is missing or its text empty.
TALVO_API std::optional<std::string> readLeafText(TSettings tree, const std::string& path);

} // namespace Detail

template <class Leaf> void copyToTSettings(TSettings tree, const Leaf& leaf)
{
    Detail::writeLeafText(tree, Leaf::path, std::is_same_v<typename Leaf::ValueType, bool>, leaf.toString());
}

template <class Leaf> void copyFromTSettings(TSettings tree, Leaf& leaf)
{
    if (const std::optional<std::string> text = Detail::readLeafText(tree, Leaf::path))
        leaf.setFromString(*text);
}

// The 34 internal leaves, in their order.
TALVO_API void copyToTSettings(TSettings tree, const SettingsInternal& settings);
TALVO_API void copyFromTSettings(TSettings tree, SettingsInternal& settings);
// The 11 public leaves in their order, then the internal ones.
TALVO_API void copyToTSettings(TSettings tree, const Settings& settings);
TALVO_API void copyFromTSettings(TSettings tree, Settings& settings);

} // namespace Talvo
