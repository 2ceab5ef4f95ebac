using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using Talvo.NET;

// Costs of the .NET bindings per full camera frame (1200 x 1920 points) beside a plain copy of
// the same bytes: PointCloud.ToArray, and a frame callback round trip from a native thread.
public static class TalvoNETBench
{
    private const int Rows = 1200;
    private const int Cols = 1920;
    private const int PointBytes = 20;

    [DllImport("TalvoNETTestHooks")] private static extern IntPtr talvo_net_test_scripted_camera(out IntPtr camera);
    [DllImport("TalvoNETTestHooks")] private static extern IntPtr talvo_net_test_emit_shared(IntPtr camera, int count, int rows, int cols);

    private static double Milliseconds(Action action, int repetitions)
    {
        action();
        Stopwatch watch = Stopwatch.StartNew();
        for (int i = 0; i < repetitions; ++i)
            action();
        return watch.Elapsed.TotalMilliseconds / repetitions;
    }

    private static void Report(string what, double ms, long bytes)
    {
        Console.WriteLine("{0,-52} {1,9:F3} ms {2,8:F2} GB/s", what, ms, bytes / (ms * 1e6));
    }

    public static int Main(string[] args)
    {
        int repetitions = args.Length > 0 ? int.Parse(args[0]) : 10;
        long cloudBytes = (long)Rows * Cols * PointBytes;
        long arrayBytes = (long)Rows * Cols * 7 * sizeof(float);
        Console.WriteLine("frame {0} x {1}: native cloud {2} bytes, managed array {3} bytes, {4} repetitions",
            Rows, Cols, cloudBytes, arrayBytes, repetitions);

        using (PointCloud cloud = new PointCloud(new float[Rows, Cols, 7]))
        {
            Report("PointCloud.ToArray", Milliseconds(() => cloud.ToArray(), repetitions), cloudBytes);
            long allocated = 0;
            Report("new float[1200, 1920, 7] alone", Milliseconds(() => { allocated += new float[Rows, Cols, 7].LongLength; }, repetitions), arrayBytes);
            GC.KeepAlive(allocated);
        }

        IntPtr native = Marshal.AllocHGlobal(new IntPtr(cloudBytes));
        byte[] managed = new byte[cloudBytes];
        try
        {
            // ToArray hands out a new array each time, whose pages are first touched by the copy:
            // the same holds here.
            Report("plain copy native -> new managed array", Milliseconds(() =>
            {
                byte[] fresh = new byte[cloudBytes];
                Marshal.Copy(native, fresh, 0, fresh.Length);
            }, repetitions), cloudBytes);
            Report("plain copy native -> managed (Marshal.Copy)", Milliseconds(() => Marshal.Copy(native, managed, 0, managed.Length), repetitions), cloudBytes);
        }
        finally
        {
            Marshal.FreeHGlobal(native);
        }
        byte[] other = new byte[cloudBytes];
        Report("plain copy managed -> managed (Buffer.BlockCopy)", Milliseconds(() => Buffer.BlockCopy(managed, 0, other, 0, managed.Length), repetitions), cloudBytes);

        IntPtr address;
        IntPtr error = talvo_net_test_scripted_camera(out address);
        if (error != IntPtr.Zero)
            throw new Exception("no scripted camera");
        using (Camera camera = new Camera(address))
        {
            int frames = 0;
            camera.SetFrameCallback(frame => { ++frames; frame.Dispose(); });
            int count = 20 * repetitions;
            double ms = Milliseconds(() => talvo_net_test_emit_shared(address, count, Rows, Cols), 1) / count;
            Report("frame callback round trip (frame handed over, disposed)", ms, cloudBytes);

            camera.SetFrameCallback(frame =>
            {
                using (frame)
                using (PointCloud points = frame.GetPointCloud())
                    points.ToArray();
            });
            ms = Milliseconds(() => talvo_net_test_emit_shared(address, repetitions, Rows, Cols), 1) / repetitions;
            Report("frame callback with GetPointCloud().ToArray()", ms, cloudBytes);
            camera.SetFrameCallback(null);
            if (frames == 0)
                throw new Exception("no frame arrived");
        }
        return 0;
    }
}
