using System;

namespace Talvo.NET
{
    internal delegate IntPtr MakeCall(out IntPtr result);

    // The calling convention of the wrappers: a native call either succeeds or throws the
    // mapped exception, after which the wrapper stays usable.
    internal static class Native
    {
        // A new native object from the call.
        internal static IntPtr Make(MakeCall call)
        {
            IntPtr result;
            NativeMethods.Check(call(out result));
            return result;
        }

        internal static string Text(MakeCall call)
        {
            IntPtr text;
            IntPtr error = call(out text);
            if (error != IntPtr.Zero)
            {
                NativeMethods.talvo_net_free(text == IntPtr.Zero ? IntPtr.Zero : text);
                throw ErrorMapping.TakeException(error);
            }
            return NativeMethods.TakeString(text);
        }

        // Runs the call with a UTF-8 copy of the text.
        internal static IntPtr WithText(string text, Func<IntPtr, IntPtr> call)
        {
            using (Utf8 native = new Utf8(text))
                return call(native.Pointer);
        }
    }
}
