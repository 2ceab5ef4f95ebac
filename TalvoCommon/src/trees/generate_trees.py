#!/usr/bin/env python3
"""Generates one typed tree of TalvoCommon, a header and a source, from its schema file.

A schema holds a header and then one line per node, in declaration order (the order of
the members, of the YAML keys and of the path walk):

    tree <Name>          the root class, Talvo::<Name>
    owns <Tree>          the root also owns one <Tree> on the heap (get<Tree>, paths, ==)
    owner <Name>         the tree is owned by Talvo::<Name>, which may walk its paths

    <path>  <kind>  [<default>]  [<min>..<max> | <Value>|<Value>...]  [getter=<name>]  [-- <description>]

    path      the node's names below the root joined by "/"; the last name is its class name
    kind      group, or a leaf kind of KINDS below (enum takes its values, numbered from 0)
    default   the leaf's default value: yes/no, a number, a value's name, a quoted text
    range     bounds of a numeric leaf; without them it has the full range of its type

So the line `Filters/Outlier/Threshold  double  5.0` becomes the class
Talvo::Settings::Filters::Outlier::Threshold holding one double, 5.0 by default, with the
full double range, read through the getter `threshold` of Filters::Outlier. A getter is
the name with its first letter lower-cased, an all-capitals name lower-cased ("LED" ->
`led`), and `isEnabled` for "Enabled"; `getter=` overrides the rule.

Leaf classes come from LEAF_TEMPLATE, filled from the kind; container classes from
CONTAINER_TEMPLATE. Everything that is not plain storage (text forms, checks, YAML) is
defined in the generated source through the helpers in LeafText.h and TreeYaml.h.
"""

import argparse
import json
import shlex
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional


# ---------------------------------------------------------------------------------------
# Leaf kinds


@dataclass(frozen=True)
class Kind:
    value_type: str
    initialiser: Callable[[str], str]  # schema default -> initialiser of the member
    full_range: Optional[tuple]  # (min, max) C++ expressions; None: the kind has no range
    ordered: bool  # has operator< and operator>
    format: str  # toString body expression, over m_value
    parse: str  # setFromString: expression over `text` giving a ValueType


def _bool(text):
    if text not in ("yes", "no"):
        raise ValueError(f"a bool default is yes or no, not {text!r}")
    return "true" if text == "yes" else "false"


def _double(text):
    float(text)
    return text if any(c in text for c in ".eE") else text + ".0"


def _integer(text):
    int(text)
    return text


def _unsigned(text):
    if int(text) < 0:
        raise ValueError(f"{text!r} is negative for an unsigned leaf")
    return text


def _text(text):
    return json.dumps(text)


_FULL_NUMERIC = ("std::numeric_limits<ValueType>::lowest()", "std::numeric_limits<ValueType>::max()")
_FULL_CHRONO = ("ValueType::min()", "ValueType::max()")

KINDS = {
    "bool": Kind("bool", _bool, None, False,
                 "TypedTree::formatBool(m_value)", "TypedTree::parseBool(text)"),
    "double": Kind("double", _double, _FULL_NUMERIC, True,
                   "TypedTree::formatDouble(m_value)", "TypedTree::parseDouble(text)"),
    "count": Kind("std::uint64_t", _unsigned, _FULL_NUMERIC, True,
                  "TypedTree::formatUnsigned(m_value)", "TypedTree::parseUnsigned(text)"),
    "microseconds": Kind("std::chrono::microseconds", _integer, _FULL_CHRONO, True,
                         "TypedTree::formatSigned(m_value.count())", "ValueType(TypedTree::parseSigned(text))"),
    "milliseconds": Kind("std::chrono::milliseconds", _integer, _FULL_CHRONO, True,
                         "TypedTree::formatSigned(m_value.count())", "ValueType(TypedTree::parseSigned(text))"),
    "days": Kind("TypedTree::Days", _unsigned, _FULL_CHRONO, True,
                 "TypedTree::formatUnsigned(m_value.count())", "TypedTree::parseDays(text)"),
    "timepoint": Kind("TypedTree::TimePoint", lambda ticks: f"TypedTree::Ticks({_integer(ticks)})", _FULL_CHRONO,
                      True, "TypedTree::formatTimePoint(m_value)", "TypedTree::parseTimePoint(text)"),
    "text": Kind("std::string", _text, None, True, "m_value", "text"),
    # enum: ValueType is the nested enumeration; see enum_parts.
    "enum": Kind("", lambda value: f"ValueType::{value}", None, True,
                 "TypedTree::formatEnum(name, static_cast<std::int32_t>(m_value), {names})",
                 "static_cast<ValueType>(TypedTree::parseEnum(name, text, {names}))"),
}


# ---------------------------------------------------------------------------------------
# Schema


@dataclass
class Node:
    name: str
    path: str
    kind: str  # "group" for containers
    default: Optional[str] = None
    bounds: Optional[tuple] = None
    values: list = field(default_factory=list)
    getter: Optional[str] = None
    description: str = ""
    children: list = field(default_factory=list)
    parent: Optional["Node"] = None

    @property
    def is_container(self):
        return self.kind == "group"

    @property
    def qualified(self):
        """Class name below namespace Talvo: Settings::Filters::Outlier."""
        return self.name if self.parent is None else f"{self.parent.qualified}::{self.name}"

    @property
    def member(self):
        return "m_" + lower_camel(self.name)

    def relative_name(self, container):
        """The class name as written inside `container`, which encloses this node."""
        return self.qualified[len(container.qualified) + 2:]

    def descendants(self):
        for child in self.children:
            yield child
            yield from child.descendants()

    def leaves(self):
        return [node for node in self.descendants() if not node.is_container]

    def getter_chain(self, container):
        """Expression reaching this node from inside `container` through its getters."""
        chain, node = [], self
        while node.parent is not container:
            chain.append(node.getter + "()")
            node = node.parent
        chain.append(node.member)
        return ".".join(reversed(chain))


@dataclass
class Tree:
    root: Node
    owns: Optional[str] = None
    owner: Optional[str] = None


def lower_camel(name):
    return name.lower() if name.isupper() else name[0].lower() + name[1:]


def default_getter(name):
    return "isEnabled" if name == "Enabled" else lower_camel(name)


def parse_schema(path):
    root, owns, owner = None, None, None
    nodes = {}
    for number, raw in enumerate(path.read_text().splitlines(), 1):
        line, _, description = raw.partition(" -- ")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        where = f"{path.name}:{number}"
        words = shlex.split(line)
        if words[0] in ("tree", "owns", "owner"):
            if len(words) != 2:
                sys.exit(f"{where}: '{words[0]}' takes one name")
            if words[0] == "tree":
                root = Node(words[1], "", "group")
                nodes[""] = root
            elif words[0] == "owns":
                owns = words[1]
            else:
                owner = words[1]
            continue
        if root is None:
            sys.exit(f"{where}: a 'tree' line comes first")
        try:
            node = parse_node(words, description.strip())
        except (ValueError, IndexError) as error:
            sys.exit(f"{where}: {error}")
        parent_path = node.path.rpartition("/")[0]
        if parent_path not in nodes or not nodes[parent_path].is_container:
            sys.exit(f"{where}: no group {parent_path!r} above {node.path!r}")
        if node.path in nodes:
            sys.exit(f"{where}: {node.path!r} appears twice")
        node.parent = nodes[parent_path]
        node.parent.children.append(node)
        nodes[node.path] = node
    for node in nodes.values():
        if node.is_container and not node.children:
            sys.exit(f"{path.name}: group {node.path or root.name!r} has no children")
    return Tree(root, owns, owner)


def _identifier(name, what):
    # Names become C++ class and enumerator names.
    if not name.isidentifier() or not name.isascii():
        raise ValueError(f"{what} {name!r} is not a C++ name")
    return name


def parse_node(words, description):
    path, kind, rest = words[0], words[1], words[2:]
    if kind != "group" and kind not in KINDS:
        raise ValueError(f"unknown kind {kind!r}")
    for name in path.split("/"):
        _identifier(name, "name")
    node = Node(path.rpartition("/")[2], path, kind, description=description)
    for word in [w for w in rest if w.startswith("getter=")]:
        node.getter = word.partition("=")[2]
        rest.remove(word)
    node.getter = node.getter or default_getter(node.name)
    if kind == "group":
        if rest:
            raise ValueError("a group has no default or range")
        return node
    if not rest:
        raise ValueError(f"leaf {path!r} has no default")
    node.default = rest.pop(0)
    if kind == "enum":
        node.values = rest.pop(0).split("|")
        for value in node.values:
            _identifier(value, "value")
        if len(set(node.values)) != len(node.values):
            raise ValueError("the values of an enum are distinct")
        if node.default not in node.values:
            raise ValueError(f"default {node.default!r} is not one of the values")
    elif rest:
        low, _, high = rest.pop(0).partition("..")
        if KINDS[kind].full_range is None or not high:
            raise ValueError("bounds are <min>..<max> on a numeric leaf")
        number = float if kind == "double" else int
        for bound in (low, high):
            KINDS[kind].initialiser(bound)
        if number(low) > number(high):
            raise ValueError(f"bounds {low}..{high} hold no value")
        node.bounds = (low, high)
    if rest:
        raise ValueError(f"unexpected {' '.join(rest)!r}")
    KINDS[kind].initialiser(node.default)
    if node.bounds and not number(low) <= number(node.default) <= number(high):
        raise ValueError(f"default {node.default} is outside {low}..{high}")
    return node


# ---------------------------------------------------------------------------------------
# Header


def indent(text, depth):
    pad = "    " * depth
    return "".join(pad + line if line.strip() else line for line in text.splitlines(True))


def comment(node):
    return f"// {node.description}\n" if node.description else ""


LEAF_TEMPLATE = """\
{comment}class TALVO_COMMON_API {name} {{
public:
{value_type}
    static constexpr const char* name = "{name}";
    static constexpr const char* path = "{path}";
    static constexpr bool isContainer = false;
{constants}
    {constexpr}{name}() = default;
    // Stores the value as given: only set on a container checks it.
    {constexpr}explicit {name}({argument} value) : m_value({moved}) {{}}

    const ValueType& value() const {{ return m_value; }}
{accessors}
    std::string toString() const;
    void setFromString(const std::string& text);

    bool operator==(const {name}& other) const {{ return m_value == other.m_value; }}
    bool operator!=(const {name}& other) const {{ return m_value != other.m_value; }}
{ordering}
private:
    ValueType m_value{{{initialiser}}};
}};
"""


def leaf_class(node):
    kind = KINDS[node.kind]
    name = node.name
    constants, accessors = "", ""
    if node.kind == "enum":
        enumerators = ", ".join(f"{value} = {number}" for number, value in enumerate(node.values))
        value_type = f"    enum class ValueType : std::int32_t {{ {enumerators} }};\n"
        constants = "".join(f"    static const {name} {lower_camel(v)};\n" for v in node.values)
        accessors = f"    // Every value, in the order of their numbers.\n    std::vector<{name}> range() const;\n"
    else:
        value_type = f"    using ValueType = {kind.value_type};\n"
    if node.kind == "bool":
        constants = f"    static const {name} yes;\n    static const {name} no;\n"
        accessors = "    explicit operator bool() const { return m_value; }\n"
    if kind.full_range is not None and node.kind != "enum":
        low, high = (f"ValueType{{{kind.initialiser(b)}}}" for b in node.bounds) if node.bounds else kind.full_range
        accessors = f"    Range<ValueType> range() const {{ return {{{low}, {high}}}; }}\n"
    ordering = ""
    if kind.ordered:
        ordering = (f"    bool operator<(const {name}& other) const {{ return m_value < other.m_value; }}\n"
                    f"    bool operator>(const {name}& other) const {{ return m_value > other.m_value; }}\n")
    text = node.kind == "text"
    return LEAF_TEMPLATE.format(
        comment=comment(node), name=name, path=node.path, value_type=value_type,
        constants=constants and "\n" + constants, accessors=accessors, ordering=ordering,
        constexpr="" if text else "constexpr ", argument="std::string" if text else "ValueType",
        moved="std::move(value)" if text else "value", initialiser=kind.initialiser(node.default))


CONTAINER_TEMPLATE = """\
{comment}class TALVO_COMMON_API {name} {{
public:
{classes}
    static constexpr const char* name = "{name}";
    static constexpr const char* path = "{path}";
    static constexpr bool isContainer = true;

{lifecycle}
    // Every child at its default, then load of the file.
    explicit {name}(const std::string& fileName);

{getters}
    // A numeric leaf is checked against its range and an enumeration against its values
    // first (std::out_of_range); bool and text leaves and whole containers are not checked.
{setters}
    // A leaf by its path from the tree root, in its text form, without a range check.
    // ArgumentInvalidException "Invalid path" when no leaf here has that path.
    void set(const std::string& fullPath, const std::string& text);
    std::string getString(const std::string& fullPath) const;
{validate}
    // The YAML document with "{name}" as its one key.
    std::string toString() const;
    void setFromString(const std::string& text);
    void load(const std::string& fileName);
    // Atomic: the file holds the old or the new text. IOException when it cannot be written.
    void save(const std::string& fileName) const;

    bool operator==(const {name}& other) const;
    bool operator!=(const {name}& other) const;

private:
{friends}    bool trySet(const std::string& fullPath, const std::string& text);
    bool tryGetString(const std::string& fullPath, std::string& text) const;
    void writeYaml(YAML::Node& entry) const;
    void readYaml(const YAML::Node& entry);

{members}}};
"""

VALIDATE_DECLARATION = """
    // The checks of set by object over every leaf of the tree, in declaration order: throws
    // the refusal of the first leaf outside its range or values, as set on this root would.
    void validate() const;
"""


def container_class(node, tree):
    name = node.name
    classes = "\n".join(indent(node_class(child, tree), 1) for child in node.children)
    getters = "".join(f"    const {c.name}& {c.getter}() const {{ return {c.member}; }}\n" for c in node.children)
    setters = "".join(f"    {name}& set(const {d.relative_name(node)}& value);\n" for d in node.descendants())
    members = "".join(f"    {c.name} {c.member};\n" for c in node.children)
    lifecycle = f"    {name}() = default;"
    friends = f"    friend class {node.parent.name};\n" if node.parent else ""
    is_root = node.parent is None
    if is_root and tree.owner:
        friends += f"    friend class {tree.owner};\n"
    if is_root and tree.owns:
        owned = tree.owns
        lifecycle = (f"    {name}();\n    {name}(const {name}& other);\n"
                     f"    // The moved-from object is left at its defaults, with internal settings of its own.\n"
                     f"    {name}({name}&& other);\n    {name}& operator=(const {name}& other);\n"
                     f"    {name}& operator=({name}&& other);\n    ~{name}();\n\n"
                     f"    // Owned by this object; copies get copies.\n"
                     f"    const {owned}& get{owned}() const {{ return *m_{lower_camel(owned)}; }}\n"
                     f"    {owned}& get{owned}() {{ return *m_{lower_camel(owned)}; }}\n")
        friends += f"    void swap({name}& other) noexcept;\n"
        members += f"    std::unique_ptr<{owned}> m_{lower_camel(owned)};\n"
    friends = friends and friends + "\n"
    return CONTAINER_TEMPLATE.format(
        comment=comment(node), name=name, path=node.path, classes=classes, lifecycle=lifecycle,
        getters=getters, setters=setters, validate=VALIDATE_DECLARATION if is_root else "",
        friends=friends, members=members)


def node_class(node, tree):
    return container_class(node, tree) if node.is_container else leaf_class(node)


HEADER_TEMPLATE = """\
#pragma once

// Generated by generate_trees.py from {schema}; edit the schema, not this file.

#include <TalvoCommon/Export.h>
#include <TalvoCommon/Range.h>
#include <TalvoCommon/TypedTree.h>
{includes}
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Talvo {{
{forward}
{root}
}} // namespace Talvo
"""


def header(tree, schema):
    includes = f"#include <TalvoCommon/{tree.owns}.h>\n\n#include <memory>" if tree.owns else ""
    forward = f"\nclass {tree.owner};\n" if tree.owner else ""
    return HEADER_TEMPLATE.format(schema=schema, includes=includes, forward=forward,
                                  root=container_class(tree.root, tree))


# ---------------------------------------------------------------------------------------
# Source


def names_array(node):
    return node.path.replace("/", "") + "Names"


def leaf_source(node):
    kind = KINDS[node.kind]
    q = node.qualified
    names = names_array(node)
    out = []
    if node.kind == "bool":
        out.append(f"const {q} {q}::yes{{true}};\nconst {q} {q}::no{{false}};\n")
    if node.kind == "enum":
        out.extend(f"const {q} {q}::{lower_camel(v)}{{ValueType::{v}}};\n" for v in node.values)
        values = ", ".join(f"{node.name}(ValueType::{v})" for v in node.values)
        out.append(f"\nstd::vector<{q}> {q}::range() const\n{{\n    return {{{values}}};\n}}\n")
    out.append(f"\nstd::string {q}::toString() const\n{{\n    return {kind.format.format(names=names)};\n}}\n")
    out.append(f"\nvoid {q}::setFromString(const std::string& text)\n{{\n"
               f"    m_value = {kind.parse.format(names=names)};\n}}\n")
    return "".join(out)


def check(descendant, container, value):
    """The check that set by object on `container` makes for a leaf, or None."""
    if descendant.kind == "enum":
        qualified = descendant.relative_name(container)
        return (f'TypedTree::checkEnum("{qualified}", static_cast<std::int32_t>({value}.value()), '
                f"{len(descendant.values)});")
    if KINDS[descendant.kind].full_range is not None:
        return f"TypedTree::checkRange(name, {value}.value(), {value}.range());"
    return None


def setter_source(node, descendant):
    q = node.qualified
    lines = []
    checked = not descendant.is_container and check(descendant, node, "value")
    if checked:
        lines.append(checked)
    if descendant.parent is node:
        lines.append(f"{descendant.member} = value;")
    else:
        via = descendant
        while via.parent is not node:
            via = via.parent
        lines.append(f"{via.member}.set(value);")
    lines.append("return *this;")
    body = "".join(f"    {line}\n" for line in lines)
    return f"\n{q}& {q}::set(const {descendant.relative_name(node)}& value)\n{{\n{body}}}\n"


def path_walk_source(node, tree):
    q = node.qualified
    owned = f"m_{lower_camel(tree.owns)}" if node.parent is None and tree.owns else None
    set_lines, get_lines = [], []
    for child in node.children:
        if child.is_container:
            set_lines.append(f"    if ({child.member}.trySet(fullPath, text))\n        return true;\n")
            get_lines.append(f"    if ({child.member}.tryGetString(fullPath, text))\n        return true;\n")
        else:
            set_lines.append(f"    if (fullPath == {child.name}::path) {{\n"
                             f"        {child.member}.setFromString(text);\n        return true;\n    }}\n")
            get_lines.append(f"    if (fullPath == {child.name}::path) {{\n"
                             f"        text = {child.member}.toString();\n        return true;\n    }}\n")
    set_end = f"    return {owned}->trySet(fullPath, text);\n" if owned else "    return false;\n"
    get_end = f"    return {owned}->tryGetString(fullPath, text);\n" if owned else "    return false;\n"
    return (f"\nbool {q}::trySet(const std::string& fullPath, const std::string& text)\n{{\n"
            f"{''.join(set_lines)}{set_end}}}\n"
            f"\nbool {q}::tryGetString(const std::string& fullPath, std::string& text) const\n{{\n"
            f"{''.join(get_lines)}{get_end}}}\n"
            f"\nvoid {q}::set(const std::string& fullPath, const std::string& text)\n{{\n"
            f"    if (!trySet(fullPath, text))\n        TypedTree::throwInvalidPath(fullPath);\n}}\n"
            f"\nstd::string {q}::getString(const std::string& fullPath) const\n{{\n"
            f"    std::string text;\n    if (!tryGetString(fullPath, text))\n"
            f"        TypedTree::throwInvalidPath(fullPath);\n    return text;\n}}\n")


def yaml_source(node):
    q = node.qualified
    write, read = [], []
    for child in node.children:
        if child.is_container:
            local = lower_camel(child.name)
            write.append(f"    YAML::Node {local} = entry[{child.name}::name];\n"
                         f"    {child.member}.writeYaml({local});\n")
            read.append(f"    if (const YAML::Node {local} = entry[{child.name}::name]; TypedTree::holdsEntries({local}))\n"
                        f"        {child.member}.readYaml({local});\n")
        else:
            write.append(f"    TypedTree::writeLeaf(entry, {child.member});\n")
            read.append(f"    TypedTree::readLeaf(entry, {child.member});\n")
    return (f"\nvoid {q}::writeYaml(YAML::Node& entry) const\n{{\n{''.join(write)}}}\n"
            f"\nvoid {q}::readYaml(const YAML::Node& entry)\n{{\n    try {{\n"
            f"        TypedTree::requireGroup(entry, name);\n{indent(''.join(read), 1)}"
            f"    }} catch (...) {{\n        TypedTree::noteRefusedEntry(path);\n        throw;\n    }}\n}}\n"
            f"\nstd::string {q}::toString() const\n{{\n"
            f"    YAML::Node document(YAML::NodeType::Map);\n    YAML::Node entry = document[name];\n"
            f"    writeYaml(entry);\n    return TypedTree::emitYaml(document);\n}}\n"
            f"\nvoid {q}::setFromString(const std::string& text)\n{{\n"
            f"    const YAML::Node document = YAML::Load(text);\n    readYaml(document[name]);\n}}\n"
            f"\nvoid {q}::load(const std::string& fileName)\n{{\n"
            f"    setFromString(TypedTree::readFileText(fileName));\n}}\n"
            f"\nvoid {q}::save(const std::string& fileName) const\n{{\n"
            f"    TypedTree::writeFileAtomically(fileName, toString());\n}}\n")


def lifecycle_source(node, tree):
    q = node.qualified
    if not (node.parent is None and tree.owns):
        return f"\n{q}::{node.name}(const std::string& fileName)\n{{\n    load(fileName);\n}}\n"
    owned, member = tree.owns, f"m_{lower_camel(tree.owns)}"
    copies = [f"{c.member}(other.{c.member})" for c in node.children]
    copies.append(f"{member}(std::make_unique<{owned}>(*other.{member}))")
    swaps = "".join(f"    swap({m}, other.{m});\n" for m in [c.member for c in node.children] + [member])
    name = node.name
    return (f"\n{q}::{name}()\n    : {member}(std::make_unique<{owned}>())\n{{\n}}\n"
            f"\n{q}::{name}(const std::string& fileName)\n    : {name}()\n{{\n    load(fileName);\n}}\n"
            f"\n{q}::{name}(const {name}& other)\n    : {chr(10).join(copies).replace(chr(10), chr(10) + '    , ')}\n{{\n}}\n"
            f"\n{q}::{name}({name}&& other)\n    : {name}()\n{{\n    swap(other);\n}}\n"
            f"\n{q}& {q}::operator=(const {name}& other)\n{{\n"
            f"    {name} copy(other);\n    swap(copy);\n    return *this;\n}}\n"
            f"\n{q}& {q}::operator=({name}&& other)\n{{\n"
            f"    if (this != &other) {{\n        {name} taken(std::move(other));\n        swap(taken);\n    }}\n"
            f"    return *this;\n}}\n"
            f"\n{q}::~{name}() = default;\n"
            f"\nvoid {q}::swap({name}& other) noexcept\n{{\n    using std::swap;\n{swaps}}}\n")


def equality_source(node, tree):
    q = node.qualified
    terms = [f"{c.member} == other.{c.member}" for c in node.children]
    if node.parent is None and tree.owns:
        member = f"m_{lower_camel(tree.owns)}"
        terms.append(f"*{member} == *other.{member}")
    joined = "\n        && ".join(terms)
    return (f"\nbool {q}::operator==(const {node.name}& other) const\n{{\n    return {joined};\n}}\n"
            f"\nbool {q}::operator!=(const {node.name}& other) const\n{{\n    return !(*this == other);\n}}\n")


def validate_source(root, tree):
    lines = [check(leaf, root, leaf.getter_chain(root)) for leaf in root.leaves()]
    lines = [f"    {line}\n" for line in lines if line]
    if tree.owns:
        lines.append(f"    m_{lower_camel(tree.owns)}->validate();\n")
    return f"\nvoid {root.qualified}::validate() const\n{{\n{''.join(lines)}}}\n"


def container_source(node, tree):
    parts = [f"\n// {node.qualified}\n", lifecycle_source(node, tree)]
    parts += [setter_source(node, d) for d in node.descendants()]
    parts.append(path_walk_source(node, tree))
    if node.parent is None:
        parts.append(validate_source(node, tree))
    parts += [yaml_source(node), equality_source(node, tree)]
    return "".join(parts)


SOURCE_TEMPLATE = """\
// Generated by generate_trees.py from {schema}; edit the schema, not this file.

#include <TalvoCommon/{root}.h>

#include "trees/LeafText.h"
#include "trees/TimeStampText.h"
#include "trees/TreeYaml.h"

#include <utility>

namespace Talvo {{
{names}{body}
}} // namespace Talvo
"""


def source(tree, schema):
    def walk(node):
        if node.is_container:
            return container_source(node, tree) + "".join(walk(c) for c in node.children)
        return f"\n// {node.qualified}\n\n" + leaf_source(node).lstrip("\n")

    enums = [n for n in tree.root.descendants() if n.kind == "enum"]
    names = "".join(f"constexpr const char* {names_array(n)}[] = {{{', '.join(json.dumps(v) for v in n.values)}}};\n"
                    for n in enums)
    names = names and f"\nnamespace {{\n\n{names}\n}} // namespace\n"
    return SOURCE_TEMPLATE.format(schema=schema, root=tree.root.name, names=names,
                                  body=walk(tree.root))


# ---------------------------------------------------------------------------------------


def write_if_changed(path, text):
    # An unchanged output keeps its time stamp, so nothing that includes it rebuilds.
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("schema", type=Path)
    parser.add_argument("--header-dir", type=Path, required=True)
    parser.add_argument("--source-dir", type=Path, required=True)
    args = parser.parse_args()
    tree = parse_schema(args.schema)
    args.header_dir.mkdir(parents=True, exist_ok=True)
    args.source_dir.mkdir(parents=True, exist_ok=True)
    write_if_changed(args.header_dir / f"{tree.root.name}.h", header(tree, args.schema.name))
    write_if_changed(args.source_dir / f"{tree.root.name}.cpp", source(tree, args.schema.name))


if __name__ == "__main__":
    main()
