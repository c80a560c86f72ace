// The hardware tree, or one branch of it, as a plain-text report: a short
// header, then every node as a titled block with its sections and rows of
// name, value and source, nested by indentation.
#pragma once

#include <string>

#include "hw/hardware.h"

namespace report {

// The header, then each child of `root` (the root itself is not written).
std::string to_text(const hw::Node& root);
// The header, then `node` itself with its whole subtree.
std::string node_to_text(const hw::Node& node);

// Writes `text` to the file `path` through util::replace_file (a temporary
// file renamed over it; a pipe or device written in place); false when it
// cannot be written wholly. A report holding the values only root may read
// (serial numbers, the system UUID) is `private_mode`: the file is 0600,
// also when it already existed; any other keeps the mode of the file it
// replaces, or is created 0644 less the umask.
bool write_file(const std::string& path, const std::string& text, bool private_mode);

}  // namespace report
