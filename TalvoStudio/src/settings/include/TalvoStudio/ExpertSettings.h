#pragma once

// Expert settings: the leaves of SettingsInternal, exchanged as a map from leaf path to the
// leaf's text form. Every walk visits the leaves in the order of the tree and matches a path
// exactly (case-sensitive), at most one leaf per path.

#include <TalvoCommon/Settings.h>
#include <TalvoCommon/SettingsInternal.h>

#include <QMap>
#include <QString>

#include <string>
#include <vector>

namespace Talvo {

using ExpertSettingsMap = QMap<QString, QString>;

// Every internal leaf whose current text differs from its default text.
ExpertSettingsMap changedExpertSettings(const Settings& settings);
// Each entry in path order, parsed by its leaf's parser; keys that name no leaf are ignored.
// Nothing is caught: a text the parser rejects leaves the earlier entries applied.
void setExpertSettings(Settings& settings, const ExpertSettingsMap& expertSettings);
// Each named leaf back to its default; paths that name no leaf are ignored.
void resetExpertSettings(Settings& settings, const std::vector<std::string>& paths);
// Rev0, Rev1 and Rev2.
bool isPreRev3(const SettingsInternal::Global::ProductRevision& revision);

} // namespace Talvo
