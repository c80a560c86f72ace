#include "diskrates.h"

DiskRates::~DiskRates() = default;

void DiskRates::set_devices(const std::vector<std::string>& names) {
    m_devices.clear();
    for (const auto& n : names) m_devices[n] = DiskIoRate{};
}

void DiskRates::start() {}
void DiskRates::stop() {}

const DiskIoRate* DiskRates::get(const std::string& device) const {
    auto it = m_devices.find(device);
    return it == m_devices.end() ? nullptr : &it->second;
}
