// Placeholder until the identifier database lands.
#include "hw/ids.h"

namespace hw {
struct Ids::Impl {};
Ids::Ids() : m_impl(std::make_unique<Impl>()) {}
Ids& Ids::instance() {
    static Ids ids;
    return ids;
}
std::string Ids::pci_vendor(uint16_t) const { return ""; }
std::string Ids::pci_device(uint16_t, uint16_t) const { return ""; }
std::string Ids::pci_subsystem(uint16_t, uint16_t, uint16_t, uint16_t) const { return ""; }
std::string Ids::pci_class(uint32_t) const { return ""; }
std::string Ids::usb_vendor(uint16_t) const { return ""; }
std::string Ids::usb_device(uint16_t, uint16_t) const { return ""; }
std::string Ids::usb_class(uint8_t) const { return ""; }
}  // namespace hw
