// Small readers of a collected tree for the collector tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hw/hardware.h"

namespace testing_support {

// The section of that title, or nullptr.
const hw::Section* section_of(const hw::Node& n, const std::string& title);
// The value of the first row `name` in section `title`; "<none>" when absent.
std::string value_of(const hw::Node& n, const std::string& title, const std::string& name);
// All rows of a section as (name, value) pairs, in order.
std::vector<std::pair<std::string, std::string>> rows_of(const hw::Node& n, const std::string& title);
// The child of that id (a test failure and an empty node when there is none).
const hw::Node& child(const hw::Node& n, const std::string& id);
// The ids of a node's children, in order.
std::vector<std::string> child_ids(const hw::Node& n);

}  // namespace testing_support
