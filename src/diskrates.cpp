#include "diskrates.h"

#include "util.h"

namespace {

// The kernel counts sectors of 512 bytes in /sys/block/NAME/stat whatever
// the device's own block size (Documentation/block/stat.rst).
constexpr double SECTOR = 512.0;
// Two passes closer than this (a start right after a tick) give no rate:
// the counters move in whole requests, so a tiny interval would jump.
constexpr double MIN_INTERVAL_S = 0.05;

struct Counters {
    bool ok = false;
    uint64_t read_sectors = 0;
    uint64_t write_sectors = 0;
};

// Fields 3 and 7 of the stat line: sectors read and sectors written.
// The kernel pads the fields with runs of blanks.
Counters read_counters(const std::string& device) {
    const std::string text = util::read_file("/sys/block/" + device + "/stat");
    const std::vector<std::string> fields = util::split_blanks(text);
    if (fields.size() < 7) return {};
    return {true, util::to_u64(fields[2], 0), util::to_u64(fields[6], 0)};
}

}  // namespace

DiskRates::~DiskRates() {
    // The window outlives its main loop runs, but a pending tick or destroy
    // signal must never reach a sampler that is gone.
    if (m_timer) g_source_remove(m_timer);
    set_redraw_target(nullptr);
}

void DiskRates::set_devices(const std::vector<std::string>& names) {
    bool same = names.size() == m_devices.size();
    for (size_t i = 0; same && i < names.size(); ++i) same = m_devices.count(names[i]) != 0;
    if (same) return;
    m_devices.clear();
    for (const auto& n : names) m_devices.emplace(n, Entry{});
    m_last_us = 0;
}

void DiskRates::set_redraw_target(GtkWidget* w) {
    if (w == m_redraw) return;
    if (m_redraw) g_signal_handlers_disconnect_by_func(m_redraw, (gpointer)&DiskRates::on_target_destroy, this);
    m_redraw = w;
    if (m_redraw) g_signal_connect(m_redraw, "destroy", G_CALLBACK(&DiskRates::on_target_destroy), this);
}

void DiskRates::set_on_tick(void (*told)(gpointer), gpointer data) {
    m_told = told;
    m_told_data = data;
}

void DiskRates::on_target_destroy(GtkWidget* w, gpointer self) {
    auto* r = static_cast<DiskRates*>(self);
    if (r->m_redraw == w) r->m_redraw = nullptr;
}

void DiskRates::start() {
    if (m_timer) return;
    // A rate from before the node was left is no longer live: the cards show
    // none until the next pass measures one.
    for (auto& [name, e] : m_devices) e.rate = DiskIoRate{};
    m_last_us = 0;
    try {
        sample(g_get_monotonic_time());
    } catch (...) {
    }
    m_timer = g_timeout_add(1000, &DiskRates::on_tick, this);
}

void DiskRates::stop() {
    if (!m_timer) return;
    g_source_remove(m_timer);
    m_timer = 0;
}

DiskIoRate DiskRates::rate(const std::string& device) const {
    auto it = m_devices.find(device);
    return it == m_devices.end() ? DiskIoRate{} : it->second.rate;
}

gboolean DiskRates::on_tick(gpointer self) {
    auto* r = static_cast<DiskRates*>(self);
    try {
        r->sample(g_get_monotonic_time());
    } catch (...) {
    }
    if (r->m_told) r->m_told(r->m_told_data);
    if (r->m_redraw) gtk_widget_queue_draw(r->m_redraw);
    return TRUE;
}

void DiskRates::sample(gint64 now_us) {
    // The measured interval, not the nominal second: a busy main loop can
    // fire the timer late, and dividing by 1 s would overstate the rate.
    const double dt = m_last_us != 0 ? static_cast<double>(now_us - m_last_us) / 1e6 : 0.0;
    m_last_us = now_us;
    for (auto& [name, e] : m_devices) {
        const Counters c = read_counters(name);
        if (!c.ok) {
            e.have_sample = false;
            e.rate = DiskIoRate{};
            continue;
        }
        if (e.have_sample && dt > MIN_INTERVAL_S) {
            // A counter that went back (device replaced, counters reset)
            // gives no rate for this pass.
            if (c.read_sectors < e.read_sectors || c.write_sectors < e.write_sectors) {
                e.rate = DiskIoRate{};
            } else {
                e.rate.read_bps = static_cast<double>(c.read_sectors - e.read_sectors) * SECTOR / dt;
                e.rate.write_bps = static_cast<double>(c.write_sectors - e.write_sectors) * SECTOR / dt;
                e.rate.valid = true;
            }
        }
        e.read_sectors = c.read_sectors;
        e.write_sectors = c.write_sectors;
        e.have_sample = true;
    }
}
