using System;
using System.Drawing;
using System.Drawing.Imaging;
using System.Windows.Forms;

namespace Talvo.NET
{
    public class CloudVisualizerControl : UserControl
    {
        private TalvoViewer m_viewer;
        private TalvoTrackBall m_trackBall;

        public CloudVisualizerControl()
        {
            SetStyle(ControlStyles.UserPaint | ControlStyles.AllPaintingInWmPaint | ControlStyles.Opaque
                | ControlStyles.ResizeRedraw, true);
            InitializeComponent();
        }

        private void InitializeComponent()
        {
            m_viewer = new TalvoViewer();
            m_viewer.initialize(Handle);
            m_trackBall = new TalvoTrackBall();
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_set_trackball(m_viewer.Native, m_trackBall.Native));
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_setup_initial_cloud(m_viewer.Native));
            ResetView();
        }

        public void Show(Frame frame)
        {
            using (DeviceCloud cloud = frame.DeviceCloud)
                Show(cloud);
        }

        // Shares the device cloud's points; drawn at the next paint.
        public void Show(DeviceCloud cloud)
        {
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_set_device_cloud(m_viewer.Native, (IntPtr)cloud.GetNativeIntPtr()));
        }

        // Copies the points; drawn at the next paint, in the current view.
        public void Show(PointCloud cloud)
        {
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_load_point_cloud(m_viewer.Native, (IntPtr)cloud.GetNativeIntPtr()));
        }

        public void ResetView()
        {
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_initialize_view(m_viewer.Native));
        }

        public ComputeDevice ComputeDevice { get { return m_viewer.ComputeDevice; } }

        public ValueType EnableColors
        {
            get
            {
                int enabled;
                VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_colors_enabled(m_viewer.Native, out enabled));
                return enabled != 0;
            }
            set { VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_enable_colors(m_viewer.Native, (bool)value ? 1 : 0)); }
        }

        public ValueType EnableMeshing
        {
            get
            {
                int enabled;
                VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_meshing_enabled(m_viewer.Native, out enabled));
                return enabled != 0;
            }
            set { VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_enable_meshing(m_viewer.Native, (bool)value ? 1 : 0)); }
        }

        protected override void OnPaint(PaintEventArgs e)
        {
            IntPtr pixels;
            int width, height;
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_paint(m_viewer.Native, out pixels, out width, out height));
            using (Bitmap picture = new Bitmap(width, height, width * 4, PixelFormat.Format32bppRgb, pixels))
                e.Graphics.DrawImageUnscaled(picture, 0, 0);
        }

        protected override void OnResize(EventArgs e)
        {
            base.OnResize(e);
            if (m_viewer != null)
                VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_resize(m_viewer.Native, Width, Height));
        }

        protected override void OnMouseDown(MouseEventArgs e)
        {
            base.OnMouseDown(e);
            Mouse(e.X, e.Y, ButtonCode(e.Button, 2, 5, 8), 0);
        }

        protected override void OnMouseUp(MouseEventArgs e)
        {
            base.OnMouseUp(e);
            Mouse(e.X, e.Y, ButtonCode(e.Button, 3, 6, 9), 0);
        }

        protected override void OnMouseMove(MouseEventArgs e)
        {
            base.OnMouseMove(e);
            Mouse(e.X, e.Y, 1, 0);
            Render();
        }

        protected override void OnMouseWheel(MouseEventArgs e)
        {
            base.OnMouseWheel(e);
            Mouse(0, 0, 11, e.Delta);
            Render();
        }

        protected override void OnKeyDown(KeyEventArgs e)
        {
            if (e.KeyCode == Keys.Escape)
                ResetView();
            base.OnKeyDown(e);
        }

        protected override void Dispose(bool disposing)
        {
            if (disposing)
            {
                if (m_trackBall != null)
                    m_trackBall.Dispose();
                if (m_viewer != null)
                    m_viewer.Dispose();
            }
            base.Dispose(disposing);
        }

        internal TalvoViewer Viewer { get { return m_viewer; } }
        internal TalvoTrackBall TrackBall { get { return m_trackBall; } }

        private static uint ButtonCode(MouseButtons button, uint left, uint right, uint middle)
        {
            switch (button)
            {
                case MouseButtons.Left: return left;
                case MouseButtons.Right: return right;
                case MouseButtons.Middle: return middle;
                default: return 0;
            }
        }

        private void Mouse(float x, float y, uint action, int wheelDelta)
        {
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_trackball_mouse(m_trackBall.Native, x, y, action, wheelDelta));
        }

        private void Render()
        {
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_render(m_viewer.Native));
        }
    }

    public class CloudVisualizerForm : Form
    {
        private System.ComponentModel.Container m_components;
        private CloudVisualizerControl m_cloudControl;

        public CloudVisualizerForm()
        {
            InitializeComponent();
        }

        private void InitializeComponent()
        {
            m_components = new System.ComponentModel.Container();
            Size = new Size(800, 600);
            Text = "Talvo Cloud Visualizer";
            Padding = new Padding(0);
            AutoScaleMode = AutoScaleMode.Font;

            m_cloudControl = new CloudVisualizerControl();
            SuspendLayout();
            m_cloudControl.Name = "Talvo Cloud Control";
            m_cloudControl.Dock = DockStyle.Fill;
            m_cloudControl.TabIndex = 0;
            Controls.Add(m_cloudControl);
            ResumeLayout(false);
            Width = 800;
            Height = 600;
        }

        public void Show(Frame frame) { m_cloudControl.Show(frame); }
        public void Show(DeviceCloud cloud) { m_cloudControl.Show(cloud); }
        public void Show(PointCloud cloud) { m_cloudControl.Show(cloud); }
        public void ResetView() { m_cloudControl.ResetView(); }

        public ValueType EnableColors
        {
            get { return m_cloudControl.EnableColors; }
            set { m_cloudControl.EnableColors = value; }
        }

        public ValueType EnableMeshing
        {
            get { return m_cloudControl.EnableMeshing; }
            set { m_cloudControl.EnableMeshing = value; }
        }

        public ComputeDevice ComputeDevice { get { return m_cloudControl.ComputeDevice; } }

        public void ShowMaximized()
        {
            WindowState = FormWindowState.Maximized;
        }

        public void ShowFullScreen()
        {
            TopMost = true;
            FormBorderStyle = FormBorderStyle.None;
            WindowState = FormWindowState.Maximized;
        }

        protected override void Dispose(bool disposing)
        {
            if (disposing && m_components != null)
                m_components.Dispose();
            base.Dispose(disposing);
        }

        internal CloudVisualizerControl CloudControl { get { return m_cloudControl; } }
    }

    public class CloudVisualizer
    {
        private readonly CloudVisualizerForm m_form;

        public CloudVisualizer()
        {
            System.Windows.Forms.Application.EnableVisualStyles();
            System.Windows.Forms.Application.SetCompatibleTextRenderingDefault(false);
            m_form = new CloudVisualizerForm();
        }

        // Hands the data over; the window opens with Show or Run.
        public void Show(Frame frame) { m_form.Show(frame); }
        public void Show(DeviceCloud cloud) { m_form.Show(cloud); }
        public void Show(PointCloud cloud) { m_form.Show(cloud); }
        public void Show() { m_form.Show(); }
        public void Hide() { m_form.Hide(); }
        public void ShowFullScreen() { m_form.ShowFullScreen(); }
        public void ShowMaximized() { m_form.ShowMaximized(); }
        public void ResetToFit() { m_form.ResetView(); }

        // Shows the window and returns when it closes.
        public void Run()
        {
            System.Windows.Forms.Application.Run(m_form);
        }

        public void Resize(int width, int height)
        {
            m_form.Size = new Size(width, height);
        }

        public string WindowTitle
        {
            get { return m_form.Text; }
            set { m_form.Text = value; }
        }

        public ValueType EnableColors
        {
            get { return m_form.EnableColors; }
            set { m_form.EnableColors = value; }
        }

        public ValueType EnableMeshing
        {
            get { return m_form.EnableMeshing; }
            set { m_form.EnableMeshing = value; }
        }

        public ComputeDevice ComputeDevice { get { return m_form.ComputeDevice; } }

        internal CloudVisualizerForm Form { get { return m_form; } }
    }
}
