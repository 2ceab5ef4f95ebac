/*
 * Helpers that turn settings trees into text and back for the settings tests. Fixtures and YAML
 * descriptions go in through readFixture and readDescription; putText and describe give texts that
 * tests can compare as a whole.
 */
#pragma once

#include <TalvoCommon/TSettings.h>
#include <TalvoCommon/TSettingsYamlReaderWriter.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Talvo::SettingsTest {

inline std::string fixturePath(const std::string& name) { return std::string(TALVO_SETTINGS_FIXTURES) + "/" + name; }

// A file that cannot be opened gives an empty string, not an error, so a wrong name shows up only
// in later checks.
inline std::string readFixture(const std::string& name)
{
    std::ifstream file(fixturePath(name), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline TSettings readDescription(const std::string& text)
{
    std::istringstream in(text);
    return TSettingsYamlReaderWriter().read(in);
}

inline std::string putText(const TSettings& settings)
{
    std::ostringstream out;
    settings.put(out, 0);
    return out.str();
}

// One line per typed node below the given one: path, type, value, word list, visibility and
// description, in stored order.
inline void describeInto(const TSettings& node, const std::string& path, std::vector<std::string>& lines)
{
    for (const auto& key : node.getKeys()) {
        TSettings child = node[key];
        const std::string childPath = path.empty() ? key : path + "/" + key;
        std::string line = childPath + " " + child.getType();
        // A group has no value of its own, so its line goes from the type straight to the
        // visibility, as in "g group v0 ".
        if (!child.isGroup())
            line += " '" + child.toString() + "'";
        if (child.getType() == "string") {
            const auto words = child.asString().getRange();
            if (!words.empty()) {
                line += " [";
                for (std::size_t i = 0; i < words.size(); ++i)
                    line += (i ? "," : "") + words[i];
                line += "]";
            }
        }
        line += " v" + std::to_string(child.getVisibility()) + " " + child.getDescription();
        lines.push_back(line);
        // Depth first: a group's line comes before those of its children.
        describeInto(child, childPath, lines);
    }
}

inline std::vector<std::string> describe(const TSettings& root)
{
    std::vector<std::string> lines;
    describeInto(root, "", lines);
    return lines;
}

} // namespace Talvo::SettingsTest
