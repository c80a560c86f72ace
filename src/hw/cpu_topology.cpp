#include "hw/cpu_topology.h"

namespace hw {

std::string physical_core_key(const std::function<std::string(const char* name)>& read) {
    // The two kinds of key get different prefixes so that a list "3" and an
    // id pair can never meet by accident.
    std::string cpus = read("core_cpus_list");
    if (cpus.empty()) cpus = read("thread_siblings_list");
    if (!cpus.empty()) return "cpus " + cpus;
    const std::string pkg = read("physical_package_id");
    const std::string cid = read("core_id");
    if (!pkg.empty() || !cid.empty()) return "id " + pkg + "/" + cid;
    return "";
}

}  // namespace hw
