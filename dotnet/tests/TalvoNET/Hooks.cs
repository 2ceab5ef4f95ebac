using System;
using System.Runtime.InteropServices;

namespace Talvo.NET.Testing
{
    // The native test hooks and the object counters of the bindings' native library.
    internal static class Hooks
    {
        private const string HookLibrary = "TalvoNETTestHooks";
        private const string Library = "TalvoNETNative";

        [DllImport(HookLibrary)] internal static extern IntPtr talvo_net_test_throw(int scenario);
        [DllImport(HookLibrary)] internal static extern IntPtr talvo_net_test_frame(IntPtr cloud, out IntPtr frame);
        [DllImport(HookLibrary)] internal static extern IntPtr talvo_net_test_frame_taken_at(IntPtr cloud, long seconds, out IntPtr frame);
        [DllImport(HookLibrary)] internal static extern IntPtr talvo_net_test_scripted_camera(out IntPtr camera);
        [DllImport(HookLibrary)] internal static extern IntPtr talvo_net_test_emit(IntPtr camera, int count);
        [DllImport(HookLibrary)] internal static extern IntPtr talvo_net_test_set_setting(IntPtr camera, string path, string text);
        [DllImport(HookLibrary)] internal static extern IntPtr talvo_net_test_get_setting(IntPtr camera, string path, out IntPtr text);

        [DllImport(Library)] internal static extern long talvo_net_live_objects();
        [DllImport(Library)] internal static extern long talvo_net_released_objects();
        [DllImport(Library)] internal static extern long talvo_net_unknown_releases();

        internal static void Throw(int scenario)
        {
            NativeMethods.Check(talvo_net_test_throw(scenario));
        }

        // A frame whose device cloud holds a copy of the points.
        internal static Frame FrameOf(PointCloud cloud)
        {
            return new Frame(Native.Make((out IntPtr f) => talvo_net_test_frame((IntPtr)cloud.GetNativeIntPtr(), out f)));
        }

        // The same, taken at the given whole seconds since 1970 UTC.
        internal static Frame FrameTakenAt(PointCloud cloud, long seconds)
        {
            return new Frame(Native.Make((out IntPtr f) => talvo_net_test_frame_taken_at((IntPtr)cloud.GetNativeIntPtr(), seconds, out f)));
        }

        // A camera that delivers frames on a thread of its own when Emit is called.
        internal static Camera ScriptedCamera()
        {
            return new Camera(Native.Make((out IntPtr c) => talvo_net_test_scripted_camera(out c)));
        }

        internal static void Emit(Camera camera, int count)
        {
            NativeMethods.Check(talvo_net_test_emit(camera.GetNativePtr().Address, count));
        }

        internal static void SetInternalSetting(Camera camera, string path, string text)
        {
            NativeMethods.Check(talvo_net_test_set_setting(camera.GetNativePtr().Address, path, text));
        }

        internal static string InternalSetting(Camera camera, string path)
        {
            return Native.Text((out IntPtr t) => talvo_net_test_get_setting(camera.GetNativePtr().Address, path, out t));
        }
    }
}
