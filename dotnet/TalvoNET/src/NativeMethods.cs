using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Talvo.NET
{
    // Layouts repeat the records of the native library (Values.h): change both together.
    [StructLayout(LayoutKind.Sequential)]
    internal struct SettingsRecord
    {
        public double BlueBalance;
        public double RedBalance;
        public long ExposureMicroseconds;
        public ulong Iris;
        public double Brightness;
        public double ContrastThreshold;
        public double OutlierThreshold;
        public int Bidirectional;
        public int OutlierEnabled;
        public int SaturatedEnabled;
        public int ReflectionEnabled;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct StateRecord
    {
        public double General;
        public double Lens;
        public double LED;
        public double PCB;
        public double DMD;
        public int Connected;
        public int Available;
        public int Live;
        public int Reserved;
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void FrameThunk(IntPtr delegateRoot, IntPtr frameHandle);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void ReleaseThunk(IntPtr delegateRoot);

    internal static class NativeMethods
    {
        internal const string Library = "TalvoNETNative";

        // Every entry point returns null or a failure chain; Check turns the chain into the
        // managed exception and frees it.
        internal static void Check(IntPtr error)
        {
            if (error != IntPtr.Zero)
                throw ErrorMapping.TakeException(error);
        }

        // UTF-8 text from native memory, which is freed.
        internal static string TakeString(IntPtr text)
        {
            if (text == IntPtr.Zero)
                return null;
            try
            {
                return PeekString(text);
            }
            finally
            {
                talvo_net_free(text);
            }
        }

        internal static string PeekString(IntPtr text)
        {
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
                ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        internal static IntPtr ToUtf8(string text)
        {
            if (text == null)
                return IntPtr.Zero;
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            IntPtr memory = Marshal.AllocHGlobal(bytes.Length + 1);
            Marshal.Copy(bytes, 0, memory, bytes.Length);
            Marshal.WriteByte(memory, bytes.Length, 0);
            return memory;
        }

        internal static string TextCall(Func<IntPtr> call)
        {
            return TakeString(call());
        }

        [DllImport(Library)] internal static extern void talvo_net_release(IntPtr handle);
        [DllImport(Library)] internal static extern void talvo_net_free(IntPtr memory);
        [DllImport(Library)] internal static extern void talvo_net_shutdown();
        [DllImport(Library)] internal static extern void talvo_net_log_warning(IntPtr text);
        [DllImport(Library)] internal static extern int talvo_net_error_depth(IntPtr error);
        [DllImport(Library)] internal static extern int talvo_net_error_class(IntPtr error, int level);
        [DllImport(Library)] internal static extern IntPtr talvo_net_error_message(IntPtr error, int level);
        [DllImport(Library)] internal static extern void talvo_net_error_free(IntPtr error);

        [DllImport(Library)] internal static extern IntPtr talvo_application_create(out IntPtr application);
        [DllImport(Library)] internal static extern IntPtr talvo_application_connect_camera(NativeHandle application, IntPtr serial, ref SettingsRecord settings, out IntPtr camera);
        [DllImport(Library, EntryPoint = "talvo_application_connect_camera")] internal static extern IntPtr talvo_application_connect_camera_defaults(NativeHandle application, IntPtr serial, IntPtr noSettings, out IntPtr camera);
        [DllImport(Library)] internal static extern IntPtr talvo_application_create_file_camera(NativeHandle application, IntPtr path, ref SettingsRecord settings, out IntPtr camera);
        [DllImport(Library, EntryPoint = "talvo_application_create_file_camera")] internal static extern IntPtr talvo_application_create_file_camera_defaults(NativeHandle application, IntPtr path, IntPtr noSettings, out IntPtr camera);
        [DllImport(Library)] internal static extern IntPtr talvo_application_cameras(NativeHandle application, out IntPtr list, out int count);
        [DllImport(Library)] internal static extern IntPtr talvo_application_default_compute_device(NativeHandle application, out IntPtr device);
        [DllImport(Library)] internal static extern IntPtr talvo_application_set_default_compute_device(NativeHandle application, NativeHandle device);

        [DllImport(Library)] internal static extern IntPtr talvo_camera_create(out IntPtr camera);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_connect(NativeHandle camera);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_disconnect(NativeHandle camera);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_start_live(NativeHandle camera);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_stop_live(NativeHandle camera);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_capture(NativeHandle camera, out IntPtr frame);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_allocate_device_cloud(NativeHandle camera, out IntPtr cloud);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_set_settings(NativeHandle camera, ref SettingsRecord settings);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_settings(NativeHandle camera, out SettingsRecord settings);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_state(NativeHandle camera, out StateRecord state);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_set_frame_callback(NativeHandle camera, FrameThunk call, ReleaseThunk release, IntPtr delegateRoot);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_model_name(NativeHandle camera, out IntPtr text);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_firmware_version(NativeHandle camera, out IntPtr text);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_to_string(NativeHandle camera, out IntPtr text);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_serial_number(NativeHandle camera, out IntPtr serial);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_revision(NativeHandle camera, out IntPtr revision);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_compute_device(NativeHandle camera, out IntPtr device);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_set_compute_device(NativeHandle camera, NativeHandle device);

        [DllImport(Library)] internal static extern IntPtr talvo_frame_create(out IntPtr frame);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_read(IntPtr path, out IntPtr frame);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_point_cloud(NativeHandle frame, out IntPtr cloud);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_save(NativeHandle frame, IntPtr path);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_load(NativeHandle frame, IntPtr path);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_info(NativeHandle frame, out IntPtr info);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_settings(NativeHandle frame, out SettingsRecord settings);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_state(NativeHandle frame, out StateRecord state);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_device_cloud(NativeHandle frame, out IntPtr cloud);

        [DllImport(Library)] internal static extern IntPtr talvo_frame_info_seconds(NativeHandle info, out long seconds);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_info_text(NativeHandle info, int index, out IntPtr text);
        [DllImport(Library)] internal static extern IntPtr talvo_frame_info_to_string(long seconds, IntPtr[] texts, out IntPtr text);
        [DllImport(Library)] internal static extern IntPtr talvo_settings_to_string(ref SettingsRecord settings, out IntPtr text);
        [DllImport(Library)] internal static extern IntPtr talvo_state_to_string(ref StateRecord state, out IntPtr text);

        [DllImport(Library)] internal static extern IntPtr talvo_point_cloud_create(out IntPtr cloud);
        [DllImport(Library)] internal static extern unsafe IntPtr talvo_point_cloud_from_array(float* values, long rows, long cols, out IntPtr cloud);
        [DllImport(Library)] internal static extern IntPtr talvo_point_cloud_shape(NativeHandle cloud, out ulong height, out ulong width);
        [DllImport(Library)] internal static extern unsafe IntPtr talvo_point_cloud_to_array(NativeHandle cloud, float* values, long capacity);
        [DllImport(Library)] internal static extern IntPtr talvo_point_cloud_clone(NativeHandle cloud, out IntPtr copy);

        [DllImport(Library)] internal static extern IntPtr talvo_device_cloud_create(out IntPtr cloud);
        [DllImport(Library)] internal static extern IntPtr talvo_device_cloud_shape(NativeHandle cloud, out ulong rows, out ulong cols);
        [DllImport(Library)] internal static extern IntPtr talvo_device_cloud_clone(NativeHandle cloud, out IntPtr copy);
        [DllImport(Library)] internal static extern IntPtr talvo_device_cloud_copy_to_cpu(NativeHandle cloud, out IntPtr points);

        [DllImport(Library)] internal static extern IntPtr talvo_compute_device_create(out IntPtr device);
        [DllImport(Library)] internal static extern IntPtr talvo_compute_device_copy(IntPtr device, out IntPtr copy);

        [DllImport(Library)] internal static extern IntPtr talvo_serial_number_create(IntPtr text, out IntPtr serial);
        [DllImport(Library)] internal static extern IntPtr talvo_serial_number_to_string(NativeHandle serial, out IntPtr text);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_revision_create(out IntPtr revision);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_revision_parts(NativeHandle revision, out int major, out int minor);
        [DllImport(Library)] internal static extern IntPtr talvo_camera_revision_to_string(NativeHandle revision, out IntPtr text);

        [DllImport(Library)] internal static extern IntPtr talvo_hdr_combine_frames(IntPtr[] frames, int count, out IntPtr frame);

        [DllImport(Library)] internal static extern IntPtr talvo_environment_data_path(out IntPtr text);
    }

    // A UTF-8 copy of a managed text in native memory, freed on Dispose.
    internal sealed class Utf8 : IDisposable
    {
        internal readonly IntPtr Pointer;

        internal Utf8(string text)
        {
            Pointer = NativeMethods.ToUtf8(text);
        }

        public void Dispose()
        {
            if (Pointer != IntPtr.Zero)
                Marshal.FreeHGlobal(Pointer);
        }
    }
}
