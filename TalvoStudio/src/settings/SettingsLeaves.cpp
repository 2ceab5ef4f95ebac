/*
 * Lists the leaf settings of the public and internal trees with path, kind, default text and a
 * check function, so other code can handle a setting by path and text. The entries are built by
 * leaf() from the leaf types themselves. findLeaf looks a path up in one of the lists.
 * checkExactText then judges only the spelling of a text; the range is left to the check stored in
 * the entry.
 */
#include "SettingsLeaves.h"

#include <TalvoCommon/NumberText.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommon/SettingsInternal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

namespace TalvoQt::Detail {

namespace {

using Talvo::Settings;
using Talvo::SettingsInternal;

// Maps a value type to the kind that isExactText switches on. Microseconds are Signed, since a
// duration can be negative. A type that matches no branch and is no enum stops the build.
template <class Leaf> constexpr LeafKind kindOf()
{
    using Value = typename Leaf::ValueType;
    if constexpr (std::is_same_v<Value, bool>)
        return LeafKind::Bool;
    else if constexpr (std::is_same_v<Value, std::uint64_t>)
        return LeafKind::Unsigned;
    else if constexpr (std::is_same_v<Value, std::chrono::microseconds>)
        return LeafKind::Signed;
    else if constexpr (std::is_same_v<Value, double>)
        return LeafKind::Double;
    else if constexpr (std::is_same_v<Value, std::string>)
        return LeafKind::Text;
    else {
        static_assert(std::is_enum_v<Value>, "a leaf kind the settings store does not know");
        return LeafKind::Enumeration;
    }
}

// Root is the tree whose set by object holds the leaf's range check.
template <class Root, class Leaf> LeafInfo leaf()
{
    // The default text comes from Leaf{}, and changedExpertSettings compares with it. The check
    // parses into a throwaway leaf and sets it on a throwaway Root, so a refusal arrives as an
    // exception and no real settings change.
    return LeafInfo{Leaf::path, kindOf<Leaf>(), Leaf{}.toString(), [](const std::string& text) {
                        Leaf value;
                        value.setFromString(text);
                        Root scratch;
                        scratch.set(value);
                    }};
}

} // namespace

const std::vector<LeafInfo>& publicLeaves()
{
    using F = Settings::Filters;
    // Built on the first call and kept until the program ends, so pointers from findLeaf stay
    // valid.
    static const std::vector<LeafInfo> leaves{
        leaf<Settings, Settings::BlueBalance>(),
        leaf<Settings, Settings::RedBalance>(),
        leaf<Settings, Settings::ExposureTime>(),
        leaf<Settings, Settings::Iris>(),
        leaf<Settings, Settings::Brightness>(),
        leaf<Settings, Settings::Bidirectional>(),
        leaf<Settings, F::Contrast::Threshold>(),
        leaf<Settings, F::Outlier::Enabled>(),
        leaf<Settings, F::Outlier::Threshold>(),
        leaf<Settings, F::Saturated::Enabled>(),
        leaf<Settings, F::Reflection::Enabled>(),
    };
    return leaves;
}

const std::vector<LeafInfo>& internalLeaves()
{
    using I = SettingsInternal;
    using M = I::Measurement;
    using C = I::Camera;
    using P = I::Projector;
    // A leaf left out here is neither shown nor written by the expert settings, as they go by this
    // list.
    static const std::vector<LeafInfo> leaves{
        leaf<I, M::CalibrationFile>(),
        leaf<I, M::ApplyCalibration>(),
        leaf<I, M::AdvancedPattern>(),
        leaf<I, M::InversePatterns>(),
        leaf<I, M::InvalidateBottom>(),
        leaf<I, M::InvalidateLeft>(),
        leaf<I, M::InvalidateRight>(),
        leaf<I, M::InvalidateTop>(),
        leaf<I, M::MinZ>(),
        leaf<I, M::MaxZ>(),
        leaf<I, C::Driver>(),
        leaf<I, C::Group>(),
        leaf<I, C::MeasurementFile>(),
        leaf<I, C::BayerLayout>(),
        leaf<I, C::ColorMode>(),
        leaf<I, C::BlackLevel>(),
        leaf<I, C::Gain>(),
        leaf<I, C::Gamma>(),
        leaf<I, C::FrameRate>(),
        leaf<I, C::PixelClock>(),
        leaf<I, C::TriggerType>(),
        leaf<I, C::TriggerPolarity>(),
        leaf<I, C::SaveImages>(),
        leaf<I, C::SaveChildMeasurements>(),
        leaf<I, P::ToggleRGB>(),
        leaf<I, P::VirtualTemperature>(),
        leaf<I, P::EnableTemperatureRegulator>(),
        leaf<I, P::MaxLEDCurrents>(),
        leaf<I, P::MaxTemperature>(),
        leaf<I, I::Calibration::Method>(),
        leaf<I, I::Global::ProductRevision>(),
        leaf<I, I::Global::Validate>(),
        leaf<I, I::Global::DebugMessages>(),
        leaf<I, I::Lens::MaxIris>(),
    };
    return leaves;
}

// Returns a pointer into leaves, or null for an unknown path, so the vector has to outlive the
// result. The path must match exactly, case included.
const LeafInfo* findLeaf(const std::vector<LeafInfo>& leaves, const std::string& path)
{
    const auto found = std::find_if(leaves.begin(), leaves.end(), [&](const LeafInfo& l) { return l.path == path; });
    return found == leaves.end() ? nullptr : &*found;
}

namespace {

bool isExactText(LeafKind kind, const std::string& text)
{
    const auto allDigits = [](const std::string& digits) {
        return !digits.empty()
            && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    switch (kind) {
    case LeafKind::Bool:
        return text == "yes" || text == "no";
    case LeafKind::Unsigned:
        return allDigits(text);
    case LeafKind::Signed:
        // One leading minus is cut off and the rest must be digits: "-250" passes, "-" leaves an
        // empty text and fails, as does "--5".
        return allDigits(!text.empty() && text.front() == '-' ? text.substr(1) : text);
    case LeafKind::Double:
        try {
            std::size_t consumed = 0;
            // The range check lets a NaN through: it is neither below nor above a bound.
            const double number = Talvo::NumberText::parseDouble(text, &consumed);
            // consumed has to reach the end, so "1.5x" fails with 3 of 4 characters read. The
            // empty test stands before front(), which needs a character.
            return !text.empty() && text.front() != ' ' && consumed == text.size() && !std::isnan(number);
        } catch (const std::exception&) {
            // A text the parser throws on counts as not exact, so checkExactText reports it in its
            // own form.
            return false;
        }
    case LeafKind::Text:
    case LeafKind::Enumeration:
        // A value name is matched exactly by the parser already.
        return true;
    }
    return false;
}

} // namespace

void checkExactText(const LeafInfo& leaf, const std::string& text)
{
    if (!isExactText(leaf.kind, text))
        throw std::invalid_argument("Invalid value: " + leaf.path + "{ " + text + " }");
}

} // namespace TalvoQt::Detail
