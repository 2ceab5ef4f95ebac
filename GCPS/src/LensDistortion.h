#pragma once

#include <opencv2/core/matx.hpp>

namespace Talvo::Lens {

// Brown-Conrady coefficients in the OpenCV order; shared by the host lens model and the
// device kernels, so both apply one formula.
struct Coefficients {
    float k1 = 0.0f;
    float k2 = 0.0f;
    float p1 = 0.0f;
    float p2 = 0.0f;
    float k3 = 0.0f;

    static Coefficients from(const cv::Vec<float, 5>& kc) { return {kc[0], kc[1], kc[2], kc[3], kc[4]}; }
};

inline float radialFactor(const Coefficients& k, float r2)
{
    const float r4 = r2 * r2;
    return 1.0f + k.k1 * r2 + k.k2 * r4 + k.k3 * r4 * r2;
}

// Normalised coordinates (x, y) to their distorted position.
inline void distort(const Coefficients& k, float x, float y, float& xd, float& yd)
{
    const float r2 = x * x + y * y;
    const float radial = radialFactor(k, r2);
    xd = x * radial + 2.0f * k.p1 * x * y + k.p2 * (r2 + 2.0f * x * x);
    yd = y * radial + k.p1 * (r2 + 2.0f * y * y) + 2.0f * k.p2 * x * y;
}

// One fixed-point step towards the undistorted (x, y) of the distorted point (xd, yd); both
// components come from the previous estimate.
inline void undistortStep(const Coefficients& k, float xd, float yd, float& x, float& y)
{
    const float r2 = x * x + y * y;
    const float radial = radialFactor(k, r2);
    const float dx = 2.0f * k.p1 * x * y + k.p2 * (r2 + 2.0f * x * x);
    const float dy = k.p1 * (r2 + 2.0f * y * y) + 2.0f * k.p2 * x * y;
    x = (xd - dx) / radial;
    y = (yd - dy) / radial;
}

} // namespace Talvo::Lens
