/*
 * Copies whole settings roots by walking two compile-time lists of leaf types, with writeLeafText
 * and readLeafText translating between the typed words and the tree's form for each leaf. The
 * walks are folds over the comma operator, which run left to right, so list order is copy order
 * and an exception stops the copy at the leaf that threw. A leaf that is not in its list is not
 * copied with its root.
 */
#include "settings/SettingsBridge.h"

namespace Talvo {

namespace {

// An empty tag: passing a value of it lets writeAll and readAll deduce the leaf types from the
// argument.
template <class... Leaves> struct LeafList {
};

using PublicLeaves = LeafList<Settings::BlueBalance, Settings::RedBalance, Settings::ExposureTime, Settings::Iris,
    Settings::Brightness, Settings::Bidirectional, Settings::Filters::Contrast::Threshold,
    Settings::Filters::Outlier::Enabled, Settings::Filters::Outlier::Threshold, Settings::Filters::Saturated::Enabled,
    Settings::Filters::Reflection::Enabled>;

using InternalLeaves = LeafList<SettingsInternal::Measurement::CalibrationFile,
    SettingsInternal::Measurement::ApplyCalibration, SettingsInternal::Measurement::AdvancedPattern,
    SettingsInternal::Measurement::InversePatterns, SettingsInternal::Measurement::InvalidateBottom,
    SettingsInternal::Measurement::InvalidateLeft, SettingsInternal::Measurement::InvalidateRight,
    SettingsInternal::Measurement::InvalidateTop, SettingsInternal::Measurement::MinZ,
    SettingsInternal::Measurement::MaxZ, SettingsInternal::Camera::Driver, SettingsInternal::Camera::Group,
    SettingsInternal::Camera::MeasurementFile, SettingsInternal::Camera::BayerLayout,
    SettingsInternal::Camera::ColorMode, SettingsInternal::Camera::BlackLevel, SettingsInternal::Camera::Gain,
    SettingsInternal::Camera::Gamma, SettingsInternal::Camera::FrameRate, SettingsInternal::Camera::PixelClock,
    SettingsInternal::Camera::TriggerType, SettingsInternal::Camera::TriggerPolarity,
    SettingsInternal::Camera::SaveImages, SettingsInternal::Camera::SaveChildMeasurements,
    SettingsInternal::Projector::ToggleRGB, SettingsInternal::Projector::VirtualTemperature,
    SettingsInternal::Projector::EnableTemperatureRegulator, SettingsInternal::Projector::MaxLEDCurrents,
    SettingsInternal::Projector::MaxTemperature, SettingsInternal::Calibration::Method,
    SettingsInternal::Global::ProductRevision, SettingsInternal::Global::Validate,
    SettingsInternal::Global::DebugMessages, SettingsInternal::Lens::MaxIris>;

template <class Leaf> constexpr bool isBoolLeaf = std::is_same_v<typename Leaf::ValueType, bool>;

// A root's leaves by path: the root's own path access, which checks no range.
template <class Root, class... Leaves> void writeAll(TSettings tree, const Root& root, LeafList<Leaves...>)
{
    (Detail::writeLeafText(tree, Leaves::path, isBoolLeaf<Leaves>, root.getString(Leaves::path)), ...);
}

// Leaf appears in no parameter and cannot be deduced, so the caller names both template arguments.
template <class Root, class Leaf> void readOne(TSettings tree, Root& root)
{
    if (const std::optional<std::string> text = Detail::readLeafText(tree, Leaf::path))
        root.set(Leaf::path, *text);
}

template <class Root, class... Leaves> void readAll(TSettings tree, Root& root, LeafList<Leaves...>)
{
    (readOne<Root, Leaves>(tree, root), ...);
}

} // namespace

namespace Detail {

// For a bool leaf just the exact word "yes" stores true; another text stores false.
void writeLeafText(TSettings tree, const std::string& path, bool isBool, const std::string& text)
{
    TSettings node = tree[path];
    if (isBool)
        node.setBool(text == "yes");
    else
        node.setString(text);
}

std::optional<std::string> readLeafText(TSettings tree, const std::string& path)
{
    // Asked before indexing, so a missing path ends here and is not looked up.
    if (!tree.has(path))
        return std::nullopt;
    const TSettings node = tree[path];
    const std::string text = node.toString();
    // This must come before the bool branch, which would turn an empty node into "no" and
    // overwrite the typed value.
    if (text.empty())
        return std::nullopt;
    // Here the node's own type decides, while writing goes by the leaf's type. A bool node's "1"
    // becomes "yes", other text "no".
    if (node.getType() == "bool")
        return text == "1" ? "yes" : "no";
    return text;
}

} // namespace Detail

void copyToTSettings(TSettings tree, const SettingsInternal& settings) { writeAll(tree, settings, InternalLeaves()); }

void copyFromTSettings(TSettings tree, SettingsInternal& settings) { readAll(tree, settings, InternalLeaves()); }

void copyToTSettings(TSettings tree, const Settings& settings)
{
    writeAll(tree, settings, PublicLeaves());
    // The SettingsInternal overload is chosen over the single-leaf template, since a non-template
    // wins on an equal match.
    copyToTSettings(tree, settings.getSettingsInternal());
}

void copyFromTSettings(TSettings tree, Settings& settings)
{
    // If a public leaf throws, the internal leaves have not been touched yet.
    readAll(tree, settings, PublicLeaves());
    copyFromTSettings(tree, settings.getSettingsInternal());
}

} // namespace Talvo
