#pragma once

// The YAML form shared by every typed-tree container: a document with the container's
// name as its one key, children in declaration order, every leaf a scalar of its text form.

#include <TalvoCommon/TypedTree.h>

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Talvo::TypedTree {

template <typename Leaf> void writeLeaf(YAML::Node& map, const Leaf& leaf) { map[Leaf::name] = leaf.toString(); }

// What a leaf's entry is to hold, in the words of messages: "a number", "one of Plain, Diamond".
struct ExpectedValue {
    std::string text;
    // A number, which a text can also give beyond the range of its type.
    bool number = false;
};

template <typename Leaf> ExpectedValue expectedValue()
{
    using Value = typename Leaf::ValueType;
    if constexpr (std::is_enum_v<Value>) {
        std::string names;
        for (const Leaf& value : Leaf().range())
            names += (names.empty() ? "" : ", ") + value.toString();
        return {"one of " + names};
    } else if constexpr (std::is_same_v<Value, double>) {
        return {"a number", true};
    } else if constexpr (std::is_same_v<Value, std::uint64_t>) {
        return {"a whole number (0 or more)", true};
    } else if constexpr (std::is_same_v<Value, std::chrono::microseconds>) {
        return {"a whole number of microseconds", true};
    } else if constexpr (std::is_same_v<Value, std::chrono::milliseconds>) {
        return {"a whole number of milliseconds", true};
    } else if constexpr (std::is_same_v<Value, Days>) {
        return {"a whole number of days", true};
    } else if constexpr (std::is_same_v<Value, TimePoint>) {
        return {"a date and time from 1970-01-01 00:00:00 to 3000-12-31 23:59:59 (UTC)"};
    } else {
        return {"a single value"}; // yes/no and texts read from any scalar
    }
}

// Marks the entry (its path below the root, "" for the root) whose reading failed, so that
// readFile (TreeFile.h) can say which it is and, for a leaf, what it is to hold. The innermost
// entry is kept: containers above it that the failure passes through change nothing. Reading
// throws what it threw, whether or not a readFile asks.
void noteRefusedEntry(const char* path, ExpectedValue (*expected)() = nullptr) noexcept;

// A group below the root is read only when its entry is present and not null, as a leaf is: a
// document holds what it changes, and the rest keeps its values.
inline bool holdsEntries(const YAML::Node& entry) { return entry.IsDefined() && !entry.IsNull(); }

// Throws where a container's entry is not a map, what a lookup in it would: YAML::InvalidNode
// where it is missing, null or a list, YAML::BadSubscript where it is a scalar. A root that
// holds nothing is refused; a group that holds nothing is not read (holdsEntries).
void requireGroup(const YAML::Node& entry, const char* name);

// A leaf is read only when its entry is present and not null. The lookup goes through a
// const node so that it never adds an entry; its container is a map (requireGroup).
template <typename Leaf> void readLeaf(const YAML::Node& map, Leaf& leaf)
{
    try {
        const YAML::Node entry = map[Leaf::name];
        if (entry.IsDefined() && !entry.IsNull())
            leaf.setFromString(entry.as<std::string>());
    } catch (...) {
        noteRefusedEntry(Leaf::path, &expectedValue<Leaf>);
        throw;
    }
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
