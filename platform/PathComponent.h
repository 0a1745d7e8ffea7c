// Path components: names from outside (a device, an account, a page) reduced to one harmless
// component before they name anything on the local disk, and the last component of a path.
#pragma once

#include <string>

namespace path_component {

// `name` with every "/" and NUL replaced by "_", cut to at most 255 bytes (at a UTF-8 character
// boundary); "", "." and ".." become `placeholder`. The result never leaves the folder it is
// appended to.
std::string safe(const std::string& name, const std::string& placeholder = "_");

// What the root folder's own last component is taken to be: "/" where the name is shown or
// reduced by safe() later, nothing where a name for the root makes no sense (its extension).
enum class Root { Slash, Nothing };

// The last component of `path`, trailing "/" ignored: "b" for "/a/b", "/a/b/" and "b"; "/" or ""
// (by `root`) for "/" and "//"; "" for "".
std::string last(const std::string& path, Root root = Root::Slash);

// Whether `name` is a name of at least one character followed by `suffix` ("a.part" is, ".part"
// alone is not).
bool hasSuffixAfterStem(const std::string& name, const std::string& suffix);

}  // namespace path_component
