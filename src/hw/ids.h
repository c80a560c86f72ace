// PCI and USB names from "pci.ids" and "usb.ids", read once per process.
// The lines under a vendor are read when something under it is first asked
// for, so the lookups fill a cache: ask from one thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hw {

struct IdsSeam;

class Ids {
public:
    static Ids& instance();
    ~Ids();

    std::string pci_vendor(uint16_t vendor) const;
    std::string pci_device(uint16_t vendor, uint16_t device) const;
    // The subsystem's name, else the subsystem vendor's name.
    std::string pci_subsystem(uint16_t sub_vendor, uint16_t sub_device, uint16_t vendor, uint16_t device) const;
    // class_code = class << 16 | subclass << 8 | programming interface.
    // The interface's name when the interface is not 0 and has one, else
    // the subclass's name, else the base class's name (as lspci names them).
    std::string pci_class(uint32_t class_code) const;
    std::string usb_vendor(uint16_t vendor) const;
    std::string usb_device(uint16_t vendor, uint16_t device) const;
    // English name from the built-in class table; never from usb.ids.
    std::string usb_class(uint8_t cls) const;

    const std::string& pci_ids_path() const { return m_pci_path; }
    const std::string& usb_ids_path() const { return m_usb_path; }

    struct Impl;

private:
    friend struct IdsSeam;  // tests build fresh instances (hw/ids_seam.h)
    Ids();
    std::unique_ptr<Impl> m_impl;
    std::string m_pci_path;
    std::string m_usb_path;
};

}  // namespace hw
