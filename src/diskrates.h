// Live read and write rates of the shown disks, from each device's
// /sys/block/NAME/stat once a second.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

// The counters and rates of one disk.
struct DiskIoRate {
    double read_bps = 0.0;
    double write_bps = 0.0;
    bool valid = false;
};

class DiskRates {
public:
    DiskRates() = default;
    ~DiskRates();
    DiskRates(const DiskRates&) = delete;
    DiskRates& operator=(const DiskRates&) = delete;

    void set_devices(const std::vector<std::string>& names);
    void set_redraw_target(GtkWidget* w) { m_redraw = w; }
    void start();
    void stop();
    bool running() const { return m_timer != 0; }
    // The rate of `device`, or nullptr when it is not sampled.
    const DiskIoRate* get(const std::string& device) const;

private:
    std::map<std::string, DiskIoRate> m_devices;
    guint m_timer = 0;
    GtkWidget* m_redraw = nullptr;
};
