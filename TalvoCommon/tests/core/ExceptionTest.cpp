/*
 * Checks the texts the exception types build, how nested causes are printed and what constructing
 * an exception sends to the logger. The texts come from a table run through one parameterized
 * test, where a row holds a callable, so its exception is built while the test runs and not when
 * the table is registered. The logging test depends on process-wide state and goes from no logger
 * to the fallback and then to a capturing one. The last tests hand thread bodies to
 * StdAbortThread, one of them in a child process that has to die.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/SerialNumber.h>
#include <TalvoCommon/StdAbortThread.h>
#include <TalvoTesting/CapturingLogger.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

using namespace Talvo;
using namespace std::chrono_literals;

namespace {

struct MessageCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::function<std::string()> build;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a case would be shown as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// Copies the text into a string, because the exceptions passed in by the table are temporaries and
// the pointer from what() would not outlive them.
std::string whatOf(const std::exception& e) { return e.what(); }

class ExceptionMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(ExceptionMessages, BuildsTheExactText) { EXPECT_EQ(GetParam().build(), GetParam().expected); }

// With a message and a name, the name goes in front: "Bad width" and "width" give "Parameter
// 'width' was invalid. Bad width.", and a full stop is added only where the message lacks one.
// With a value as third argument, the name and value follow the message instead, and empty texts
// become "No error details" and "N/A". Values appear in default stream form, so 3.14159265 is cut
// to six significant digits and true reads 1. A range error with an empty name drops its numbers
// and falls back to a general sentence.
INSTANTIATE_TEST_SUITE_P(All, ExceptionMessages,
    testing::Values(MessageCase{"InvalidBothEmpty", [] { return whatOf(ArgumentInvalidException("", "")); },
                        "A parameter was invalid in the current context - no further information was specified."},
        MessageCase{"InvalidAddsFullStop", [] { return whatOf(ArgumentInvalidException("Bad width", "width")); },
            "Parameter 'width' was invalid. Bad width."},
        MessageCase{"InvalidKeepsFullStop", [] { return whatOf(ArgumentInvalidException("Bad width.", "width")); },
            "Parameter 'width' was invalid. Bad width."},
        MessageCase{"InvalidNoName", [] { return whatOf(ArgumentInvalidException("Bad width", "")); }, "Bad width."},
        MessageCase{"InvalidEmptyMessageWithName", [] { return whatOf(ArgumentInvalidException("", "width")); },
            "Parameter 'width' was invalid. "},
        MessageCase{"Null", [] { return whatOf(ArgumentNullException("cloud")); },
            "Parameter 'cloud' was invalid. A valid pointer was expected, but the parameter was null."},
        MessageCase{"NullNoName", [] { return whatOf(ArgumentNullException("")); },
            "A valid pointer was expected, but the parameter was null."},
        MessageCase{"ValueMilliseconds",
            [] { return whatOf(ArgumentInvalidException("The interval is off", "writeInterval", 0ms)); },
            "The interval is off. Invalid parameter: writeInterval: 0 milliseconds"},
        MessageCase{"ValueInt", [] { return whatOf(ArgumentInvalidException("Illegal value", "count", 7)); },
            "Illegal value. Invalid parameter: count: 7"},
        MessageCase{"ValueBoolNoMessageNoName", [] { return whatOf(ArgumentInvalidException("", "", true)); },
            "No error details. Invalid parameter: N/A: 1"},
        MessageCase{"ValueKeepsFullStop", [] { return whatOf(ArgumentInvalidException("Off.", "n", -3)); },
            "Off. Invalid parameter: n: -3"},
        MessageCase{"ValueFloat", [] { return whatOf(ArgumentInvalidException("x", "v", 0.1f)); },
            "x. Invalid parameter: v: 0.1"},
        MessageCase{"ValueDoubleSixDigits", [] { return whatOf(ArgumentInvalidException("x", "v", 3.14159265)); },
            "x. Invalid parameter: v: 3.14159"},
        MessageCase{"ValueUnsignedShort",
            [] { return whatOf(ArgumentInvalidException("x", "v", static_cast<unsigned short>(65535))); },
            "x. Invalid parameter: v: 65535"},
        MessageCase{"ValueMicroseconds", [] { return whatOf(ArgumentInvalidException("x", "t", 230us)); },
            "x. Invalid parameter: t: 230 microseconds"},
        MessageCase{"ValueSerial", [] { return whatOf(ArgumentInvalidException("x", "s", SerialNumber("AB12"))); },
            "x. Invalid parameter: s: AB12"},
        MessageCase{"ValueString", [] { return whatOf(ArgumentInvalidException("x", "s", std::string("text"))); },
            "x. Invalid parameter: s: text"},
        MessageCase{"OutOfRangeUnsigned",
            [] { return whatOf(ArgumentOutOfRangeException("dutyCycle", 120u, 0u, 99u)); },
            "Parameter 'dutyCycle' was invalid. The valid value range for the parameter is [0, 99] but the passed "
            "value was: 120"},
        MessageCase{"OutOfRangeInt", [] { return whatOf(ArgumentOutOfRangeException("offset", -5, -2, 2)); },
            "Parameter 'offset' was invalid. The valid value range for the parameter is [-2, 2] but the passed value "
            "was: -5"},
        MessageCase{"OutOfRangeFloat", [] { return whatOf(ArgumentOutOfRangeException("gain", 1.5f, 0.1f, 1.0f)); },
            "Parameter 'gain' was invalid. The valid value range for the parameter is [0.1, 1] but the passed value "
            "was: 1.5"},
        MessageCase{"OutOfRangeNoName", [] { return whatOf(ArgumentOutOfRangeException("", 1, 2, 3)); },
            "A parameter had a value that was outside the range of valid values - no further information was "
            "specified."},
        MessageCase{"DLPCKeepsMessage", [] { return whatOf(DLPCException("Write failed", 5)); }, "Write failed"},
        MessageCase{"MissingApplication", [] { return whatOf(MissingApplicationException()); },
            "The requested operation is not available without an instance of Talvo::Applicaton"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Builds a chain of three exceptions from the inside out and catches only the outermost, from
// which the printing has to reach the other two.
TEST(ExceptionChain, PrintsNestedCausesIndentedByDepth)
{
    try {
        try {
            try {
                throw IOException("disk gone");
            } catch (...) {
                // std::throw_with_nested stores the exception being handled at that moment, so it
                // has to be called inside the handler; elsewhere the new exception would carry no
                // cause.
                std::throw_with_nested(RuntimeException("Failed to write the file"));
            }
        } catch (...) {
            std::throw_with_nested(ArgumentInvalidException("Saving failed", "frame"));
        }
    } catch (const std::exception& e) {
        // The outermost text comes first and without indentation. Its causes follow on lines of
        // their own, four more spaces per level: four before the first "+", eight before the
        // second.
        const std::string expected = "Parameter 'frame' was invalid. Saving failed.\n"
                                     "    + Failed to write the file\n"
                                     "        + disk gone";
        // The function and the stream operator below must give the same text, so both are compared
        // with one expected string.
        EXPECT_EQ(toString(e), expected);
        std::ostringstream os;
        using Serialization::operator<<;
        os << e;
        EXPECT_EQ(os.str(), expected);
        // std::throw_with_nested throws a type derived from both the given exception and
        // std::nested_exception, so handlers for the argument exceptions still match.
        EXPECT_TRUE(dynamic_cast<const ArgumentException*>(&e));
    }
}

TEST(ExceptionChain, UnknownCauseAndNoCause)
{
    // An exception that was not thrown with a cause prints as its bare message, with no line break
    // after it.
    EXPECT_EQ(toString(LogicException("alone")), "alone");
    try {
        try {
            // An int has no what(), so the printing has to catch it separately and put a fixed
            // text in the place of the missing message.
            throw 42;
        } catch (...) {
            std::throw_with_nested(RuntimeException("outer"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(toString(e), "outer\n    + Exception of unknown type (no message)");
    }
}

TEST(Serialization, DurationsAndPairs)
{
    using namespace Serialization;
    std::ostringstream os;
    // The units are not converted: 5ms stays 5 milliseconds, and a negative count keeps its sign.
    os << std::chrono::seconds(-2) << "|" << 5ms << "|" << 6us << "|" << 7ns << "|" << NameValuePair{"a", "b"};
    EXPECT_EQ(os.str(), "-2 seconds|5 milliseconds|6 microseconds|7 nanoseconds|a: b");
}

// Constructors look for a logger themselves, so this test needs to start with none installed. The
// order of its three stages matters, since the last one counts records exactly.
TEST(ExceptionLogging, OnlyThePrimaryLoggerRecordsConstruction)
{
    // No logger at all: constructing must neither log nor fail, DLPCException with a code included.
    EXPECT_NO_THROW(RuntimeException("quiet"));
    EXPECT_NO_THROW(DLPCException("Write failed", 3));

    {
        // The returned token keeps the fallback logger enabled until the end of this block, so the
        // construction below finds a logger that is not the primary one.
        auto fallback = Log::GlobalLogger::enableFallbackLogger();
        EXPECT_NO_THROW(DLPCException("Write failed", 3));
    }

    // Takes the place of the primary logger from here on; the exceptions built above must have
    // left nothing in it.
    Testing::CapturingLogger logger;
    IOException original("disk full");
    // Copying and moving must not log again, otherwise an exception would be reported anew
    // whenever it is passed on. The three IOException objects therefore account for one record.
    IOException copy(original);
    IOException moved(std::move(copy));
    // Constructing with an error code gives two records, a warning with the message and a trace
    // with the code. Together with the one for "disk full" that makes three.
    DLPCException dlpc("Write failed", -7);
    const auto records = logger.records();
    // Stops the test on a wrong count, because the lines below index the records.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, Log::Level::Warning);
    EXPECT_EQ(records[0].message, "Creating exception with message: disk full");
    EXPECT_EQ(records[1].message, "Creating exception with message: Write failed");
    EXPECT_EQ(records[2].level, Log::Level::Trace);
    EXPECT_EQ(records[2].message, "DLPC operation failed with error code: -7)");
}

} // namespace

namespace {

TEST(StdAbortThreadDeathTest, EscapingExceptionIsReportedThenAborts)
{
    // In this style the child process starts the test program anew instead of going on from a
    // plain fork, which matters because the statement under test creates a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, which must end abnormally. Its error output is matched
    // against the pattern as a regular expression, hence the escaped plus sign. The nested cause
    // in the pattern shows that the whole chain is reported, not just the outer message.
    EXPECT_DEATH(
        {
            std::thread worker{StdAbortThread{[] {
                try {
                    throw IOException("disk gone");
                } catch (...) {
                    std::throw_with_nested(RuntimeException("worker failed"));
                }
            }}};
            worker.join();
        },
        "Thread aborted with exception: worker failed\n    \\+ disk gone");
}

TEST(StdAbortThread, NormalBodyJustRuns)
{
    // A plain int is enough: join() makes the thread's increment visible before the value is read.
    int runs = 0;
    std::thread worker{StdAbortThread{[&] { ++runs; }}};
    worker.join();
    EXPECT_EQ(runs, 1);
}

} // namespace
