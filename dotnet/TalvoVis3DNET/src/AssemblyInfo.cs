using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("TalvoVis3DNET")]
[assembly: AssemblyDescription("Talvo point-cloud viewer for Windows Forms")]
// The tests read the trackball and the paint counter.
[assembly: InternalsVisibleTo("TalvoVis3DNETTests")]
