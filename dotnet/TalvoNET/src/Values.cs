using System;
using System.Runtime.InteropServices;

namespace Talvo.NET
{
    public class Range<T>
    {
        public Range(T min, T max)
        {
            Min = min;
            Max = max;
        }

        public T Min { get; set; }
        public T Max { get; set; }

        public override string ToString()
        {
            return "Range{ " + Min + ", " + Max + " }";
        }
    }

    // A span of nanoseconds. Disposable like the other value types of the bindings; it holds
    // nothing that needs releasing.
    public class Duration : IDisposable
    {
        private const long NanosecondsPerTick = 100;
        private readonly long m_nanoseconds;

        public Duration(long nanoseconds)
        {
            m_nanoseconds = nanoseconds;
        }

        public long Nanoseconds { get { return m_nanoseconds; } }
        public long Microseconds { get { return m_nanoseconds / 1000; } }
        public long Milliseconds { get { return m_nanoseconds / 1000000; } }
        public long Seconds { get { return m_nanoseconds / 1000000000; } }
        // Whole minutes and hours as 32-bit counts.
        public long Minutes { get { return unchecked((int)(m_nanoseconds / 60000000000L)); } }
        public long Hours { get { return unchecked((int)(m_nanoseconds / 3600000000000L)); } }
        // 100-nanosecond ticks of whole microseconds: the part below a microsecond is dropped.
        public long Ticks { get { return Microseconds * 10; } }
        public TimeSpan TimeSpan { get { return TimeSpan.FromTicks(Ticks); } }

        public static Duration FromNanoseconds(long n) { return new Duration(n); }
        public static Duration FromMicroseconds(long n) { return new Duration(n * 1000L); }
        public static Duration FromMilliseconds(long n) { return new Duration(n * 1000000L); }
        public static Duration FromSeconds(long n) { return new Duration(n * 1000000000L); }
        public static Duration FromMinutes(long n) { return new Duration(n * 60000000000L); }
        public static Duration FromHours(long n) { return new Duration(n * 3600000000000L); }
        public static Duration FromTicks(long n) { return new Duration(n * NanosecondsPerTick); }
        public static Duration FromTimeSpan(TimeSpan t) { return FromTicks(t.Ticks); }

        public void Dispose() { }
    }

    // A copy of capture settings: changing it changes no camera until it is passed to one.
    public class Settings
    {
        public Settings()
        {
            BlueBalance = 1.081;
            BlueBalanceRange = Ranges.AnyDouble();
            RedBalance = 1.709;
            RedBalanceRange = Ranges.AnyDouble();
            ExposureTime = Duration.FromMicroseconds(8333);
            ExposureTimeRange = new Range<Duration>(Duration.FromMicroseconds(8333), Duration.FromMicroseconds(100000));
            Iris = 22;
            IrisRange = new Range<ulong>(0, 72);
            Brightness = 1.0;
            BrightnessRange = new Range<double>(0.0, 1.0);
            Bidirectional = false;
            Filters = new FiltersGroup();
        }

        public double BlueBalance { get; set; }
        public Range<double> BlueBalanceRange { get; set; }
        public double RedBalance { get; set; }
        public Range<double> RedBalanceRange { get; set; }
        public Duration ExposureTime { get; set; }
        public Range<Duration> ExposureTimeRange { get; set; }
        public ulong Iris { get; set; }
        public Range<ulong> IrisRange { get; set; }
        public double Brightness { get; set; }
        public Range<double> BrightnessRange { get; set; }
        public bool Bidirectional { get; set; }
        public FiltersGroup Filters { get; set; }

        public class FiltersGroup
        {
            public FiltersGroup()
            {
                Contrast = new ContrastGroup();
                Outlier = new OutlierGroup();
                Saturated = new SaturatedGroup();
                Reflection = new ReflectionGroup();
            }

            public ContrastGroup Contrast { get; set; }
            public OutlierGroup Outlier { get; set; }
            public SaturatedGroup Saturated { get; set; }
            public ReflectionGroup Reflection { get; set; }
        }

        public class ContrastGroup
        {
            public ContrastGroup()
            {
                Threshold = 5.0;
                ThresholdRange = Ranges.AnyDouble();
            }

            public double Threshold { get; set; }
            public Range<double> ThresholdRange { get; set; }
        }

        public class OutlierGroup
        {
            public OutlierGroup()
            {
                Enabled = false;
                Threshold = 5.0;
                ThresholdRange = Ranges.AnyDouble();
            }

            public bool Enabled { get; set; }
            public double Threshold { get; set; }
            public Range<double> ThresholdRange { get; set; }
        }

        public class SaturatedGroup
        {
            public bool Enabled { get; set; }
        }

        public class ReflectionGroup
        {
            public bool Enabled { get; set; }
        }

        public override string ToString()
        {
            SettingsRecord record = ToRecord();
            return Native.Text((out IntPtr text) => NativeMethods.talvo_settings_to_string(ref record, out text));
        }

        internal SettingsRecord ToRecord()
        {
            SettingsRecord r = new SettingsRecord();
            r.BlueBalance = BlueBalance;
            r.RedBalance = RedBalance;
            r.ExposureMicroseconds = ExposureTime == null ? 0 : ExposureTime.Microseconds;
            r.Iris = Iris;
            r.Brightness = Brightness;
            r.Bidirectional = Bidirectional ? 1 : 0;
            FiltersGroup f = Filters ?? new FiltersGroup();
            ContrastGroup contrast = f.Contrast ?? new ContrastGroup();
            OutlierGroup outlier = f.Outlier ?? new OutlierGroup();
            r.ContrastThreshold = contrast.Threshold;
            r.OutlierEnabled = outlier.Enabled ? 1 : 0;
            r.OutlierThreshold = outlier.Threshold;
            r.SaturatedEnabled = f.Saturated != null && f.Saturated.Enabled ? 1 : 0;
            r.ReflectionEnabled = f.Reflection != null && f.Reflection.Enabled ? 1 : 0;
            return r;
        }

        internal static Settings FromRecord(SettingsRecord r)
        {
            Settings s = new Settings();
            s.BlueBalance = r.BlueBalance;
            s.RedBalance = r.RedBalance;
            s.ExposureTime = Duration.FromMicroseconds(r.ExposureMicroseconds);
            s.Iris = r.Iris;
            s.Brightness = r.Brightness;
            s.Bidirectional = r.Bidirectional != 0;
            s.Filters.Contrast.Threshold = r.ContrastThreshold;
            s.Filters.Outlier.Enabled = r.OutlierEnabled != 0;
            s.Filters.Outlier.Threshold = r.OutlierThreshold;
            s.Filters.Saturated.Enabled = r.SaturatedEnabled != 0;
            s.Filters.Reflection.Enabled = r.ReflectionEnabled != 0;
            return s;
        }
    }

    public class CameraState
    {
        public CameraState()
        {
            Temperature = new TemperatureGroup();
        }

        public bool Connected { get; set; }
        public bool Available { get; set; }
        public bool Live { get; set; }
        public TemperatureGroup Temperature { get; set; }

        public class TemperatureGroup
        {
            public TemperatureGroup()
            {
                GeneralRange = Ranges.AnyDouble();
                LensRange = Ranges.AnyDouble();
                LEDRange = Ranges.AnyDouble();
                PCBRange = Ranges.AnyDouble();
                DMDRange = Ranges.AnyDouble();
            }

            public double General { get; set; }
            public Range<double> GeneralRange { get; set; }
            public double Lens { get; set; }
            public Range<double> LensRange { get; set; }
            public double LED { get; set; }
            public Range<double> LEDRange { get; set; }
            public double PCB { get; set; }
            public Range<double> PCBRange { get; set; }
            public double DMD { get; set; }
            public Range<double> DMDRange { get; set; }
        }

        public override string ToString()
        {
            StateRecord record = ToRecord();
            return Native.Text((out IntPtr text) => NativeMethods.talvo_state_to_string(ref record, out text));
        }

        internal StateRecord ToRecord()
        {
            StateRecord r = new StateRecord();
            TemperatureGroup t = Temperature ?? new TemperatureGroup();
            r.General = t.General;
            r.Lens = t.Lens;
            r.LED = t.LED;
            r.PCB = t.PCB;
            r.DMD = t.DMD;
            r.Connected = Connected ? 1 : 0;
            r.Available = Available ? 1 : 0;
            r.Live = Live ? 1 : 0;
            return r;
        }

        internal static CameraState FromRecord(StateRecord r)
        {
            CameraState s = new CameraState();
            s.Connected = r.Connected != 0;
            s.Available = r.Available != 0;
            s.Live = r.Live != 0;
            s.Temperature.General = r.General;
            s.Temperature.Lens = r.Lens;
            s.Temperature.LED = r.LED;
            s.Temperature.PCB = r.PCB;
            s.Temperature.DMD = r.DMD;
            return s;
        }
    }

    public class FrameInfo
    {
        public FrameInfo()
        {
            // The native default, 1970-01-01 00:00:00 UTC: the native text has no form for
            // earlier times, so a default copy must not start before it.
            TimeStamp = Time.FromUnixSeconds(0);
            SoftwareVersion = new SoftwareVersionGroup();
        }

        // A boxed System.DateTime.
        public ValueType TimeStamp { get; set; }
        public SoftwareVersionGroup SoftwareVersion { get; set; }

        public class ModuleGroup
        {
            public ModuleGroup()
            {
                FileDescription = "NA";
                FileVersion = "NA";
                ProductVersion = "NA";
                Comments = "NA";
            }

            public string FileDescription { get; set; }
            public string FileVersion { get; set; }
            public string ProductVersion { get; set; }
            public string Comments { get; set; }
        }

        public class TalvoStudioGroup : ModuleGroup { }
        public class TalvoAPIGroup : ModuleGroup { }
        public class TalvoCameraToshibaTeliGroup : ModuleGroup { }
        public class TalvoCameraFileGroup : ModuleGroup { }

        public class SoftwareVersionGroup
        {
            public SoftwareVersionGroup()
            {
                TalvoStudio = new TalvoStudioGroup();
                TalvoAPI = new TalvoAPIGroup();
                TalvoCameraToshibaTeli = new TalvoCameraToshibaTeliGroup();
                TalvoCameraFile = new TalvoCameraFileGroup();
            }

            public TalvoStudioGroup TalvoStudio { get; set; }
            public TalvoAPIGroup TalvoAPI { get; set; }
            public TalvoCameraToshibaTeliGroup TalvoCameraToshibaTeli { get; set; }
            public TalvoCameraFileGroup TalvoCameraFile { get; set; }

            // The groups in the order the native library numbers them.
            internal ModuleGroup[] Groups()
            {
                return new ModuleGroup[] { TalvoStudio, TalvoAPI, TalvoCameraToshibaTeli, TalvoCameraFile };
            }
        }

        public override string ToString()
        {
            long seconds = Time.ToUnixSeconds((DateTime)TimeStamp);
            string[] texts = new string[16];
            ModuleGroup[] groups = (SoftwareVersion ?? new SoftwareVersionGroup()).Groups();
            for (int g = 0; g < 4; ++g)
            {
                ModuleGroup m = groups[g] ?? new ModuleGroup();
                texts[g * 4] = m.FileDescription ?? "";
                texts[g * 4 + 1] = m.FileVersion ?? "";
                texts[g * 4 + 2] = m.ProductVersion ?? "";
                texts[g * 4 + 3] = m.Comments ?? "";
            }
            IntPtr[] native = new IntPtr[16];
            try
            {
                for (int i = 0; i < 16; ++i)
                    native[i] = NativeMethods.ToUtf8(texts[i]);
                return Native.Text((out IntPtr text) => NativeMethods.talvo_frame_info_to_string(seconds, native, out text));
            }
            finally
            {
                foreach (IntPtr p in native)
                    if (p != IntPtr.Zero)
                        Marshal.FreeHGlobal(p);
            }
        }

        internal static FrameInfo FromNative(NativeHandle info)
        {
            FrameInfo result = new FrameInfo();
            long seconds;
            NativeMethods.Check(NativeMethods.talvo_frame_info_seconds(info, out seconds));
            result.TimeStamp = Time.FromUnixSeconds(seconds);
            ModuleGroup[] groups = result.SoftwareVersion.Groups();
            for (int i = 0; i < 16; ++i)
            {
                int index = i;
                string text = Native.Text((out IntPtr t) => NativeMethods.talvo_frame_info_text(info, index, out t));
                ModuleGroup m = groups[i / 4];
                switch (i % 4)
                {
                    case 0: m.FileDescription = text; break;
                    case 1: m.FileVersion = text; break;
                    case 2: m.ProductVersion = text; break;
                    default: m.Comments = text; break;
                }
            }
            return result;
        }
    }

    internal static class Ranges
    {
        internal static Range<double> AnyDouble()
        {
            return new Range<double>(double.MinValue, double.MaxValue);
        }
    }

    // Time stamps cross as whole seconds since 1970-01-01 UTC; fractions of a second are dropped.
    internal static class Time
    {
        private static readonly DateTime Epoch = new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc);

        internal static DateTime FromUnixSeconds(long seconds)
        {
            return Epoch.AddTicks(checked(seconds * TimeSpan.TicksPerSecond));
        }

        // The time is taken to UTC first; before 1970 it rounds down, so the date stays.
        internal static long ToUnixSeconds(DateTime time)
        {
            long ticks = time.ToUniversalTime().Ticks - Epoch.Ticks;
            long seconds = ticks / TimeSpan.TicksPerSecond;
            if (ticks % TimeSpan.TicksPerSecond < 0)
                --seconds;
            return seconds;
        }
    }
}
