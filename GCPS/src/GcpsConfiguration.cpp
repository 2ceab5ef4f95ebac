/*
 * Derives the number of images in a pattern sequence from the stored mode, code type, direction,
 * bit count and phase steps.
 */
#include "GcpsConfiguration.h"

#include <TalvoCommon/Exception.h>

namespace Talvo {

std::uint16_t GcpsConfiguration::numberOfGrayCodePatterns() const
{
    // Tested before the type, so an unknown code type does not throw in this mode.
    if (patternMode() == PatternMode::PhaseShiftOnly)
        return 0;
    // Unsigned 16-bit arithmetic: the counts wrap like the record's fields.
    switch (grayCodeType()) {
    case GrayCodeType::Basic:
    case GrayCodeType::LGGC:
    case GrayCodeType::DiamondCorrected:
        return grayCodeBits_;
    case GrayCodeType::Normalized:
        return static_cast<std::uint16_t>(grayCodeBits_ + 2);
    case GrayCodeType::Inverse:
        return static_cast<std::uint16_t>(2 * grayCodeBits_);
    }
    throw LogicException("Cannot determine number of Gray code patterns");
}

std::uint16_t GcpsConfiguration::numberOfPatterns() const
{
    // The default record gives 6 + 5 = 11 images, and 22 when bidirectional.
    const auto oneDirection = static_cast<std::uint16_t>(numberOfGrayCodePatterns() + phaseShiftSteps_);
    if (direction() == PatternDirection::Bidirectional)
        return static_cast<std::uint16_t>(2 * oneDirection);
    return oneDirection;
}

} // namespace Talvo
