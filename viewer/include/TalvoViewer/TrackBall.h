#pragma once

#include <TalvoViewer/Export.h>
#include <TalvoViewer/Vectormath.h>

#include <cstdint>
#include <limits>

// One mouse event as the trackball reads it. Positions are window pixels, y growing downwards.
struct TMouseState {
    // Action codes.
    enum : std::uint32_t {
        Moved = 1,
        RotatePress = 2,
        RotateRelease = 3,
        PanPress = 5,
        PanRelease = 6,
        ZoomPress = 8,
        ZoomRelease = 9,
        Wheel = 11,
    };

    float x = 0.0f;
    float y = 0.0f;
    // Eighths of a degree, 120 per notch.
    std::int32_t wheelDelta = 0;
    std::uint32_t action = 0;
};
static_assert(sizeof(TMouseState) == 16);

struct ViewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Axis-aligned box of a cloud. An empty box is not valid; one point makes it valid with all
// sizes 0. Comparisons with NaN leave a bound unchanged.
class TBoundingBox {
public:
    virtual ~TBoundingBox() = default;

    void Extend(float x, float y, float z)
    {
        extendAxis(minX, maxX, x);
        extendAxis(minY, maxY, y);
        extendAxis(minZ, maxZ, z);
    }
    float SizeX() const { return maxX - minX; }
    float SizeY() const { return maxY - minY; }
    float SizeZ() const { return maxZ - minZ; }
    float MinX() const { return minX; }
    float MinY() const { return minY; }
    float MinZ() const { return minZ; }
    bool IsValid() const { return SizeX() >= 0.0f && SizeY() >= 0.0f && SizeZ() >= 0.0f; }

    float minX = std::numeric_limits<float>::max();
    float maxX = -std::numeric_limits<float>::max();
    float minY = std::numeric_limits<float>::max();
    float maxY = -std::numeric_limits<float>::max();
    float minZ = std::numeric_limits<float>::max();
    float maxZ = -std::numeric_limits<float>::max();

private:
    static void extendAxis(float& low, float& high, float value)
    {
        if (value < low)
            low = value;
        if (value > high)
            high = value;
    }
};

// A look-at camera. Its matrices are stored so that their transposes are the usual
// right-handed column-vector view and projection (depth 0 at the near plane, 1 at the far one).
// Angles of the orbit operations are in degrees; a rotation about a unit axis is right-handed.
class TALVO_VIEWER_API TTrackBallCamera {
public:
    using Vector3 = Vectormath::Aos::Vector3;
    using Matrix4 = Vectormath::Aos::Matrix4;

    const Matrix4& GetView() const { return view; }
    const Matrix4& GetProjection() const { return projection; }

    void Init(const Vector3& position, const Vector3& lookAt, const Vector3& up);
    void SetPosition(Vector3 position);
    void SetLookAt(Vector3 lookAt);
    void SetPosition(Vector3 position, Vector3 up);
    void SetLookAt(Vector3 lookAt, Vector3 up);
    // Radians.
    void PerspectiveProjection(float fovY, float aspect, float nearPlane, float farPlane);

    void Move(float distance);
    void Pan(float dx, float dy);
    // position += factor * (position - lookAt). A factor that would put the camera on or
    // behind the look-at point is ignored: the camera could never come back from there.
    void Zoom(float factor);
    void GeoSynchronousOrbit(float degrees);
    void PolarOrbit(float degrees);
    void Pitch(float degrees);
    void Yaw(float degrees);
    void Roll(float degrees);

    const Vector3& Position() const { return position; }
    const Vector3& LookAt() const { return lookAt; }
    const Vector3& Up() const { return up; }

protected:
    void CalculateDefaultUpVector();
    void UpdateView();

    Matrix4 view = Matrix4::identity();
    Matrix4 projection;
    Vector3 position;
    Vector3 lookAt;
    Vector3 up;
    float fovY = 0.0f;
    float nearPlane = 0.0f;
    float farPlane = 0.0f;
    float aspect = 0.0f;
};

// Turns mouse events into camera moves through a virtual sphere over the window: a left drag
// orbits near the window centre and rolls near its border, a right drag pans by the box's
// width, a middle drag and the wheel zoom.
class TALVO_VIEWER_API TTrackBall : public TTrackBallCamera {
public:
    TTrackBall() = default;

    // Zeroes every camera member, the projection included: PerspectiveProjection must follow.
    void Init(const Vector3& position, const Vector3& lookAt, const Vector3& up, const ViewSize& size);
    void MouseAction(const TMouseState& state);
    void MouseAction(float x, float y, std::uint32_t action);
    void MouseAction(float x, float y, std::uint32_t action, std::int32_t wheelDelta);

    void SetBoundingBox(const TBoundingBox& box);
    const TBoundingBox& BoundingBox() const { return box; }
    void SetCameraPerspectiveProjection(float fovY, float aspect, float nearPlane, float farPlane);
    void UpdateWindowViewSize(const ViewSize& size);
    const ViewSize& WindowViewSize() const { return viewSize; }
    const Matrix4& GetCameraView() const { return GetView(); }
    const Matrix4& GetCameraProjection() const { return GetProjection(); }

    bool IsRotating() const { return rotating; }
    bool IsPanning() const { return panning; }
    bool IsZooming() const { return zooming; }

private:
    Vector3 projectToSphere(float px, float py) const;
    void startDrag(const TMouseState& state);
    void dragStep(const TMouseState& state);

    TBoundingBox box;
    TMouseState startState;
    TMouseState currentState;
    Vector3 startSphere;
    Vector3 currentSphere;
    ViewSize viewSize;
    float angleX = 0.0f;
    float angleY = 0.0f;
    float angleZ = 0.0f;
    bool rotating = false;
    bool panning = false;
    bool zooming = false;
};
