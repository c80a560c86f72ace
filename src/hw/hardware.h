// The hardware tree: nodes with titled sections of rows, the card records
// the disk and USB views draw, the sysfs row helpers and the collectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hw {

struct Item {
    std::string name;
    std::string value;
    std::string note;
    bool needs_root = false;
};

struct Section {
    std::string title;
    std::vector<Item> items;

    // Appends the row only when `value` is not empty.
    void add(const std::string& name, const std::string& value, const std::string& note = "");
    void add_always(const std::string& name, const std::string& value, const std::string& note = "");
    // A row whose value only the privileged collection supplies.
    void add_locked(const std::string& name, const std::string& note = "");
    bool empty() const { return items.empty(); }
};

struct PartitionVisual {
    std::string device;
    std::string mountpoint;
    std::string fstype;
    uint64_t bytes = 0;    // the partition's size
    uint64_t used = 0;     // df's share in use, as part of `bytes`: fills the slice
    // From the collector this is always `fs_size != 0`; the disk cards'
    // count by share of the partition serves records made without the file
    // system's figures (those of the tests).
    bool has_usage = false;
    // The mounted file system's own figures, as df shows them (0 when not
    // measured): its size, the bytes in use and those a user may still write.
    uint64_t fs_size = 0;
    uint64_t fs_used = 0;
    uint64_t fs_avail = 0;
};

struct DiskVisual {
    std::string device;
    std::string model;
    std::string type;
    std::string bus;
    uint64_t bytes = 0;
    std::vector<PartitionVisual> partitions;
};

struct UsbDeviceVisual {
    std::string port;
    std::string name;
    std::string vendor;
    std::string cls;
    std::string ids;
    std::string speed;
    std::string gen;
    double mbit = 0;
    int power_ma = 0;
    int depth = 0;
    bool is_hub = false;
};

struct UsbBusVisual {
    std::string port;
    std::string number;
    std::string gen;
    double mbit = 0;
    std::vector<UsbDeviceVisual> devices;
};

struct UsbControllerVisual {
    std::string id;
    std::string name;
    std::string vendor;
    std::vector<UsbBusVisual> buses;
    size_t device_count = 0;
};

struct Node {
    std::string id;
    std::string title;
    std::string icon;
    std::string summary;
    std::vector<Section> sections;
    std::vector<std::unique_ptr<Node>> children;
    std::vector<DiskVisual> disks;
    std::vector<UsbControllerVisual> usb;

    // Appends a new child and returns it; its address never changes while
    // the tree lives.
    Node& add_child(const std::string& child_id, const std::string& child_title,
                    const std::string& child_icon);
    // The first section with this exact title, appended when there is none.
    // The reference is valid until the next section is appended here.
    Section& section(const std::string& title);
    Node* find(const std::string& node_id);
    const Node* find(const std::string& node_id) const;
    bool matches(const std::string& needle_lower) const;
};

// What joins the parts of one displayed value: two blanks, U+00B7, two blanks.
inline constexpr char DOT[] = "  \xC2\xB7  ";

// The three bytes the tree pane draws as a processor chip.
inline constexpr char CHIP_ICON[] = "\x1C\x70\x75";

// ---- row helpers: read dir/attr and add a row whose note is attr ----------
void add_sysfs(Section& s, const std::string& label, const std::string& dir, const std::string& attr);
void add_sysfs_bool(Section& s, const std::string& label, const std::string& dir, const std::string& attr);
void add_sysfs_khz(Section& s, const std::string& label, const std::string& dir, const std::string& attr);
void add_sysfs_bytes(Section& s, const std::string& label, const std::string& dir, const std::string& attr,
                     uint64_t multiplier);
std::string yesno(bool v);

// ---- collection ---------------------------------------------------------------
// A fresh tree: the root "root" and below it what the twelve collectors
// append, in their fixed order; a collector that fails is followed by its
// error node "error.<name>". Run as root, the privileged record is filled
// first while it is not yet available.
std::unique_ptr<Node> collect_all();

// Makes every text of a tree valid UTF-8 (titles, summaries, rows, card
// records); collect_all runs it on each new tree.
void make_tree_valid_utf8(Node& n);

// ---- Snap confinement -----------------------------------------------------------
std::vector<std::string> missing_snap_permissions();
std::string snap_permission_hint(const char* iface);

// ---- collectors: each appends at most one top-level node to root ------------
void collect_system(Node& root);
void collect_cpu(Node& root);
void collect_memory(Node& root);
void collect_graphics(Node& root);
// Fills the display-session node (the monitors of the desktop's session);
// set by the toolkit module once it has opened the display.
using SessionFiller = void (*)(Node& session);
void set_display_session_filler(SessionFiller filler);
void collect_storage(Node& root);
void collect_pci(Node& root);
void collect_usb(Node& root);
void collect_network(Node& root);
void collect_sensors(Node& root);
void collect_power(Node& root);
void collect_input(Node& root);
void collect_os(Node& root);

}  // namespace hw
