#pragma once

#include "GcpsConfiguration.h"

#include <array>

namespace Talvo {

// Decoded code value (code word plus phase fraction, in stripe periods) at the first projector
// pixel and at the far end of the projector axis. The range runs downwards for some types.
struct CodeDescription {
    float startCode;
    float endCode;
};

// Stripe set 0 is the only set of a one-direction sequence, or the vertical set of a
// bidirectional one; any other value names the horizontal set of a bidirectional sequence.
// ArgumentInvalidException for an unknown type.
CodeDescription getCodeDescription(GrayCodeType codeType, int stripeSet);

// Stripe-period index of each decoded code word.
using GrayCodeToBinaryLUT = std::array<float, 256>;

// Copies the whole table of the type and stripe set into `lut`; RuntimeException for an unknown type.
void getGrayCodeToBinaryLUT(GrayCodeType codeType, int stripeSet, GrayCodeToBinaryLUT& lut);

} // namespace Talvo
