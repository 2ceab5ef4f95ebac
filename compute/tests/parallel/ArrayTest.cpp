/*
 * Checks arrays and the views onto them against plain host vectors. Most tests fill an array with
 * consecutive integers, act on it through element access, a section or a copy, and compare the
 * flattened result with values worked out by index arithmetic. Elements are flattened in row-major
 * order, which the expected vectors rely on. Refused operations are tested for their exception
 * and, for copies, for leaving the target unchanged.
 */
#include <TalvoParallel/Array.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

namespace Talvo::Parallel {
namespace {

// The defaults are nonzero, so clearing the storage to zero bytes would not pass for value
// initialisation.
struct Sample {
    float value = 1.5f;
    std::uint32_t tag = 0xff000000u;
};

AcceleratorView defaultView() { return Accelerator().getDefaultView(); }

template <typename T, int Rank> std::vector<T> toHost(const Array<T, Rank>& array)
{
    std::vector<T> host(array.size());
    copy(array, host.begin());
    return host;
}

// Consecutive values let an element reveal the flat position it was copied from.
std::vector<int> iota(std::size_t n, int first = 0)
{
    std::vector<int> values(n);
    std::iota(values.begin(), values.end(), first);
    return values;
}

TEST(Array, ElementsStartValueInitialised)
{
    // Large enough that several threads initialise it.
    const Array<int, 2> ints(1024, 1031, defaultView());
    for (const int v : toHost(ints)) {
        ASSERT_EQ(v, 0);
    }
    const Array<Sample, 3> samples(Extent<3>(3, 4, 5), defaultView());
    for (const Sample& s : toHost(samples)) {
        ASSERT_EQ(s.value, 1.5f);
        ASSERT_EQ(s.tag, 0xff000000u);
    }
}

TEST(Array, UninitialisedStorageIsAllocatedAsAnyOther)
{
    // Only the difference counts, because tests run earlier in the same process create arrays too.
    const std::uint64_t before = arraysCreated();
    Array<Sample, 2> large(Extent<2>(1024, 1031), defaultView(), uninitialized);
    EXPECT_EQ(arraysCreated(), before + 1);
    EXPECT_EQ(large.getExtent(), Extent<2>(1024, 1031));
    // 2^21 bytes is 2 MiB; the array itself takes 1024 * 1031 * 8 = 8,445,952 bytes.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % (std::uintptr_t{1} << 21), 0u) << "on huge pages";
    // Writing the last element shows the storage reaches its full size: 1023 * 1031 + 1030 =
    // 1,055,743, which is size() - 1.
    large(1023, 1030) = Sample{2.5f, 7u};
    EXPECT_EQ(large.data()[large.size() - 1].tag, 7u);
}

TEST(Array, LayoutIsRowMajor)
{
    Array<int, 3> array(Extent<3>(2, 3, 4), defaultView());
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 4; ++k) {
                array(i, j, k) = 100 * i + 10 * j + k;
            }
        }
    }
    // Element (1, 2, 3) has the flat offset (1 * 3 + 2) * 4 + 3 = 23, the last of 24, and holds
    // 100 + 20 + 3.
    EXPECT_EQ(array.data()[(1 * 3 + 2) * 4 + 3], 123);
    EXPECT_EQ((array[Index<3>(1, 0, 2)]), 102);

    Array<int, 2> grid(2, 5, defaultView());
    grid(1, 3) = 7;
    EXPECT_EQ(grid.data()[1 * 5 + 3], 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grid.data()) % 64, 0u) << "aligned for vector loads";
}

struct InvalidExtent {
    const char* name;
    Extent<3> extent;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const InvalidExtent& value, std::ostream* os) { *os << value.name; }

class ArrayInvalidExtent : public ::testing::TestWithParam<InvalidExtent> {};

TEST_P(ArrayInvalidExtent, IsRefusedWithTheRuntimeText)
{
    // Skipping initialisation must not skip the extent check, so both constructors have to refuse
    // with the same text.
    for (const bool initialised : {true, false}) {
        try {
            const Array<float, 3> array = initialised
                ? Array<float, 3>(GetParam().extent, defaultView())
                : Array<float, 3>(GetParam().extent, defaultView(), uninitialized);
            FAIL() << "an array was created, initialised " << initialised;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Invalid - values for each dimension must be > 0");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Extents, ArrayInvalidExtent,
    ::testing::Values(InvalidExtent{"AllZero", Extent<3>(0, 0, 0)}, InvalidExtent{"FirstZero", Extent<3>(0, 4, 4)},
        InvalidExtent{"LastZero", Extent<3>(4, 4, 0)}, InvalidExtent{"Negative", Extent<3>(4, -1, 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Array, RefusesZeroExtentsOfEveryRank)
{
    EXPECT_THROW((Array<int, 1>(0, defaultView())), RuntimeError);
    EXPECT_THROW((Array<int, 2>(3, 0, defaultView())), RuntimeError);
}

TEST(Array, AnOverflowingSizeIsRefusedBeforeAllocating)
{
    // 2^90 elements of 8 bytes wrap to 0 in 64-bit arithmetic, so an unchecked product would ask
    // for an empty block instead of failing.
    EXPECT_THROW((Array<double, 3>(Extent<3>(1 << 30, 1 << 30, 1 << 30), defaultView())), std::bad_alloc);
}

TEST(Array, MoveTakesTheElementsAndKeepsTheView)
{
    // A created view differs from the default one, so a move that fell back to the default view
    // would be noticed.
    const AcceleratorView view = Accelerator().createView();
    const std::vector<int> values = iota(4);
    Array<int, 1> source(Extent<1>(4), values.begin(), values.end(), view);
    const int* elements = source.data();
    Array<int, 1> moved(std::move(source));
    // The same address before and after shows that the storage was handed over, not copied.
    EXPECT_EQ(moved.data(), elements);
    EXPECT_TRUE(moved.getAcceleratorView() == view);
    EXPECT_EQ(moved.getExtent(), Extent<1>(4));
    EXPECT_EQ(source.size(), 0u); // NOLINT(bugprone-use-after-move)

    Array<int, 1> assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.data(), elements);
    EXPECT_TRUE(assigned.getAcceleratorView() == view);
}

TEST(Array, CreationIsCountedButMovesAndViewsAreNot)
{
    const std::uint64_t before = arraysCreated();
    Array<int, 2> small(2, 2, defaultView());
    Array<float, 1> large(1 << 22, defaultView());
    EXPECT_EQ(arraysCreated(), before + 2);

    // None of the next four steps may count: a move, a view, a section and a construction that
    // throws. The total therefore stays at the two arrays made above.
    Array<int, 2> moved = std::move(small);
    const ArrayView<int, 2> view(moved);
    static_cast<void>(view.section(Index<2>(0, 0), Extent<2>(1, 1)));
    EXPECT_THROW((Array<int, 2>(0, 2, defaultView())), RuntimeError);
    EXPECT_EQ(arraysCreated(), before + 2);
}

TEST(ArrayCopy, HostRoundTripBetweenArraysKeepsEveryElement)
{
    // 4 MiB: large enough for the copies to be shared among threads.
    const std::vector<int> host = iota(1024 * 1024, -7);
    Array<int, 2> first(Extent<2>(1024, 1024), host.begin(), host.end(), defaultView());
    Array<int, 2> second(1024, 1024, Accelerator().createView());
    copy(first, second);
    EXPECT_EQ(toHost(second), host);

    const std::vector<int> small = iota(6, 40);
    Array<int, 2> tiny(2, 3, defaultView());
    copy(small.begin(), small.end(), tiny);
    EXPECT_EQ(toHost(tiny), small);
}

TEST(ArrayCopy, SizeMismatchesAreRefused)
{
    Array<int, 2> array(2, 3, defaultView());
    const std::vector<int> five(5);
    EXPECT_THROW(copy(five.begin(), five.end(), array), RuntimeError);
    Array<int, 2> transposed(3, 2, defaultView());
    EXPECT_THROW(copy(array, transposed), RuntimeError) << "same count, other extent";
    EXPECT_EQ(toHost(transposed), std::vector<int>(6, 0)) << "a refused copy writes nothing";
}

// These rules hold at compile time: a view may gain const but not lose it, and a const array
// yields no writable view. Loosening a constructor stops the build here.
static_assert(!std::is_constructible_v<ArrayView<const int, 1>, Array<int, 1>&&>, "a view of a temporary would dangle");
static_assert(std::is_constructible_v<ArrayView<const int, 1>, ArrayView<int, 1>>);
static_assert(!std::is_constructible_v<ArrayView<int, 1>, ArrayView<const int, 1>>);
static_assert(!std::is_constructible_v<ArrayView<int, 1>, const Array<int, 1>&>);

TEST(ArrayView, SectionAddressesItsRectangle)
{
    const std::vector<int> values = iota(24);
    Array<int, 2> array(Extent<2>(4, 6), values.begin(), values.end(), defaultView());
    const ArrayView<int, 2> whole(array);
    const ArrayView<int, 2> section = whole.section(Index<2>(1, 2), Extent<2>(2, 3));
    EXPECT_EQ(section.getExtent(), Extent<2>(2, 3));
    // The section starts at row 1, column 2 of rows of 6, so (0, 0) is 1 * 6 + 2 = 8 and (1, 2) is
    // 2 * 6 + 4 = 16.
    EXPECT_EQ(section(0, 0), 8);
    EXPECT_EQ(section(1, 2), 16);
    EXPECT_EQ((section[Index<2>(1, 0)]), 14);
    // Rows of 3 taken from rows of 6 leave gaps between them; full-width rows, as in the next
    // check, follow each other without one.
    EXPECT_FALSE(section.isContiguous());
    EXPECT_TRUE(whole.section(Index<2>(1, 0), Extent<2>(2, 6)).isContiguous());

    // Offsets add up: (1, 1) within the section is (2, 3) in the array, so nested(0, 1) is
    // array(2, 4), which holds 16.
    const ArrayView<int, 2> nested = section.section(Index<2>(1, 1), Extent<2>(1, 2));
    EXPECT_EQ(nested(0, 1), 16);
    section(1, 1) = -1;
    EXPECT_EQ(array(2, 3), -1) << "views write through to the array";
}

TEST(ArrayView, SectionsOutsideTheViewAreRefused)
{
    Array<int, 2> array(4, 6, defaultView());
    const ArrayView<int, 2> view(array);
    // Each case breaks one bound: rows 3 + 2 exceed 4, a start is negative, and columns 5 + 2
    // exceed 6.
    EXPECT_THROW(view.section(Index<2>(3, 0), Extent<2>(2, 6)), RuntimeError);
    EXPECT_THROW(view.section(Index<2>(-1, 0), Extent<2>(1, 1)), RuntimeError);
    EXPECT_THROW(view.section(Index<2>(0, 5), Extent<2>(1, 2)), RuntimeError);
    EXPECT_NO_THROW(view.section(Index<2>(4, 6), Extent<2>(0, 0))) << "an empty section at the far corner";
}

TEST(ArrayView, CopiesInAndOutOfSectionsTouchOnlyTheRectangle)
{
    Array<int, 2> array(4, 6, defaultView());
    const ArrayView<int, 2> section = ArrayView<int, 2>(array).section(Index<2>(1, 1), Extent<2>(2, 4));
    const std::vector<int> values = iota(8, 1);
    copy(values.begin(), values.end(), section);
    // clang-format off
  const std::vector<int> expected = {0, 0, 0, 0, 0, 0,
                                     0, 1, 2, 3, 4, 0,
                                     0, 5, 6, 7, 8, 0,
                                     0, 0, 0, 0, 0, 0};
    // clang-format on
    EXPECT_EQ(toHost(array), expected);

    std::vector<int> out(8);
    copy(ArrayView<const int, 2>(section), out.begin());
    EXPECT_EQ(out, values);
}

TEST(ArrayView, CopyBetweenSectionsOfRankThree)
{
    const std::vector<int> values = iota(60);
    Array<int, 3> source(Extent<3>(3, 4, 5), values.begin(), values.end(), defaultView());
    Array<int, 3> target(Extent<3>(2, 2, 2), defaultView());
    // The first element is 1 * 20 + 2 * 5 + 3 = 33. The next line adds 5 and the next plane adds
    // 20, which gives the eight values expected below.
    const ArrayView<const int, 3> from = ArrayView<const int, 3>(source).section(Index<3>(1, 2, 3), Extent<3>(2, 2, 2));
    const ArrayView<int, 3> to(target);
    copy(from, to);
    EXPECT_EQ(toHost(target), (std::vector<int>{33, 34, 38, 39, 53, 54, 58, 59}));

    Array<int, 3> wide(Extent<3>(3, 4, 7), defaultView());
    // Lines of 5 land in lines of 7, one element in, so the first and last column of the target
    // must stay 0.
    const ArrayView<int, 3> into = ArrayView<int, 3>(wide).section(Index<3>(0, 0, 1), Extent<3>(3, 4, 5));
    copy(ArrayView<const int, 3>(source), into);
    std::vector<int> expected(3 * 4 * 7, 0);
    for (int i = 0; i < 3 * 4; ++i)
        for (int k = 0; k < 5; ++k)
            expected[std::size_t(i * 7 + k + 1)] = i * 5 + k;
    EXPECT_EQ(toHost(wide), expected);
    // The extents differ, 2 x 2 x 2 against 3 x 4 x 5, although both views have rank three.
    EXPECT_THROW(copy(from, into), RuntimeError);
    EXPECT_EQ(toHost(wide), expected) << "a refused copy writes nothing";
}

TEST(ArrayView, LargeStridedCopiesKeepEveryElement)
{
    // Strided lines of more than 1 MiB in total are shared among threads.
    constexpr int rows = 1500;
    constexpr int cols = 1000;
    const std::vector<int> values = iota(rows * cols);
    Array<int, 2> source(Extent<2>(rows, cols), values.begin(), values.end(), defaultView());
    Array<int, 2> target(rows, cols + 1, defaultView());
    const ArrayView<const int, 2> from
        = ArrayView<const int, 2>(source).section(Index<2>(0, 1), Extent<2>(rows, cols - 1));
    const ArrayView<int, 2> to = ArrayView<int, 2>(target).section(Index<2>(0, 2), Extent<2>(rows, cols - 1));
    copy(from, to);
    // The target's lines are one longer and start one column later, so source column c lands in
    // column c + 1. For example, element (2, 3), value 2003, goes to 2 * 1001 + 4 = 2006, and
    // columns 0 and 1 stay 0.
    std::vector<int> expected(std::size_t(rows) * (cols + 1), 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 1; c < cols; ++c)
            expected[std::size_t(r) * (cols + 1) + std::size_t(c) + 1] = r * cols + c;
    EXPECT_EQ(toHost(target), expected);
}

} // namespace
} // namespace Talvo::Parallel
