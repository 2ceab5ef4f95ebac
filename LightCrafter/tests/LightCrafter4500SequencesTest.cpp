/*
 * Checks what setupPatternSequence() sends to a simulated controller, message by message, and how
 * it behaves when a setting or the controller's validation refuses. The fixture connects first;
 * the tests then choose LEDs, exposure and frame period, run the set-up and read back the
 * controller's message log and state. Expected pattern tables come from lutBytes(), which turns a
 * short text into bytes. Id 39 is reported while no sequence is current, so the failure tests look
 * for it.
 */
#include <LightCrafter/LightCrafter4500.h>

#include <TalvoTesting/ExpectThrow.h>
#include "ProjectorFixture.h"

#include <TalvoCommon/InternalExceptions.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace Talvo {
namespace {

using Talvo::Testing::expectThrowWithText;
using Testing::DLPC350Message;
using Bytes = std::vector<std::uint8_t>;

class LightCrafter4500SequencesTest : public Projector::Testing::ProjectorFixture {
protected:
    void SetUp() override { connect(); }

    // occurrence counts from 0 among messages of one code: 0x1A34 carries the image list first and
    // the pattern LUT second. A missing message gives an empty payload, which then fails the
    // comparison.
    Bytes payloadOf(std::uint16_t code, std::size_t occurrence = 0)
    {
        const auto m = messagesWithCode(code);
        return occurrence < m.size() ? m[occurrence].payload : Bytes{};
    }
};

// Entries written image/depth/LED/pattern as the catalogue writes them, "a-b" for a run of
// patterns and L for the LED selection; encoded as the controller's three LUT bytes (trigger 0,
// insert black on) with the buffer swap on the given entries.
Bytes lutBytes(const std::string& entries, int leds, const std::set<int>& swaps)
{
    Bytes bytes;
    std::istringstream in(entries);
    std::string item;
    int index = 0;
    while (in >> item) {
        int image = 0, depth = 0, first = 0, last = 0;
        char led[2] = {};
        // A run such as 1/1/L/16-23 fills five fields. A single pattern such as 1/8/L/0 stops at
        // four and becomes a run of one. The image number is read but has no place in the bytes.
        if (std::sscanf(item.c_str(), "%d/%d/%1[L0-9]/%d-%d", &image, &depth, led, &first, &last) < 5)
            last = first;
        const int l = led[0] == 'L' ? leds : led[0] - '0';
        for (int pattern = first; pattern <= last; ++pattern, ++index) {
            // 1/1/L/16 with LEDs 7 and a swap gives 16 << 2 = 0x40, 1 | 7 << 4 = 0x71 and 0x02 |
            // 0x04 = 0x06.
            bytes.push_back(std::uint8_t(pattern << 2));
            bytes.push_back(std::uint8_t(depth | l << 4));
            bytes.push_back(std::uint8_t(0x02 | (swaps.count(index) ? 0x04 : 0)));
        }
    }
    return bytes;
}

const std::string grayCodes0 = "1/1/L/16-23 1/8/L/0 1/8/L/1 2/8/L/2 2/8/L/0 2/8/L/1";
const std::string grayCodes2 = "3/1/L/16-23 3/8/L/0 3/8/L/1 4/8/L/2 4/8/L/0 4/8/L/1";
const std::string diamond10 = "14/1/L/16-21 14/8/L/0 14/8/L/1 15/8/L/2 15/8/L/0 15/8/L/1";
const std::string diamond12 = "16/1/L/16-21 16/8/L/0 16/8/L/1 17/8/L/2 17/8/L/0 17/8/L/1";
// The LED field is fixed at 7, so these entries carry 0x71 whatever LEDs are selected.
const std::string white = "10/1/7/0 10/1/7/15 10/1/7/23";

TEST_F(LightCrafter4500SequencesTest, SetUpsSendTheGoldenTraffic)
{
    struct Case {
        int id;
        std::uint32_t leds;
        std::string entries;
        std::set<int> swaps;
        Bytes imagesSent; // as the image LUT goes out
    };
    // Swaps fall on entry 0 and wherever the image changes. Each half of sequence 6 has 13 entries
    // with a change at its entry 10, hence 0, 10, 13 and 23; the three white entries share image
    // 10 and need one swap. A list of just two images goes out reversed, as {2, 1}, while the
    // longer ones keep their order of use.
    const Case cases[] = {
        {4, 7, grayCodes0, {0, 10}, {2, 1}},
        {6, 7, grayCodes0 + " " + grayCodes2, {0, 10, 13, 23}, {1, 2, 3, 4}},
        {7, 7, "11/1/L/16-23 11/1/L/0-4 11/8/L/1 12/8/L/2 12/8/L/0 12/8/L/1", {0, 14}, {12, 11}},
        {14, 7, diamond10, {0, 8}, {15, 14}},
        {28, 1, white, {0}, {10}},
        {32, 7, grayCodes0 + " " + grayCodes2 + " " + white, {0, 10, 13, 23, 26}, {1, 2, 3, 4, 10}},
        {33, 2, diamond10 + " " + diamond12 + " " + white, {0, 8, 11, 19, 22}, {14, 15, 16, 17, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        controller().clearLog();
        projector->setLedSelection(c.leds);
        projector->setupPatternSequence(c.id);

        const Bytes lut = lutBytes(c.entries, int(c.leds), c.swaps);
        const auto n = std::uint8_t(lut.size() / 3);
        EXPECT_EQ(projector->currentPatternSequence(), c.id);
        EXPECT_EQ(projector->patternCount(), n);
        // Patterns and images are sent as counts less one: 13 patterns and 2 images give {12, 1,
        // 12, 1}.
        EXPECT_EQ(payloadOf(0x1A31),
            Bytes({std::uint8_t(n - 1), 1, std::uint8_t(n - 1), std::uint8_t(c.imagesSent.size() - 1)}));
        EXPECT_EQ(payloadOf(0x1A34, 0), c.imagesSent);
        EXPECT_EQ(payloadOf(0x1A34, 1), lut);
        const auto lutMessage = messagesWithCode(0x1A34).at(1);
        // The first report covers 60 of the length and each further one 64, rounded up: a length
        // of 124 takes 1 + 127 / 64 = 2 reports, 125 takes 3.
        EXPECT_EQ(lutMessage.reports, lutMessage.length <= 60 ? 1 : 1 + (lutMessage.length - 60 + 63) / 64);
        EXPECT_EQ(controller().state().patternLut, lut);
    }
}

TEST_F(LightCrafter4500SequencesTest, SetUpRunsInTheControllersOrder)
{
    projector->setupPatternSequence(4);
    std::vector<std::pair<std::uint16_t, Bytes>> traffic;
    for (const auto& m : controller().messages())
        traffic.emplace_back(m.code, m.payload);
    const Bytes lut = {0x40, 0x71, 0x06, 0x44, 0x71, 0x02, 0x48, 0x71, 0x02, 0x4C, 0x71, 0x02, 0x50, 0x71, 0x02, 0x54,
        0x71, 0x02, 0x58, 0x71, 0x02, 0x5C, 0x71, 0x02, 0x00, 0x78, 0x02, 0x04, 0x78, 0x02, 0x08, 0x78, 0x06, 0x00,
        0x78, 0x02, 0x04, 0x78, 0x02};
    // 0x1A29 carries exposure and frame period, both 8333 = 0x208D, low byte first. Validation is
    // a 0x1A1A request with {0} and then a poll without payload, once after the timing and again
    // after the tables. Each table goes out as 0x1A34 between two 0x1A33 messages, {1} before the
    // images, {2} before the patterns and {0} after either.
    const std::vector<std::pair<std::uint16_t, Bytes>> expected = {
        {0x0200, {0}},
        {0x1A1B, {1}},
        {0x1A31, {12, 1, 12, 1}},
        {0x1A22, {3}},
        {0x1A29, {0x8D, 0x20, 0, 0, 0x8D, 0x20, 0, 0}},
        {0x1A1A, {0}},
        {0x1A1A, {}},
        {0x1A23, {1}},
        {0x1A33, {1}},
        {0x1A3F, {0, 0}},
        {0x1A34, {2, 1}},
        {0x1A33, {0}},
        {0x1A33, {2}},
        {0x1A32, {0}},
        {0x1A34, lut},
        {0x1A33, {0}},
        {0x1A1A, {0}},
        {0x1A1A, {}},
    };
    EXPECT_EQ(traffic, expected);
}

TEST_F(LightCrafter4500SequencesTest, IllegalIdsSendNothing)
{
    // 39 stands for no current sequence, so it is refused as an id just like -1, before anything
    // is sent.
    for (int id : {39, -1}) {
        expectThrowWithText<LogicException>(
            [&] { projector->setupPatternSequence(id); }, "Illegal pattern sequence given: " + std::to_string(id));
    }
    EXPECT_TRUE(controller().messages().empty());
}

TEST_F(LightCrafter4500SequencesTest, ExposureAndFramePeriodRules)
{
    const std::string tooShort = "Invalid exposure time was specified for the projector. The exposure time must be at "
                                 "least 8333 microseconds. Invalid parameter: exposureTime: 8000";
    const std::string belowExposure = "Invalid frame period was specified for the projector. The frame period cannot "
                                      "be less than the exposure time. Invalid parameter: framePeriod: 9000";
    const auto tooClose = [](int period) {
        return "Invalid frame period was specified for the projector. The frame period must either be equal to the "
               "exposure time, or at least 230 microseconds greater. Invalid parameter: framePeriod: "
            + std::to_string(period);
    };
    struct Case {
        std::uint32_t exposure, period;
        std::string refusal; // empty: accepted
    };
    // The pairs sit on both sides of the limits: a gap of 229 is refused while 230 and 0 pass, and
    // 8333 is the shortest exposure accepted.
    const Case cases[] = {
        {8000, 8000, tooShort},
        {10000, 9000, belowExposure},
        {10000, 10100, tooClose(10100)},
        {10000, 10229, tooClose(10229)},
        {10000, 10000, ""},
        {10000, 10230, ""},
        {8333, 8333, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exposure << "/" << c.period);
        projector->setExposureTime(c.exposure);
        projector->setFramePeriod(c.period);
        if (!c.refusal.empty()) {
            expectThrowWithText<ArgumentInvalidException>([&] { projector->setupPatternSequence(4); }, c.refusal);
        } else {
            projector->setupPatternSequence(4);
            EXPECT_EQ(controller().state().exposure, c.exposure);
            EXPECT_EQ(controller().state().framePeriod, c.period);
        }
    }
}

TEST_F(LightCrafter4500SequencesTest, RefusedExposureIsShortenedInFiveMicrosecondSteps)
{
    // Status 0x01 makes the set-up try a shorter exposure. Here 10000 and 9995 are refused and
    // 9990 passes.
    controller().setValidation([](const auto& s) { return std::uint8_t(s.exposure > 9990 ? 0x01 : 0x00); });
    struct Case {
        std::uint32_t period;
        std::uint32_t periodSent;
    };
    // A period equal to the exposure has to shrink with it, as a gap of 10 would break the 230
    // rule. A period of 20000 leaves room and stays.
    for (const Case c : {Case{10000, 9990}, Case{20000, 20000}}) {
        logger.clear();
        projector->setExposureTime(10000);
        projector->setFramePeriod(c.period);
        projector->setupPatternSequence(6);
        EXPECT_EQ(controller().state().exposure, 9990u);
        EXPECT_EQ(controller().state().framePeriod, c.periodSent);
        // The setting keeps the requested value, so the next set-up starts from 10000 again.
        EXPECT_EQ(projector->exposureTime(), 10000u);
        EXPECT_TRUE(logger.contains(3,
            "The requested exposure time, 10000 microseconds, could not be set. The "
            "exposure time was set to 9990 microseconds instead."));
    }

    controller().clearLog();
    // No exposure satisfies this controller, so the tries run out at 10000 - 21 * 5 = 9895. The
    // period is still the 20000 of the last case above.
    controller().setValidation([](const auto&) { return std::uint8_t(0x01); });
    expectThrowWithText<DLPCException>([&] { projector->setupPatternSequence(4); },
        "Failed to update the exposure time & frame period of the projector.");
    const auto sent = messagesWithCode(0x1A29);
    ASSERT_EQ(sent.size(), 22u) << "the request and 21 shorter tries";
    EXPECT_EQ(sent.back().payload, Bytes({0xA7, 0x26, 0, 0, 0x20, 0x4E, 0, 0})) << "9895 and the period 20000";

    // Near the minimum the shortening stops before going below it.
    controller().clearLog();
    // 8340 and 8335 go out; the next step, 8330, would be under 8333.
    projector->setExposureTime(8340);
    projector->setFramePeriod(8340);
    expectThrowWithText<DLPCException>([&] { projector->setupPatternSequence(4); },
        "Failed to update the exposure time & frame period of the projector.");
    EXPECT_EQ(messagesWithCode(0x1A29).size(), 2u);
}

TEST_F(LightCrafter4500SequencesTest, LedSelectionMustLightSomething)
{
    // A good set-up comes first, so that the fall from 4 to 39 can be seen.
    projector->setupPatternSequence(4);
    for (std::uint32_t leds : {0u, 8u}) {
        controller().clearLog();
        projector->setLedSelection(leds);
        expectThrowWithText<ArgumentOutOfRangeException>([&] { projector->setupPatternSequence(5); },
            "Parameter 'LEDSelect' was invalid. The valid value range for the parameter is [1, 7] but the passed "
            "value was: "
                + std::to_string(leds));
        EXPECT_TRUE(messagesWithCode(0x1A32).empty()) << "no pattern LUT went out";
        // The controller was half set up, so no sequence counts as current any more.
        EXPECT_EQ(projector->currentPatternSequence(), 39);
        EXPECT_EQ(projector->patternCount(), 0);
    }
}

TEST_F(LightCrafter4500SequencesTest, ValidationVerdictsFailTheSetUp)
{
    projector->setupPatternSequence(4);
    struct Case {
        std::uint8_t status;
        std::string text;
    };
    // The status is a set of bits, and each one set adds its line: 0x14 is 0x04 and 0x10, hence
    // two lines.
    const Case cases[] = {
        {0x02, "Selected pattern numbers in LUT are invalid\n"},
        {0x14,
            "Warning, continuous Trigger Out1 request or overlapping black sectors\n"
            "Warning, frame period or exposure difference is less than 230usec\n"},
    };
    for (const auto& c : cases) {
        controller().setValidation([s = c.status](const auto&) { return s; });
        expectThrowWithText<RuntimeException>([&] { projector->setupPatternSequence(4); }, c.text);
        EXPECT_EQ(projector->currentPatternSequence(), 39);
    }
    controller().setValidation([](const auto&) { return std::uint8_t(0); }, 5);
    // Earlier refusals must not stick. Sequence 14 is diamond10, with 6 + 5 = 11 patterns.
    projector->setupPatternSequence(14);
    EXPECT_EQ(projector->currentPatternSequence(), 14);
    EXPECT_EQ(projector->patternCount(), 11);
}

} // namespace
} // namespace Talvo
