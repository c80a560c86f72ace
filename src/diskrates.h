// Live read and write rates of the shown disks, from each device's
// /sys/block/NAME/stat once a second.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Bytes per second read and written by one disk; valid only when both come
// from two readings of the same device.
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

    // The disks to sample, by kernel name. The same set again (in any order)
    // keeps the counters and rates, so a redisplay does not blank the cards.
    void set_devices(const std::vector<std::string>& names);
    // The widget repainted after every tick; forgotten when it is destroyed.
    void set_redraw_target(GtkWidget* w);
    // `told(data)` after every tick's pass, before the repaint: what follows
    // the rates but is not drawn (the cards' accessible text) is redone
    // there. nullptr tells no one.
    void set_on_tick(void (*told)(gpointer), gpointer data);
    void start();
    void stop();
    bool running() const { return m_timer != 0; }
    // The last rate of `device`; {0, 0, false} when it is not sampled.
    DiskIoRate rate(const std::string& device) const;

    struct Entry {
        uint64_t read_sectors = 0;
        uint64_t write_sectors = 0;
        bool have_sample = false;
        DiskIoRate rate;
    };

private:
    friend struct DiskRatesSeam;

    // One pass over every entry at monotonic time `now_us`.
    void sample(gint64 now_us);
    static gboolean on_tick(gpointer self);
    static void on_target_destroy(GtkWidget* w, gpointer self);

    std::map<std::string, Entry> m_devices;
    guint m_timer = 0;
    gint64 m_last_us = 0;
    GtkWidget* m_redraw = nullptr;
    void (*m_told)(gpointer) = nullptr;
    gpointer m_told_data = nullptr;
};
