using System;
using System.Runtime.InteropServices;

namespace Talvo.NET
{
    // One native object of libTalvoNETNative. The runtime releases it exactly once: on Dispose,
    // or from its finaliser when the owner was never disposed; a call that is under way keeps
    // it alive until it returns.
    internal sealed class NativeHandle : SafeHandle
    {
        private NativeHandle() : base(IntPtr.Zero, true) { }

        internal NativeHandle(IntPtr address) : base(IntPtr.Zero, true)
        {
            SetHandle(address);
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.talvo_net_release(handle);
            return true;
        }

        // The address for a call; ObjectDisposedException once released.
        internal IntPtr Address
        {
            get
            {
                if (IsClosed || IsInvalid)
                    throw new ObjectDisposedException(GetType().Name);
                return handle;
            }
        }
    }
}
