// The reader against files written by other programs: what it refuses and how it reads the
// trees, the older flat camera state and the child groups.

#include "TdfFiles.h"

#include <TalvoAPI/Frame.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <typeinfo>

namespace Talvo {
namespace {

using TdfFiles::Builder;

// Makes the class check a value, so that a row of a case table can carry it. The cast is on a
// pointer and gives null for another class instead of throwing; a class derived from T passes too.
template <class T> std::function<bool(const std::exception&)> isA()
{
    return [](const std::exception& e) { return dynamic_cast<const T*>(&e) != nullptr; };
}
using Testing::thrownChain;

// Dimension ids in the root group, not lengths. Variables of the child groups are defined with the
// same ids, as netCDF lets a group use the dimensions of its ancestors.
struct Root {
    int rows, cols, xyz, rgba;
};

// The defaults are the lengths a frame needs, so a case passes only what it wants wrong. A length
// of 0 equals NC_UNLIMITED in netCDF; the case without rows expects it to be read back as 0.
Root rootDims(Builder& b, std::size_t rows, std::size_t cols, std::size_t xyz = 3, std::size_t rgba = 4)
{
    // The ids are filled in by name because the order of definition differs from the order of the
    // fields.
    Root r{};
    r.xyz = b.dim(b.root(), "xyz", xyz);
    r.rgba = b.dim(b.root(), "rgba", rgba);
    r.rows = b.dim(b.root(), "rows", rows);
    r.cols = b.dim(b.root(), "cols", cols);
    return r;
}

// The three point variables of a rows x cols group, x of point i being i; `omit` leaves one out.
void pointVars(Builder& b, int group, const Root& r, std::size_t size, const std::string& omit = "")
{
    // A name can be defined once per group, so a caller that wants its own variable of this name
    // has to omit it here first.
    if (omit != "pointcloud") {
        // `size` must be rows times cols of the dimensions in `r`: 2 x 3 gives 6 points, hence 18
        // floats here, 6 contrasts and 24 colour bytes. Coordinates are interleaved, so point 5
        // puts its x at index 15; y and z stay 0.
        std::vector<float> xyz(size * 3);
        for (std::size_t i = 0; i < size; ++i)
            xyz[i * 3] = float(i);
        b.floats(group, b.var(group, "pointcloud", NC_FLOAT, {r.rows, r.cols, r.xyz}), xyz);
    }
    // One constant for the whole variable, as the tests here look only at whether it is present
    // and at its shape.
    if (omit != "contrast")
        b.floats(group, b.var(group, "contrast", NC_FLOAT, {r.rows, r.cols}), std::vector<float>(size, 0.5f));
    if (omit != "rgba_image")
        b.bytes(group, b.var(group, "rgba_image", NC_UBYTE, {r.rows, r.cols, r.rgba}),
            std::vector<std::uint8_t>(size * 4, 9));
}

// A valid 2 x 3 frame without metadata, and its data group.
int validFrame(Builder& b, Root& r)
{
    // Hands the ids back through `r`, so that the caller can define further groups on the same
    // dimensions, as the child frames do.
    r = rootDims(b, 2, 3);
    const int data = b.group(b.root(), "data");
    pointVars(b, data, r, 6);
    return data;
}

// Gives each test its own folder and file path; a test fills the file through a Builder and then
// loads it as a Frame.
class FrameReader : public ::testing::Test {
protected:
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    // Initialised from `folder`, so it has to stay declared after it: members are initialised in
    // order of declaration.
    const std::string path = folder.file("input.tdf");

    // Returns the loaded frame for files that are expected to be accepted; an exception from the
    // load passes through and fails the test.
    Frame loadBuilt(const std::function<void(Builder&)>& build)
    {
        {
            // The inner block destroys the builder before Frame opens the same path, so the writer
            // is finished when the reader starts.
            Builder b(path);
            build(b);
        }
        return Frame(path);
    }
};

// Each file is refused with an exception of the expected class, its own text, and for the
// library's failures the library's text nested in it.
TEST_F(FrameReader, RefusesFilesOfAnotherLayout)
{
    // One refused file: how to build it, and what the load must throw. `message` is compared
    // whole, the nested text only up to its first line break.
    struct Case {
        std::string name;
        std::function<void(Builder&)> build;
        std::function<bool(const std::exception&)> is;
        std::string message;
        std::string nested; // first line of the nested cause; empty: nothing nested
    };
    // The outer text when the netCDF library itself fails. The path is fixed by the fixture, so
    // the text can be put together before any file exists.
    const std::string wrapped = "Failed to load frame from file: " + path;
    // Builds files that hold dimensions only. The sizes must be captured by copy, since the
    // returned function runs long after this call has ended. With good sizes the load gets as far
    // as the missing data group, so the bad sizes below are refused before that group is looked
    // for.
    const auto dims = [](std::size_t rows, std::size_t cols, std::size_t xyz, std::size_t rgba) {
        return [=](Builder& b) { rootDims(b, rows, cols, xyz, rgba); };
    };
    // The sizes are picked for what a careless reader would do. 2^32 + 2 is 4294967298, whose low
    // 32 bits are 2, so a narrowed count would pass as a two-row file. 100000 x 100000 fits each
    // dimension's range but makes 10^10 points, over the limit of 33554432. Where xyz and rgba are
    // both wrong, xyz is the one reported.
    const std::vector<Case> cases = {
        {"xyz of 4", dims(1200, 1920, 4, 4), isA<RuntimeException>(),
            "Load NetCDF failed. Wrong dimensions. Expected N x M x 3 (where N>0, M>0). Received: 1200 x 1920 x 4", ""},
        {"rgba of 3", dims(2, 3, 3, 3), isA<RuntimeException>(),
            "Expected RGBA image of dimension NxMx4 (received image with dimension 2 x 3 x 3", ""},
        {"xyz and rgba wrong", dims(2, 3, 2, 3), isA<RuntimeException>(),
            "Load NetCDF failed. Wrong dimensions. Expected N x M x 3 (where N>0, M>0). Received: 2 x 3 x 2", ""},
        {"no rows", dims(0, 3, 3, 4), isA<RuntimeException>(),
            "Load NetCDF failed. Wrong dimensions. Expected N x M x 3 (where N>0, M>0). Received: 0 x 3 x 3", ""},
        {"rows beyond 32 bits", dims(std::size_t(1) << 32 | 2, 3, 3, 4), isA<ArgumentOutOfRangeException>(),
            "Parameter 'dimension 'rows' in " + path
                + "' was invalid. The valid value range for the parameter is [0, 2147483647] but the passed value was: "
                  "4294967298",
            ""},
        {"gigabytes of points", dims(100000, 100000, 3, 4), isA<ArgumentOutOfRangeException>(),
            "Parameter 'point cloud size in " + path
                + "' was invalid. The valid value range for the parameter is [0, 33554432] but the passed value was: "
                  "10000000000",
            ""},
        {"no rgba dimension",
            [](Builder& b) {
                // Defined one by one because rootDims makes the rgba dimension in any case. The
                // lookup fails inside the library, so its text is expected nested in the wrapped
                // message.
                b.dim(b.root(), "rows", 2);
                b.dim(b.root(), "cols", 3);
                b.dim(b.root(), "xyz", 3);
            },
            isA<RuntimeException>(), wrapped, "NetCDF: No dimension 'rgba'"},
        {"no data group", dims(2, 3, 3, 4), isA<RuntimeException>(), "No NetCDF \"data\" group found in file: " + path,
            ""},
        {"no contrast",
            [](Builder& b) {
                Root r = rootDims(b, 2, 3);
                pointVars(b, b.group(b.root(), "data"), r, 6, "contrast");
            },
            isA<RuntimeException>(), "No contrast data in NetCDF group '/data' of file: " + path, ""},
        {"a recording",
            [](Builder& b) {
                // An `images` variable without a pointcloud is what adds the hint about a
                // recording to the plain text about missing xyz data.
                Root r = rootDims(b, 2, 3);
                const int data = b.group(b.root(), "data");
                b.var(data, "images", NC_UBYTE, {b.dim(data, "patterns", 4), r.rows, r.cols});
            },
            isA<RuntimeException>(),
            "No xyz data in NetCDF group '/data' of file: " + path
                + " (the file is a recording of images, not a saved frame)",
            ""},
        {"pointcloud of rank 2",
            [](Builder& b) {
                // The good pointcloud is left out and one without the xyz dimension takes its
                // name. It is defined but never filled, since its shape alone must get it refused.
                Root r = rootDims(b, 2, 3);
                const int data = b.group(b.root(), "data");
                pointVars(b, data, r, 6, "pointcloud");
                b.var(data, "pointcloud", NC_FLOAT, {r.rows, r.cols});
            },
            isA<IOException>(),
            "Unexpected shape of variable 'pointcloud' in NetCDF group '/data' of file: " + path
                + ": 2 x 3 (expected 2 x 3 x 3)",
            ""},
        {"contrast of another size",
            [](Builder& b) {
                // The rank is right and only the second length differs: 600000 values are declared
                // where the frame has room for 6. The extra dimension belongs to the data group,
                // not to the root.
                Root r = rootDims(b, 2, 3);
                const int data = b.group(b.root(), "data");
                pointVars(b, data, r, 6, "contrast");
                b.var(data, "contrast", NC_FLOAT, {r.rows, b.dim(data, "more", 300000)});
            },
            isA<IOException>(),
            "Unexpected shape of variable 'contrast' in NetCDF group '/data' of file: " + path
                + ": 2 x 300000 (expected 2 x 3)",
            ""},
        {"colours as text",
            [](Builder& b) {
                // The shape is right, so only the type can be the reason. In memory netCDF strings
                // are pointers, not numbers to convert into colour bytes.
                Root r = rootDims(b, 2, 3);
                const int data = b.group(b.root(), "data");
                pointVars(b, data, r, 6, "rgba_image");
                b.var(data, "rgba_image", NC_STRING, {r.rows, r.cols, r.rgba});
            },
            isA<IOException>(),
            "Unexpected type of variable 'rgba_image' in NetCDF group '/data' of file: " + path
                + " (a number type is expected)",
            ""},
        {"a child group that is not a frame",
            [](Builder& b) {
                // The data group is complete, so the refusal comes from the child, and the message
                // gives the child's full group path.
                Root r;
                validFrame(b, r);
                b.group(b.group(b.root(), "childDataHDR"), "notes");
            },
            isA<RuntimeException>(), "No xyz data in NetCDF group '/childDataHDR/notes' of file: " + path, ""},
        {"a number where text belongs",
            [](Builder& b) {
                // Written with a direct library call, as the attribute has to be stored as an
                // integer and not as text.
                Root r;
                validFrame(b, r);
                const int settings = b.group(b.group(b.root(), "metadata"), "Settings");
                const int iris = 22;
                TdfFiles::check(nc_put_att_int(settings, NC_GLOBAL, "Iris", NC_INT, 1, &iris), "Iris");
            },
            isA<RuntimeException>(), wrapped, "NetCDF: Attempt to convert between text & numbers"},
        {"an attribute of a type of its own",
            [](Builder& b) {
                // The type must be defined before the attribute that uses it, because the call
                // fills in `blob`. Four values of 64 bytes need the 256 bytes supplied.
                Root r;
                validFrame(b, r);
                const int settings = b.group(b.group(b.root(), "metadata"), "Settings");
                nc_type blob = 0;
                TdfFiles::check(nc_def_opaque(settings, 64, "blob", &blob), "blob");
                const std::vector<unsigned char> bytes(64 * 4, 'x');
                TdfFiles::check(nc_put_att(settings, NC_GLOBAL, "ExposureTime", blob, 4, bytes.data()), "ExposureTime");
            },
            isA<RuntimeException>(), wrapped, "NetCDF: Attempt to convert between text & numbers"},
        {"an exposure that is no number",
            [](Builder& b) {
                // The attribute is proper text and reads well; the conversion to a number fails
                // afterwards. That exception arrives as it is, without the wrapper, so nothing is
                // nested.
                Root r;
                validFrame(b, r);
                b.text(b.group(b.group(b.root(), "metadata"), "Settings"), "ExposureTime", "abc");
            },
            isA<std::invalid_argument>(), "invalid stoll argument", ""},
        {"a legacy flag that is no number",
            [](Builder& b) {
                // Flags in the older State group are numbers, unlike the yes and no of
                // CameraState, so a word fails in the conversion.
                Root r;
                validFrame(b, r);
                b.text(b.group(b.group(b.root(), "metadata"), "State"), "Live", "on");
            },
            isA<std::invalid_argument>(), "invalid stoi argument", ""},
    };
    // Each case writes over the file of the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Builder b(path);
            c.build(b);
        }
        // Loaded twice: this first load collects the texts of the exception and its causes, the
        // second one below catches the object itself to check its class.
        const auto chain = thrownChain<std::exception>([&] { Frame frame(path); });
        try {
            Frame frame(path);
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.is(e)) << typeid(e).name();
        }
        // Ends the test before `chain[0]` would be read from an empty vector.
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain[0], c.message);
        // A length of exactly 1 shows that a failure found by the reader itself was not wrapped.
        // Otherwise the second text is cut at its first line break; without one, find gives npos
        // and substr keeps the whole text.
        if (c.nested.empty())
            EXPECT_EQ(chain.size(), 1u);
        else
            EXPECT_EQ(chain.size() > 1 ? chain[1].substr(0, chain[1].find('\n')) : "", c.nested);
    }
}

TEST_F(FrameReader, RefusesWhatIsNoFrameFile)
{
    const std::string missing = folder.file("missing.tdf");
    const std::string text = folder.file("text.tdf");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the load.
    std::ofstream(text) << "netcdf frame { dimensions: rows = 2 ; }\n";
    const std::string truncated = folder.file("truncated.tdf");
    {
        Builder b(truncated);
        Root r;
        validFrame(b, r);
    }
    // Half the length keeps the start of a real file, so it differs from the text file, which is
    // foreign from its first byte.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
    for (const auto& file : {missing, text, truncated}) {
        SCOPED_TRACE(file);
        const auto chain = thrownChain<RuntimeException>([&] { Frame frame(file); });
        // Two texts mean the wrapper and one cause. The cause must be there, but its wording is
        // not compared.
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], "Failed to load frame from file: " + file);
    }
}

TEST_F(FrameReader, TreesComeFromTheAttributesThatArePresent)
{
    const Frame frame = loadBuilt([](Builder& b) {
        Root r;
        validFrame(b, r);
        const int metadata = b.group(b.root(), "metadata");
        const int settings = b.group(metadata, "Settings");
        b.text(settings, "ExposureTime", "5"); // not range-checked
        // Missing from the expected settings below: "true" is not taken as yes, and the result
        // equals a tree where the flag was never set.
        b.text(settings, "Bidirectional", "true");
        b.text(settings, "BlueBalance", "2.5");
        b.text(settings, "Unknown", "ignored");
        b.group(settings, "Elsewhere");
        // Nested groups become the parts of a path: this attribute is expected back as
        // Filters/Outlier/Enabled.
        const int outlier = b.group(b.group(settings, "Filters"), "Outlier");
        b.text(outlier, "Enabled", "yes");
        const int state = b.group(metadata, "CameraState");
        b.text(state, "Connected", "yes");
        // A "no" compares equal to a state where Live was never set, so only Connected is
        // expected. Had the older group's "1" been used, Live would be yes and the comparison
        // would fail.
        b.text(state, "Live", "no");
        const int info = b.group(metadata, "FrameInfo");
        b.text(info, "TimeStamp", "2021-03-04 05:06:07");
        const int api = b.group(b.group(info, "SoftwareVersion"), "TalvoAPI");
        // Present but empty, which has to come back as an empty value and not be skipped.
        b.text(api, "FileVersion", "");
        b.text(api, "Comments", "from elsewhere");
        b.text(b.group(metadata, "State"), "Live", "1"); // CameraState holds over the older group
    });
    // Expected trees start from default objects and get just the values that should have been
    // read, so an unknown name or a stray group that leaked in would break the equality.
    Settings settings;
    settings.set("ExposureTime", "5");
    settings.set("BlueBalance", "2.5");
    settings.set("Filters/Outlier/Enabled", "yes");
    EXPECT_EQ(frame.settings(), settings);
    CameraState state;
    state.set("Connected", "yes");
    EXPECT_EQ(frame.state(), state);
    FrameInfo info;
    info.set("TimeStamp", "2021-03-04 05:06:07");
    info.set("SoftwareVersion/TalvoAPI/FileVersion", "");
    info.set("SoftwareVersion/TalvoAPI/Comments", "from elsewhere");
    EXPECT_EQ(frame.info(), info);
}

TEST_F(FrameReader, OlderFilesKeepTheCameraStateFlat)
{
    const Frame frame = loadBuilt([](Builder& b) {
        Root r;
        validFrame(b, r);
        const int legacy = b.group(b.group(b.root(), "metadata"), "State");
        b.text(legacy, "Live", "1");
        b.text(legacy, "Available", "0");
        // Any number but zero should count as yes, hence 7; the "0" of Available leaves the state
        // equal to its default.
        b.text(legacy, "Connected", "7");
        // The flat temperature names move into the Temperature branch: this one becomes
        // Temperature/General and DMDTemperature becomes Temperature/DMD.
        b.text(legacy, "Temperature", "35.5");
        b.text(legacy, "DMDTemperature", "40.25");
        b.text(legacy, "Humidity", "ignored");
    });
    CameraState state;
    state.set("Live", "yes");
    state.set("Connected", "yes");
    state.set("Temperature/General", "35.5");
    state.set("Temperature/DMD", "40.25");
    EXPECT_EQ(frame.state(), state);
    // The metadata group exists but has no Settings or FrameInfo in it, and both trees come back
    // as default objects.
    EXPECT_EQ(frame.settings(), Settings());
    EXPECT_EQ(frame.info(), FrameInfo());
}

TEST_F(FrameReader, WithoutMetadataTheFrameKeepsTheProcessTrees)
{
    const Frame frame = loadBuilt([](Builder& b) {
        Root r;
        validFrame(b, r);
    });
    EXPECT_EQ(frame.settings(), Settings());
    EXPECT_EQ(frame.state(), CameraState());
    // Compared with a newly made Frame, not with an empty FrameInfo: without a metadata group the
    // info stays as the constructor leaves it.
    EXPECT_EQ(frame.info(), Frame().info());
}

// Children come back in the order the writer numbered them; other names after them.
TEST_F(FrameReader, ChildrenInTheirNumberOrder)
{
    const Frame frame = loadBuilt([](Builder& b) {
        Root r;
        validFrame(b, r);
        const int hdr = b.group(b.root(), "childDataHDR");
        // Created in neither number nor text order. Sorting as text would put HDR10 before HDR2,
        // so only a comparison by number gives the expected order.
        for (const auto& name : {"extra", "HDR10", "HDR2", "HDR1"}) {
            const int child = b.group(hdr, name);
            // The length of the name marks the child's points: 4 for HDR1 and HDR2, 5 for HDR10
            // and extra. 18 floats are the 6 points of a 2 x 3 frame.
            std::vector<float> xyz(18, float(std::string(name).size()));
            // The pointcloud is left out here so that the marked one can be defined under that
            // name.
            pointVars(b, child, r, 6, "pointcloud");
            b.floats(child, b.var(child, "pointcloud", NC_FLOAT, {r.rows, r.cols, r.xyz}), xyz);
        }
    });
    // Creation order would give 5, 5, 4, 4 and text order 4, 5, 4, 5; neither matches.
    std::vector<float> order;
    for (const auto& child : frame.getImpl().getChildFrames())
        order.push_back(child.getPointCloud()(0).x);
    EXPECT_EQ(order, (std::vector<float>{4, 4, 5, 5})); // HDR1, HDR2, HDR10, extra
    const auto& children = frame.getImpl().getChildFrames();
    // Checked before the index below, which needs at least two children.
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[1].getPointCloud()(0).x, 4.0f);
}

} // namespace
} // namespace Talvo
