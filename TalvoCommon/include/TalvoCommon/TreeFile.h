#pragma once

// A typed tree read from a file that a user named (a settings file, the library configuration),
// so that a failure names the file and says what is wrong with it. `load` and the constructors
// from a file name keep yaml-cpp's own exceptions.

#include <TalvoCommon/Export.h>

#include <functional>
#include <string>

namespace Talvo::TypedTree {

// Reads the whole file at `path` and hands its text to `read`, which reads a tree whose root
// entry is `root`. Where the file cannot be read, or `read` refuses its text, IOException
// "Cannot load <what> from <path>: <cause>", nothing nested; the cause in words: the
// system's error ("permission denied"), "the file is empty", "it is not a regular file", that
// it is not a file of <what> of this program where it has no map under `root`, the entry that
// is missing or holds what it cannot hold ("the entry "Settings/Iris" is "wide", not a whole
// number (0 or more)"), "the text is not valid YAML: line 3, column 7: ...".
TALVO_COMMON_API void readFile(const std::string& path, const std::string& what, const std::string& root,
    const std::function<void(const std::string& text)>& read);

// A tree at its defaults read from the file as readFile does.
template <class Tree> Tree fromFile(const std::string& path, const std::string& what)
{
    Tree tree;
    readFile(path, what, Tree::name, [&](const std::string& text) { tree.setFromString(text); });
    return tree;
}

} // namespace Talvo::TypedTree
