// Placeholder until the privileged record lands.
#include "hw/root_data.h"

namespace hw {
RootData& RootData::instance() {
    static RootData r;
    return r;
}
void RootData::collect_as_root() {}
std::string RootData::serialize() const { return ""; }
bool RootData::parse(const std::string&) { return false; }
}  // namespace hw
