/*
 * Draws a point cloud from the compute device with OpenGL 3.3, as points or as grid triangles.
 * Loading and updating touch only the cloud and the recorded shapes; the copies into GL buffers
 * wait until paint, when the surface's context is current. There uploadCloud compares modification
 * counts to skip unchanged data, uploadIndices does the same by grid shape, and draw renders what
 * was buffered. The cloud's lock keeps a producer from changing points during an upload or a
 * bounds computation. initialize comes first, then resize, before anything is drawn.
 */
#include "TalvoViewerImpl.h"

#include "Shaders.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/Log.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoViewer/ViewerKernels.h>

#include <QOpenGLContext>

#include <TalvoCommon/ClassicFormat.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <locale>

namespace Talvo {

namespace {

constexpr float kFieldOfView = 0.7853982f;
constexpr float kNearPlane = 0.01f;
constexpr float kFarPlane = 5000.0f;
// The longest a paint waits for the cloud's lock before it gives up on that frame, so a busy
// producer cannot stall the GUI thread for long.
constexpr std::chrono::milliseconds kLockWait{20};

using Text::format;

// Levels of LoggerInterface::addMessage. A viewer also works in a program without an
// application object; it then logs nothing.
void log(int level, const std::string& text)
{
    if (auto* logger = Log::Detail::tryGetLogger())
        logger->addMessage(level, __FILE__, __LINE__, text);
}
constexpr int kDebug = Log::Level::Debug;
constexpr int kInfo = Log::Level::Info;

const char* errorName(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    default:
        return "unknown error";
    }
}

// Makes the surface's context current for the objects a call creates or deletes, unless it
// already is (inside the surface's own paint and initialisation).
class CurrentContext {
public:
    explicit CurrentContext(ViewerSurface* surface)
    {
        // When the context is already current, made stays null and the destructor leaves it
        // current. Releasing it there would take the context away from the surface's paint that is
        // still running.
        if (surface && surface->surfaceContext() && QOpenGLContext::currentContext() != surface->surfaceContext()) {
            surface->makeSurfaceCurrent();
            made = surface;
        }
    }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;
    ~CurrentContext()
    {
        if (made)
            made->doneSurfaceCurrent();
    }
    // True for whichever context is current, not only the surface's own.
    bool available() const { return QOpenGLContext::currentContext() != nullptr; }

private:
    ViewerSurface* made = nullptr;
};

// Holds a cloud's lock that was taken; frees it on every way out.
class HeldLock {
public:
    // Does not lock: the caller must already hold the lock. It keeps a reference, so the cloud
    // object must stay in place until the holder is destroyed.
    explicit HeldLock(DeviceCloud& cloud) : cloud(cloud) {}
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { cloud.unlock(); }

private:
    DeviceCloud& cloud;
};

} // namespace

TalvoViewerImpl::~TalvoViewerImpl()
{
    // Must run while gl and the surface pointer are still set, because deleting the GL objects
    // needs both. The surface therefore has to outlive the viewer or an earlier uninitialize.
    uninitialize();
    trackBall.reset();
    cloud = DeviceCloud();
}

void TalvoViewerImpl::checkError(const char* call)
{
    // GL keeps an error until it is asked for, so this may report any call since the last check
    // and not just the one named. A rejected size in an upload reads "glBufferData failed with GL
    // error 0x0501: GL_INVALID_VALUE".
    const GLenum error = gl->glGetError();
    if (error != GL_NO_ERROR)
        throw RuntimeException(format("%s failed with GL error 0x%04x: %s", call, unsigned(error), errorName(error)));
}

void TalvoViewerImpl::initialize(ViewerSurface* newSurface)
{
    if (!newSurface)
        throw ArgumentNullException("surface");
    // Frees the objects of an earlier surface first, while the old surface pointer is still there
    // to make their context current.
    uninitialize();
    surface = newSurface;
    if (cloud.isEmpty()) {
        rows = 480;
        cols = 640;
    }
    QOpenGLContext* context = surface->surfaceContext();
    if (!context)
        throw RuntimeException("QOpenGLContext(3.3) failed: the window has no OpenGL context");
    const CurrentContext current(surface);
    const QSurfaceFormat offered = context->format();
    featureLevel = std::to_string(offered.majorVersion()) + "." + std::to_string(offered.minorVersion());
    // The pairs compare major version first, then minor: 3.2 is refused, 3.3 and 4.1 pass.
    if (offered.version() < qMakePair(3, 3))
        throw RuntimeException(
            "QOpenGLContext(3.3) failed: the context offers OpenGL " + featureLevel + ", 3.3 is needed");
    auto functions = std::make_unique<QOpenGLFunctions_3_3_Core>();
    if (!functions->initializeOpenGLFunctions())
        throw RuntimeException("QOpenGLContext(3.3) failed: the OpenGL 3.3 core functions are missing");
    // Stored only once the functions are resolved, so gl never points to a table that cannot be
    // called.
    gl = std::move(functions);
    log(kInfo,
        format("Viewer drawing with OpenGL %s on %s", featureLevel,
            reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER))));
    try {
        createPipeline();
    } catch (...) {
        // The pipeline may be half built here. GL ignores the name 0 when deleting, so buffers
        // that were not generated yet do no harm.
        uninitialize();
        throw;
    }
}

void TalvoViewerImpl::createPipeline()
{
    // Compiles and links one program. The geometry stage is added only for meshes, and the
    // fragment shader must know of it because its input is then fragmentColor instead of
    // vertexColor.
    const auto build = [](bool mesh, bool rgb) {
        auto program = std::make_unique<QOpenGLShaderProgram>();
        if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, Shaders::vertexShared))
            throw RuntimeException("compile(GLSLVertexShared) failed: " + program->log().toStdString());
        if (mesh && !program->addShaderFromSourceCode(QOpenGLShader::Geometry, Shaders::geometryMesh))
            throw RuntimeException("compile(GLSLGeometryMesh) failed: " + program->log().toStdString());
        if (rgb) {
            if (!program->addShaderFromSourceCode(QOpenGLShader::Fragment, Shaders::fragmentRGB(mesh).c_str()))
                throw RuntimeException("compile(GLSLFragmentShaderRGB) failed: " + program->log().toStdString());
        } else if (!program->addShaderFromSourceCode(QOpenGLShader::Fragment, Shaders::fragmentMono)) {
            throw RuntimeException("compile(GLSLFragmentShaderMono) failed: " + program->log().toStdString());
        }
        // Attribute locations take effect at link time, so they are bound before it.
        program->bindAttributeLocation("position", 0);
        program->bindAttributeLocation("color", 1);
        if (!program->link())
            throw RuntimeException("link(GLSLProgram) failed: " + program->log().toStdString());
        return program;
    };
    // The first index is mesh, the second colour; draw picks its program by the same order.
    for (int mesh = 0; mesh < 2; ++mesh)
        for (int rgb = 0; rgb < 2; ++rgb)
            programs[mesh][rgb] = build(mesh == 1, rgb == 1);

    gl->glGenVertexArrays(1, &vertexArray);
    gl->glGenBuffers(1, &cloudBuffer);
    gl->glGenBuffers(1, &indexBuffer);
    // The vertex array records what follows: each attribute pointer remembers the array buffer
    // bound at that moment, and the element buffer binding is part of its state. The array is
    // therefore unbound before the array buffer, and later draws need to bind only the vertex
    // array.
    gl->glBindVertexArray(vertexArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, cloudBuffer);
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, x)));
    gl->glEnableVertexAttribArray(1);
    // GL_BGRA puts the blue, green, red, alpha bytes in the right channels for the shader. GL
    // accepts it only with normalised values, so a byte of 255 arrives as 1.0.
    gl->glVertexAttribPointer(
        1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, rgba)));
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    gl->glBindVertexArray(0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    checkError("glVertexAttribPointer");
}

void TalvoViewerImpl::uninitialize()
{
    if (initialised()) {
        const CurrentContext current(surface);
        if (current.available()) {
            gl->glDeleteVertexArrays(1, &vertexArray);
            gl->glDeleteBuffers(1, &cloudBuffer);
            gl->glDeleteBuffers(1, &indexBuffer);
            for (auto& row : programs)
                for (auto& program : row)
                    program.reset();
        } else {
            // The context is gone and its objects with it.
            for (auto& row : programs)
                for (auto& program : row)
                    static_cast<void>(program.release());
        }
    }
    vertexArray = cloudBuffer = indexBuffer = 0;
    gl.reset();
    surface = nullptr;
    // A zero width makes render and paint return false until resize is called for the new surface.
    targetWidth = targetHeight = 0;
    // A new context gets the points and the grid's triangles again at its first paint.
    cloudBuffered = false;
    bufferedBytes = -1;
    bufferedIndexRows = bufferedIndexCols = -1;
}

bool TalvoViewerImpl::resize(int width, int height)
{
    // A minimised window may report a zero size; the last good size then stays, and the aspect
    // ratio below never divides by zero.
    if (!initialised() || width <= 0 || height <= 0)
        return false;
    targetWidth = width;
    targetHeight = height;
    if (trackBall) {
        trackBall->SetCameraPerspectiveProjection(kFieldOfView, float(width) / float(height), kNearPlane, kFarPlane);
        trackBall->UpdateWindowViewSize(ViewSize{std::uint32_t(width), std::uint32_t(height)});
    }
    return true;
}

bool TalvoViewerImpl::render()
{
    if (!trackBall || !initialised() || targetWidth == 0 || cloud.isEmpty())
        return false;
    // Draws nothing itself: the surface answers later by calling paint.
    surface->requestSurfaceUpdate();
    return true;
}

bool TalvoViewerImpl::uploadCloud()
{
    // The count is read without the lock, so an unchanged cloud costs no waiting. It is read again
    // under the lock before it is stored, so that the stamp belongs to the points copied.
    if (cloudBuffered && cloud.getModificationCount() == bufferedStamp)
        return true;
    if (!cloud.tryLockFor(kLockWait))
        return false;
    const HeldLock held(cloud);
    // Under the lock the producer has finished and marked its change.
    const DeviceCloudImpl& points = cloud.getImpl();
    const std::uint64_t stamp = points.getModificationCount();
    const std::int64_t bytes = std::int64_t(points.cloud.size()) * std::int64_t(sizeof(Vertex));
    gl->glBindBuffer(GL_ARRAY_BUFFER, cloudBuffer);
    // The store is allocated anew only when the size changes. A 480 by 640 cloud of 20-byte points
    // takes 6,144,000 bytes, and later frames of that size overwrite it in place.
    if (bytes != bufferedBytes) {
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), points.cloud.data(), GL_STREAM_DRAW);
    } else {
        gl->glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), points.cloud.data());
    }
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    // If checkError throws, the size stays unknown and the stamp stays old, so the next paint
    // allocates and uploads again.
    bufferedBytes = -1;
    checkError("glBufferData");
    bufferedBytes = bytes;
    bufferedStamp = stamp;
    bufferedRows = points.rows();
    bufferedCols = points.cols();
    cloudBuffered = true;
    ++uploads;
    return true;
}

void TalvoViewerImpl::uploadIndices()
{
    if (bufferedIndexRows == indexRows && bufferedIndexCols == indexCols)
        return;
    const std::vector<std::uint32_t> indices = ViewerKernels::gridIndices(indexRows, indexCols);
    // The element buffer is reached through the vertex array, so the array has to be bound before
    // glBufferData; otherwise the data would not go to indexBuffer.
    gl->glBindVertexArray(vertexArray);
    gl->glBufferData(
        GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(std::uint32_t)), indices.data(), GL_STATIC_DRAW);
    gl->glBindVertexArray(0);
    // Marks the list as not buffered while the check may still throw, so a failed upload is
    // repeated at the next paint.
    bufferedIndexRows = -1;
    checkError("glBufferData");
    bufferedIndexRows = indexRows;
    bufferedIndexCols = indexCols;
}

bool TalvoViewerImpl::paint()
{
    if (!trackBall || !initialised() || targetWidth == 0 || cloud.isEmpty())
        return false;
    // The producer still holds the lock. The paint counts as handled, but nothing is uploaded or
    // drawn this time.
    if (!uploadCloud())
        return true;
    uploadIndices();
    // Checked after the uploads, so the buffers stay current even while nothing is drawn.
    if (occluded)
        return true;
    draw();
    return true;
}

void TalvoViewerImpl::draw()
{
    const double ratio = surface->surfacePixelRatio();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, surface->surfaceFramebuffer());
    // Sizes are kept in device-independent pixels and scaled here: a width of 801 at ratio 1.25 is
    // 1001.25 and becomes 1001.
    gl->glViewport(0, 0, GLsizei(std::lround(targetWidth * ratio)), GLsizei(std::lround(targetHeight * ratio)));
    gl->glDepthRange(0.0, 1.0);
    gl->glDisable(GL_SCISSOR_TEST);

    // glClear obeys the scissor test and the colour, depth and stencil masks, so these are opened
    // up before it; a mask left closed would keep old contents.
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Windows show no alpha: an opaque clear keeps Qt from blending the view with what lies
    // behind it. The stored alpha stays as it was set.
    gl->glClearColor(background.r, background.g, background.b, 1.0f);
    gl->glDepthMask(GL_TRUE);
    gl->glClearDepth(1.0);
    gl->glStencilMask(0xFF);
    gl->glClearStencil(0);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthFunc(GL_LEQUAL);
    gl->glEnable(GL_STENCIL_TEST);
    // The test passes for every fragment, so the stencil buffer counts depth failures, up for
    // front faces and down for back faces, without hiding anything.
    gl->glStencilFuncSeparate(GL_FRONT_AND_BACK, GL_ALWAYS, 0, 0xFF);
    gl->glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_INCR_WRAP, GL_KEEP);
    gl->glStencilOpSeparate(GL_BACK, GL_KEEP, GL_DECR_WRAP, GL_KEEP);
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl->glDisable(GL_CULL_FACE);
    // Turns off clipping at the near and far planes and clamps the depth instead. Points without a
    // measurement are still dropped, because the vertex shader also puts their x and y outside the
    // volume.
    gl->glEnable(GL_DEPTH_CLAMP);
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_MULTISAMPLE);
    gl->glDisable(GL_PROGRAM_POINT_SIZE);
    gl->glPointSize(1.0f);

    // The camera keeps transposed matrices: their product in this order is the usual
    // projection times view, which the shader applies to column vectors.
    transposedView = Vectormath::Aos::transpose(trackBall->GetView());
    transposedProjection = Vectormath::Aos::transpose(trackBall->GetProjection());
    const Vectormath::Aos::Matrix4 worldViewProj = transposedProjection * transposedView;

    // Triangles need the grid's own index list; anything else is drawn as points.
    const bool triangles = meshing && indexCount > 0 && indexRows == bufferedRows && indexCols == bufferedCols;
    // The mesh programs' geometry shader takes triangles, and GL refuses to draw points with it,
    // so the program must follow the same flag as the draw call.
    QOpenGLShaderProgram& program = *programs[triangles ? 1 : 0][colours ? 1 : 0];
    program.bind();
    // GL_FALSE because data() already gives column after column, the order GL expects.
    gl->glUniformMatrix4fv(program.uniformLocation("mWorldViewProj"), 1, GL_FALSE, worldViewProj.data());
    gl->glUniform1f(program.uniformLocation("fTime"), float(time));
    gl->glBindVertexArray(vertexArray);
    if (triangles) {
        gl->glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
    } else {
        // Uses the shape recorded at upload, not the cloud's current one, since that is what the
        // buffer holds. The product is formed in 64 bits.
        gl->glDrawArrays(GL_POINTS, 0, GLsizei(std::int64_t(bufferedRows) * bufferedCols));
    }
    gl->glBindVertexArray(0);
    program.release();
    gl->glDisable(GL_STENCIL_TEST);
    gl->glDisable(GL_DEPTH_CLAMP);
    checkError("glDrawArrays");
}

bool TalvoViewerImpl::initializeView()
{
    // The six values come in the order minimum, maximum for x, then y, then z.
    const std::vector<float> b = getBounds();
    // Straight from the bounds: a cloud without valid points has minima above its maxima.
    TBoundingBox box;
    box.minX = b[0];
    box.maxX = b[1];
    box.minY = b[2];
    box.maxY = b[3];
    box.minZ = b[4];
    box.maxZ = b[5];
    if (!box.IsValid() || !trackBall)
        return false;
    trackBall->SetBoundingBox(box);
    const int w = surface ? surface->surfaceWidth() : 0;
    const int h = surface ? surface->surfaceHeight() : 0;
    using Vectormath::Aos::Vector3;
    const Vector3 centre(
        box.MinX() + box.SizeX() / 2.0f, box.MinY() + box.SizeY() / 2.0f, box.MinZ() + box.SizeZ() / 2.0f);
    // The camera backs off by the cloud's width; a cloud without width (one column, one point)
    // takes its largest extent instead, so the camera never sits on the look-at point.
    float distance = box.SizeX();
    // Written as a negated comparison so that a NaN also takes the fallback. An extent of 0 by 2
    // by 1 gives a distance of 2, and a single point ends at 1.
    if (!(distance > 0.0f) || !std::isfinite(distance))
        distance = std::max(box.SizeY(), box.SizeZ());
    if (!(distance > 0.0f) || !std::isfinite(distance))
        distance = 1.0f;
    // The eye lies on the negative z side and looks along positive z, with up being negative y.
    // For x from -1 to 3, y from 0 to 2 and z from 4 to 6, the centre is (1, 1, 5), the distance 4
    // and the eye (1, 1, 1).
    trackBall->Init(centre - Vector3(0.0f, 0.0f, distance), centre, Vector3(0.0f, -1.0f, 0.0f),
        ViewSize{std::uint32_t(std::max(w, 0)), std::uint32_t(std::max(h, 0))});
    // Without a size (a hidden or minimised window) the next resize sets the projection.
    if (w > 0 && h > 0)
        trackBall->SetCameraPerspectiveProjection(kFieldOfView, float(w) / float(h), kNearPlane, kFarPlane);
    // Can be false although the camera is set up, for instance before the first resize.
    return render();
}

void TalvoViewerImpl::createIndexBuffer()
{
    // Only records the grid's shape and index count, so it needs no GL context; uploadIndices
    // fills the buffer at the next paint.
    const std::int32_t r = cloud.getImpl().rows();
    const std::int32_t c = cloud.getImpl().cols();
    const std::int64_t count = ViewerKernels::gridIndexCount(r, c);
    // A draw call takes its count as a 32-bit signed integer. The check comes before the fields
    // change, so a refused grid leaves the previous index state whole. A 1200 by 1920 grid needs 6
    // * 1199 * 1919 = 13,805,286 indices.
    if (count > std::numeric_limits<std::int32_t>::max())
        throw RuntimeException("glBufferData failed: the grid has more triangles than one draw can take");
    indexRows = r;
    indexCols = c;
    indexCount = std::int32_t(count);
}

void TalvoViewerImpl::setDeviceCloud(DeviceCloud newCloud)
{
    // The shape is read before the cloud is moved from.
    const std::int32_t newRows = newCloud.getImpl().rows();
    const std::int32_t newCols = newCloud.getImpl().cols();
    cloud = std::move(newCloud);
    rows = newRows;
    cols = newCols;
    const std::int64_t count = ViewerKernels::gridIndexCount(rows, cols);
    // Another shape with as many cells needs another index list all the same.
    if (count != indexCount || rows != indexRows || cols != indexCols) {
        log(kDebug, format("Creating new index buffer. Old size: %d, new size:%d", indexCount, count));
        createIndexBuffer();
    }
}

void TalvoViewerImpl::createPointCloudAMP(int newRows, int newCols)
{
    // Replaces the cloud but leaves the index shape alone. Until createIndexBuffer runs for the
    // new shape, draw falls back to points when the two differ.
    DeviceCloudImpl::Points points(newRows, newCols, device.getImpl().view);
    cloud = DeviceCloud(std::make_shared<DeviceCloudImpl>(std::move(points)));
    rows = newRows;
    cols = newCols;
}

void TalvoViewerImpl::loadPointCloud(const Vertex* points, int n)
{
    if (n <= 0)
        throw ArgumentOutOfRangeException("n", n, 1, std::numeric_limits<int>::max());
    if (!points)
        throw ArgumentNullException("points");
    // One column has no cells, so such a cloud is drawn as points even with meshing on.
    createPointCloudAMP(n, 1);
    Parallel::copy(points, points + n, cloud.getImpl().cloud);
}

void TalvoViewerImpl::updatePoints(const Vertex* points, int n)
{
    const std::uint32_t expected = std::uint32_t(cloud.rows() * cloud.cols());
    // Compared as unsigned, so a negative n turns into a huge number and is refused: -1 becomes
    // 4294967295.
    if (std::uint32_t(n) != expected)
        throw ArgumentOutOfRangeException(
            "TalvoViewer: updatePoints called with the wrong number of points", std::uint32_t(n), expected, expected);
    if (!points)
        throw ArgumentNullException("points");
    cloud.lock();
    const HeldLock held(cloud);
    DeviceCloudImpl& impl = cloud.getImpl();
    Parallel::copy(points, points + n, impl.cloud);
    // Marked while the lock is still held, so an upload that gets the lock sees the new points
    // together with the new count.
    impl.markModified();
}

void TalvoViewerImpl::setupInitialCloud()
{
    createPointCloudAMP(1200, 1920);
    updatePointCloudAMP();
    // Has to follow createPointCloudAMP, as it reads the shape from the new cloud.
    createIndexBuffer();
}

void TalvoViewerImpl::updatePointCloudAMP()
{
    cloud.lock();
    {
        const HeldLock held(cloud);
        DeviceCloudImpl& impl = cloud.getImpl();
        ViewerKernels::testPattern(impl.cloud, ViewerKernels::testPatternTime());
        impl.markModified();
    }
    // The time is common to all viewers, so two viewers updating in turn each see it move by 0.4
    // between their own patterns. It advances after the lock is released, and not at all if the
    // pattern throws.
    ViewerKernels::advanceTestPatternTime();
}

std::vector<float> TalvoViewerImpl::getBounds()
{
    // Has no time limit, unlike the lock attempt in uploadCloud, so initializeView may wait for a
    // producer to finish.
    cloud.lock();
    const HeldLock held(cloud);
    const std::array<float, 6> b = ViewerKernels::bounds(cloud.getImpl().cloud);
    return std::vector<float>(b.begin(), b.end());
}

} // namespace Talvo
