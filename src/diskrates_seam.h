// Test-only access to the disk-rate sampler: a pass at a chosen monotonic
// time, the time base, and one timer tick. Nothing in the program includes
// this header.
#pragma once

#include "diskrates.h"

struct DiskRatesSeam {
    static void sample(DiskRates& r, gint64 now_us) { r.sample(now_us); }
    static gint64 time_base(const DiskRates& r) { return r.m_last_us; }
    static gboolean tick(DiskRates& r) { return DiskRates::on_tick(&r); }
    static GtkWidget* redraw_target(const DiskRates& r) { return r.m_redraw; }
    static size_t entries(const DiskRates& r) { return r.m_devices.size(); }
};
