using System;
using System.Runtime.InteropServices;

namespace Talvo.NET
{
    // The bridge from the camera's callback thread to a FrameCallback. The native callback
    // holds a GCHandle of the delegate and frees it when the camera drops the callback.
    internal static class FrameCallbacks
    {
        // Kept alive for the life of the process: native code holds their addresses.
        private static readonly FrameThunk CallThunk = Call;
        private static readonly ReleaseThunk ReleaseRootThunk = ReleaseRoot;

        static FrameCallbacks()
        {
            // After this, no frame reaches managed code while the runtime shuts down.
            AppDomain.CurrentDomain.ProcessExit += (sender, e) => NativeMethods.talvo_net_shutdown();
        }

        internal static void Install(NativeHandle camera, FrameCallback callback)
        {
            if (callback == null)
            {
                NativeMethods.Check(NativeMethods.talvo_camera_set_frame_callback(camera, null, null, IntPtr.Zero));
                return;
            }
            GCHandle root = GCHandle.Alloc(callback);
            IntPtr error;
            try
            {
                error = NativeMethods.talvo_camera_set_frame_callback(camera, CallThunk, ReleaseRootThunk, GCHandle.ToIntPtr(root));
            }
            catch
            {
                root.Free();
                throw;
            }
            // On failure the native side has already released the root.
            NativeMethods.Check(error);
        }

        // Whatever the delegate throws stops here: an exception must not reach the native thread.
        private static void Call(IntPtr delegateRoot, IntPtr frameHandle)
        {
            Frame frame = null;
            try
            {
                frame = new Frame(frameHandle);
                FrameCallback callback = (FrameCallback)GCHandle.FromIntPtr(delegateRoot).Target;
                callback(frame);
            }
            catch (Exception e)
            {
                try
                {
                    if (frame != null)
                        frame.Dispose();
                    using (Utf8 text = new Utf8("The frame callback failed: " + e.Message))
                        NativeMethods.talvo_net_log_warning(text.Pointer);
                }
                catch
                {
                }
            }
        }

        private static void ReleaseRoot(IntPtr delegateRoot)
        {
            try
            {
                GCHandle.FromIntPtr(delegateRoot).Free();
            }
            catch
            {
            }
        }
    }
}
