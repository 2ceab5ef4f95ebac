#pragma once

namespace Talvo::Rays {

struct Vec3 {
    float x, y, z;
};

inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Midpoint of the shortest segment between the ray s * u from the origin and the ray
// q + t * v. The closest-point parameters are the usual s = ((|v|^2 (q.u) - (u.v)(q.v)) / D and
// t = ((u.v)(q.u) - |u|^2 (q.v)) / D with D = |u|^2 |v|^2 - (u.v)^2, here evaluated through the
// identities D = |u x v|^2, s = ((q x v).(u x v)) / D, t = ((q x u).(u x v)) / D: in single
// precision the plain form cancels badly for the narrow angles of a projector-camera pair.
// Parallel rays give D = 0 and a point that is not finite.
inline Vec3 rayMidpoint(const Vec3& u, const Vec3& q, const Vec3& v)
{
    const Vec3 n = cross(u, v);
    const float d = dot(n, n);
    const float s = dot(cross(q, v), n) / d;
    const float t = dot(cross(q, u), n) / d;
    return {0.5f * (s * u.x + q.x + t * v.x), 0.5f * (s * u.y + q.y + t * v.y), 0.5f * (s * u.z + q.z + t * v.z)};
}

} // namespace Talvo::Rays
