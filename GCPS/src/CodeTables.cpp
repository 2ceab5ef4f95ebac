/*
 * Supplies, per code type and stripe set, the code range along the projector axis and the table
 * that turns a code word into its stripe-period index. Some tables are stored as constants, others
 * are computed as the inverse of the reflected Gray code, and the diamond type uses one or the
 * other depending on the set. Description and table must be requested with the same type and set,
 * or the range will not fit the decoded indices.
 */
#include "CodeTables.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <cstdint>

namespace Talvo {
namespace {

// A start above the end, as in these two pairs, means that the code falls from the first projector
// pixel to the far end.
constexpr CodeDescription kGrayCodeSet0{63.92958f, 0.0f};
constexpr CodeDescription kGrayCodeSet1{63.944042f, 0.0f};
constexpr CodeDescription kLggc{1.0555f, 51.6669f};
constexpr CodeDescription kDiamondSet0{0.01694f, 60.78306f};
constexpr CodeDescription kDiamondSet1{0.01377f, 63.29225f};

// The error-correcting code: half-period index of each 7-bit word.
constexpr std::array<std::uint8_t, 128> kLggcTable{
    0,
    111,
    127,
    112,
    45,
    46,
    30,
    29,
    109,
    110,
    94,
    93,
    64,
    47,
    63,
    48, //
    13,
    14,
    126,
    125,
    32,
    15,
    31,
    16,
    96,
    79,
    95,
    80,
    77,
    78,
    62,
    61, //
    1,
    68,
    84,
    113,
    2,
    3,
    115,
    114,
    66,
    67,
    51,
    50,
    65,
    4,
    20,
    49, //
    98,
    99,
    83,
    82,
    33,
    100,
    116,
    17,
    97,
    36,
    52,
    81,
    34,
    35,
    19,
    18, //
    43,
    26,
    42,
    27,
    44,
    89,
    73,
    28,
    108,
    25,
    9,
    92,
    107,
    90,
    106,
    91, //
    12,
    57,
    41,
    124,
    75,
    58,
    74,
    59,
    11,
    122,
    10,
    123,
    76,
    121,
    105,
    60, //
    86,
    69,
    85,
    70,
    87,
    88,
    72,
    71,
    23,
    24,
    8,
    7,
    22,
    5,
    21,
    6, //
    55,
    56,
    40,
    39,
    118,
    101,
    117,
    102,
    54,
    37,
    53,
    38,
    119,
    120,
    104,
    103,
};

// The diamond code of the vertical set: period index of each 6-bit word.
constexpr std::array<std::uint8_t, 64> kDiamondTable{
    63,
    20,
    22,
    21,
    26,
    25,
    23,
    24,
    34,
    33,
    31,
    32,
    27,
    28,
    30,
    29, //
    50,
    49,
    47,
    48,
    43,
    44,
    46,
    45,
    35,
    36,
    38,
    37,
    42,
    41,
    39,
    40, //
    0,
    19,
    17,
    18,
    13,
    14,
    16,
    15,
    5,
    6,
    8,
    7,
    12,
    11,
    9,
    10, //
    51,
    52,
    54,
    53,
    58,
    57,
    55,
    56,
    4,
    3,
    1,
    2,
    59,
    60,
    0,
    0,
};

// Entry g of the reflected Gray-code inverse is the b with b ^ (b >> 1) == g, for the
// first `entries` words; the rest stay 0.
void fillGrayCodeInverse(int entries, GrayCodeToBinaryLUT& lut)
{
    // The caller's array may still hold another type's table, and the loop writes only `entries`
    // elements, which must not exceed 256.
    lut.fill(0.0f);
    // For a power of two, b ^ (b >> 1) reaches each index below `entries` exactly once. For
    // example, b = 5 gives 5 ^ 2 = 7, so word 7 maps to 5.
    for (int b = 0; b < entries; ++b)
        lut[static_cast<std::size_t>(b ^ (b >> 1))] = static_cast<float>(b);
}

template <std::size_t N> void fillFromTable(const std::array<std::uint8_t, N>& table, GrayCodeToBinaryLUT& lut)
{
    // Words from N upwards stay 0, which is also a genuine index in both tables, so the result
    // alone does not tell them apart.
    lut.fill(0.0f);
    for (std::size_t i = 0; i < N; ++i)
        lut[i] = static_cast<float>(table[i]);
}

} // namespace

CodeDescription getCodeDescription(GrayCodeType codeType, int stripeSet)
{
    switch (codeType) {
    case GrayCodeType::Basic:
    case GrayCodeType::Normalized:
    case GrayCodeType::Inverse:
        return stripeSet == 0 ? kGrayCodeSet0 : kGrayCodeSet1;
    case GrayCodeType::LGGC:
        // The stripe set is ignored here, just as the table lookup uses a single table for this
        // type.
        return kLggc;
    case GrayCodeType::DiamondCorrected:
        return stripeSet == 0 ? kDiamondSet0 : kDiamondSet1;
    }
    // Reached only by a value outside the enumeration, since each enumerator returns from the
    // switch.
    throw ArgumentInvalidException(
        "Unknown CodeType. Cannot get CodeDescription", "codeType", static_cast<std::int32_t>(codeType));
}

void getGrayCodeToBinaryLUT(GrayCodeType codeType, int stripeSet, GrayCodeToBinaryLUT& lut)
{
    switch (codeType) {
    case GrayCodeType::Basic:
    case GrayCodeType::Normalized:
    case GrayCodeType::Inverse:
        fillGrayCodeInverse(256, lut);
        return;
    case GrayCodeType::LGGC:
        fillFromTable(kLggcTable, lut);
        return;
    case GrayCodeType::DiamondCorrected:
        // The two sets number their words differently, so a wrong stripe set still yields indices
        // in the usual range: word 1 becomes 20 in set 0 but 1 in the other.
        if (stripeSet == 0)
            fillFromTable(kDiamondTable, lut);
        else
            fillGrayCodeInverse(64, lut);
        return;
    }
    throw RuntimeException("Unknown CodeType. Cannot get GrayCodeToBinary LUT");
}

} // namespace Talvo
