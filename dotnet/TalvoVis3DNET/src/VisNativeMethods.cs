using System;
using System.Runtime.InteropServices;

namespace Talvo.NET
{
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void RepaintThunk(IntPtr root);

    internal static class VisNativeMethods
    {
        private const string Library = "TalvoVis3DNETNative";
        private const string NetLibrary = "TalvoNETNative";

        // The viewer's failures come back as a chain like those of the camera API; they leave
        // the visualiser as a foreign native exception with the native message, outermost first.
        internal static void Check(IntPtr error)
        {
            if (error == IntPtr.Zero)
                return;
            Exception chain = ErrorMapping.TakeException(error);
            throw new SEHException(chain.Message, chain.InnerException);
        }

        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_create(out IntPtr viewer);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_trackball_create(out IntPtr trackBall);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_shared_copy(IntPtr box, out IntPtr copy);
        [DllImport(Library)] internal static extern void talvo_vis_shared_release(IntPtr box);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_initialize(IntPtr viewer, int width, int height, RepaintThunk repaint, RepaintThunk release, IntPtr root);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_resize(IntPtr viewer, int width, int height);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_paint(IntPtr viewer, out IntPtr pixels, out int width, out int height);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_paint_count(IntPtr viewer, out ulong count);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_render(IntPtr viewer);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_initialize_view(IntPtr viewer);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_set_trackball(IntPtr viewer, IntPtr trackBall);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_setup_initial_cloud(IntPtr viewer);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_enable_colors(IntPtr viewer, int enabled);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_colors_enabled(IntPtr viewer, out int enabled);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_enable_meshing(IntPtr viewer, int enabled);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_meshing_enabled(IntPtr viewer, out int enabled);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_set_device_cloud(IntPtr viewer, IntPtr cloud);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_load_point_cloud(IntPtr viewer, IntPtr cloud);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_viewer_compute_device(IntPtr viewer, out IntPtr device);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_trackball_mouse(IntPtr trackBall, float x, float y, uint action, int wheelDelta);
        [DllImport(Library)] internal static extern IntPtr talvo_vis_trackball_position(IntPtr trackBall, float[] xyz);

        [DllImport(NetLibrary)] internal static extern void talvo_net_release(IntPtr handle);
    }
}
