using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("TalvoNET")]
[assembly: AssemblyDescription("Talvo camera API for .NET")]
// The visualiser reaches the native objects of frames, clouds and devices; the tests and the
// benchmark reach the native object counters and make cameras over test hooks.
[assembly: InternalsVisibleTo("TalvoVis3DNET")]
[assembly: InternalsVisibleTo("TalvoNETTests")]
[assembly: InternalsVisibleTo("TalvoNETBench")]
