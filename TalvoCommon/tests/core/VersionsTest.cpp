/*
 * Checks the version and identity types: how version texts are parsed, refused, compared and
 * printed, and what serial numbers and camera revisions look like as text. The release constants
 * are compared with macros set by the build. The last test ties these together: it splits the
 * library version with a regular expression, parses it as a SemVersion, and asks git whether the
 * commit and count it names agree.
 */
#include <TalvoCommon/CameraRevision.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/SemVersion.h>
#include <TalvoCommon/SerialNumber.h>
#include <TalvoCommon/Version.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>

using namespace Talvo;

namespace {

TEST(SemVersion, ParsesValidTexts)
{
    // The rows fix what the parser tolerates: blanks around the numbers, a fourth number and words
    // after the tag are dropped. Tag and build may come in either order, but canonical puts the
    // tag first, so "1.2.3+7-beta" prints as "1.2.3-beta+7".
    const struct {
        const char* text;
        unsigned major, minor, patch;
        const char* tag;
        const char* build;
        const char* canonical;
    } table[] = {
        {"1.2.3", 1, 2, 3, "", "", "1.2.3"},
        {" 1 . 2 . 3", 1, 2, 3, "", "", "1.2.3"},
        {"1.2.3.4", 1, 2, 3, "", "", "1.2.3"},
        {"1.2.3-rc1 trailing words", 1, 2, 3, "rc1", "", "1.2.3-rc1"},
        {"1.2.3 -rc1", 1, 2, 3, "rc1", "", "1.2.3-rc1"},
        {"1.2.3-beta+7", 1, 2, 3, "beta", "7", "1.2.3-beta+7"},
        {"1.2.3+7-beta", 1, 2, 3, "beta", "7", "1.2.3-beta+7"},
        {"1.0.1+3607.8a7510c4", 1, 0, 1, "", "3607.8a7510c4", "1.0.1+3607.8a7510c4"},
        {"4294967295.0.0", 4294967295u, 0, 0, "", "", "4294967295.0.0"},
    };
    for (const auto& row : table) {
        const SemVersion v(row.text);
        EXPECT_EQ(v.majorVersion(), row.major) << row.text;
        EXPECT_EQ(v.minorVersion(), row.minor) << row.text;
        EXPECT_EQ(v.patch(), row.patch) << row.text;
        EXPECT_EQ(v.tag(), row.tag) << row.text;
        EXPECT_EQ(v.build(), row.build) << row.text;
        EXPECT_EQ(v.toString(), row.canonical) << row.text;
    }
    EXPECT_EQ(SemVersion().toString(), "0.0.0");
}

TEST(SemVersion, RefusesMalformedTexts)
{
    // Two kinds of overflow give different messages. 4294967297 is 2^32 + 1, which would wrap to 1
    // in 32 bits, and is reported as too large; the 20-digit number does not fit 64 bits either
    // and is reported like a missing number.
    const struct {
        const char* text;
        const char* message;
    } table[] = {
        {"1.2", "expected '.' after minor version"},
        {"1.2.", "expected '.' after patch version"},
        {"1.2.x", "expected '.' after patch version"},
        {"1,2,3", "expected '.' after major version"},
        {"", "expected '.' after major version"},
        {"-1.2.3", "negative version number"},
        {"1.2.3-", "illegal tag in version string"},
        {"1.2.3+", "illegal build in version string"},
        {"1.2.3-+b", "illegal tag in version string"},
        {"1.2.3-a-b", "invalid number of tag or build indicators ('+','-')"},
        {"1.2.3+a+b", "invalid number of tag or build indicators ('+','-')"},
        {"99999999999999999999.0.0", "expected '.' after major version"},
        {"4294967297.0.0", "version number too large"},
    };
    for (const auto& row : table) {
        try {
            SemVersion v(row.text);
            ADD_FAILURE() << row.text << " was accepted";
        } catch (const ArgumentInvalidException& e) {
            // The whole text is compared, including the parameter name and the input. For "1.2" it
            // is "expected '.' after minor version. Invalid parameter: str: 1.2".
            EXPECT_EQ(std::string(e.what()), std::string(row.message) + ". Invalid parameter: str: " + row.text);
        }
    }
}

TEST(SemVersion, Comparisons)
{
    // Numbers decide first, and by value, so 2.0.0 is below 10.0.0. With equal numbers, a bare
    // version ranks above one with a tag or a build. Two different tags have no order: alpha and
    // beta are neither equal, less nor greater.
    const struct {
        const char* a;
        const char* b;
        bool eq, lt, gt;
    } table[] = {
        {"1.0.1", "1.0.1+3607.8a7510c4", false, false, true},
        {"1.0.1", "1.0.1-beta", false, false, true},
        {"1.0.2-beta", "1.0.1", false, false, true},
        {"1.0.0", "1.0.1+3607.8a7510c4", false, true, false},
        {"1.0.1-alpha", "1.0.1-beta", false, false, false},
        {"2.0.0", "10.0.0", false, true, false},
        {"1.2.3-a+b", "1.2.3+b-a", true, false, false},
    };
    for (const auto& row : table) {
        const SemVersion a(row.a), b(row.b);
        EXPECT_EQ(a == b, row.eq) << row.a << " == " << row.b;
        EXPECT_EQ(a != b, !row.eq) << row.a << " != " << row.b;
        EXPECT_EQ(a < b, row.lt) << row.a << " < " << row.b;
        EXPECT_EQ(a > b, row.gt) << row.a << " > " << row.b;
        // <= is expected to be the negation of >, not "less or equal". For 1.0.1-alpha and
        // 1.0.1-beta both <= and >= therefore hold although == does not.
        EXPECT_EQ(a <= b, !row.gt) << row.a << " <= " << row.b;
        EXPECT_EQ(a >= b, !row.lt) << row.a << " >= " << row.b;
        EXPECT_EQ(b < a, row.gt) << row.b << " < " << row.a;
    }
}

TEST(SerialAndRevision, TextsAndEquality)
{
    EXPECT_EQ(SerialNumber("AB12"), SerialNumber("AB12"));
    // Serial numbers are case-sensitive.
    EXPECT_NE(SerialNumber("AB12"), SerialNumber("ab12"));
    EXPECT_EQ(SerialNumber().toString(), "");
    std::ostringstream os;
    os << SerialNumber("X1") << " " << CameraRevision(3, 0);
    EXPECT_EQ(os.str(), "X1 CameraRevision: {Major: 3Minor: 0}");
    // A default revision prints -1 for both numbers, which keeps it apart from a real 0 as in
    // CameraRevision(3, 0).
    EXPECT_EQ(CameraRevision().toString(), "CameraRevision: {Major: -1Minor: -1}");
}

// The text every deliverable's version record carries, as the build configured it.
TEST(Version, ReleaseConstants)
{
    EXPECT_EQ(Version::libraryVersion(), TALVO_PRODUCT_VERSION);
    EXPECT_EQ(Version::firmwareVersion(), "TALVO 0.9.21");
    EXPECT_EQ(Version::firmwareVersion().size(), 12u);
    EXPECT_EQ(Version::firmwareFileName(), "TalvoFirmware_TALVO 0.9.21.bin");
}

// Runs git in the source folder through the shell and returns what it printed, without trailing
// line ends. The arguments reach the shell unquoted. A failure is not reported as such: error text
// is discarded, and the result is empty if the pipe cannot be opened or git prints nothing.
std::string gitOutput(const std::string& arguments)
{
    const std::string command = "git -C '" TALVO_SOURCE_DIR "' " + arguments + " 2>/dev/null";
    // The deleter closes the pipe on every way out and is not run for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[256];
    // fgets stores at most 255 characters at a time, so a longer line arrives in pieces that are
    // joined here.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        output += buffer;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

// Built from a git checkout, the release names the commit it was built from and how many commits
// lead to it; outside one it is the bare project version and names none.
TEST(Version, ReleaseTextNamesTheCommitOfTheBuild)
{
    // Needs to be a named string that outlives parts, because the match results point into it.
    const std::string release = Version::libraryVersion();
    if (release == TALVO_PROJECT_VERSION)
        GTEST_SKIP() << "built outside a git checkout";
    std::smatch parts;
    // For "1.0.1+3607.8a7510c4" the groups are "1.0.1", "3607" and "8a7510c4": project version,
    // commit count and the first eight hex digits of the commit.
    const std::regex form(R"(([0-9]+\.[0-9]+\.[0-9]+)\+([0-9]+)\.([0-9a-f]{8}))");
    ASSERT_TRUE(std::regex_match(release, parts, form)) << release;
    EXPECT_EQ(parts[1], TALVO_PROJECT_VERSION);
    // The parser takes everything after the plus sign as the build, dot included.
    EXPECT_EQ(SemVersion(release).build(), parts[2].str() + "." + parts[3].str());

    // Later commits leave the named one and its count as they were.
    if (gitOutput("rev-parse --is-inside-work-tree") != "true")
        GTEST_SKIP() << "git cannot read the source folder";
    // Counts from the commit in the release text instead of HEAD; the count includes that commit
    // itself.
    EXPECT_EQ(gitOutput("rev-list --count " + parts[3].str()), parts[2].str()) << release;
}

} // namespace
