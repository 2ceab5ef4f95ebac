#pragma once

// Renders the pattern image sets that the camera would grab of a known scene lit by the
// synthetic rig's projector, for every code type and stripe direction, as grey or raw Bayer
// images, with the truth behind every pixel.

#include <TalvoTesting/SyntheticRig.h>

#include "GcpsConfiguration.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace Talvo::Testing {

// Grey, or a raw Bayer mosaic in one of the four layouts, numbered as the camera setting
// numbers them (the order "GRBG", "RGGB", "BGGR", "GBRG").
enum class Sensor { Grey, BayerGRBG, BayerRGGB, BayerBGGR, BayerGBRG };

// The layout index (0 to 3) of a Bayer sensor.
int bayerLayout(Sensor sensor);

// The colour channel (0 red, 1 green, 2 blue) that a Bayer sensor records at a pixel.
int bayerChannel(Sensor sensor, int row, int col);

struct CaptureOptions {
    // Code type, direction, bits and steps of the sequence; the other fields are ignored.
    GcpsConfiguration configuration;
    Sensor sensor = Sensor::BayerBGGR;
    // Pixel value of an unlit and of a fully lit white surface, before the surface colour.
    double ambient = 20.0;
    double gain = 200.0;
    // Standard deviation of Gaussian sensor noise, in grey levels; a fixed seed keeps every
    // render of the same options identical.
    double noise = 0.0;
    unsigned seed = 1;
    // Standard deviation, in camera pixels, of a Gaussian blur of every image (defocus).
    double blur = 0.0;
    // Camera pixels whose light is multiplied by `saturationGain` (an over-exposed patch).
    cv::Rect saturated;
    double saturationGain = 3.0;
    // Camera pixels that see the projector column `reflectionShift` columns further along
    // instead of their own (light reflected from elsewhere in the scene).
    cv::Rect reflection;
    double reflectionShift = 60.0;
};

struct RenderedCapture {
    int rows = 0;
    int cols = 0;
    int count = 0;
    // The images one after the other, rows x cols bytes each, in grab order.
    std::vector<std::uint8_t> pixels;
    // Exact codes, scene points and projector pixels (see renderCodes).
    SceneCodes truth;
    // Per pixel: the colour (red, green, blue) that the scene shows under full light.
    std::vector<cv::Vec3b> colour;
    // Per pixel: 1 where the truth can be decoded: lit, outside the patches and outside the
    // code strips that the code type cannot represent.
    std::vector<std::uint8_t> decodable;
    std::size_t decodableCount = 0;

    const std::uint8_t* image(int k) const { return pixels.data() + std::size_t(k) * rows * cols; }
    std::uint8_t pixel(int k, int row, int col) const { return image(k)[std::size_t(row) * cols + col]; }
};

// The scene's colour at a camera pixel: a smooth pattern that gives every Bayer site light.
cv::Vec3d sceneReflectance(int row, int col);

RenderedCapture renderCapture(const SyntheticRig& rig, const Scene& scene, const CaptureOptions& options);

// A staircase: `count` bands of camera columns, band k seeing `base` moved `rise` further
// away k times, so that depth jumps between neighbouring columns at every band edge.
struct Steps {
    Plane base;
    double rise = 20.0;
    int count = 4;
};
RenderedCapture renderCapture(const SyntheticRig& rig, const Steps& steps, const CaptureOptions& options);

// The configuration the camera uses for a code type: 6 bits and 5 steps, except 6 bits and 4
// steps for Inverse and 7 bits and 5 steps for LGGC.
GcpsConfiguration cameraConfiguration(GrayCodeType type, PatternDirection direction);

} // namespace Talvo::Testing
