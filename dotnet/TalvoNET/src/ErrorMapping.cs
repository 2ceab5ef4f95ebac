using System;
using System.IO;

namespace Talvo.NET
{
    // Native failures as managed exceptions: one exception per native level, the outermost
    // outside, each later level its InnerException.
    internal static class ErrorMapping
    {
        internal const string UnresolvedMessage = "An exception occured, but the error message could not be resolved.";

        // The native classes in the order they are tried; the library computes the class.
        private const int ArgumentClass = 1;
        private const int IOClass = 2;
        private const int LogicClass = 3;
        private const int RuntimeClass = 4;

        internal static Exception TakeException(IntPtr error)
        {
            try
            {
                int depth = NativeMethods.talvo_net_error_depth(error);
                Exception result = null;
                for (int level = depth - 1; level >= 0; --level)
                {
                    string message = NativeMethods.PeekString(NativeMethods.talvo_net_error_message(error, level));
                    result = Create(NativeMethods.talvo_net_error_class(error, level), message, result);
                }
                return result ?? new Exception(UnresolvedMessage);
            }
            finally
            {
                NativeMethods.talvo_net_error_free(error);
            }
        }

        internal static Exception Create(int nativeClass, string message, Exception inner)
        {
            switch (nativeClass)
            {
                case ArgumentClass:
                    return new ArgumentException(message, inner);
                case IOClass:
                    return new IOException(message, inner);
                case LogicClass:
                    return new InvalidOperationException(message, inner);
                case RuntimeClass:
                    return new SystemException(message, inner);
                default:
                    return new Exception(message, inner);
            }
        }
    }
}
