/*
 * Turns mouse input into camera motion around a look-at point and keeps the view matrix in step
 * with it. The camera is a position, a look-at point and an up vector, and each public change to
 * them is followed by UpdateView. The trackball maps the pointer onto a virtual sphere, reads the
 * arc between two successive pointer positions as a rotation, and splits it into orbit and roll
 * calls on the camera. Pans and zooms take pixel distances instead, scaled by the window size. The
 * drag flags carry the state from press to release, and each move re-anchors the start point.
 */
#include <TalvoViewer/TrackBall.h>

#include <algorithm>
#include <cmath>

using Vectormath::Aos::Matrix4;
using Vectormath::Aos::Quat;
using Vectormath::Aos::Vector3;
using Vectormath::Aos::Vector4;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The half angle is formed in single precision and converted to radians in double, as the
// camera has always done; small drags depend on it bit for bit.
Quat rotationAbout(const Vector3& unitAxis, float degrees)
{
    // The axis must have unit length, because the quaternion is (axis * sin(half), cos(half)) and
    // is not normalised afterwards. For 90 degrees the half angle is 45, so both factors are about
    // 0.7071.
    const float half = degrees * 0.5f;
    const double radians = double(half) * (kPi / 180.0);
    return Quat(unitAxis * float(std::sin(radians)), float(std::cos(radians)));
}

// A reciprocal square root refined by one Newton step.
Vector3 unit(const Vector3& v)
{
    // A zero vector comes out as NaN, since the reciprocal root of 0 is infinite. Callers
    // therefore need a position apart from the look-at point, and an up vector that is not
    // parallel to the line between them.
    const float squared = Vectormath::Aos::lengthSqr(v);
    float r = 1.0f / std::sqrt(squared);
    r = r * (3.0f - squared * r * r) * 0.5f;
    return v * r;
}

} // namespace

void TTrackBallCamera::Init(const Vector3& newPosition, const Vector3& newLookAt, const Vector3& newUp)
{
    position = newPosition;
    lookAt = newLookAt;
    up = newUp;
    UpdateView();
}

void TTrackBallCamera::SetPosition(Vector3 newPosition)
{
    // The default up vector replaces one set earlier, except straight above or below the look-at
    // point. Use the overload with two arguments to choose the up vector.
    position = newPosition;
    CalculateDefaultUpVector();
    UpdateView();
}

void TTrackBallCamera::SetLookAt(Vector3 newLookAt)
{
    lookAt = newLookAt;
    CalculateDefaultUpVector();
    UpdateView();
}

void TTrackBallCamera::SetPosition(Vector3 newPosition, Vector3 newUp)
{
    position = newPosition;
    up = newUp;
    UpdateView();
}

void TTrackBallCamera::SetLookAt(Vector3 newLookAt, Vector3 newUp)
{
    lookAt = newLookAt;
    up = newUp;
    UpdateView();
}

void TTrackBallCamera::PerspectiveProjection(float newFovY, float newAspect, float newNear, float newFar)
{
    fovY = newFovY;
    aspect = newAspect;
    nearPlane = newNear;
    farPlane = newFar;
    // The field of view is in radians. The four vectors are the rows of a right-handed projection,
    // passed as columns because the matrix is kept transposed. Depth maps to 0..1: at z = -near
    // the third row gives 0, and at z = -far it gives far, which the divide by w = far turns into
    // 1.
    const float t = std::tan(fovY / 2.0f);
    projection = Matrix4(Vector4(1.0f / (t * aspect), 0.0f, 0.0f, 0.0f), Vector4(0.0f, 1.0f / t, 0.0f, 0.0f),
        Vector4(0.0f, 0.0f, farPlane / (nearPlane - farPlane), nearPlane * farPlane / (nearPlane - farPlane)),
        Vector4(0.0f, 0.0f, -1.0f, 0.0f));
}

void TTrackBallCamera::Move(float distance)
{
    // The unit vector points from the look-at point to the camera, so a positive distance
    // retreats. Both points shift together, which keeps their separation.
    const Vector3 step = distance * unit(position - lookAt);
    position += step;
    lookAt += step;
    UpdateView();
}

void TTrackBallCamera::Pan(float dx, float dy)
{
    // The first axis is the negative of the view's x axis, so a positive dx moves the camera left
    // and the scene right, along with the pointer.
    const Vector3 step = dx * unit(cross(position - lookAt, up)) + dy * unit(up);
    position += step;
    lookAt += step;
    UpdateView();
}

void TTrackBallCamera::Zoom(float factor)
{
    // At -1 the camera sits on the look-at point and the view has no direction; beyond it the
    // view is mirrored. Both are out of reach of any later zoom, so such a step does nothing.
    if (!(1.0f + factor > 1e-3f))
        return;
    // Scales the distance to the look-at point by 1 + factor: from 2, a factor of 0.5 leads to 3
    // and one of -0.15 to 1.7.
    position += factor * (position - lookAt);
    UpdateView();
}

void TTrackBallCamera::GeoSynchronousOrbit(float degrees)
{
    position = lookAt + rotate(rotationAbout(unit(up), degrees), position - lookAt);
    UpdateView();
}

void TTrackBallCamera::PolarOrbit(float degrees)
{
    // The same quaternion turns the up vector below, which keeps its angle to the line of sight,
    // so the orbit can pass over the pole.
    const Quat q = rotationAbout(unit(cross(position - lookAt, up)), degrees);
    position = lookAt + rotate(q, position - lookAt);
    up = rotate(q, up);
    UpdateView();
}

void TTrackBallCamera::Pitch(float degrees)
{
    const Quat q = rotationAbout(unit(cross(position - lookAt, up)), degrees);
    lookAt = position + rotate(q, lookAt - position);
    up = rotate(q, up);
    UpdateView();
}

void TTrackBallCamera::Yaw(float degrees)
{
    lookAt = position + rotate(rotationAbout(unit(up), degrees), lookAt - position);
    UpdateView();
}

void TTrackBallCamera::Roll(float degrees)
{
    up = rotate(rotationAbout(unit(position - lookAt), degrees), up);
    UpdateView();
}

void TTrackBallCamera::CalculateDefaultUpVector()
{
    const Vector3 n = unit(position - lookAt);
    const float f = std::sqrt(n.getX() * n.getX() + n.getZ() * n.getZ());
    // Straight above or below the look-at point every horizontal vector is perpendicular:
    // keep the current one.
    if (!(f > 0.0f))
        return;
    // Perpendicular to n in the vertical plane through n, with a positive y, for any ny.
    const float k = n.getY() / f;
    // With n = (0, 0.6, 0.8), f is 0.8 and k is 0.75. That gives up = (0, 0.8, -0.6), which has
    // unit length and a zero dot product with n.
    up = Vector3(-n.getX() * k, f, -n.getZ() * k);
}

void TTrackBallCamera::UpdateView()
{
    // z points back towards the camera, as a right-handed view looks along -z. y is rebuilt from z
    // and x, so up needs neither unit length nor a right angle to the line of sight.
    const Vector3 z = unit(position - lookAt);
    const Vector3 x = unit(cross(up, z));
    const Vector3 y = unit(cross(z, x));
    view = Matrix4(Vector4(x, -dot(x, position)), Vector4(y, -dot(y, position)), Vector4(z, -dot(z, position)),
        Vector4(0.0f, 0.0f, 0.0f, 1.0f));
}

void TTrackBall::Init(const Vector3& newPosition, const Vector3& newLookAt, const Vector3& newUp, const ViewSize& size)
{
    // Assigning a fresh camera clears the projection too, so the perspective must be set again
    // after this call. The bounding box is kept.
    static_cast<TTrackBallCamera&>(*this) = TTrackBallCamera();
    view = Matrix4();
    TTrackBallCamera::Init(newPosition, newLookAt, newUp);
    viewSize = size;
}

void TTrackBall::MouseAction(float x, float y, std::uint32_t action) { MouseAction(x, y, action, 0); }

void TTrackBall::MouseAction(float x, float y, std::uint32_t action, std::int32_t wheelDelta)
{
    TMouseState state;
    state.x = x;
    state.y = y;
    state.wheelDelta = wheelDelta;
    state.action = action;
    MouseAction(state);
}

void TTrackBall::SetBoundingBox(const TBoundingBox& newBox)
{
    box.minX = newBox.minX;
    box.maxX = newBox.maxX;
    box.minY = newBox.minY;
    box.maxY = newBox.maxY;
    box.minZ = newBox.minZ;
    box.maxZ = newBox.maxZ;
}

void TTrackBall::SetCameraPerspectiveProjection(float newFovY, float newAspect, float newNear, float newFar)
{
    PerspectiveProjection(newFovY, newAspect, newNear, newFar);
}

void TTrackBall::UpdateWindowViewSize(const ViewSize& size) { viewSize = size; }

Vector3 TTrackBall::projectToSphere(float px, float py) const
{
    const float w = float(viewSize.width);
    const float h = float(viewSize.height);
    // Dividing both axes by the longer side keeps the sphere round in a window that is not square.
    // At 400 x 300 the corner (400, 0) gives (1, -0.75). Its length of 1.25 is outside the disc,
    // so it is pulled onto the rim at (0.8, -0.6, 0).
    const float m = std::max(w, h);
    float x = 2.0f * (px - w / 2.0f) / m;
    float y = 2.0f * (py - h / 2.0f) / m;
    const float d = x * x + y * y;
    if (d < 1.0f)
        return Vector3(x, y, std::sqrt(1.0f - d));
    const float r = std::sqrt(d);
    x /= r;
    y /= r;
    return Vector3(x, y, 0.0f);
}

void TTrackBall::startDrag(const TMouseState& state)
{
    startState = state;
    startSphere = projectToSphere(state.x, state.y);
}

void TTrackBall::dragStep(const TMouseState& state)
{
    const float w = float(viewSize.width);
    const float h = float(viewSize.height);
    currentState = state;
    currentSphere = projectToSphere(state.x, state.y);

    // The shortest arc from the start point to the current one. Between opposite points of
    // the sphere it has no axis: such a step turns nothing instead of making the camera NaN.
    const float k = std::sqrt(2.0f * (1.0f + dot(startSphere, currentSphere)));
    if (k > 1e-6f) {
        // k is twice the cosine of half the arc's angle. So k / 2 is the quaternion's scalar part,
        // and cross / k has the length of the half angle's sine.
        const Vector3 v = cross(startSphere, currentSphere) / k;
        const float qx = v.getX();
        const float qy = v.getY();
        const float qz = v.getZ();
        const float qw = k / 2.0f;
        const float halfPi = float(kPi / 2.0);
        // The clamp keeps a value that rounding pushed just past 1 from making asin return NaN.
        angleY = std::asin(std::clamp(2.0f * (qw * qy - qx * qz), -1.0f, 1.0f));
        if (angleY < halfPi && angleY > -halfPi) {
            angleX = std::atan2(2.0f * (qw * qx + qy * qz), 1.0f - 2.0f * (qx * qx + qy * qy));
            angleZ = std::atan2(2.0f * (qw * qz + qx * qy), 1.0f - 2.0f * (qy * qy + qz * qz));
        } else {
            // At a quarter turn about y the x and z turns share one axis, so angleX takes the
            // whole turn and angleZ is zero.
            const float a = std::atan2(2.0f * (qx * qy - qw * qz), 1.0f - 2.0f * (qx * qx + qz * qz));
            angleX = angleY >= halfPi ? a : -a;
            angleZ = 0.0f;
        }

        if (rotating) {
            // The border weight shifts the drag from orbiting at the centre to mostly rolling at
            // the edges. The angles are radians scaled by 100 and passed as degrees. A drag from
            // the centre to 40 pixels right of it, in a 400 pixel window, gives asin(0.2) = 0.201,
            // a border of 0.16 and an orbit of -16.9 degrees.
            const float bx = std::fabs(state.x - w / 2.0f) / (w / 2.0f);
            const float by = std::fabs(state.y - h / 2.0f) / (h / 2.0f);
            const float border = 0.8f * std::sqrt(bx * bx + by * by);
            const float centre = 1.0f - border;
            GeoSynchronousOrbit(-angleY * 100.0f * centre);
            PolarOrbit(-angleX * 100.0f * centre);
            Roll(angleZ * 100.0f * border);
        }
    }
    // An empty box has no width to scale the pan by.
    if (panning && box.IsValid()) {
        const float s = box.SizeX();
        Pan((currentState.x - startState.x) / w * s, (currentState.y - startState.y) / h * s);
    }
    // The current point becomes the next step's start, so each move applies only its own
    // increment.
    startDrag(state);
}

void TTrackBall::MouseAction(const TMouseState& state)
{
    // Before the window has a size there is no sphere to map onto.
    if (viewSize.width == 0 || viewSize.height == 0)
        return;

    // Rotation and pan may run together, but zoom excludes both. Testing the drag's own flag also
    // makes a repeated press leave the running drag's start point alone.
    if (state.action == TMouseState::RotatePress && !rotating && !zooming) {
        startDrag(state);
        rotating = true;
    }
    if (state.action == TMouseState::PanPress && !panning && !zooming) {
        startDrag(state);
        panning = true;
    }
    if (state.action == TMouseState::ZoomPress && !panning && !rotating) {
        startDrag(state);
        zooming = true;
    }
    if (state.action == TMouseState::Moved && (rotating || panning)) {
        dragStep(state);
    }
    if (state.action == TMouseState::Moved && zooming) {
        currentState = state;
        // Fractions of a pixel are cut off and, as the start moves on regardless, dropped instead
        // of accumulated. Dragging down 75.5 pixels in a 300 pixel window zooms by 75 / 300 =
        // 0.25, a quarter further away.
        const float pixels = std::trunc(currentState.y - startState.y);
        Zoom(pixels / float(viewSize.height));
        startState = currentState;
    }
    if (state.action == TMouseState::RotateRelease || state.action == TMouseState::PanRelease
        || state.action == TMouseState::ZoomRelease) {
        currentState = state;
        currentSphere = projectToSphere(state.x, state.y);
        if (state.action == TMouseState::RotateRelease)
            rotating = false;
        else if (state.action == TMouseState::PanRelease)
            panning = false;
        else
            zooming = false;
    }
    if (state.action == TMouseState::Wheel && !rotating && !panning && !zooming) {
        // A negative delta moves away from the look-at point; a zero delta counts as positive and
        // moves closer.
        Zoom(state.wheelDelta < 0 ? 0.15f : -0.15f);
    }
}
