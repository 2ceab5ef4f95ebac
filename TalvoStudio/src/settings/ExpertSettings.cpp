/*
 * Converts the internal settings to and from path/text pairs for the expert table, with
 * internalLeaves() deciding which paths take part: a path outside it is skipped without a message.
 */
#include <TalvoStudio/ExpertSettings.h>

#include "SettingsLeaves.h"

namespace Talvo {

using TalvoQt::Detail::findLeaf;
using TalvoQt::Detail::internalLeaves;
using TalvoQt::Detail::LeafInfo;

ExpertSettingsMap changedExpertSettings(const Settings& settings)
{
    ExpertSettingsMap changed;
    for (const LeafInfo& leaf : internalLeaves()) {
        const std::string current = settings.getString(leaf.path);
        // Both sides are texts, so a value set explicitly to its default counts as unchanged and
        // gets no row.
        if (current != leaf.defaultText)
            changed.insert(QString::fromStdString(leaf.path), QString::fromStdString(current));
    }
    return changed;
}

void setExpertSettings(Settings& settings, const ExpertSettingsMap& expertSettings)
{
    for (auto entry = expertSettings.cbegin(); entry != expertSettings.cend(); ++entry) {
        const std::string path = entry.key().toStdString();
        if (findLeaf(internalLeaves(), path) != nullptr)
            settings.set(path, entry.value().toStdString());
    }
}

void resetExpertSettings(Settings& settings, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        if (const LeafInfo* leaf = findLeaf(internalLeaves(), path))
            settings.set(path, leaf->defaultText);
    }
}

bool isPreRev3(const SettingsInternal::Global::ProductRevision& revision)
{
    // Relies on the order of the enumerators; Rev2 itself still counts as pre-Rev3.
    return revision.value() <= SettingsInternal::Global::ProductRevision::ValueType::Rev2;
}

} // namespace Talvo
