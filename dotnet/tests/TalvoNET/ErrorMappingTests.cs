using System;
using System.Collections.Generic;
using System.IO;

namespace Talvo.NET.Testing
{
    public class ErrorMappingTests
    {
        private const string Unresolved = "An exception occured, but the error message could not be resolved.";

        // A level of the expected chain: the exact managed type and its message (null: any; a
        // message ending in "..." only has to begin with the part before it).
        private struct Level
        {
            public Type Type;
            public string Message;

            public Level(Type type, string message)
            {
                Type = type;
                Message = message;
            }
        }

        private static void ExpectChain(Exception e, string what, params Level[] levels)
        {
            for (int i = 0; i < levels.Length; ++i)
            {
                Assert.True(e != null, what + ": chain ends at level " + i);
                Assert.Equal(levels[i].Type, e.GetType(), what + ": type of level " + i + " (" + e.Message + ")");
                string expected = levels[i].Message;
                if (expected != null && expected.EndsWith("..."))
                    Assert.True(e.Message.StartsWith(expected.Substring(0, expected.Length - 3)),
                        what + ": message of level " + i + " begins with <" + expected + ">, got <" + e.Message + ">");
                else if (expected != null)
                    Assert.Equal(expected, e.Message, what + ": message of level " + i);
                e = e.InnerException;
            }
            Assert.True(e == null, what + ": chain longer than " + levels.Length + ": " + (e == null ? "" : e.Message));
        }

        private static Exception Caught(Action action)
        {
            try
            {
                action();
            }
            catch (Exception e)
            {
                return e;
            }
            return null;
        }

        [Test]
        public void NativeChainsKeepTheirClassesMessagesAndOrder()
        {
            var cases = new[]
            {
                new { Scenario = 1, What = "runtime caused by I/O", Chain = new[] {
                    new Level(typeof(SystemException), "capture failed"), new Level(typeof(IOException), "disk gone") } },
                new { Scenario = 2, What = "three levels", Chain = new[] {
                    new Level(typeof(ArgumentException), "Parameter 'value' was invalid. level 1."),
                    new Level(typeof(InvalidOperationException), "level 2"),
                    new Level(typeof(SystemException), "level 3") } },
                new { Scenario = 3, What = "cause that is no standard exception", Chain = new[] {
                    new Level(typeof(IOException), "outer"), new Level(typeof(Exception), Unresolved) } },
                new { Scenario = 4, What = "no standard exception at all", Chain = new[] {
                    new Level(typeof(Exception), Unresolved) } },
                new { Scenario = 5, What = "missing application", Chain = new[] {
                    new Level(typeof(InvalidOperationException),
                        "The requested operation is not available without an instance of Talvo::Applicaton") } },
                new { Scenario = 6, What = "standard out_of_range", Chain = new[] {
                    new Level(typeof(Exception), "Iris out of range") } },
                new { Scenario = 7, What = "base exception class", Chain = new[] {
                    new Level(typeof(Exception), "plain") } },
                new { Scenario = 8, What = "controller failure", Chain = new[] {
                    new Level(typeof(SystemException), "projector refused") } },
                new { Scenario = 9, What = "argument out of range", Chain = new[] {
                    new Level(typeof(ArgumentException), null) } },
                new { Scenario = 10, What = "null argument", Chain = new[] {
                    new Level(typeof(ArgumentException), null) } },
            };
            foreach (var c in cases)
            {
                Exception caught = null;
                try
                {
                    Hooks.Throw(c.Scenario);
                }
                catch (Exception e)
                {
                    caught = e;
                }
                ExpectChain(caught, c.What, c.Chain);
            }
        }

        // Failures of the real system, one or more per managed class of the mapping, each with
        // its whole chain; then failures that managed code itself reports.
        [Test]
        public void RealFailuresArriveAsTheirMappedClassesWithTheirCauses()
        {
            string folder = Path.Combine(Path.GetTempPath(), "talvo-net-failures-" + Guid.NewGuid());
            Directory.CreateDirectory(folder);
            string noTdf = Path.Combine(folder, "notes.tdf");
            File.WriteAllText(noTdf, "not a frame file");
            string missing = Path.Combine(folder, "missing.tdf");
            string inMissingFolder = Path.Combine(folder, "gone", "frame.tdf");
            try
            {
                using (Application application = new Application())
                using (PointCloud cloud = new PointCloud(new float[2, 2, 7]))
                using (Frame frame = Hooks.FrameOf(cloud))
                using (Frame empty = new Frame())
                using (SerialNumber unknown = new SerialNumber("NO-SUCH-UNIT"))
                {
                    // Every native object made here goes before the application, or the next
                    // test could not make one.
                    PointCloud disposed = new PointCloud();
                    disposed.Dispose();
                    var cases = new[]
                    {
                        new { What = "unknown serial number", Action = (Action)(() => application.ConnectCamera(unknown)),
                            Chain = new[] { new Level(typeof(ArgumentException),
                                "Camera with the serial number NO-SUCH-UNIT was not found. Invalid parameter: serialNumber: NO-SUCH-UNIT") } },
                        new { What = "no file name", Action = (Action)(() => new Frame((string)null)),
                            Chain = new[] { new Level(typeof(ArgumentException),
                                "Parameter 'fileName' was invalid. A valid pointer was expected, but the parameter was null.") } },
                        new { What = "save into a missing folder", Action = (Action)(() => frame.Save(inMissingFolder)),
                            Chain = new[] { new Level(typeof(IOException), "Failed to save frame to file: " + inMissingFolder),
                                new Level(typeof(Exception), "the folder " + Path.GetDirectoryName(inMissingFolder) + " does not exist: No such file or directory") } },
                        new { What = "load a file that is no frame file", Action = (Action)(() => frame.Load(noTdf)),
                            Chain = new[] { new Level(typeof(SystemException), "Failed to load frame from file: " + noTdf),
                                new Level(typeof(Exception), "Cannot open " + noTdf + ": the file is not a netCDF-4 file...") } },
                        new { What = "load a missing file", Action = (Action)(() => frame.Load(missing)),
                            Chain = new[] { new Level(typeof(SystemException), "Failed to load frame from file: " + missing),
                                new Level(typeof(Exception), "Cannot open " + missing + ": the file does not exist") } },
                        new { What = "no camera attached", Action = (Action)(() => application.ConnectCamera()),
                            Chain = new[] { new Level(typeof(SystemException), "Unable to find a usable camera") } },
                        new { What = "a second application", Action = (Action)(() => new Application()),
                            Chain = new[] { new Level(typeof(InvalidOperationException), "The global logger is already created") } },
                        new { What = "frames without points", Action = (Action)(() => HDR.CombineFrames(new List<Frame> { empty, empty })),
                            Chain = new[] { new Level(typeof(InvalidOperationException), "No DeviceCloud implementation") } },
                        new { What = "iris out of range", Action = (Action)(() => application.ConnectCamera(new Settings { Iris = 500 })),
                            Chain = new[] { new Level(typeof(Exception), "Settings: 500, is out of range: {0, 72}") } },
                        new { What = "exposure out of range", Action = (Action)(() => application.ConnectCamera(unknown,
                                new Settings { ExposureTime = Duration.FromMicroseconds(10) })),
                            Chain = new[] { new Level(typeof(Exception), "Settings: 10, is out of range: {8333, 100000}") } },
                        new { What = "nothing to combine", Action = (Action)(() => HDR.CombineFrames(new List<Frame>())),
                            Chain = new[] { new Level(typeof(Exception), "Need at least two point clouds to combine") } },
                        // Refused in managed code, before any native call.
                        new { What = "a disposed cloud", Action = (Action)(() => disposed.ToArray()),
                            Chain = new[] { new Level(typeof(ObjectDisposedException), null) } },
                        new { What = "an array of the wrong shape", Action = (Action)(() => new PointCloud(new float[2, 3, 6])),
                            Chain = new[] { new Level(typeof(Exception), "Expected an N x M x 7 array") } },
                        new { What = "no settings", Action = (Action)(() => application.ConnectCamera((Settings)null)),
                            Chain = new[] { new Level(typeof(ArgumentNullException), null) } },
                    };
                    foreach (var c in cases)
                        ExpectChain(Caught(c.Action), c.What, c.Chain);
                    Assert.Equal(0, application.Cameras.Count, "the application is still usable");
                    using (PointCloud points = frame.GetPointCloud())
                        Assert.Equal(4UL, points.Size, "the frame is still usable");
                }
            }
            finally
            {
                Directory.Delete(folder, true);
            }
        }

        [Test]
        public void FailingMembersThrowMappedExceptionsAndStayUsable()
        {
            using (Camera camera = new Camera())
            {
                var e = Assert.Throws<SystemException>(() => camera.Capture(), "capture without a camera");
                Assert.Equal("No camera connected", e.Message, "message");
                Assert.Throws<SystemException>(() => camera.StartLive(), "the same handle again");
                Assert.Equal(false, camera.State.Connected, "state of a handle without a camera");
            }
            using (DeviceCloud empty = new DeviceCloud())
                Assert.Equal("No DeviceCloud implementation",
                    Assert.Throws<InvalidOperationException>(() => { var r = empty.Rows; }, "rows of an empty cloud").Message, "message");
            using (Frame frame = new Frame())
                Assert.Throws<InvalidOperationException>(() => frame.GetPointCloud(), "points of a frame without a cloud");
        }

        [Test]
        public void ReadingAMissingFileGivesTheWholeNativeChain()
        {
            string path = Path.Combine(Path.GetTempPath(), "talvo-net-missing-" + Guid.NewGuid() + ".tdf");
            var e = Assert.Throws<SystemException>(() => new Frame(path), "a missing file");
            Assert.Equal("Failed to load frame from file: " + path, e.Message, "outer message");
            Assert.True(e.InnerException != null && e.InnerException.Message == "Cannot open " + path + ": the file does not exist",
                "the cause follows: " + (e.InnerException == null ? "none" : e.InnerException.Message));
        }
    }
}
