#pragma once

// The YAML form shared by every typed-tree container: a document with the container's
// name as its one key, children in declaration order, every leaf a scalar of its text form.

#include <yaml-cpp/yaml.h>

#include <string>

namespace Talvo::TypedTree {

template <typename Leaf> void writeLeaf(YAML::Node& map, const Leaf& leaf) { map[Leaf::name] = leaf.toString(); }

// A leaf is read only when its entry is present and not null. The lookup goes through a
// const node so that it never adds an entry: below a missing container it throws
// YAML::InvalidNode, below a scalar YAML::BadSubscript.
template <typename Leaf> void readLeaf(const YAML::Node& map, Leaf& leaf)
{
    const YAML::Node entry = map[Leaf::name];
    if (entry.IsDefined() && !entry.IsNull())
        leaf.setFromString(entry.as<std::string>());
}

// yaml-cpp's emitter with its default settings, without a final line break.
std::string emitYaml(const YAML::Node& document);

// The whole file as text; the empty text when it cannot be opened.
std::string readFileText(const std::string& fileName);

// Writes a temporary file beside the target and renames it over the target, so the target
// holds either its old or its new text; a device or a pipe is written in place. IOException
// when that cannot be done.
void writeFileAtomically(const std::string& fileName, const std::string& text);

} // namespace Talvo::TypedTree
