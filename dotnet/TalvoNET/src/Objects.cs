using System;
using System.Collections.Generic;

namespace Talvo.NET
{
    // Every wrapper owns one native object in m_pClass. Dispose releases it; a wrapper that is
    // never disposed releases it from the handle's finaliser. Each release drops only this
    // wrapper's share of a shared native object.

    public class Application : IDisposable
    {
        private readonly NativeHandle m_pClass;

        public Application()
        {
            m_pClass = new NativeHandle(Native.Make((out IntPtr a) => NativeMethods.talvo_application_create(out a)));
        }

        public Camera ConnectCamera()
        {
            return new Camera(Native.Make((out IntPtr c) =>
                NativeMethods.talvo_application_connect_camera_defaults(m_pClass, IntPtr.Zero, IntPtr.Zero, out c)));
        }

        public Camera ConnectCamera(Settings settings)
        {
            SettingsRecord record = Checked(settings).ToRecord();
            return new Camera(Native.Make((out IntPtr c) =>
                NativeMethods.talvo_application_connect_camera(m_pClass, IntPtr.Zero, ref record, out c)));
        }

        public Camera ConnectCamera(SerialNumber serialNumber)
        {
            string serial = Checked(serialNumber).ToString();
            IntPtr camera = IntPtr.Zero;
            NativeMethods.Check(Native.WithText(serial, s =>
                NativeMethods.talvo_application_connect_camera_defaults(m_pClass, s, IntPtr.Zero, out camera)));
            return new Camera(camera);
        }

        public Camera ConnectCamera(SerialNumber serialNumber, Settings settings)
        {
            string serial = Checked(serialNumber).ToString();
            SettingsRecord record = Checked(settings).ToRecord();
            IntPtr camera = IntPtr.Zero;
            NativeMethods.Check(Native.WithText(serial, s =>
                NativeMethods.talvo_application_connect_camera(m_pClass, s, ref record, out camera)));
            return new Camera(camera);
        }

        public Camera CreateFileCamera(string fileName)
        {
            IntPtr camera = IntPtr.Zero;
            NativeMethods.Check(Native.WithText(fileName, p =>
                NativeMethods.talvo_application_create_file_camera_defaults(m_pClass, p, IntPtr.Zero, out camera)));
            return new Camera(camera);
        }

        public Camera CreateFileCamera(string fileName, Settings settings)
        {
            SettingsRecord record = Checked(settings).ToRecord();
            IntPtr camera = IntPtr.Zero;
            NativeMethods.Check(Native.WithText(fileName, p =>
                NativeMethods.talvo_application_create_file_camera(m_pClass, p, ref record, out camera)));
            return new Camera(camera);
        }

        public IList<Camera> Cameras
        {
            get
            {
                IntPtr list;
                int count;
                NativeMethods.Check(NativeMethods.talvo_application_cameras(m_pClass, out list, out count));
                try
                {
                    List<Camera> cameras = new List<Camera>(count);
                    for (int i = 0; i < count; ++i)
                        cameras.Add(new Camera(System.Runtime.InteropServices.Marshal.ReadIntPtr(list, i * IntPtr.Size)));
                    return cameras;
                }
                finally
                {
                    NativeMethods.talvo_net_free(list);
                }
            }
        }

        public ComputeDevice DefaultComputeDevice
        {
            get { return new ComputeDevice(Native.Make((out IntPtr d) => NativeMethods.talvo_application_default_compute_device(m_pClass, out d)), true); }
            set { NativeMethods.Check(NativeMethods.talvo_application_set_default_compute_device(m_pClass, Checked(value).GetNativePtr())); }
        }

        public void Dispose()
        {
            m_pClass.Dispose();
            GC.SuppressFinalize(this);
        }

        internal NativeHandle GetNativePtr() { return m_pClass; }

        internal static T Checked<T>(T value) where T : class
        {
            if (value == null)
                throw new ArgumentNullException(typeof(T).Name);
            return value;
        }
    }

    public delegate void FrameCallback(Frame frame);

    public class Camera : IDisposable
    {
        private readonly NativeHandle m_pClass;

        public delegate void UpdateSettingsDelegate(Settings settings);

        public Camera()
        {
            m_pClass = new NativeHandle(Native.Make((out IntPtr c) => NativeMethods.talvo_camera_create(out c)));
        }

        internal Camera(IntPtr native)
        {
            m_pClass = new NativeHandle(native);
        }

        public Camera Connect()
        {
            NativeMethods.Check(NativeMethods.talvo_camera_connect(m_pClass));
            return this;
        }

        public void Disconnect() { NativeMethods.Check(NativeMethods.talvo_camera_disconnect(m_pClass)); }
        public void StartLive() { NativeMethods.Check(NativeMethods.talvo_camera_start_live(m_pClass)); }
        public void StopLive() { NativeMethods.Check(NativeMethods.talvo_camera_stop_live(m_pClass)); }

        public Frame Capture()
        {
            return new Frame(Native.Make((out IntPtr f) => NativeMethods.talvo_camera_capture(m_pClass, out f)));
        }

        public DeviceCloud AllocateDeviceCloud()
        {
            return new DeviceCloud(Native.Make((out IntPtr d) => NativeMethods.talvo_camera_allocate_device_cloud(m_pClass, out d)));
        }

        // Changes the public settings only: the camera's internal settings stay as they are.
        public void SetSettings(Settings settings)
        {
            SettingsRecord record = Application.Checked(settings).ToRecord();
            NativeMethods.Check(NativeMethods.talvo_camera_set_settings(m_pClass, ref record));
        }

        public Settings Settings
        {
            get
            {
                SettingsRecord record;
                NativeMethods.Check(NativeMethods.talvo_camera_settings(m_pClass, out record));
                return Settings.FromRecord(record);
            }
        }

        public CameraState State
        {
            get
            {
                StateRecord record;
                NativeMethods.Check(NativeMethods.talvo_camera_state(m_pClass, out record));
                return CameraState.FromRecord(record);
            }
        }

        // Reads the settings, lets the delegate change the copy, writes them back. The read and
        // the write are two calls: another thread may change the settings in between.
        public void UpdateSettings(UpdateSettingsDelegate update)
        {
            Settings settings = Settings;
            Application.Checked(update)(settings);
            SetSettings(settings);
        }

        // The delegate runs on the camera's callback thread, once per live frame, and owns the
        // frame it receives. A null delegate removes the callback. What the delegate throws is
        // logged as a warning and the frame is released: it never reaches the native thread.
        public void SetFrameCallback(FrameCallback callback)
        {
            FrameCallbacks.Install(m_pClass, callback);
        }

        public string ModelName { get { return Native.Text((out IntPtr t) => NativeMethods.talvo_camera_model_name(m_pClass, out t)); } }
        public string FirmwareVersion { get { return Native.Text((out IntPtr t) => NativeMethods.talvo_camera_firmware_version(m_pClass, out t)); } }

        public SerialNumber SerialNumber
        {
            get { return new SerialNumber(Native.Make((out IntPtr s) => NativeMethods.talvo_camera_serial_number(m_pClass, out s))); }
        }

        public CameraRevision Revision
        {
            get { return new CameraRevision(Native.Make((out IntPtr r) => NativeMethods.talvo_camera_revision(m_pClass, out r))); }
        }

        public ComputeDevice ComputeDevice
        {
            get { return new ComputeDevice(Native.Make((out IntPtr d) => NativeMethods.talvo_camera_compute_device(m_pClass, out d)), true); }
            set { NativeMethods.Check(NativeMethods.talvo_camera_set_compute_device(m_pClass, Application.Checked(value).GetNativePtr())); }
        }

        public override string ToString()
        {
            return Native.Text((out IntPtr t) => NativeMethods.talvo_camera_to_string(m_pClass, out t));
        }

        public void Dispose()
        {
            m_pClass.Dispose();
            GC.SuppressFinalize(this);
        }

        internal NativeHandle GetNativePtr() { return m_pClass; }
    }

    public class Frame : IDisposable
    {
        private readonly NativeHandle m_pClass;

        public Frame()
        {
            m_pClass = new NativeHandle(Native.Make((out IntPtr f) => NativeMethods.talvo_frame_create(out f)));
        }

        public Frame(string fileName)
        {
            IntPtr frame = IntPtr.Zero;
            NativeMethods.Check(Native.WithText(fileName, p => NativeMethods.talvo_frame_read(p, out frame)));
            m_pClass = new NativeHandle(frame);
        }

        internal Frame(IntPtr native)
        {
            m_pClass = new NativeHandle(native);
        }

        public PointCloud GetPointCloud()
        {
            return new PointCloud(Native.Make((out IntPtr p) => NativeMethods.talvo_frame_point_cloud(m_pClass, out p)));
        }

        public void Save(string fileName)
        {
            NativeMethods.Check(Native.WithText(fileName, p => NativeMethods.talvo_frame_save(m_pClass, p)));
        }

        public void Load(string fileName)
        {
            NativeMethods.Check(Native.WithText(fileName, p => NativeMethods.talvo_frame_load(m_pClass, p)));
        }

        public FrameInfo Info
        {
            get
            {
                using (NativeHandle info = new NativeHandle(Native.Make((out IntPtr i) => NativeMethods.talvo_frame_info(m_pClass, out i))))
                    return FrameInfo.FromNative(info);
            }
        }

        public Settings Settings
        {
            get
            {
                SettingsRecord record;
                NativeMethods.Check(NativeMethods.talvo_frame_settings(m_pClass, out record));
                return Settings.FromRecord(record);
            }
        }

        public CameraState State
        {
            get
            {
                StateRecord record;
                NativeMethods.Check(NativeMethods.talvo_frame_state(m_pClass, out record));
                return CameraState.FromRecord(record);
            }
        }

        // Shares the frame's points; disposing it leaves the frame intact.
        public DeviceCloud DeviceCloud
        {
            get { return new DeviceCloud(Native.Make((out IntPtr d) => NativeMethods.talvo_frame_device_cloud(m_pClass, out d))); }
        }

        public void Dispose()
        {
            m_pClass.Dispose();
            GC.SuppressFinalize(this);
        }

        internal NativeHandle GetNativePtr() { return m_pClass; }
    }

    public class PointCloud : IDisposable
    {
        private readonly NativeHandle m_pClass;

        public PointCloud()
        {
            m_pClass = new NativeHandle(Native.Make((out IntPtr p) => NativeMethods.talvo_point_cloud_create(out p)));
        }

        // arr[i, j, 0..6]: x, y, z, contrast, red, green, blue of the point of row i and
        // column j. A colour is truncated to a whole number and reduced modulo 256; NaN,
        // infinite and negative colours give 0.
        public unsafe PointCloud(float[,,] arr)
        {
            Application.Checked(arr);
            if (arr.GetLength(2) != 7)
                throw new Exception("Expected an N x M x 7 array");
            long rows = arr.GetLength(0);
            long cols = arr.GetLength(1);
            IntPtr cloud;
            fixed (float* values = arr)
                NativeMethods.Check(NativeMethods.talvo_point_cloud_from_array(values, rows, cols, out cloud));
            m_pClass = new NativeHandle(cloud);
        }

        internal PointCloud(IntPtr native)
        {
            m_pClass = new NativeHandle(native);
        }

        public unsafe float[,,] ToArray()
        {
            ulong height, width;
            NativeMethods.Check(NativeMethods.talvo_point_cloud_shape(m_pClass, out height, out width));
            float[,,] result = new float[(long)height, (long)width, 7];
            if (result.Length == 0)
                return result;
            fixed (float* values = result)
                NativeMethods.Check(NativeMethods.talvo_point_cloud_to_array(m_pClass, values, result.LongLength));
            return result;
        }

        public bool Empty { get { return Size == 0; } }
        public ulong Width { get { return Shape()[1]; } }
        public ulong Height { get { return Shape()[0]; } }
        public ulong Size { get { ulong[] s = Shape(); return s[0] * s[1]; } }

        public PointCloud Clone()
        {
            return new PointCloud(Native.Make((out IntPtr p) => NativeMethods.talvo_point_cloud_clone(m_pClass, out p)));
        }

        // The address of the native cloud, for the visualiser.
        public object GetNativeIntPtr() { return m_pClass.Address; }

        public void Dispose()
        {
            m_pClass.Dispose();
            GC.SuppressFinalize(this);
        }

        internal NativeHandle GetNativePtr() { return m_pClass; }

        private ulong[] Shape()
        {
            ulong height, width;
            NativeMethods.Check(NativeMethods.talvo_point_cloud_shape(m_pClass, out height, out width));
            return new ulong[] { height, width };
        }
    }

    public class DeviceCloud : IDisposable
    {
        private readonly NativeHandle m_pClass;

        public DeviceCloud()
        {
            m_pClass = new NativeHandle(Native.Make((out IntPtr d) => NativeMethods.talvo_device_cloud_create(out d)));
        }

        internal DeviceCloud(IntPtr native)
        {
            m_pClass = new NativeHandle(native);
        }

        public ulong Rows { get { return Shape()[0]; } }
        public ulong Cols { get { return Shape()[1]; } }

        public DeviceCloud Clone()
        {
            return new DeviceCloud(Native.Make((out IntPtr d) => NativeMethods.talvo_device_cloud_clone(m_pClass, out d)));
        }

        public PointCloud CopyToCPU()
        {
            return new PointCloud(Native.Make((out IntPtr p) => NativeMethods.talvo_device_cloud_copy_to_cpu(m_pClass, out p)));
        }

        public object GetNativeIntPtr() { return m_pClass.Address; }

        public void Dispose()
        {
            m_pClass.Dispose();
            GC.SuppressFinalize(this);
        }

        internal NativeHandle GetNativePtr() { return m_pClass; }

        private ulong[] Shape()
        {
            ulong rows, cols;
            NativeMethods.Check(NativeMethods.talvo_device_cloud_shape(m_pClass, out rows, out cols));
            return new ulong[] { rows, cols };
        }
    }

    public class ComputeDevice : IDisposable
    {
        private readonly NativeHandle m_pClass;

        public ComputeDevice()
        {
            m_pClass = new NativeHandle(Native.Make((out IntPtr d) => NativeMethods.talvo_compute_device_create(out d)));
        }

        // A copy sharing the device at that address, which must be one the bindings handed
        // out and that is still alive: any other address is refused with ArgumentException.
        public ComputeDevice(IntPtr device)
        {
            m_pClass = new NativeHandle(Native.Make((out IntPtr d) => NativeMethods.talvo_compute_device_copy(device, out d)));
        }

        internal ComputeDevice(IntPtr native, bool adopt)
        {
            m_pClass = new NativeHandle(native);
        }

        internal IntPtr GetNativeIntPtr() { return m_pClass.Address; }

        public void Dispose()
        {
            m_pClass.Dispose();
            GC.SuppressFinalize(this);
        }

        internal NativeHandle GetNativePtr() { return m_pClass; }
    }

    public class SerialNumber : IDisposable
    {
        private readonly NativeHandle m_pClass;

        public SerialNumber()
        {
            m_pClass = new NativeHandle(Native.Make((out IntPtr s) => NativeMethods.talvo_serial_number_create(IntPtr.Zero, out s)));
        }

        public SerialNumber(string serialNumber)
        {
            IntPtr serial = IntPtr.Zero;
            NativeMethods.Check(Native.WithText(serialNumber ?? "", t => NativeMethods.talvo_serial_number_create(t, out serial)));
            m_pClass = new NativeHandle(serial);
        }

        internal SerialNumber(IntPtr native)
        {
            m_pClass = new NativeHandle(native);
        }

        public override string ToString()
        {
            return Native.Text((out IntPtr t) => NativeMethods.talvo_serial_number_to_string(m_pClass, out t));
        }

        public void Dispose()
        {
            m_pClass.Dispose();
            GC.SuppressFinalize(this);
        }

        internal NativeHandle GetNativePtr() { return m_pClass; }
    }

    public class CameraRevision : IDisposable
    {
        private readonly NativeHandle m_pClass;

        public CameraRevision()
        {
            m_pClass = new NativeHandle(Native.Make((out IntPtr r) => NativeMethods.talvo_camera_revision_create(out r)));
        }

        internal CameraRevision(IntPtr native)
        {
            m_pClass = new NativeHandle(native);
        }

        public int Major { get { return Parts()[0]; } }
        public int Minor { get { return Parts()[1]; } }

        public override string ToString()
        {
            return Native.Text((out IntPtr t) => NativeMethods.talvo_camera_revision_to_string(m_pClass, out t));
        }

        public void Dispose()
        {
            m_pClass.Dispose();
            GC.SuppressFinalize(this);
        }

        internal NativeHandle GetNativePtr() { return m_pClass; }

        private int[] Parts()
        {
            int major, minor;
            NativeMethods.Check(NativeMethods.talvo_camera_revision_parts(m_pClass, out major, out minor));
            return new int[] { major, minor };
        }
    }

    public static class HDR
    {
        // Combines frames of one scene taken with different light, in the order they were
        // taken, into a new frame.
        public static Frame CombineFrames(IList<Frame> frames)
        {
            Application.Checked(frames);
            IntPtr[] natives = new IntPtr[frames.Count];
            for (int i = 0; i < natives.Length; ++i)
                natives[i] = Application.Checked(frames[i]).GetNativePtr().Address;
            IntPtr combined;
            IntPtr error = NativeMethods.talvo_hdr_combine_frames(natives, natives.Length, out combined);
            // The inputs must stay alive while the native side reads them.
            GC.KeepAlive(frames);
            NativeMethods.Check(error);
            return new Frame(combined);
        }
    }

    public static class Environment
    {
        public static string DataPath
        {
            get { return Native.Text((out IntPtr t) => NativeMethods.talvo_environment_data_path(out t)); }
        }
    }
}
