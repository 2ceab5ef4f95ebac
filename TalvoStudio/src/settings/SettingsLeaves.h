#pragma once

// The leaves that the settings store and the expert settings walk, each with its default text
// and the checks of its parser and of its range. One table, so every walk keeps the tree's order.

#include <stdexcept>
#include <string>
#include <vector>

namespace TalvoQt::Detail {

enum class LeafKind { Bool, Unsigned, Signed, Double, Text, Enumeration };

struct LeafInfo {
    std::string path;
    LeafKind kind;
    std::string defaultText;
    // Parses the text with the leaf's parser and checks the value as set by object does:
    // throws the parser's exception or the range refusal (std::out_of_range).
    void (*checkValue)(const std::string& text);
};

// The 11 public leaves of Settings, in the order of the tree.
const std::vector<LeafInfo>& publicLeaves();
// The 34 leaves of SettingsInternal, in the order of the tree.
const std::vector<LeafInfo>& internalLeaves();

// The entry with exactly that path, or null.
const LeafInfo* findLeaf(const std::vector<LeafInfo>& leaves, const std::string& path);

// Refuses a text that is not the whole of a value in the leaf's own form ("yes" or "no",
// digits, a sign and digits for signed counts, a number other than NaN that leaves no
// character unread) with
// std::invalid_argument "Invalid value: <path>{ <text> }". The parsers themselves take more:
// "true" reads as no and "5abc" as 5, which is not what the text says.
void checkExactText(const LeafInfo& leaf, const std::string& text);

} // namespace TalvoQt::Detail
