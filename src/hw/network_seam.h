// Test-only hooks of the network collector: the system's address list and
// the permanent-address query cannot be laid over with a fixture tree.
// Nothing in the program includes this header.
#pragma once

#include <string>

struct ifaddrs;

namespace hw::network_seam {

// nullptr restores the system's getifaddrs/freeifaddrs.
void set_address_source(int (*get)(struct ifaddrs**), void (*release)(struct ifaddrs*));
// nullptr restores the ethtool request.
void set_permanent_address_source(std::string (*fn)(const std::string& ifname));

}  // namespace hw::network_seam
