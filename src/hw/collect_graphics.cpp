// Graphics cards and display connectors from /sys/class/drm, and the node
// of the desktop's display session.
#include <cmath>
#include <string>
#include <vector>

#include "hw/edid.h"
#include "hw/hardware.h"
#include "hw/ids.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

const char DRM_DIR[] = "/sys/class/drm";
const char TIMES[] = " \xC3\x97 ";  // U+00D7 with a blank on each side

// Takes the card off a connector name: "card0-HDMI-A-1" becomes "HDMI-A-1", with the later dashes
// kept. A text without a dash is returned whole.
std::string after_first_dash(const std::string& s) {
    size_t dash = s.find('-');
    return dash == std::string::npos ? s : s.substr(dash + 1);
}

std::string size_text(int w, int h) { return std::to_string(w) + TIMES + std::to_string(h); }

// Appends the connector's node; `connected` tells whether its status reads
// exactly "connected".
Node& add_connector(Node& parent, const std::string& name, bool& connected) {
    const std::string d = std::string(DRM_DIR) + "/" + name;
    connected = util::read_file(d + "/status") == "connected";
    // EDID is binary, so it is read raw: trimming could remove bytes that belong to the block. The
    // size shown further down is the length of this text.
    const std::string raw = util::read_file_raw(d + "/edid");
    const Edid edid = parse_edid(raw);

    std::string title = name;
    if (!edid.monitor_name.empty()) title += "  " + edid.monitor_name;
    Node& n = parent.add_child("drm." + name, title, connected ? "\xF0\x9F\x96\xA5" : "\xE2\x9A\xAA");
    const std::string state = connected ? tr("value.connected") : tr("value.disconnected");
    // The summary is the most telling text available: the state when nothing is connected, the
    // preferred resolution when the monitor names one, otherwise the state again.
    if (!connected) n.summary = state;
    else if (edid.pref_width != 0) n.summary = size_text(edid.pref_width, edid.pref_height);
    else n.summary = state;

    {
        Section& s = n.section(tr("sec.connector"));
        s.add(tr("f.name"), name, "");
        s.add(tr("f.status"), state, "status");
        add_sysfs(s, tr("f.enabled"), d, "enabled");
        add_sysfs(s, tr("f.dpms"), d, "dpms");
        s.add(tr("f.connector_type"), after_first_dash(name), "");
    }

    // Depends on the EDID, not on the status. Only a connected monitor without a valid block gets
    // the message below, and an empty connector gets no monitor section.
    if (edid.valid) {
        Section& s = n.section(tr("sec.monitor"));
        s.add(tr("f.name"), edid.monitor_name, "");
        s.add(tr("f.manufacturer"), edid.manufacturer, "EDID PNP-ID");
        s.add(tr("f.product_code"), "0x" + util::to_hex(edid.product_code, 4), "");
        // EDID uses a serial number of 0 for "not given". The serial as text is a separate field
        // and is added independently.
        if (edid.serial_number != 0) s.add(tr("f.serial"), util::fmt_int(edid.serial_number), "");
        s.add(tr("f.serial_text"), edid.serial_text, "");
        // EDID counts years from 1990, so a plain 1990 is what an unfilled year byte gives, and it
        // is not shown.
        if (edid.year > 1990) {
            // Week 0xFF marks the year as a model year: the year alone.
            if (edid.week != 0 && edid.week != 0xFF)
                s.add(tr("f.manufactured"),
                      std::string(tr("f.week")) + " " + std::to_string(edid.week) + ", " + std::to_string(edid.year),
                      "");
            else
                s.add(tr("f.manufactured"), std::to_string(edid.year), "");
        }
        s.add(tr("f.edid_version"), std::to_string(edid.version) + "." + std::to_string(edid.revision), "");
        s.add(tr("f.signal"), tr(edid.digital ? "value.digital" : "value.analog"), "");
        // EDID allows a size of 0, for example for projectors. The check also keeps the dpi
        // calculation from dividing by zero.
        if (edid.width_cm != 0 && edid.height_cm != 0) {
            // By Pythagoras in centimetres, then converted to inches: 60 × 34 cm gives the root of
            // 4756, about 68.96 cm, or roughly 27.15 inches.
            double diag = std::sqrt(static_cast<double>(edid.width_cm * edid.width_cm + edid.height_cm * edid.height_cm));
            s.add(tr("f.screen_size"),
                  size_text(edid.width_cm, edid.height_cm) + " cm  (" + util::fmt_double(diag / 2.54, 1) + "\")", "");
            // Worked out from the width alone: 2560 pixels on 60 cm are 2560 / 23.62, about 108
            // dpi.
            if (edid.pref_width != 0 && edid.pref_height != 0)
                s.add(tr("f.dpi"), util::fmt_double(edid.pref_width / (edid.width_cm / 2.54), 0) + " dpi", "");
        }
        if (edid.gamma > 0) s.add(tr("f.gamma"), util::fmt_double(edid.gamma, 2), "");
        if (edid.pref_width != 0)
            s.add(tr("f.preferred_mode"),
                  size_text(edid.pref_width, edid.pref_height) + " @ " + util::fmt_double(edid.pref_refresh, 1) + " Hz",
                  "");
        s.add(tr("f.edid_size"), util::fmt_int(raw.size()) + " B", "");
    } else if (connected) {
        n.section(tr("sec.monitor")).add_always(tr("f.status"), tr("msg.no_edid"), "");
    }

    // Read whatever the status is. The kernel writes names without refresh rates, so the same
    // resolution can occur several times, and each line is counted.
    std::vector<std::string> lines = util::read_lines(d + "/modes");
    if (!lines.empty()) {
        Section& s = n.section(tr("sec.modes"));
        s.add(tr("f.count"), util::fmt_int(lines.size()), "");
        for (auto& l : lines) l = util::trim(l);
        s.add(tr("f.modes"), util::fmt_columns(lines, 78), "modes");
    }
    return n;
}

// Adds one card and updates the parent as it goes. The counter belongs to the caller and must
// start at 0, since the parent's summary depends on it.
void add_card(Node& graphics, const std::string& entry, int& cards) {
    const std::string card_dir = std::string(DRM_DIR) + "/" + entry;
    const std::string dev = card_dir + "/device";
    // Both ids become 0 when the file can't be read, as with graphics units that aren't PCI
    // devices. The id rows are then left out.
    const uint16_t vendor = static_cast<uint16_t>(util::parse_hex(util::read_file(dev + "/vendor"), 0));
    const uint16_t device = static_cast<uint16_t>(util::parse_hex(util::read_file(dev + "/device"), 0));
    const Ids& ids = Ids::instance();
    const std::string vendor_name = ids.pci_vendor(vendor);
    std::string name = ids.pci_device(vendor, device);
    // The name falls back from the device to the vendor and then to a general word, so the node
    // has a title even for unknown hardware.
    if (name.empty()) name = vendor_name;
    if (name.empty()) name = tr("value.gpu");

    Node& card = graphics.add_child("gpu." + entry, entry + "  " + name, "\xF0\x9F\x8E\xAE");
    // When the name already is the vendor's, a summary would only repeat the title.
    card.summary = vendor_name == name ? "" : vendor_name;
    graphics.section(tr("sec.overview")).add(entry, name, "");
    ++cards;
    // Rewritten with each card: the first puts its name here, and from the second on the count
    // replaces it.
    graphics.summary = cards == 1 ? name : I18n::instance().trf("summary.n_devices", cards);

    {
        Section& s = card.section(tr("sec.device"));
        s.add(tr("f.name"), name, "");
        s.add(tr("f.vendor"), vendor_name, "");
        if (vendor != 0) s.add(tr("f.vendor_id"), "0x" + util::to_hex(vendor, 4), "");
        if (device != 0) s.add(tr("f.device_id"), "0x" + util::to_hex(device, 4), "");
        s.add(tr("f.driver"), util::read_link_base(dev + "/driver"), "");
        // "device" is a symbolic link. For a PCI card, the last part of its target is the address
        // on the bus, such as 0000:01:00.0.
        s.add(tr("f.pci_address"), util::read_link_base(card_dir + "/device"), "");
        add_sysfs(s, tr("f.revision"), dev, "revision");
        add_sysfs(s, tr("f.numa_node"), dev, "numa_node");
        add_sysfs(s, tr("f.link_speed_cur"), dev, "current_link_speed");
        add_sysfs(s, tr("f.link_width_cur"), dev, "current_link_width");
        add_sysfs_bool(s, tr("f.boot_vga"), dev, "boot_vga");
    }
    {
        Section& s = card.section(tr("sec.gpu_status"));
        std::string busy = util::read_file(dev + "/gpu_busy_percent");
        if (!busy.empty()) s.add(tr("f.gpu_load"), busy + " %", "gpu_busy_percent");
        add_sysfs_bytes(s, tr("f.vram_total"), dev, "mem_info_vram_total", 1);
        add_sysfs_bytes(s, tr("f.vram_used"), dev, "mem_info_vram_used", 1);
        add_sysfs_bytes(s, tr("f.vram_vis"), dev, "mem_info_vis_vram_total", 1);
        add_sysfs_bytes(s, tr("f.gtt_total"), dev, "mem_info_gtt_total", 1);
        add_sysfs(s, tr("f.power_profile"), dev, "power_dpm_force_performance_level");
        add_sysfs(s, tr("f.gpu_clock"), dev, "pp_dpm_sclk");
        add_sysfs(s, tr("f.mem_clock"), dev, "pp_dpm_mclk");
        // The i915 driver puts its clock files in the card's own directory, while the amdgpu
        // attributes above are in the device directory, hence the two base paths.
        add_sysfs(s, tr("f.gpu_freq_cur"), card_dir, "gt_cur_freq_mhz");
        add_sysfs(s, tr("f.gpu_freq_max"), card_dir, "gt_max_freq_mhz");
        add_sysfs(s, tr("f.gpu_freq_min"), card_dir, "gt_min_freq_mhz");
    }
}

// The session node; its rows come from the toolkit module when it is loaded
// and has a display (the core knows no toolkit).
SessionFiller g_session_filler = nullptr;

// The node is added even without a filler, so the tree has the same shape with and without the
// toolkit module.
void add_session(Node& graphics) {
    Node& session = graphics.add_child("graphics.session", tr("tree.display_session"), "\xF0\x9F\x93\x90");
    if (g_session_filler) g_session_filler(session);
}

}  // namespace

// Has to be called before collect_graphics for the session rows to appear in that run. A null
// pointer turns them off again.
void set_display_session_filler(SessionFiller filler) { g_session_filler = filler; }

// Goes through one directory listing twice, first for cards and then for connectors, so all cards
// come before the displays whatever the order of the names.
void collect_graphics(Node& root) {
    Node& graphics = root.add_child("graphics", tr("tree.graphics"), "\xF0\x9F\x8E\xA8");
    graphics.section(tr("sec.overview"));

    const std::vector<std::string> entries = util::list_dir(DRM_DIR, "card");
    int cards = 0;
    for (const auto& entry : entries)
        if (entry.find('-') == std::string::npos) add_card(graphics, entry, cards);

    Node& conns = graphics.add_child("drm.connectors", tr("tree.displays"), "\xF0\x9F\x96\xA5");
    conns.section(tr("sec.overview"));
    int connected = 0;
    for (const auto& entry : entries) {
        if (entry.find('-') == std::string::npos) continue;
        bool is_connected = false;
        Node& c = add_connector(conns, entry, is_connected);
        // The title is "card0-DP-1" plus the monitor name, if known. Cutting at the first dash
        // leaves "DP-1" and the name, even if that contains a dash itself.
        std::string label = after_first_dash(c.title);
        // This overview lists each connector, used or not, while the one of the graphics node
        // below takes only those with a display.
        conns.section(tr("sec.overview")).add_always(label, c.summary, "");
        if (is_connected) {
            ++connected;
            graphics.section(tr("sec.overview")).add(label, c.summary, "");
        }
    }
    conns.summary = I18n::instance().trf("summary.n_connected", connected);

    add_session(graphics);
}

}  // namespace hw
