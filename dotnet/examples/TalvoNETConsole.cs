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

    // One line: the outermost exception first, each cause after "<-"; line breaks inside a
    // message are shown as \n.
    private static void PrintChain(string what, Exception e)
    {
        Console.Write(what + ":");
        for (Exception level = e; level != null; level = level.InnerException)
            Console.Write(" " + level.GetType().FullName + " \"" + level.Message.Replace("\n", "\\n") + "\""
                + (level.InnerException != null ? " <-" : ""));
        Console.WriteLine();
    }

    private static void Provoke(string what, Action action)
    {
        try
        {
            action();
            Console.WriteLine(what + ": no failure");
        }
        catch (Exception e)
        {
            PrintChain(what, e);
        }
    }

    // Failures of the real system, at least one for each managed class that native failures
    // map to, and two that managed code reports itself.
    private static void ProvokeFailures(Application application, Camera camera, Frame frame, string folder)
    {
        string noTdf = Path.Combine(folder, "notes.tdf");
        File.WriteAllText(noTdf, "not a frame file");
        try
        {
            Provoke("missing recording", () => application.CreateFileCamera(Path.Combine(folder, "missing.tdf")));
            Provoke("recording that is no TDF", () => application.CreateFileCamera(noTdf));
            using (SerialNumber unknown = new SerialNumber("NO-SUCH-UNIT"))
                Provoke("unknown serial number", () => application.ConnectCamera(unknown));
            Provoke("save into a missing folder", () => frame.Save(Path.Combine(folder, "gone", "frame.tdf")));
            Provoke("load a file that is no TDF", () => frame.Load(noTdf));
            Provoke("bidirectional patterns with a short exposure", () =>
            {
                camera.UpdateSettings(s => s.Bidirectional = true);
                try
                {
                    camera.Capture().Dispose();
                }
                finally
                {
                    camera.UpdateSettings(s => s.Bidirectional = false);
                }
            });
            Provoke("camera handle without camera", () => new Camera().Capture());
            Provoke("iris out of range", () => { Settings s = camera.Settings; s.Iris = 500; camera.SetSettings(s); });
            Console.WriteLine("iris after the refusal: " + camera.Settings.Iris);
            Provoke("empty device cloud", () => { var r = new DeviceCloud().Rows; });
            Provoke("array of the wrong shape", () => new PointCloud(new float[2, 3, 6]));
            Frame disposed = new Frame();
            disposed.Dispose();
            Provoke("disposed frame", () => disposed.Save(Path.Combine(folder, "disposed.tdf")));
        }
        finally
        {
            File.Delete(noTdf);
        }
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
        string work = Path.Combine(Path.GetTempPath(), "TalvoNETConsole-" + Guid.NewGuid());
        Directory.CreateDirectory(work);
        string saved = Path.Combine(work, "frame.tdf");
        try
        {
            // The data folder belongs to the application: there is none yet.
            Provoke("no application", () => Console.WriteLine(Talvo.NET.Environment.DataPath));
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
                        + ((DateTime)loaded.Info.TimeStamp).ToString("u"));

                using (Frame first = camera.Capture())
                using (Frame second = camera.Capture())
                using (Frame combined = HDR.CombineFrames(new List<Frame> { first, second }))
                using (PointCloud cloud = combined.GetPointCloud())
                    Console.WriteLine("hdr: " + cloud.Size + " points, " + ValidPoints(cloud) + " valid");

                Console.WriteLine("failures:");
                using (Frame frame = camera.Capture())
                    ProvokeFailures(application, camera, frame, work);

                // Last: a capture right after live mode may meet the replay still reading.
                if (liveFrames > 0 && !ReceiveLiveFrames(camera, liveFrames))
                    return 1;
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
            Directory.Delete(work, true);
        }
    }
}
