/*
 * Inserts calibrations one at a time into a vector kept in rising temperature order, and logs a
 * warning when one arrives late.
 */
#include "CalibrationSet.h"

#include "GcpsText.h"

#include <algorithm>

namespace Talvo::CalibrationSet {

void add(Members& members, Member member, const std::string& name)
{
    const float temperature = temperatureOf(*member);
    const auto at = std::upper_bound(members.begin(), members.end(), temperature,
        [](float t, const Member& other) { return t < temperatureOf(*other); });
    // Stopping before the end means a warmer member is already present: 20 added to {10, 30}
    // warns, a second 30 does not.
    if (at != members.end())
        Gcps::log(Gcps::Warning, __FILE__, __LINE__,
            Gcps::format("The multi-temperature calibration set lists %s at %.2f degrees after a warmer calibration; "
                         "its members are ordered by temperature",
                name, temperature));
    members.insert(at, std::move(member));
}

} // namespace Talvo::CalibrationSet
