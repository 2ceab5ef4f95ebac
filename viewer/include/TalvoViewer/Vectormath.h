/*
 * Wraps glm vectors, quaternions and matrices in small value classes, so that camera code is
 * written against these types while glm does the arithmetic. Operators unwrap their operands,
 * compute in glm and wrap the result in a new object. Matrix4 is built from Vector4 columns and
 * multiplies column vectors, so in a product the right-hand factor is applied first. Index ranges
 * and non-zero divisors are preconditions left to the caller.
 */
#pragma once

// The vectors, matrices and quaternions the trackball camera is written in, over glm.
// Storage follows the vector-math library the camera was designed for: a Vector3 takes a
// 16-byte slot, a Matrix4 is four 16-byte columns with column 0 first.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>

namespace Vectormath::Aos {

// The fourth float is padding: the constructors set it to 0 and toGlm drops it, so it never enters
// a sum, a dot product or a length. Components are at indices 0 to 2.
class Vector3 {
public:
    Vector3() = default;
    Vector3(float x, float y, float z) : v(x, y, z, 0.0f) {}
    explicit Vector3(const glm::vec3& xyz) : v(xyz, 0.0f) {}

    float getX() const { return v.x; }
    float getY() const { return v.y; }
    float getZ() const { return v.z; }
    float operator[](int i) const { return v[i]; }
    glm::vec3 toGlm() const { return glm::vec3(v); }

    Vector3 operator+(const Vector3& o) const { return Vector3(toGlm() + o.toGlm()); }
    Vector3 operator-(const Vector3& o) const { return Vector3(toGlm() - o.toGlm()); }
    Vector3 operator-() const { return Vector3(-toGlm()); }
    Vector3 operator*(float s) const { return Vector3(toGlm() * s); }
    Vector3 operator/(float s) const { return Vector3(toGlm() / s); }
    Vector3& operator+=(const Vector3& o) { return *this = *this + o; }
    Vector3& operator-=(const Vector3& o) { return *this = *this - o; }
    friend Vector3 operator*(float s, const Vector3& a) { return a * s; }

private:
    glm::vec4 v{0.0f};
};

inline float dot(const Vector3& a, const Vector3& b) { return glm::dot(a.toGlm(), b.toGlm()); }
inline Vector3 cross(const Vector3& a, const Vector3& b) { return Vector3(glm::cross(a.toGlm(), b.toGlm())); }
inline float lengthSqr(const Vector3& a) { return dot(a, a); }
inline float length(const Vector3& a) { return std::sqrt(lengthSqr(a)); }
// Needs a vector with a non-zero length: (0, 3, 4) has length 5 and gives (0, 0.6, 0.8), while the
// zero vector divides 0 by 0 and gives NaN.
inline Vector3 normalize(const Vector3& a) { return a / length(a); }

class Vector4 {
public:
    Vector4() = default;
    Vector4(float x, float y, float z, float w) : v(x, y, z, w) {}
    // With w = 1 a matrix's translation column is added in full; with w = 0 it drops out, which
    // suits directions.
    Vector4(const Vector3& xyz, float w) : v(xyz.toGlm(), w) {}
    explicit Vector4(const glm::vec4& xyzw) : v(xyzw) {}

    float getX() const { return v.x; }
    float getY() const { return v.y; }
    float getZ() const { return v.z; }
    float getW() const { return v.w; }
    float operator[](int i) const { return v[i]; }
    Vector3 getXYZ() const { return Vector3(glm::vec3(v)); }
    const glm::vec4& toGlm() const { return v; }

private:
    glm::vec4 v{0.0f};
};

// x, y, z the vector part, w the scalar part.
class Quat {
public:
    Quat() = default;
    // The scalar comes last here but first in the glm constructor, hence the reordering. Quat(0,
    // 0, 0, 1) equals the default value, the rotation that changes nothing.
    Quat(float x, float y, float z, float w) : q(w, x, y, z) {}
    Quat(const Vector3& xyz, float w) : Quat(xyz.getX(), xyz.getY(), xyz.getZ(), w) {}

    float getX() const { return q.x; }
    float getY() const { return q.y; }
    float getZ() const { return q.z; }
    float getW() const { return q.w; }
    const glm::quat& toGlm() const { return q; }

private:
    glm::quat q{1.0f, 0.0f, 0.0f, 0.0f};
};

// v turned by the unit quaternion q.
inline Vector3 rotate(const Quat& q, const Vector3& v) { return Vector3(q.toGlm() * v.toGlm()); }

class Matrix4 {
public:
    // All elements zero.
    Matrix4() = default;
    Matrix4(const Vector4& c0, const Vector4& c1, const Vector4& c2, const Vector4& c3)
        : m(c0.toGlm(), c1.toGlm(), c2.toGlm(), c3.toGlm())
    {
    }
    explicit Matrix4(const glm::mat4& columns) : m(columns) {}

    static Matrix4 identity() { return Matrix4(glm::mat4(1.0f)); }

    Vector4 getCol(int j) const { return Vector4(m[j]); }
    void setCol(int j, const Vector4& column) { m[j] = column.toGlm(); }
    // The column comes first: getElem(3, 0) is the x of the last column, where a column-vector
    // transform keeps its translation.
    float getElem(int column, int row) const { return m[column][row]; }
    const glm::mat4& toGlm() const { return m; }
    // The 16 floats column by column.
    const float* data() const { return &m[0][0]; }

    // The columns of `o` transformed by this matrix.
    Matrix4 operator*(const Matrix4& o) const { return Matrix4(m * o.m); }
    Vector4 operator*(const Vector4& v) const { return Vector4(m * v.toGlm()); }

private:
    glm::mat4 m{0.0f};
};

inline Matrix4 transpose(const Matrix4& a) { return Matrix4(glm::transpose(a.toGlm())); }

// data() is read as 16 consecutive floats, so padding between or inside columns would shift the
// elements: 4 floats of 4 bytes make 16, and 4 such columns make 64.
static_assert(sizeof(Vector3) == 16 && sizeof(Vector4) == 16 && sizeof(Matrix4) == 64);

} // namespace Vectormath::Aos
