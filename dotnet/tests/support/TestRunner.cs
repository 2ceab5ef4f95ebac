using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;

namespace Talvo.NET.Testing
{
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class TestAttribute : Attribute { }

    public sealed class AssertionException : Exception
    {
        public AssertionException(string message) : base(message) { }
    }

    public static class Assert
    {
        public static void True(bool condition, string what)
        {
            if (!condition)
                throw new AssertionException(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new AssertionException(what + ": expected <" + expected + ">, got <" + actual + ">");
        }

        public static TException Throws<TException>(Action action, string what) where TException : Exception
        {
            try
            {
                action();
            }
            catch (Exception e)
            {
                if (e.GetType() != typeof(TException))
                    throw new AssertionException(what + ": expected " + typeof(TException).Name + ", got "
                        + e.GetType().Name + ": " + e.Message);
                return (TException)e;
            }
            throw new AssertionException(what + ": expected " + typeof(TException).Name + ", nothing thrown");
        }
    }

    // Runs every [Test] method of the program's public classes, one after another, each class
    // in a new instance; prints one line per failure and "N passed, N failed" at the end.
    public static class TestRunner
    {
        public static int Run(string[] args)
        {
            string filter = args.Length > 0 ? args[0] : null;
            int passed = 0;
            int failed = 0;
            Assembly program = Assembly.GetEntryAssembly();
            foreach (Type type in program.GetTypes().Where(t => t.IsClass && t.IsPublic).OrderBy(t => t.FullName))
            {
                foreach (MethodInfo method in type.GetMethods().Where(m => m.GetCustomAttributes(typeof(TestAttribute), false).Length > 0))
                {
                    string name = type.Name + "." + method.Name;
                    if (filter != null && !name.Contains(filter))
                        continue;
                    try
                    {
                        object instance = method.IsStatic ? null : Activator.CreateInstance(type);
                        method.Invoke(instance, null);
                        Console.WriteLine("ok     " + name);
                        ++passed;
                    }
                    catch (TargetInvocationException e)
                    {
                        Exception cause = e.InnerException ?? e;
                        Console.WriteLine("FAILED " + name + ": " + cause.GetType().Name + ": " + cause.Message);
                        if (!(cause is AssertionException))
                            Console.WriteLine(cause.StackTrace);
                        ++failed;
                    }
                }
            }
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 && passed > 0 ? 0 : 1;
        }
    }
}
