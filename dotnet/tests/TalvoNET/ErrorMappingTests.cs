using System;
using System.IO;

namespace Talvo.NET.Testing
{
    public class ErrorMappingTests
    {
        private const string Unresolved = "An exception occured, but the error message could not be resolved.";

        // A level of the expected chain: the exact managed type and its message (null: any).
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
                Assert.Equal(levels[i].Type, e.GetType(), what + ": type of level " + i);
                if (levels[i].Message != null)
                    Assert.Equal(levels[i].Message, e.Message, what + ": message of level " + i);
                e = e.InnerException;
            }
            Assert.True(e == null, what + ": chain longer than " + levels.Length);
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
            Assert.True(e.InnerException != null && e.InnerException.Message.StartsWith("No such file or directory"),
                "the cause follows: " + (e.InnerException == null ? "none" : e.InnerException.Message));
        }
    }
}
