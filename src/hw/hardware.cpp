/*
 * Builds the tree of nodes, sections and rows that the collectors fill, and runs the collectors
 * over it. collect_all hands a fixed table to collect_with, which lets a root process fill the
 * shared RootData first, then runs each entry on the root node, adds an error node where one
 * throws, and finally makes all texts valid UTF-8. Collectors write rows through Section::add or
 * the sysfs helpers, where an empty value makes no row. The Snap functions at the end stand apart
 * and work from the environment and a few probed paths.
 */
#include "hw/hardware.h"

#include <cstdlib>
#include <iterator>

#include <unistd.h>

#include "hw/hardware_seam.h"
#include "hw/root_data.h"
#include "i18n.h"
#include "util.h"

namespace hw {

// ---- tree ---------------------------------------------------------------------

void Section::add(const std::string& name, const std::string& value, const std::string& note) {
    if (!value.empty()) items.push_back(Item{name, value, note, false});
}

void Section::add_always(const std::string& name, const std::string& value, const std::string& note) {
    // Keeps the row even if the value is empty, for rows that must be seen either way.
    items.push_back(Item{name, value, note, false});
}

void Section::add_locked(const std::string& name, const std::string& note) {
    // The value is empty on purpose and the last field marks the row as locked; plain add would
    // have dropped it.
    items.push_back(Item{name, "", note, true});
}

Node& Node::add_child(const std::string& child_id, const std::string& child_title,
                      const std::string& child_icon) {
    // Each child is a separate allocation, so the returned reference stays good while more
    // children are appended. Ids are not checked for duplicates.
    auto n = std::make_unique<Node>();
    n->id = child_id;
    n->title = child_title;
    n->icon = child_icon;
    children.push_back(std::move(n));
    return *children.back();
}

// The title is the key: asking twice gives the same section, and two headings that translate to
// the same text share one. A later call may add a section and move the others, so do not hold the
// reference across it.
Section& Node::section(const std::string& title) {
    for (auto& s : sections)
        if (s.title == title) return s;
    sections.push_back(Section{title, {}});
    return sections.back();
}

const Node* Node::find(const std::string& node_id) const {
    // The node itself comes before its children, depth first, so with duplicate ids the first in
    // tree order is found.
    if (id == node_id) return this;
    for (const auto& c : children)
        if (const Node* hit = c->find(node_id)) return hit;
    return nullptr;
}

Node* Node::find(const std::string& node_id) {
    // Casting const away is sound because this overload runs only on a node that is not const.
    return const_cast<Node*>(static_cast<const Node*>(this)->find(node_id));
}

// The caller must pass the needle in lower case, since only the tree's texts are lowered here.
// Notes and child nodes are not searched.
bool Node::matches(const std::string& needle_lower) const {
    if (needle_lower.empty()) return true;
    auto hit = [&](const std::string& text) {
        return util::lower(text).find(needle_lower) != std::string::npos;
    };
    if (hit(title) || hit(summary)) return true;
    for (const auto& s : sections) {
        if (hit(s.title)) return true;
        for (const auto& it : s.items)
            if (hit(it.name) || hit(it.value)) return true;
    }
    return false;
}

void make_tree_valid_utf8(Node& n) {
    auto fix = [](std::string& s) { s = util::valid_utf8(s); };
    fix(n.id);  // made from kernel names; the window hands ids to the toolkit
    fix(n.title);
    fix(n.icon);
    fix(n.summary);
    for (auto& s : n.sections) {
        fix(s.title);
        for (auto& it : s.items) {
            fix(it.name);
            fix(it.value);
            fix(it.note);
        }
    }
    for (auto& d : n.disks) {
        fix(d.device);
        fix(d.model);
        fix(d.type);
        fix(d.bus);
        for (auto& p : d.partitions) {
            fix(p.device);
            fix(p.mountpoint);
            fix(p.fstype);
        }
    }
    for (auto& c : n.usb) {
        fix(c.id);
        fix(c.name);
        fix(c.vendor);
        for (auto& b : c.buses) {
            fix(b.port);
            fix(b.number);
            fix(b.gen);
            for (auto& d : b.devices) {
                // Pointers, so that fix changes the fields themselves and not copies. A text field
                // added to one of these records has to be added here by hand.
                for (std::string* s : {&d.port, &d.name, &d.vendor, &d.cls, &d.ids, &d.speed, &d.gen})
                    fix(*s);
            }
        }
    }
    for (auto& c : n.children) make_tree_valid_utf8(*c);
}

// ---- row helpers -----------------------------------------------------------------

void add_sysfs(Section& s, const std::string& label, const std::string& dir, const std::string& attr) {
    s.add(label, util::read_file(dir + "/" + attr), attr);
}

void add_sysfs_bool(Section& s, const std::string& label, const std::string& dir, const std::string& attr) {
    std::string v = util::read_file(dir + "/" + attr);
    // Without this an empty text would count as "not 0" and show a yes; Section::add could not
    // catch it, as it sees only the finished word.
    if (v.empty()) return;
    s.add(label, v == "0" ? tr("common.no") : tr("common.yes"), attr);
}

void add_sysfs_khz(Section& s, const std::string& label, const std::string& dir, const std::string& attr) {
    std::string v = util::read_file(dir + "/" + attr);
    // An empty text would otherwise be converted to a number and shown as a frequency.
    if (v.empty()) return;
    s.add(label, util::fmt_khz(util::to_u64(v, 0)), attr);
}

void add_sysfs_bytes(Section& s, const std::string& label, const std::string& dir, const std::string& attr,
                     uint64_t multiplier) {
    std::string v = util::read_file(dir + "/" + attr);
    if (v.empty()) return;
    // For files that count in units other than bytes: a text of 8 with multiplier 512 is formatted
    // as 4096 bytes.
    s.add(label, util::fmt_bytes(util::to_u64(v, 0) * multiplier), attr);
}

std::string yesno(bool v) { return tr(v ? "common.yes" : "common.no"); }

// ---- collection driver -------------------------------------------------------------

namespace seam {

std::unique_ptr<Node> collect_with(const Entry* entries, size_t count, void (*privileged)(RootData&)) {
    // Run as root, the protected values are read here instead of through a
    // second process. A failure there must stop the collection no more than
    // a failing collector does.
    RootData& rd = RootData::instance();
    // Runs before any collector so that they find the values in place, and not again once the data
    // is marked available.
    if (::geteuid() == 0 && !rd.available) {
        try {
            privileged(rd);
        } catch (...) {
        }
    }

    auto root = std::make_unique<Node>();
    root->id = "root";
    root->title = tr("tree.computer");
    root->icon = "\xF0\x9F\x96\xA5";

    for (size_t i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        // An entry without a function is skipped and leaves no error node.
        if (!e.fn) continue;
        try {
            e.fn(*root);
        } catch (...) {
            // Whatever the collector appended before it failed stays, and
            // the error node follows it.
            Node& err = root->add_child(std::string("error.") + e.name, e.name, "\xE2\x9A\xA0");
            err.section(tr("sec.error")).add_always(tr("f.status"), tr("msg.collector_failed"), "");
        }
    }
    // Done once at the end, so it covers the error nodes and whatever a failed collector left
    // behind.
    make_tree_valid_utf8(*root);
    return root;
}

}  // namespace seam

std::unique_ptr<Node> collect_all() {
    using Entry = seam::Entry;
    // Run order of the collectors; each appends at most one top-level node.
    // The order is fixed: system, cpu, memory, graphics, storage, pci, usb,
    // network, sensors, power, input, os.
    static const Entry entries[] = {
        {"system", collect_system},
        {"cpu", collect_cpu},
        {"memory", collect_memory},
        {"graphics", collect_graphics},
        {"storage", collect_storage},
        {"pci", collect_pci},
        {"usb", collect_usb},
        {"network", collect_network},
        {"sensors", collect_sensors},
        {"power", collect_power},
        {"input", collect_input},
        {"os", collect_os},
    };
    // The lambda captures nothing, so it converts to the plain function pointer collect_with
    // takes. std::size keeps the count in step with the table.
    return seam::collect_with(entries, std::size(entries), [](RootData& rd) { rd.collect_as_root(); });
}

// ---- Snap probes ---------------------------------------------------------------------

namespace {
bool inside_snap() {
    const char* n = std::getenv("SNAP_NAME");
    // A variable that is set but empty counts as being outside a Snap.
    return n && *n;
}
}  // namespace

std::vector<std::string> missing_snap_permissions() {
    std::vector<std::string> missing;
    if (!inside_snap()) return missing;
    // Each probe stands for one interface: an empty listing or an unreadable file puts that
    // interface's name on the list.
    if (util::list_dir("/sys/block", "").empty()) missing.push_back("hardware-observe");
    if (!util::readable("/var/lib/snapd/hostfs/etc/os-release")) missing.push_back("system-observe");
    if (!util::readable("/run/mount/utab")) missing.push_back("mount-observe");
    return missing;
}

std::string snap_permission_hint(const char* iface) {
    if (!inside_snap()) return "";
    // getenv cannot give null here, because inside_snap has just found the variable set and not
    // empty.
    return I18n::instance().trf("msg.snap_permission", std::getenv("SNAP_NAME"), iface);
}

}  // namespace hw
