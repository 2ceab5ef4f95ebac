using System;
using System.Drawing;
using System.Windows.Forms;

namespace Talvo.NET.Testing
{
    // A control whose input handlers the tests call as Windows Forms would.
    public class InputControl : CloudVisualizerControl
    {
        public void Press(MouseButtons button, int x, int y) { OnMouseDown(new MouseEventArgs(button, 1, x, y, 0)); }
        public void Release(MouseButtons button, int x, int y) { OnMouseUp(new MouseEventArgs(button, 1, x, y, 0)); }
        public void MoveTo(int x, int y) { OnMouseMove(new MouseEventArgs(MouseButtons.None, 0, x, y, 0)); }
        public void Key(Keys key) { OnKeyDown(new KeyEventArgs(key)); }
    }

    public class VisualizerTests
    {
        // A flat square of red points facing the camera.
        private static PointCloud RedSquare(int n)
        {
            float[,,] values = new float[n, n, 7];
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                {
                    values[i, j, 0] = j * 2.0f;
                    values[i, j, 1] = i * 2.0f;
                    values[i, j, 2] = 1000.0f;
                    values[i, j, 3] = 1.0f;
                    values[i, j, 4] = 255;
                }
            return new PointCloud(values);
        }

        private static void Pump()
        {
            for (int i = 0; i < 20; ++i)
                System.Windows.Forms.Application.DoEvents();
        }

        private static ulong Paints(CloudVisualizerControl control)
        {
            ulong count;
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_viewer_paint_count(control.Viewer.Native, out count));
            return count;
        }

        private static float[] Position(CloudVisualizerControl control)
        {
            float[] xyz = new float[3];
            VisNativeMethods.Check(VisNativeMethods.talvo_vis_trackball_position(control.TrackBall.Native, xyz));
            return xyz;
        }

        private static bool Near(float[] a, float[] b)
        {
            for (int i = 0; i < 3; ++i)
                if (Math.Abs(a[i] - b[i]) > 1e-3f * (1.0f + Math.Abs(a[i])))
                    return false;
            return true;
        }

        [Test]
        public void WindowShowsTheCloud()
        {
            CloudVisualizer visualizer = new CloudVisualizer();
            visualizer.WindowTitle = "cloud under test";
            using (PointCloud cloud = RedSquare(40))
                visualizer.Show(cloud);
            visualizer.ResetToFit();
            visualizer.Show();
            Pump();
            CloudVisualizerControl control = visualizer.Form.CloudControl;
            control.Refresh();
            Pump();
            Assert.Equal("cloud under test", visualizer.Form.Text, "title");
            Assert.True(control.Width > 100 && control.Height > 100, "the control fills the form: " + control.Size);

            Rectangle area = control.RectangleToScreen(control.ClientRectangle);
            int red = 0;
            int other = 0;
            using (Bitmap screen = new Bitmap(area.Width, area.Height))
            {
                using (Graphics g = Graphics.FromImage(screen))
                    g.CopyFromScreen(area.Location, Point.Empty, area.Size);
                for (int y = 0; y < screen.Height; ++y)
                    for (int x = 0; x < screen.Width; ++x)
                    {
                        Color c = screen.GetPixel(x, y);
                        if (c.R > 200 && c.G < 80 && c.B < 80)
                            ++red;
                        else
                            ++other;
                    }
            }
            // 1600 points of one pixel each, a few of them covering one another.
            Assert.True(red > 800, "red pixels on the screen: " + red);
            Assert.True(other > 100000, "background around the cloud: " + other);
            visualizer.Hide();
            visualizer.Form.Dispose();
        }

        [Test]
        public void ShowingACloudWaitsForTheNextPaint()
        {
            using (Form form = new Form())
            using (InputControl control = new InputControl())
            {
                control.Dock = DockStyle.Fill;
                form.Controls.Add(control);
                form.Show();
                Pump();
                ulong before = Paints(control);
                float[] view = Position(control);
                using (PointCloud cloud = RedSquare(10))
                    control.Show(cloud);
                Assert.Equal(before, Paints(control), "no paint from Show");
                Assert.True(Near(view, Position(control)), "Show keeps the view");
                control.Refresh();
                Assert.True(Paints(control) > before, "a paint event draws");
            }
        }

        [Test]
        public void MiddleDragZoomsAndEscapeFits()
        {
            using (Form form = new Form())
            using (InputControl control = new InputControl())
            {
                control.Dock = DockStyle.Fill;
                form.Controls.Add(control);
                form.Show();
                Pump();
                using (PointCloud cloud = RedSquare(10))
                    control.Show(cloud);
                control.ResetView();
                float[] fitted = Position(control);
                control.Press(MouseButtons.Middle, 100, 100);
                control.MoveTo(100, 160);
                control.Release(MouseButtons.Middle, 100, 160);
                float[] zoomed = Position(control);
                Assert.True(!Near(fitted, zoomed), "the drag moved the camera");
                control.MoveTo(100, 220);
                Assert.True(Near(zoomed, Position(control)), "the release ended the zoom");
                control.Key(Keys.Escape);
                Assert.True(Near(fitted, Position(control)), "Escape fits the view again");
            }
        }

        [Test]
        public void SwitchesAndDeviceAreThoseOfTheViewer()
        {
            CloudVisualizer visualizer = new CloudVisualizer();
            visualizer.EnableColors = false;
            visualizer.EnableMeshing = true;
            Assert.Equal(false, (bool)visualizer.EnableColors, "colours");
            Assert.Equal(true, (bool)visualizer.EnableMeshing, "meshing");
            using (ComputeDevice device = visualizer.ComputeDevice)
                Assert.True(device != null, "the viewer's device");
            visualizer.Form.Dispose();
        }
    }

    public static class Program
    {
        [STAThread]
        public static int Main(string[] args)
        {
            return TestRunner.Run(args);
        }
    }
}
