/*
 * Runs the fusion on decoded measurements instead of bare colour arrays. Exposures renders one
 * plane at several gains, decodes each capture into its own device cloud and wraps that in a
 * Frame, keeping a host copy of the points. The test combines the frames and compares the colours
 * with the host reference, and each point with the one chosen by a plain search through the
 * copies.
 */
#include "HdrReference.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/FrameHdr.h>
#include <TalvoAPI/ImageSet.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace Talvo {
namespace {

// Captures of one plane at several gains, decoded and calibrated, each into a frame of its own.
struct Exposures {
    // One measurement object decodes the captures in turn, so the calibration, configuration and
    // initialization are done once, before the loop.
    explicit Exposures(const std::vector<double>& gains) : rig(Testing::SyntheticRig::standard(120, 160))
    {
        rig.writeYaml(folder.file("calib_data.yml"));
        const GcpsConfiguration configuration
            = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, PatternDirection::Vertical);
        GcpsMeasurementAMP measurement;
        measurement.setCalibrationFile(folder.file("calib_data.yml"));
        measurement.setConfiguration(configuration);
        measurement.initialize(120, 160);
        const Testing::Plane plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0};
        for (std::size_t k = 0; k < gains.size(); ++k) {
            Testing::CaptureOptions options;
            options.configuration = configuration;
            options.gain = gains[k];
            options.noise = 2.0;
            options.seed = unsigned(k + 1);
            const Testing::RenderedCapture capture = Testing::renderCapture(rig, plane, options);
            ImageSet set(capture.count, capture.cols, capture.rows, ImageType::RAW);
            std::memcpy(set.data.get(), capture.pixels.data(), capture.pixels.size());
            // A new cloud for each capture, set before processing, keeps the next exposure from
            // overwriting this one, which its frame still uses.
            DeviceCloud cloud = measurement.allocateDeviceCloud();
            measurement.setDeviceCloud(cloud);
            measurement.processImages(set, false);
            measurement.applyDepthAndContrastFilter(300.0f, 800.0f, 2.0f);
            Frame frame;
            frame.getImpl().setDeviceCloud(cloud);
            Settings settings;
            // Gives each frame a different iris value, 10, 11 and so on, so that the test can tell
            // whose settings the combined frame carries.
            settings.set(Settings::Iris(std::uint64_t(10 + k)));
            frame.getImpl().setSettings(settings);
            frames.push_back(frame);
            // Copied after the filter, so the host copy has the same missing points as the cloud
            // in the frame.
            points.push_back(cloud.copyToCPU());
        }
    }

    // The references point into this object, which must outlive their use.
    std::vector<std::reference_wrapper<const Frame>> inputs() const { return {frames.begin(), frames.end()}; }

    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    Testing::SyntheticRig rig;
    std::vector<Frame> frames;
    std::vector<PointCloud> points;
};

TEST(HdrScene, FusesColoursAndTakesEachPointFromItsBestMeasuredExposure)
{
    for (const std::vector<double>& gains :
        {std::vector<double>{70.0, 400.0}, std::vector<double>{50.0, 160.0, 700.0}}) {
        Exposures exposures(gains);
        const Frame combined = HDR::Detail::combineFrames(exposures.inputs());
        const PointCloud result = combined.getPointCloud();

        std::vector<std::vector<Point>> colours;
        for (const PointCloud& cloud : exposures.points)
            colours.emplace_back(cloud.dataPtr(), cloud.dataPtr() + cloud.size());
        const std::vector<std::uint32_t> fused = HdrTesting::fuse(colours, 120, 160);

        std::size_t measured = 0, colourOff = 0;
        for (std::size_t i = 0; i < result.size(); ++i) {
            // Counted before the search below, so colours are also compared at points that no
            // exposure measured.
            colourOff += HdrTesting::channelDistance(result(i).rgba, fused[i]) > 1;
            int best = -1;
            for (int k = 0; k < int(gains.size()); ++k) {
                const Point& p = exposures.points[std::size_t(k)](i);
                // Exposures without a depth are passed over. The strict comparison lets the
                // earlier one win a tie: contrasts of 30, 45 and 45 choose index 1.
                if (!std::isnan(p.z) && (best < 0 || exposures.points[std::size_t(best)](i).contrast < p.contrast))
                    best = k;
            }
            const Point& q = result(i);
            if (best < 0) {
                ASSERT_TRUE(std::isnan(q.x) && std::isnan(q.y) && std::isnan(q.z)) << i;
                continue;
            }
            ++measured;
            const Point& p = exposures.points[std::size_t(best)](i);
            // Bitwise equality of the leading four floats shows that the point was taken over from
            // one exposure and not averaged.
            ASSERT_EQ(std::memcmp(&q, &p, 4 * sizeof(float)), 0) << "point " << i << " from exposure " << best;
        }
        EXPECT_EQ(colourOff, 0u);
        // Guards against passing on a result that is mostly empty.
        EXPECT_GT(measured, result.size() / 2);
        // The settings come from the last input: 11 for two exposures, 12 for three.
        EXPECT_EQ(combined.settings().iris().value(), 10u + gains.size() - 1);
    }
}

} // namespace
} // namespace Talvo
