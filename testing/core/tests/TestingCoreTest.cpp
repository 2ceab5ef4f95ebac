/*
 * Exercises the helpers that other tests build on: guards for environment variables, folders that
 * vanish with their content, and checks on thrown exceptions. The tests work on the real process
 * environment and file system. Checks that are meant to fail are wrapped in
 * EXPECT_NONFATAL_FAILURE, which turns their failure into the expected outcome.
 */
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace Talvo::Testing {
namespace {

// Copies the value at once, because a later setenv may invalidate getenv's pointer. nullopt keeps
// an unset variable apart from an empty one.
std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnvironment, NestedGuardsPutBackSetAndUnsetVariables)
{
    ::setenv("TALVO_TESTING_A", "outer", 1);
    ::unsetenv("TALVO_TESTING_B");
    {
        const ScopedEnvironment first({{"TALVO_TESTING_A", "one"}, {"TALVO_TESTING_B", "two"}});
        {
            // The same variable twice in one guard and again in an inner guard.
            const ScopedEnvironment second({{"TALVO_TESTING_A", std::nullopt}, {"TALVO_TESTING_A", "three"}});
            EXPECT_EQ(variable("TALVO_TESTING_A"), "three");
            const ScopedEnvironment third("TALVO_TESTING_B", std::nullopt);
            EXPECT_EQ(variable("TALVO_TESTING_B"), std::nullopt);
        }
        // The inner guard named the variable twice, yet must put back "one" and not its own first
        // step, the unset state.
        EXPECT_EQ(variable("TALVO_TESTING_A"), "one");
        EXPECT_EQ(variable("TALVO_TESTING_B"), "two");
    }
    EXPECT_EQ(variable("TALVO_TESTING_A"), "outer");
    EXPECT_EQ(variable("TALVO_TESTING_B"), std::nullopt);
    ::unsetenv("TALVO_TESTING_A");
}

TEST(TemporaryFolder, IsFreshAndGoesWithItsContent)
{
    std::filesystem::path kept;
    {
        const TemporaryFolder a;
        const TemporaryFolder b;
        EXPECT_NE(a.path(), b.path());
        std::filesystem::create_directories(a.path() / "sub" / "deeper");
        std::ofstream(a.file("b.txt")) << "x";
        // Sorted names of the top level: "deeper" lies inside "sub" and is not listed.
        EXPECT_EQ(a.entries(), (std::vector<std::string>{"b.txt", "sub"}));
        kept = a.path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ExpectThrowWithText, FailsOnAnotherTextClassOrNothing)
{
    const auto throwLogic = [] { throw std::logic_error("the text"); };
    expectThrowWithText<std::logic_error>(throwLogic, "the text");
    expectThrowWithText<std::exception>(throwLogic, "the text");
    // The second argument must occur in the failure's message, so a mismatch has to show the text
    // really thrown.
    EXPECT_NONFATAL_FAILURE(expectThrowWithText<std::logic_error>(throwLogic, "other"), "the text");
    EXPECT_NONFATAL_FAILURE(expectThrowWithText<std::runtime_error>(throwLogic, "the text"), "unexpected");
    EXPECT_NONFATAL_FAILURE(expectThrowWithText<std::logic_error>([] {}, "the text"), "nothing thrown");
    EXPECT_NONFATAL_FAILURE(expectThrowExactlyWithText<std::exception>(throwLogic, "the text"), "the text");
}

TEST(ExpectThrowWithText, ChainListsNestedCausesOutermostFirst)
{
    const auto chain = thrownChain<std::runtime_error>([] {
        try {
            throw std::invalid_argument("inner");
        } catch (...) {
            // Captures the exception being handled as the cause, so it has to run inside the catch
            // block.
            std::throw_with_nested(std::runtime_error("outer"));
        }
    });
    EXPECT_EQ(chain, (std::vector<std::string>{"outer", "inner"}));
}

} // namespace
} // namespace Talvo::Testing
