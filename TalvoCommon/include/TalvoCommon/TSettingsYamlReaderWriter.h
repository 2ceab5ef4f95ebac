#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/TSettings.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace Talvo {

/// Reads and writes settings descriptions: YAML texts that describe a tree of settings with
/// types, values, ranges, units, descriptions and visibility.
///
/// A description has exactly one root key; reading gives the node under it. A node that
/// cannot be read is left out with a warning and the rest is read: also a node with an empty
/// name or a name holding "/", an alias to a map that holds it, a node nested more than 64
/// levels deep, and every node after the first 10000 (aliases can make a short text name
/// millions). Booleans are YAML booleans (yes/no, true/false, on/off) and stored as "1"/"0";
/// doubles that are not finite are written as ".inf", "-.inf" and ".nan".
class TALVO_COMMON_API TSettingsYamlReaderWriter {
public:
    TSettingsYamlReaderWriter();

    /// Leaves are written as flow maps (on by default).
    void setCompactYamlFormat(bool compact);
    /// Only values and types are written (off by default).
    void setWriteTypesAndValuesOnly(bool typesAndValuesOnly);

    /// Reads the whole remaining text of the stream. YAML syntax errors pass out.
    TSettings read(std::istream& in);
    /// Throws IOException when the file cannot be opened for reading.
    TSettings readFromFile(const std::string& path);
    void write(const TSettings& settings, std::ostream& out);
    /// Throws IOException when the file cannot be opened or written.
    void writeToFile(const TSettings& settings, const std::string& path);

private:
    TSettings fromYaml(const YAML::Node& document);
    TSettings fromYamlInnerCatching(const YAML::Node& node, const std::string& name, const std::string& path);
    TSettings fromYamlInner(const YAML::Node& node, const std::string& name, const std::string& path);
    YAML::Node toYaml(const TSettings& settings) const;

    bool m_compactYamlFormat = true;
    bool m_writeTypesAndValuesOnly = false;
    // While reading: the text positions of the maps being read, outermost first, and the
    // number of nodes read so far.
    std::vector<int> m_openMaps;
    std::size_t m_nodesRead = 0;
};

} // namespace Talvo
