using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using Talvo.NET;

// The camera API from C#: replays a recorded TDF file, captures, saves and loads the frame,
// combines frames into an HDR frame, receives live frames in a delegate and shows how native
// failures arrive.
//   mono TalvoNETConsole.exe <recording.tdf> [live frames to wait for, 0 for none]
public static class TalvoNETConsole
{
    // Points with coordinates: a point without a measurement has NaN ones.
    private static long ValidPoints(PointCloud cloud)
    {
        float[,,] points = cloud.ToArray();
        long valid = 0;
        for (int i = 0; i < points.GetLength(0); ++i)
            for (int j = 0; j < points.GetLength(1); ++j)
                if (!float.IsNaN(points[i, j, 2]))
                    ++valid;
        return valid;
    }

    private static void PrintChain(string what, Exception e)
    {
        Console.Write(what + ":");
        for (Exception level = e; level != null; level = level.InnerException)
            Console.Write(" " + level.GetType().FullName + " \"" + level.Message + "\"" + (level.InnerException != null ? " <-" : ""));
        Console.WriteLine();
    }

    // Live frames arrive in the delegate on the camera's callback thread.
    private static bool ReceiveLiveFrames(Camera camera, int count)
    {
        int received = 0;
        using (ManualResetEvent enough = new ManualResetEvent(false))
        {
            camera.SetFrameCallback(frame =>
            {
                using (frame)
                using (DeviceCloud cloud = frame.DeviceCloud)
                    Console.WriteLine("live frame " + Interlocked.Increment(ref received) + ": " + cloud.Rows + " x " + cloud.Cols);
                if (received >= count)
                    enough.Set();
            });
            camera.StartLive();
            bool complete = enough.WaitOne(TimeSpan.FromSeconds(60));
            camera.StopLive();
            camera.SetFrameCallback(null);
            if (!complete)
                Console.Error.WriteLine("Error: only " + received + " live frames arrived");
            return complete;
        }
    }

    public static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: TalvoNETConsole.exe <recording.tdf> [live frames]");
            return 2;
        }
        string recording = args[0];
        int liveFrames = args.Length > 1 ? int.Parse(args[1]) : 3;
        string saved = Path.Combine(Path.GetTempPath(), "TalvoNETConsole-" + Guid.NewGuid() + ".tdf");
        try
        {
            using (Application application = new Application())
            using (Camera camera = application.CreateFileCamera(recording))
            {
                Console.WriteLine("camera: " + camera.ModelName + ", connected " + camera.State.Connected);
                using (Frame frame = camera.Capture())
                using (PointCloud cloud = frame.GetPointCloud())
                {
                    Console.WriteLine("points: " + cloud.Size + " (" + cloud.Height + " x " + cloud.Width + "), "
                        + ValidPoints(cloud) + " valid");
                    frame.Save(saved);
                }
                using (Frame loaded = new Frame(saved))
                using (PointCloud cloud = loaded.GetPointCloud())
                    Console.WriteLine("loaded: " + cloud.Size + " points, " + ValidPoints(cloud) + " valid, taken "
                        + loaded.Info.TimeStamp);

                using (Frame first = camera.Capture())
                using (Frame second = camera.Capture())
                using (Frame combined = HDR.CombineFrames(new List<Frame> { first, second }))
                using (PointCloud cloud = combined.GetPointCloud())
                    Console.WriteLine("hdr: " + cloud.Size + " points, " + ValidPoints(cloud) + " valid");

                if (liveFrames > 0 && !ReceiveLiveFrames(camera, liveFrames))
                    return 1;

                Console.WriteLine("failures:");
                var provoked = new KeyValuePair<string, Action>[]
                {
                    new KeyValuePair<string, Action>("missing recording", () => application.CreateFileCamera(recording + ".missing")),
                    new KeyValuePair<string, Action>("iris out of range", () => { Settings s = camera.Settings; s.Iris = 500; camera.SetSettings(s); }),
                    new KeyValuePair<string, Action>("camera handle without camera", () => new Camera().Capture()),
                    new KeyValuePair<string, Action>("empty device cloud", () => { var r = new DeviceCloud().Rows; }),
                    new KeyValuePair<string, Action>("array of the wrong shape", () => new PointCloud(new float[2, 3, 6])),
                };
                foreach (var p in provoked)
                {
                    try
                    {
                        p.Value();
                        Console.WriteLine(p.Key + ": no failure");
                    }
                    catch (Exception e)
                    {
                        PrintChain(p.Key, e);
                    }
                }
            }
            return 0;
        }
        catch (Exception e)
        {
            PrintChain("Error", e);
            return 1;
        }
        finally
        {
            File.Delete(saved);
        }
    }
}
