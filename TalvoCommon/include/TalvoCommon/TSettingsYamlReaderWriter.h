#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/TSettings.h>

#include <iosfwd>
#include <string>

namespace Talvo {

/// Reads and writes settings descriptions: YAML texts that describe a tree of settings with
/// types, values, ranges, units, descriptions and visibility.
///
/// A description has exactly one root key; reading gives the node under it. A node that
/// cannot be read is left out with a warning and the rest is read. Booleans are YAML
/// booleans (yes/no, true/false, on/off) and stored as "1"/"0".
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
};

} // namespace Talvo
