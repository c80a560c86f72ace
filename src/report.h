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

}  // namespace report
