using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.CompilerServices;

namespace Talvo.NET.Testing
{
    public class PointCloudTests
    {
        private static float[,,] Grid(int rows, int cols)
        {
            float[,,] values = new float[rows, cols, 7];
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j)
                {
                    values[i, j, 0] = i + 0.5f;
                    values[i, j, 1] = j - 0.25f;
                    values[i, j, 2] = 100.0f * i + j;
                    values[i, j, 3] = 0.125f * (i + j);
                    values[i, j, 4] = 10 * i;
                    values[i, j, 5] = 20 * j;
                    values[i, j, 6] = 255;
                }
            return values;
        }

        [Test]
        public void ArrayRoundTripKeepsShapeAndValues()
        {
            float[,,] values = Grid(2, 3);
            using (PointCloud cloud = new PointCloud(values))
            {
                Assert.Equal(2UL, cloud.Height, "height");
                Assert.Equal(3UL, cloud.Width, "width");
                Assert.Equal(6UL, cloud.Size, "size");
                Assert.Equal(false, cloud.Empty, "empty");
                float[,,] back = cloud.ToArray();
                Assert.Equal(2, back.GetLength(0), "rows of the array");
                Assert.Equal(3, back.GetLength(1), "columns of the array");
                Assert.Equal(7, back.GetLength(2), "values per point");
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 3; ++j)
                        for (int k = 0; k < 7; ++k)
                            Assert.Equal(values[i, j, k], back[i, j, k], "value " + i + "," + j + "," + k);
            }
        }

        [Test]
        public void ColoursAreTruncatedAndReducedModulo256()
        {
            var cases = new[]
            {
                new { Value = 256.0f, Byte = 0f },
                new { Value = 255.9f, Byte = 255f },
                new { Value = 300.0f, Byte = 44f },
                new { Value = 7.9f, Byte = 7f },
                new { Value = -1.0f, Byte = 0f },
                new { Value = float.NaN, Byte = 0f },
                new { Value = float.PositiveInfinity, Byte = 0f },
                new { Value = 1e10f, Byte = 0f },
            };
            foreach (var c in cases)
            {
                float[,,] values = new float[1, 1, 7];
                values[0, 0, 4] = c.Value;
                values[0, 0, 5] = c.Value;
                values[0, 0, 6] = c.Value;
                using (PointCloud cloud = new PointCloud(values))
                {
                    float[,,] back = cloud.ToArray();
                    for (int k = 4; k < 7; ++k)
                        Assert.Equal(c.Byte, back[0, 0, k], "colour " + c.Value + " channel " + k);
                }
            }
        }

        [Test]
        public void ArraysOfAnotherDepthAreRefused()
        {
            foreach (int depth in new[] { 0, 6, 8 })
            {
                var e = Assert.Throws<Exception>(() => new PointCloud(new float[2, 3, depth]), "depth " + depth);
                Assert.Equal("Expected an N x M x 7 array", e.Message, "message");
            }
            using (PointCloud empty = new PointCloud(new float[0, 0, 7]))
            {
                Assert.Equal(true, empty.Empty, "a 0 x 0 array makes an empty cloud");
                Assert.Equal(0, empty.ToArray().Length, "and an empty array");
            }
        }

        [Test]
        public void CloneIsIndependentOfDisposal()
        {
            PointCloud cloud = new PointCloud(Grid(2, 2));
            PointCloud copy = cloud.Clone();
            cloud.Dispose();
            Assert.Equal(4UL, copy.Size, "the copy outlives the original");
            Assert.Equal(100.0f, copy.ToArray()[1, 0, 2], "and keeps its points");
            copy.Dispose();
        }
    }

    public class FrameTests
    {
        [Test]
        public void DeviceCloudOfAFrameSharesItsPointsAndOutlivesNothing()
        {
            float[,,] values = new float[2, 2, 7];
            values[1, 1, 2] = 42.0f;
            using (PointCloud cloud = new PointCloud(values))
            using (Frame frame = Hooks.FrameOf(cloud))
            {
                DeviceCloud device = frame.DeviceCloud;
                Assert.Equal(2UL, device.Rows, "rows");
                Assert.Equal(2UL, device.Cols, "cols");
                using (PointCloud host = device.CopyToCPU())
                    Assert.Equal(42.0f, host.ToArray()[1, 1, 2], "points on the host");
                device.Dispose();
                using (PointCloud again = frame.GetPointCloud())
                    Assert.Equal(42.0f, again.ToArray()[1, 1, 2], "the frame keeps its points after the device cloud goes");
            }
        }

        [Test]
        public void SavedFrameLoadsWithItsPoints()
        {
            string path = Path.Combine(Path.GetTempPath(), "talvo-net-" + Guid.NewGuid() + ".tdf");
            // Writing logs, which needs the application.
            using (new Application())
            try
            {
                float[,,] values = new float[3, 4, 7];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 4; ++j)
                    {
                        values[i, j, 0] = i;
                        values[i, j, 1] = j;
                        values[i, j, 2] = 500 + i * 4 + j;
                        values[i, j, 4] = 200;
                    }
                // A stored time stamp comes back; a captured frame carries the epoch.
                DateTime taken = new DateTime(2026, 1, 31, 12, 0, 5, DateTimeKind.Utc);
                using (PointCloud cloud = new PointCloud(values))
                using (Frame frame = Hooks.FrameTakenAt(cloud, Time.ToUnixSeconds(taken)))
                {
                    Assert.Equal(taken, (DateTime)frame.Info.TimeStamp, "time stamp of the frame");
                    frame.Save(path);
                }
                using (Frame read = new Frame(path))
                using (Frame loaded = new Frame())
                {
                    loaded.Load(path);
                    foreach (Frame f in new[] { read, loaded })
                        using (PointCloud points = f.GetPointCloud())
                        {
                            float[,,] back = points.ToArray();
                            Assert.Equal(3, back.GetLength(0), "rows");
                            Assert.Equal(4, back.GetLength(1), "cols");
                            Assert.Equal(511.0f, back[2, 3, 2], "z of the last point");
                            Assert.Equal(200.0f, back[2, 3, 4], "red of the last point");
                        }
                    foreach (Frame f in new[] { read, loaded })
                    {
                        DateTime stamp = (DateTime)f.Info.TimeStamp;
                        Assert.Equal(taken, stamp, "time stamp of the loaded frame");
                        Assert.Equal(DateTimeKind.Utc, stamp.Kind, "time stamps arrive in UTC");
                    }
                }
            }
            finally
            {
                File.Delete(path);
            }
        }
    }

    public class HdrTests
    {
        // One 1 x 2 frame; each point has the given z and contrast.
        private static Frame FrameWith(float z0, float c0, float z1, float c1)
        {
            float[,,] values = new float[1, 2, 7];
            values[0, 0, 2] = z0;
            values[0, 0, 3] = c0;
            values[0, 1, 2] = z1;
            values[0, 1, 3] = c1;
            using (PointCloud cloud = new PointCloud(values))
                return Hooks.FrameOf(cloud);
        }

        [Test]
        public void CombinedFrameTakesEachPointFromItsBestInput()
        {
            using (new Application())
            using (Frame dark = FrameWith(100, 9, 200, 1))
            using (Frame bright = FrameWith(110, 2, 210, 8))
            using (Frame combined = HDR.CombineFrames(new List<Frame> { dark, bright }))
            using (PointCloud points = combined.GetPointCloud())
            {
                float[,,] back = points.ToArray();
                Assert.Equal(100.0f, back[0, 0, 2], "first point from the first frame");
                Assert.Equal(210.0f, back[0, 1, 2], "second point from the second frame");
            }
        }

        [Test]
        public void CombiningFewerThanTwoFramesIsRefused()
        {
            using (new Application())
            using (Frame only = FrameWith(1, 1, 1, 1))
            {
                var e = Assert.Throws<Exception>(() => HDR.CombineFrames(new List<Frame> { only }), "one frame");
                Assert.Equal("Need at least two point clouds to combine", e.Message, "message");
                Assert.Throws<InvalidOperationException>(() => HDR.CombineFrames(new List<Frame> { only, new Frame() }),
                    "a frame without a cloud");
                Assert.Throws<ArgumentNullException>(() => HDR.CombineFrames(new List<Frame> { only, null }), "a null frame");
            }
        }
    }

    public class CameraTests
    {
        [Test]
        public void ConnectReturnsTheSameCamera()
        {
            using (Camera camera = Hooks.ScriptedCamera())
            {
                Assert.True(ReferenceEquals(camera, camera.Connect()), "Connect returns this");
                Assert.Equal("Scripted", camera.ModelName, "model");
                Assert.Equal("TALVO 0.9.21", camera.FirmwareVersion, "firmware");
                using (SerialNumber serial = camera.SerialNumber)
                    Assert.Equal("SCRIPT-1", serial.ToString(), "serial");
                using (CameraRevision revision = camera.Revision)
                {
                    Assert.Equal(3, revision.Major, "major");
                    Assert.Equal(1, revision.Minor, "minor");
                }
                Assert.Equal("Scripted camera", camera.ToString(), "text");
            }
            using (CameraRevision unknown = new CameraRevision())
                Assert.Equal(-1, unknown.Major + unknown.Minor + 1, "a new revision is -1.-1");
            using (SerialNumber serial = new SerialNumber("h\u00e9llo"))
                Assert.Equal("h\u00e9llo", serial.ToString(), "texts cross as UTF-8");
        }

        [Test]
        public void ComputeDeviceFromAnAddressAcceptsOnlyLiveDevices()
        {
            using (ComputeDevice device = new ComputeDevice())
            {
                IntPtr address = device.GetNativeIntPtr();
                using (ComputeDevice copy = new ComputeDevice(address))
                    Assert.True(copy.GetNativeIntPtr() != address, "a copy of its own");
                using (PointCloud notADevice = new PointCloud())
                    Assert.Throws<ArgumentException>(() => new ComputeDevice((IntPtr)notADevice.GetNativeIntPtr()),
                        "a live object of another kind");
                Assert.Throws<ArgumentException>(() => new ComputeDevice(new IntPtr(0x1000)), "an address never handed out");
                device.Dispose();
                Assert.Throws<ArgumentException>(() => new ComputeDevice(address), "a released device");
            }
        }
    }

    public class ApplicationTests
    {
        [Test]
        public void ApplicationWithoutCamerasListsNone()
        {
            using (Application application = new Application())
            {
                Assert.Equal(0, application.Cameras.Count, "no camera attached");
                using (ComputeDevice device = application.DefaultComputeDevice)
                    application.DefaultComputeDevice = device;
            }
        }

        // The application goes with the last object that may need it, not with its wrapper.
        [Test]
        public void ApplicationOutlivesItsWrapperWhileObjectsRemain()
        {
            Application application = new Application();
            Frame frame = new Frame();
            application.Dispose();
            Assert.Throws<InvalidOperationException>(() => new Application(), "the first application still lives");
            frame.Dispose();
            using (new Application())
            {
            }
        }

        [Test]
        public void VersionTextsAreThoseOfTheSystem()
        {
            Assert.Equal(System.Environment.GetEnvironmentVariable("TALVO_PRODUCT_VERSION"), Version.Full, "full");
            string core = Version.Major + "." + Version.Minor + "." + Version.Patch;
            Assert.Equal(Version.Build.Length == 0 ? core : core + "+" + Version.Build, Version.Full, "parts");
        }
    }

    public class LifetimeTests
    {
        private static IDisposable[] MakeOneOfEach()
        {
            return new IDisposable[]
            {
                new Camera(), new Frame(), new PointCloud(new float[1, 2, 7]), new DeviceCloud(),
                new ComputeDevice(), new SerialNumber("S"), new CameraRevision(),
            };
        }

        [Test]
        public void DisposingTwiceReleasesOnce()
        {
            long live = Hooks.talvo_net_live_objects();
            long released = Hooks.talvo_net_released_objects();
            long unknown = Hooks.talvo_net_unknown_releases();
            IDisposable[] objects = MakeOneOfEach();
            Assert.Equal(live + objects.Length, Hooks.talvo_net_live_objects(), "one native object each");
            foreach (IDisposable o in objects)
            {
                o.Dispose();
                o.Dispose();
            }
            Assert.Equal(live, Hooks.talvo_net_live_objects(), "all released");
            Assert.Equal(released + objects.Length, Hooks.talvo_net_released_objects(), "each once");
            Assert.Equal(unknown, Hooks.talvo_net_unknown_releases(), "no second release reached native code");
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        private static void Abandon(int count)
        {
            for (int i = 0; i < count; ++i)
                new PointCloud(new float[1, 1, 7]);
            IDisposable disposed = new Frame();
            disposed.Dispose();
        }

        [Test]
        public void FinalisersReleaseWhatWasNeverDisposed()
        {
            // Garbage of earlier tests first, so that the count below is this test's.
            GC.Collect();
            GC.WaitForPendingFinalizers();
            long released = Hooks.talvo_net_released_objects();
            long unknown = Hooks.talvo_net_unknown_releases();
            const int count = 100;
            Abandon(count);
            for (int i = 0; i < 3; ++i)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
            // The conservative stack scan may keep a few objects alive; none may go twice.
            long finalised = Hooks.talvo_net_released_objects() - released - 1;
            Assert.True(finalised > count / 2, "finalised " + finalised + " of " + count);
            Assert.Equal(unknown, Hooks.talvo_net_unknown_releases(), "the disposed frame is not released again");
        }

        [Test]
        public void UseAfterDisposeIsRefusedWithoutTouchingNativeMemory()
        {
            long unknown = Hooks.talvo_net_unknown_releases();
            PointCloud cloud = new PointCloud(new float[1, 1, 7]);
            cloud.Dispose();
            Assert.Throws<ObjectDisposedException>(() => { var s = cloud.Size; }, "size");
            Assert.Throws<ObjectDisposedException>(() => cloud.ToArray(), "array");
            Camera camera = new Camera();
            camera.Dispose();
            Assert.Throws<ObjectDisposedException>(() => camera.Connect(), "connect");
            Assert.Equal(unknown, Hooks.talvo_net_unknown_releases(), "nothing reached native code");
        }
    }

    public static class Program
    {
        public static int Main(string[] args)
        {
            return TestRunner.Run(args);
        }
    }
}
