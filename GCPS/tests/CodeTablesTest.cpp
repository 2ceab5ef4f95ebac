/*
 * Checks the tables that turn a Gray-code word into its binary value, and the start and end codes
 * chosen by code type and stripe set. Tables holding a reflected Gray code are compared with the
 * formula; the others are pinned by properties such as distinct values, sums and a few sample
 * entries. Each table is fetched into a prefilled array, so entries that the lookup leaves
 * unwritten show up.
 */
#include "CodeTables.h"

#include "GcpsTestSupport.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

using namespace Talvo;

namespace {

GrayCodeToBinaryLUT lutOf(GrayCodeType type, int set)
{
    GrayCodeToBinaryLUT lut;
    // No table holds -1, so a zero found later was really written by the lookup and is not left
    // over.
    lut.fill(-1.0f);
    getGrayCodeToBinaryLUT(type, set, lut);
    return lut;
}

double sumOf(const GrayCodeToBinaryLUT& lut, int first, int last)
{
    // The start value 0.0 makes the sum run in double; an integer 0 would truncate at every step.
    return std::accumulate(lut.begin() + first, lut.begin() + last, 0.0);
}

bool zeroFrom(const GrayCodeToBinaryLUT& lut, int first)
{
    return std::all_of(lut.begin() + first, lut.end(), [](float v) { return v == 0.0f; });
}

// Entry g of a reflected Gray-code inverse of `bits` bits is the b with b ^ (b >> 1) == g.
void expectGrayCodeInverse(const GrayCodeToBinaryLUT& lut, int bits)
{
    // For b = 2 the word is 2 ^ 1 = 3, so lut[3] must be 2. Different b give different words, so
    // the loop visits each of the first 2^bits entries once.
    for (int b = 0; b < (1 << bits); ++b)
        EXPECT_EQ(lut[std::size_t(b ^ (b >> 1))], float(b)) << "word of " << b;
}

TEST(GrayCodeToBinaryLUT, GrayCodeTypesUseTheEightBitInverseForBothSets)
{
    for (const auto type : {GrayCodeType::Basic, GrayCodeType::Normalized, GrayCodeType::Inverse}) {
        for (const int set : {0, 1}) {
            const auto lut = lutOf(type, set);
            expectGrayCodeInverse(lut, 8);
            EXPECT_EQ(lut[2], 3.0f);
            EXPECT_EQ(lut[3], 2.0f);
            // 170 is 10101010 in binary; XOR with its half, 01010101, sets all eight bits and
            // gives 255. Likewise 255 ^ 127 = 128.
            EXPECT_EQ(lut[255], 170.0f);
            EXPECT_EQ(lut[128], 255.0f);
        }
    }
}

TEST(GrayCodeToBinaryLUT, LggcTableIsAPermutationForBothSets)
{
    for (const int set : {0, 1}) {
        const auto lut = lutOf(GrayCodeType::LGGC, set);
        const std::set<float> values(lut.begin(), lut.begin() + 128);
        EXPECT_EQ(values.size(), 128u);
        EXPECT_EQ(*values.rbegin(), 127.0f);
        // 0 + 1 + ... + 127 = 8128. Whole numbers that are all different and at most 127 reach
        // that sum only as exactly 0 to 127.
        EXPECT_EQ(sumOf(lut, 0, 128), 8128.0);
        // The sum cannot see the order, so two entries fix it at sample positions.
        EXPECT_EQ(lut[1], 111.0f);
        EXPECT_EQ(lut[127], 103.0f);
        EXPECT_TRUE(zeroFrom(lut, 128));
    }
}

TEST(GrayCodeToBinaryLUT, DiamondTypeHasItsTableForTheVerticalSetOnly)
{
    const auto diamond = lutOf(GrayCodeType::DiamondCorrected, 0);
    EXPECT_EQ(std::count(diamond.begin(), diamond.begin() + 64, 0.0f), 3);
    EXPECT_EQ(std::count(diamond.begin(), diamond.begin() + 64, 61.0f), 0);
    EXPECT_EQ(std::count(diamond.begin(), diamond.begin() + 64, 62.0f), 0);
    // 0 to 63 add up to 2016; without 61 and 62, whose places hold extra zeros, 2016 - 123 = 1893
    // remains.
    EXPECT_EQ(sumOf(diamond, 0, 64), 1893.0);
    EXPECT_EQ(diamond[0], 63.0f);
    EXPECT_EQ(diamond[61], 60.0f);
    EXPECT_TRUE(zeroFrom(diamond, 64));

    // Set 1 of the same type gets the plain 6-bit inverse instead of the special table.
    const auto horizontal = lutOf(GrayCodeType::DiamondCorrected, 1);
    expectGrayCodeInverse(horizontal, 6);
    EXPECT_TRUE(zeroFrom(horizontal, 64));
}

struct DescriptionCase {
    GrayCodeType type;
    int set;
    float start;
    float end;
};

TEST(CodeDescription, ChoosesTheEntryByTypeAndStripeSet)
{
    // Normalized stands here with both sets, so its two start codes, 63.92958 and 63.944042, show
    // that the set matters; LGGC gives the same pair for either.
    const DescriptionCase cases[] = {
        {GrayCodeType::Basic, 0, 63.92958f, 0.0f},
        {GrayCodeType::Normalized, 0, 63.92958f, 0.0f},
        {GrayCodeType::Inverse, 1, 63.944042f, 0.0f},
        {GrayCodeType::Normalized, 1, 63.944042f, 0.0f},
        {GrayCodeType::LGGC, 0, 1.0555f, 51.6669f},
        {GrayCodeType::LGGC, 1, 1.0555f, 51.6669f},
        {GrayCodeType::DiamondCorrected, 0, 0.01694f, 60.78306f},
        {GrayCodeType::DiamondCorrected, 1, 0.01377f, 63.29225f},
    };
    for (const auto& c : cases) {
        const CodeDescription d = getCodeDescription(c.type, c.set);
        EXPECT_EQ(d.startCode, c.start) << "type " << int(c.type) << " set " << c.set;
        EXPECT_EQ(d.endCode, c.end) << "type " << int(c.type) << " set " << c.set;
    }
}

TEST(CodeTables, UnknownTypesAreRefusedByBothLookups)
{
    // One value above the known types and one below; the message must show the negative one with
    // its sign.
    for (const auto type : {static_cast<GrayCodeType>(5), static_cast<GrayCodeType>(-1)}) {
        Testing::expectThrowWithText<ArgumentInvalidException>([&] { getCodeDescription(type, 0); },
            "Unknown CodeType. Cannot get CodeDescription. Invalid parameter: codeType: "
                + std::to_string(static_cast<std::int32_t>(type)));
        GrayCodeToBinaryLUT lut{};
        Testing::expectThrowWithText<RuntimeException>(
            [&] { getGrayCodeToBinaryLUT(type, 1, lut); }, "Unknown CodeType. Cannot get GrayCodeToBinary LUT");
    }
}

} // namespace
