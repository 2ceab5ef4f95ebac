using System;
using System.Runtime.InteropServices;

// One native shared pointer to a T of the viewer library, on the native heap. Copies share
// the object; the object goes with its last owner.
public sealed class ManagedSharedPtr<T> : IDisposable
{
    private SharedPtrHandle pPtr;

    public ManagedSharedPtr() { }

    public ManagedSharedPtr(ManagedSharedPtr<T> other)
    {
        IntPtr copy;
        Talvo.NET.VisNativeMethods.Check(Talvo.NET.VisNativeMethods.talvo_vis_shared_copy(other.ToIntPtr(), out copy));
        pPtr = new SharedPtrHandle(copy);
    }

    // Takes over a heap shared pointer made by the native library.
    internal ManagedSharedPtr(IntPtr nativeSharedPtr)
    {
        pPtr = new SharedPtrHandle(nativeSharedPtr);
    }

    // Replaces the owned pointer: the old one is released, the new one taken over.
    internal void Assign(IntPtr nativeSharedPtr)
    {
        SharedPtrHandle previous = pPtr;
        pPtr = new SharedPtrHandle(nativeSharedPtr);
        if (previous != null)
            previous.Dispose();
    }

    // The address of the heap shared pointer; ObjectDisposedException once released.
    public IntPtr ToIntPtr()
    {
        if (pPtr == null || pPtr.IsClosed)
            throw new ObjectDisposedException(typeof(ManagedSharedPtr<T>).Name);
        return pPtr.DangerousGetHandle();
    }

    public void Dispose()
    {
        if (pPtr != null)
            pPtr.Dispose();
    }

    private sealed class SharedPtrHandle : SafeHandle
    {
        internal SharedPtrHandle(IntPtr address) : base(IntPtr.Zero, true)
        {
            SetHandle(address);
        }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            Talvo.NET.VisNativeMethods.talvo_vis_shared_release(handle);
            return true;
        }
    }
}

namespace Talvo.NET
{
    public class ManagedWrapperClass<T> : IDisposable
    {
        protected readonly ManagedSharedPtr<T> m_pClass = new ManagedSharedPtr<T>();

        public void Dispose()
        {
            m_pClass.Dispose();
        }

        public ManagedSharedPtr<T> GetNativeSharedPtr()
        {
            return new ManagedSharedPtr<T>(m_pClass);
        }
    }

    public class TalvoViewer : ManagedWrapperClass<TalvoViewer>
    {
        // Kept for the life of the process: native code holds their addresses.
        private static readonly RepaintThunk RepaintCall = Repaint;
        private static readonly RepaintThunk ReleaseCall = ReleaseRoot;

        public TalvoViewer()
        {
            IntPtr viewer;
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_create(out viewer));
            m_pClass.Assign(viewer);
        }

        // Draws for the control of that window handle; the control shows the pictures in its
        // paint handler, and the viewer's render asks it for a paint.
        public void initialize(IntPtr windowHandle)
        {
            System.Windows.Forms.Control control = System.Windows.Forms.Control.FromHandle(windowHandle);
            if (control == null)
                throw new ArgumentException("The handle is no window of this program", "windowHandle");
            GCHandle root = GCHandle.Alloc(control, GCHandleType.Weak);
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_initialize(Native, control.ClientSize.Width,
                control.ClientSize.Height, RepaintCall, ReleaseCall, GCHandle.ToIntPtr(root)));
        }

        public void GetSharedPtr(out ManagedSharedPtr<TalvoViewer> sharedPtr)
        {
            sharedPtr = new ManagedSharedPtr<TalvoViewer>(m_pClass);
        }

        public IntPtr GetIntPtrToSharedPtr()
        {
            return m_pClass.ToIntPtr();
        }

        // A device that shares the viewer's: frames computed on it need no copy to be drawn.
        public ComputeDevice ComputeDevice
        {
            get
            {
                IntPtr device;
                VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_compute_device(Native, out device));
                try
                {
                    return new ComputeDevice(device);
                }
                finally
                {
                    VisNativeMethods.talvo_net_release(device);
                }
            }
        }

        internal IntPtr Native { get { return m_pClass.ToIntPtr(); } }

        private static void Repaint(IntPtr root)
        {
            try
            {
                System.Windows.Forms.Control control = GCHandle.FromIntPtr(root).Target as System.Windows.Forms.Control;
                if (control != null && !control.IsDisposed)
                    control.Invalidate();
            }
            catch
            {
            }
        }

        private static void ReleaseRoot(IntPtr root)
        {
            try
            {
                GCHandle.FromIntPtr(root).Free();
            }
            catch
            {
            }
        }
    }

    public class TalvoTrackBall : ManagedWrapperClass<TalvoTrackBall>
    {
        public TalvoTrackBall()
        {
            IntPtr trackBall;
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_trackball_create(out trackBall));
            m_pClass.Assign(trackBall);
        }

        public void GetSharedPtr(out ManagedSharedPtr<TalvoTrackBall> sharedPtr)
        {
            sharedPtr = new ManagedSharedPtr<TalvoTrackBall>(m_pClass);
        }

        public IntPtr GetIntPtrToSharedPtr()
        {
            return m_pClass.ToIntPtr();
        }

        internal IntPtr Native { get { return m_pClass.ToIntPtr(); } }
    }
}
