using System;
using System.Collections.Generic;
using System.Threading;

namespace Talvo.NET.Testing
{
    public class ValueTests
    {
        [Test]
        public void DurationsConvertBetweenUnits()
        {
            var cases = new[]
            {
                new { What = "1 tick", D = Duration.FromTicks(1), Ns = 100L, Us = 0L, Ticks = 0L, Min = 0L },
                new { What = "TimeSpan of 1 ms", D = Duration.FromTimeSpan(TimeSpan.FromMilliseconds(1)), Ns = 1000000L, Us = 1000L, Ticks = 10000L, Min = 0L },
                new { What = "1999 ns", D = Duration.FromNanoseconds(1999), Ns = 1999L, Us = 1L, Ticks = 10L, Min = 0L },
                new { What = "1 hour", D = Duration.FromHours(1), Ns = 3600000000000L, Us = 3600000000L, Ticks = 36000000000L, Min = 60L },
                new { What = "-1500 ns", D = Duration.FromNanoseconds(-1500), Ns = -1500L, Us = -1L, Ticks = -10L, Min = 0L },
            };
            foreach (var c in cases)
            {
                Assert.Equal(c.Ns, c.D.Nanoseconds, c.What + " ns");
                Assert.Equal(c.Us, c.D.Microseconds, c.What + " us");
                Assert.Equal(c.Ticks, c.D.Ticks, c.What + " ticks");
                Assert.Equal(c.Min, c.D.Minutes, c.What + " minutes");
                Assert.Equal(c.Ticks, c.D.TimeSpan.Ticks, c.What + " TimeSpan");
            }
            Assert.Equal(1L, Duration.FromHours(1).Hours, "hours");
            Assert.Equal(2L, Duration.FromMinutes(120).Hours, "hours of minutes");
        }

        [Test]
        public void RangesPrintTheirBounds()
        {
            Assert.Equal("Range{ 1, 2 }", new Range<double>(1, 2).ToString(), "doubles");
            Assert.Equal("Range{ 0, 72 }", new Settings().IrisRange.ToString(), "iris range");
        }

        [Test]
        public void NewSettingsHaveTheManagedDefaults()
        {
            Settings s = new Settings();
            Assert.Equal(8333L, s.ExposureTime.Microseconds, "exposure");
            Assert.Equal(22UL, s.Iris, "iris");
            Assert.Equal(1.081, s.BlueBalance, "blue");
            Assert.Equal(1.709, s.RedBalance, "red");
            Assert.Equal(false, s.Filters.Outlier.Enabled || s.Filters.Saturated.Enabled || s.Filters.Reflection.Enabled, "filters off");
            Assert.Equal(5.0, s.Filters.Contrast.Threshold, "contrast");
            Assert.True(s.ToString().Contains("Iris: 22"), "native text: " + s.ToString());
        }

        [Test]
        public void TimeStampsCrossInUtcWholeSeconds()
        {
            DateTime noon = new DateTime(2026, 1, 31, 12, 0, 0, DateTimeKind.Utc);
            long seconds = Time.ToUnixSeconds(noon);
            DateTime back = Time.FromUnixSeconds(seconds);
            Assert.Equal(noon, back, "31 January 12:00 UTC");
            Assert.Equal(DateTimeKind.Utc, back.Kind, "kind");
            Assert.Equal(1, back.Month, "month");
            Assert.Equal(seconds, Time.ToUnixSeconds(noon.ToLocalTime()), "local time goes over as UTC");
            Assert.Equal(seconds, Time.ToUnixSeconds(noon.AddMilliseconds(999)), "fractions are dropped");
            Assert.Equal(-1L, Time.ToUnixSeconds(new DateTime(1969, 12, 31, 23, 59, 59, DateTimeKind.Utc)), "a second before 1970");
            Assert.Equal(-1L, Time.ToUnixSeconds(new DateTime(1969, 12, 31, 23, 59, 59, 500, DateTimeKind.Utc)), "rounded down before 1970");

            FrameInfo info = new FrameInfo();
            info.TimeStamp = noon;
            info.SoftwareVersion.TalvoAPI.FileVersion = "9.9.9";
            string text = info.ToString();
            Assert.True(text.Contains("9.9.9"), "native text holds the version: " + text);
            // A new copy starts where a native one does, which has a text form.
            FrameInfo fresh = new FrameInfo();
            Assert.Equal(new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc), (DateTime)fresh.TimeStamp, "default time stamp");
            Assert.True(fresh.ToString().Contains("TimeStamp: 1970-01-01 00:00:00"), "default text: " + fresh.ToString());
            // A time the native text has no form for is a mapped failure.
            fresh.TimeStamp = new DateTime(1, 1, 1, 0, 0, 0, DateTimeKind.Utc);
            Assert.Throws<SystemException>(() => fresh.ToString(), "a time stamp of year 1");
        }
    }

    public class CameraSettingsTests
    {
        private static Settings NonDefault()
        {
            Settings s = new Settings();
            s.BlueBalance = 1.5;
            s.RedBalance = 2.25;
            s.ExposureTime = Duration.FromMicroseconds(20000);
            s.Iris = 40;
            s.Brightness = 0.5;
            s.Bidirectional = true;
            s.Filters.Contrast.Threshold = 7.5;
            s.Filters.Outlier.Enabled = true;
            s.Filters.Outlier.Threshold = 3.0;
            s.Filters.Saturated.Enabled = true;
            s.Filters.Reflection.Enabled = true;
            return s;
        }

        private static void ExpectEqual(Settings expected, Settings actual, string what)
        {
            Assert.Equal(expected.BlueBalance, actual.BlueBalance, what + " blue");
            Assert.Equal(expected.RedBalance, actual.RedBalance, what + " red");
            Assert.Equal(expected.ExposureTime.Microseconds, actual.ExposureTime.Microseconds, what + " exposure");
            Assert.Equal(expected.Iris, actual.Iris, what + " iris");
            Assert.Equal(expected.Brightness, actual.Brightness, what + " brightness");
            Assert.Equal(expected.Bidirectional, actual.Bidirectional, what + " bidirectional");
            Assert.Equal(expected.Filters.Contrast.Threshold, actual.Filters.Contrast.Threshold, what + " contrast");
            Assert.Equal(expected.Filters.Outlier.Enabled, actual.Filters.Outlier.Enabled, what + " outlier");
            Assert.Equal(expected.Filters.Outlier.Threshold, actual.Filters.Outlier.Threshold, what + " outlier threshold");
            Assert.Equal(expected.Filters.Saturated.Enabled, actual.Filters.Saturated.Enabled, what + " saturated");
            Assert.Equal(expected.Filters.Reflection.Enabled, actual.Filters.Reflection.Enabled, what + " reflection");
        }

        [Test]
        public void SettingsRoundTripThroughTheCamera()
        {
            using (Camera camera = Hooks.ScriptedCamera())
            {
                camera.SetSettings(NonDefault());
                ExpectEqual(NonDefault(), camera.Settings, "read back");
            }
        }

        [Test]
        public void RefusedSettingsLeaveTheCameraAsItWas()
        {
            using (Camera camera = Hooks.ScriptedCamera())
            {
                camera.SetSettings(NonDefault());
                var cases = new[]
                {
                    new { What = "iris 500", Change = (Action<Settings>)(s => s.Iris = 500) },
                    new { What = "exposure 1 us", Change = (Action<Settings>)(s => s.ExposureTime = Duration.FromMicroseconds(1)) },
                    new { What = "brightness 2", Change = (Action<Settings>)(s => s.Brightness = 2.0) },
                };
                foreach (var c in cases)
                {
                    Settings bad = NonDefault();
                    bad.Filters.Outlier.Enabled = false;
                    c.Change(bad);
                    Exception e = Assert.Throws<Exception>(() => camera.SetSettings(bad), c.What);
                    Assert.True(e.Message.Length > 0, c.What + " carries the native message");
                    ExpectEqual(NonDefault(), camera.Settings, c.What + " leaves");
                }
            }
        }

        // Writing the public settings must not reset the camera's internal ones.
        [Test]
        public void SetAndUpdateSettingsKeepInternalSettings()
        {
            using (Camera camera = Hooks.ScriptedCamera())
            {
                Hooks.SetInternalSetting(camera, "Measurement/CalibrationFile", "/data/unit7.yml");
                camera.SetSettings(new Settings());
                Assert.Equal("/data/unit7.yml", Hooks.InternalSetting(camera, "Measurement/CalibrationFile"), "after SetSettings");
                camera.UpdateSettings(s => s.Iris = 30);
                Assert.Equal(30UL, camera.Settings.Iris, "the update applies");
                Assert.Equal("/data/unit7.yml", Hooks.InternalSetting(camera, "Measurement/CalibrationFile"), "after UpdateSettings");
            }
        }

        [Test]
        public void UpdateSettingsDelegateFailureChangesNothing()
        {
            using (Camera camera = Hooks.ScriptedCamera())
            {
                camera.SetSettings(NonDefault());
                Assert.Throws<FormatException>(() => camera.UpdateSettings(s => { s.Iris = 1; throw new FormatException("no"); }), "delegate throws");
                ExpectEqual(NonDefault(), camera.Settings, "unchanged");
            }
        }
    }

    public class FrameCallbackTests
    {
        private sealed class Receiver
        {
            public readonly List<ulong> Sizes = new List<ulong>();
            public readonly List<int> Threads = new List<int>();

            public void Take(Frame frame)
            {
                using (frame)
                using (DeviceCloud cloud = frame.DeviceCloud)
                {
                    lock (Sizes)
                    {
                        Sizes.Add(cloud.Cols);
                        Threads.Add(Thread.CurrentThread.ManagedThreadId);
                    }
                }
            }
        }

        [Test]
        public void FramesArriveInOrderOnTheCallbackThread()
        {
            long live = Hooks.talvo_net_live_objects();
            using (Camera camera = Hooks.ScriptedCamera())
            {
                Receiver receiver = new Receiver();
                camera.SetFrameCallback(receiver.Take);
                Hooks.Emit(camera, 3);
                Assert.Equal("1,2,3", string.Join(",", receiver.Sizes), "frames");
                Assert.True(receiver.Threads.TrueForAll(t => t != Thread.CurrentThread.ManagedThreadId), "not on the caller's thread");
            }
            Assert.Equal(live, Hooks.talvo_net_live_objects(), "every delivered frame released");
        }

        [Test]
        public void ASecondCallbackReplacesTheFirstAndNullRemovesIt()
        {
            using (Camera camera = Hooks.ScriptedCamera())
            {
                Receiver first = new Receiver();
                Receiver second = new Receiver();
                camera.SetFrameCallback(first.Take);
                Hooks.Emit(camera, 1);
                camera.SetFrameCallback(second.Take);
                Hooks.Emit(camera, 2);
                Assert.Equal("1", string.Join(",", first.Sizes), "first receiver");
                Assert.Equal("1,2", string.Join(",", second.Sizes), "second receiver");
                camera.SetFrameCallback(null);
                Hooks.Emit(camera, 2);
                Assert.Equal(2, second.Sizes.Count, "no frame after removal");
            }
        }

        [Test]
        public void AThrowingDelegateNeitherEndsTheProcessNorLeaksFrames()
        {
            long live = Hooks.talvo_net_live_objects();
            using (Camera camera = Hooks.ScriptedCamera())
            {
                int calls = 0;
                camera.SetFrameCallback(frame =>
                {
                    ++calls;
                    throw new InvalidOperationException("delegate failed");
                });
                Hooks.Emit(camera, 3);
                Assert.Equal(3, calls, "every frame reached the delegate");
            }
            Assert.Equal(live, Hooks.talvo_net_live_objects(), "the frames of the failed calls are released");
        }

        [Test]
        public void CallbackOnACameraWithoutEngineIsRefused()
        {
            using (Camera camera = new Camera())
                Assert.Throws<SystemException>(() => camera.SetFrameCallback(frame => frame.Dispose()), "no camera connected");
        }
    }
}
