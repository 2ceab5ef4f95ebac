// The typed trees of a frame as groups and NC_CHAR attributes of a "metadata" group: every
// container a group named by the node, every leaf an attribute holding the leaf's text form.

#include "NetCDFReaderWriter.h"
#include "NetCDFText.h"

#include <ncGroup.h>

namespace Talvo {

// The leaf's type, deduced from the argument, gives the attribute its name through `Leaf::name`,
// and the value its text. A netCDF group object is only a handle to the open file, so a const
// reference is enough to write through.
template <class Leaf> void NetCDFReaderWriter::writeLeaf(const Leaf& leaf, const netCDF::NcGroup& group)
{
    group.putAtt(Leaf::name, leaf.toString());
}

// `Leaf` appears in no parameter, so callers must name it; `Tree` is deduced. `Leaf::name` finds
// the attribute within its own group, while `Leaf::path` addresses the value in the tree passed
// in, which is why the readers below hand down the whole tree. When the attribute is absent, `set`
// is not called and the tree keeps the value it had.
template <class Leaf, class Tree> void NetCDFReaderWriter::readLeaf(Tree& tree, const netCDF::NcGroup& group)
{
    if (auto text = Data::findText(group, Leaf::name))
        tree.set(Leaf::path, *text);
}

namespace {

// A direct child group, or a null group.
netCDF::NcGroup child(const netCDF::NcGroup& group, const char* name)
{
    // `ChildrenGrps` confines the search to one level, so a group of the same name elsewhere in
    // the file is not taken. Callers test the result with isNull() before they read leaves from
    // it.
    return group.getGroup(name, netCDF::NcGroup::ChildrenGrps);
}

// One body serves every module type, because each offers the same four leaves and a static `name`
// for its group. A leaf added here needs its counterpart in readModule, or it is stored and never
// read back.
template <class Module> void writeModule(const Module& module, const netCDF::NcGroup& parent)
{
    const netCDF::NcGroup group = parent.addGroup(Module::name);
    NetCDFReaderWriter::writeLeaf(module.fileDescription(), group);
    NetCDFReaderWriter::writeLeaf(module.fileVersion(), group);
    NetCDFReaderWriter::writeLeaf(module.productVersion(), group);
    NetCDFReaderWriter::writeLeaf(module.comments(), group);
}

// `info` is the whole frame info, not the module, since the leaves are set by their path in that
// tree. A module without a group leaves its four values as they were.
template <class Module> void readModule(FrameInfo& info, const netCDF::NcGroup& parent)
{
    const netCDF::NcGroup group = child(parent, Module::name);
    if (group.isNull())
        return;
    NetCDFReaderWriter::readLeaf<typename Module::FileDescription>(info, group);
    NetCDFReaderWriter::readLeaf<typename Module::FileVersion>(info, group);
    NetCDFReaderWriter::readLeaf<typename Module::ProductVersion>(info, group);
    NetCDFReaderWriter::readLeaf<typename Module::Comments>(info, group);
}

} // namespace

// Each container becomes a group one level further down: the outlier threshold ends up three
// groups below `metadata`, through those of the settings, the filters and the outlier filter.
// netCDF refuses a second group of the same name under one parent, so a metadata group takes the
// settings once.
void NetCDFReaderWriter::writeSettings(const Settings& settings, const netCDF::NcGroup& metadata)
{
    const netCDF::NcGroup group = metadata.addGroup(Settings::name);
    writeLeaf(settings.blueBalance(), group);
    writeLeaf(settings.redBalance(), group);
    writeLeaf(settings.exposureTime(), group);
    writeLeaf(settings.iris(), group);
    writeLeaf(settings.brightness(), group);
    writeLeaf(settings.bidirectional(), group);
    writeFilters(settings.filters(), group.addGroup(Settings::Filters::name));
}

// `group` is the filters' own group, already created by the caller; only the groups of the single
// filters are added here.
void NetCDFReaderWriter::writeFilters(const Settings::Filters& filters, const netCDF::NcGroup& group)
{
    using F = Settings::Filters;
    writeLeaf(filters.contrast().threshold(), group.addGroup(F::Contrast::name));
    // Kept in a variable because two leaves go into it; a second addGroup with this name would
    // fail.
    const netCDF::NcGroup outlier = group.addGroup(F::Outlier::name);
    writeLeaf(filters.outlier().isEnabled(), outlier);
    writeLeaf(filters.outlier().threshold(), outlier);
    writeLeaf(filters.saturated().isEnabled(), group.addGroup(F::Saturated::name));
    writeLeaf(filters.reflection().isEnabled(), group.addGroup(F::Reflection::name));
}

// Creates the camera state's group under `metadata`, whereas readCameraState expects to be given
// that group itself.
void NetCDFReaderWriter::writeCameraState(const CameraState& state, const netCDF::NcGroup& metadata)
{
    const netCDF::NcGroup group = metadata.addGroup(CameraState::name);
    writeLeaf(state.isConnected(), group);
    writeLeaf(state.isAvailable(), group);
    writeLeaf(state.live(), group);
    const netCDF::NcGroup temperature = group.addGroup(CameraState::Temperature::name);
    writeLeaf(state.temperature().general(), temperature);
    writeLeaf(state.temperature().lens(), temperature);
    writeLeaf(state.temperature().led(), temperature);
    writeLeaf(state.temperature().pcb(), temperature);
    writeLeaf(state.temperature().dmd(), temperature);
}

void NetCDFReaderWriter::writeFrameInfo(const FrameInfo& info, const netCDF::NcGroup& metadata)
{
    const netCDF::NcGroup group = metadata.addGroup(FrameInfo::name);
    writeLeaf(info.timeStamp(), group);
    writeSoftwareVersion(info.softwareVersion(), group.addGroup(FrameInfo::SoftwareVersion::name));
}

// Each module gets a group of its own, which keeps apart the leaves that all four modules have in
// common.
void NetCDFReaderWriter::writeSoftwareVersion(const FrameInfo::SoftwareVersion& versions, const netCDF::NcGroup& group)
{
    writeModule(versions.talvoStudio(), group);
    writeModule(versions.talvoAPI(), group);
    writeModule(versions.talvoCameraToshibaTeli(), group);
    writeModule(versions.talvoCameraFile(), group);
}

// Reads over the settings passed in: whatever the file lacks, from one attribute to the whole
// group, keeps its present value without an error. A caller that wants defaults for the missing
// parts must set them beforehand.
void NetCDFReaderWriter::readSettings(Settings& settings, const netCDF::NcGroup& metadata)
{
    const netCDF::NcGroup group = child(metadata, Settings::name);
    if (group.isNull())
        return;
    readLeaf<Settings::BlueBalance>(settings, group);
    readLeaf<Settings::RedBalance>(settings, group);
    readLeaf<Settings::ExposureTime>(settings, group);
    readLeaf<Settings::Iris>(settings, group);
    readLeaf<Settings::Brightness>(settings, group);
    readLeaf<Settings::Bidirectional>(settings, group);
    const netCDF::NcGroup filters = child(group, Settings::Filters::name);
    if (!filters.isNull())
        readFilters(settings, filters);
}

// Takes the complete settings with the filters' group, because the filter leaves are set by their
// path from the settings down.
void NetCDFReaderWriter::readFilters(Settings& settings, const netCDF::NcGroup& group)
{
    using F = Settings::Filters;
    // Each filter is looked up independently, so one missing group does not stop the others from
    // being read.
    if (const auto contrast = child(group, F::Contrast::name); !contrast.isNull())
        readLeaf<F::Contrast::Threshold>(settings, contrast);
    if (const auto outlier = child(group, F::Outlier::name); !outlier.isNull()) {
        readLeaf<F::Outlier::Enabled>(settings, outlier);
        readLeaf<F::Outlier::Threshold>(settings, outlier);
    }
    if (const auto saturated = child(group, F::Saturated::name); !saturated.isNull())
        readLeaf<F::Saturated::Enabled>(settings, saturated);
    if (const auto reflection = child(group, F::Reflection::name); !reflection.isNull())
        readLeaf<F::Reflection::Enabled>(settings, reflection);
}

// Unlike readSettings and readFrameInfo, this takes the camera state's own group and not its
// parent, so finding that group and handling its absence is left to the caller.
void NetCDFReaderWriter::readCameraState(CameraState& state, const netCDF::NcGroup& cameraState)
{
    readLeaf<CameraState::Connected>(state, cameraState);
    readLeaf<CameraState::Available>(state, cameraState);
    readLeaf<CameraState::Live>(state, cameraState);
    const netCDF::NcGroup temperature = child(cameraState, CameraState::Temperature::name);
    // The temperatures come last, so returning here skips nothing else; leaves added after this
    // point would be lost for files without this group.
    if (temperature.isNull())
        return;
    using T = CameraState::Temperature;
    readLeaf<T::General>(state, temperature);
    readLeaf<T::Lens>(state, temperature);
    readLeaf<T::LED>(state, temperature);
    readLeaf<T::PCB>(state, temperature);
    readLeaf<T::DMD>(state, temperature);
}

void NetCDFReaderWriter::readFrameInfo(FrameInfo& info, const netCDF::NcGroup& metadata)
{
    const netCDF::NcGroup group = child(metadata, FrameInfo::name);
    if (group.isNull())
        return;
    readLeaf<FrameInfo::TimeStamp>(info, group);
    const netCDF::NcGroup versions = child(group, FrameInfo::SoftwareVersion::name);
    if (!versions.isNull())
        readSoftwareVersion(info, versions);
}

// The modules are read independently of each other; readModule skips one that has no group.
void NetCDFReaderWriter::readSoftwareVersion(FrameInfo& info, const netCDF::NcGroup& group)
{
    using V = FrameInfo::SoftwareVersion;
    readModule<V::TalvoStudio>(info, group);
    readModule<V::TalvoAPI>(info, group);
    readModule<V::TalvoCameraToshibaTeli>(info, group);
    readModule<V::TalvoCameraFile>(info, group);
}

} // namespace Talvo
