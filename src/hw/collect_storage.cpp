// Block devices, their partitions and every mounted file system.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hw/hardware.h"
#include "i18n.h"
#include "settings.h"
#include "util.h"

namespace hw {

namespace {

const char BLOCK_DIR[] = "/sys/block";

struct MountEntry {
    std::string source;
    std::string target;
    std::string fstype;
    std::string options;
};

// One statvfs per mount point and collection: the file-system node, the
// usage rows and the card records all ask for the same mount points.
struct Usage {
    bool ok = false;    // statvfs succeeded
    bool hung = false;  // a network or FUSE file system that did not answer in time
    uint64_t unit = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0;
    uint64_t total() const { return blocks * unit; }
    uint64_t used() const { return total() - bfree * unit; }
    uint64_t avail() const { return bavail * unit; }
    bool measured() const { return ok && total() != 0; }
    // The share in use as df counts it: used / (used + available). Blocks
    // kept for the administrator count as neither, so a full file system
    // reads 100 % although its capacity is larger than used + available.
    double used_share() const {
        const double base = static_cast<double>(used()) + static_cast<double>(avail());
        return static_cast<double>(used()) / (base > 0 ? base : static_cast<double>(total()));
    }
    std::string percent() const { return util::fmt_percent(used_share() * 100.0, 1); }
};

Usage usage_of(const struct statvfs& st) {
    Usage u;
    u.ok = true;
    u.unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    u.blocks = st.f_blocks;
    u.bfree = st.f_bfree;
    u.bavail = st.f_bavail;
    u.files = st.f_files;
    u.ffree = st.f_ffree;
    return u;
}

// statvfs of a file system whose answer comes from a server or a daemon
// (NFS, CIFS, sshfs, any FUSE file system) waits as long as that takes:
// forever for a dead server. It runs in a process of its own that the
// collection waits for until a deadline and then leaves behind. A thread
// would not do: once a FUSE daemon has read a request, the kernel waits out
// the answer even for a dying process, so one blocked thread kept the whole
// program from ever ending (--report printed its text and never returned).
struct Answer {
    int ok = 0;
    struct statvfs st {};
};

struct Probe {
    pid_t pid = -1;
    int fd = -1;  // the read end until the answer came
    bool done = false;
    bool missed = false;  // a collection has given up on it already
    Answer answer;
};

// The probes of earlier collections, by path: a mount that hangs keeps one
// waiting process, not one more at every refresh. Collections run one at a
// time, on the thread that asks for them.
std::map<std::string, std::shared_ptr<Probe>> g_probes;

std::shared_ptr<Probe> start_probe(const std::string& path) {
    auto it = g_probes.find(path);
    if (it != g_probes.end() && !it->second->done) return it->second;
    auto p = std::make_shared<Probe>();
    g_probes[path] = p;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        p->done = true;
        return p;
    }
    const char* c_path = path.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // System calls only from here on. Nothing else stays open: a probe
        // that outlives the program must not hold its standard output (the
        // end of a pipe somebody reads to its end) or anything else.
        if (fds[1] > 0) ::close_range(0, static_cast<unsigned>(fds[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(fds[1]) + 1, ~0U, 0);
        Answer a;
        a.ok = ::statvfs(c_path, &a.st) == 0;
        if (::write(fds[1], &a, sizeof a) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        p->done = true;
        return p;
    }
    p->pid = pid;
    p->fd = fds[0];
    return p;
}

// Waits for the probe's answer until `deadline`; false when it has not come.
bool wait_probe(Probe& p, std::chrono::steady_clock::time_point deadline) {
    while (!p.done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        pollfd pfd{p.fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        Answer a;
        const ssize_t n = r > 0 ? ::read(p.fd, &a, sizeof a) : -1;
        if (n == static_cast<ssize_t>(sizeof a)) p.answer = a;
        ::close(p.fd);
        p.fd = -1;
        ::waitpid(p.pid, nullptr, 0);  // it has answered (or died): gone at once
        p.done = true;
    }
    return true;
}

bool is_network_or_fuse(const std::string& fstype) {
    static const char* const NETWORK[] = {"nfs",  "nfs4", "cifs", "smb3",   "smbfs",    "ncpfs",   "9p",
                                          "afs",  "ceph", "coda", "lustre", "orangefs", "virtiofs"};
    if (fstype == "fuse" || fstype == "fuseblk" || util::starts_with(fstype, "fuse.")) return true;
    for (const char* n : NETWORK)
        if (fstype == n) return true;
    return false;
}

// `path` is `dir` or lies below it, by whole path components.
bool is_below(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return util::starts_with(path, dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

class UsageCache {
public:
    // How long one collection waits for the network and FUSE file systems.
    static constexpr std::chrono::milliseconds DEADLINE{1000};

    // Decides how each mount point is measured and starts every slow one at
    // once, so that a collection waits at most one deadline for all of them.
    explicit UsageCache(const std::vector<MountEntry>& mounts)
        : m_deadline(std::chrono::steady_clock::now() + DEADLINE) {
        // statvfs reaches the file system mounted last at a mount point.
        std::map<std::string, const MountEntry*> top;
        for (const auto& m : mounts) top[m.target] = &m;
        std::vector<std::string> slow;
        for (const auto& [target, m] : top)
            if (is_network_or_fuse(m->fstype)) slow.push_back(target);
        for (const auto& [target, m] : top) {
            // Measuring an automount point would mount it. A mount point
            // below a network or FUSE file system is reached through it.
            if (m->fstype == "autofs") {
                m_cache.emplace(target, Usage{});
                continue;
            }
            for (const auto& dir : slow)
                if (is_below(target, dir)) {
                    m_slow.emplace(target, start_probe(util::sys_path(target)));
                    break;
                }
        }
    }

    const Usage& get(const std::string& target) {
        auto it = m_cache.find(target);
        if (it != m_cache.end()) return it->second;
        Usage u;
        auto slow = m_slow.find(target);
        if (slow != m_slow.end()) {
            // A probe that an earlier collection gave up on is not waited
            // for again: the window would stall at every refresh.
            Probe& p = *slow->second;
            if (!wait_probe(p, p.missed ? std::chrono::steady_clock::now() : m_deadline)) u.hung = p.missed = true;
            else if (p.answer.ok) u = usage_of(p.answer.st);
        } else {
            struct statvfs st;
            if (::statvfs(util::sys_path(target).c_str(), &st) == 0) u = usage_of(st);
        }
        return m_cache.emplace(target, u).first->second;
    }

private:
    std::chrono::steady_clock::time_point m_deadline;
    std::map<std::string, std::shared_ptr<Probe>> m_slow;
    std::map<std::string, Usage> m_cache;
};

std::vector<MountEntry> read_mounts() {
    std::vector<MountEntry> list;
    for (const auto& line : util::read_lines("/proc/self/mounts")) {
        auto f = util::split(line, ' ');
        if (f.size() < 4) continue;
        list.push_back(MountEntry{util::unescape_octal(f[0]), util::unescape_octal(f[1]), f[2], f[3]});
    }
    return list;
}

std::vector<const MountEntry*> mounts_for(const std::vector<MountEntry>& mounts, const std::string& name) {
    std::vector<const MountEntry*> out;
    const std::string dev = "/dev/" + name;
    for (const auto& m : mounts)
        if (m.source == dev) out.push_back(&m);
    return out;
}

void add_usage(UsageCache& cache, Section& s, const std::string& target) {
    const Usage& u = cache.get(target);
    if (u.hung) s.add(tr("f.status"), tr("value.not_responding"), "");
    if (!u.measured()) return;
    s.add(tr("f.capacity"), util::fmt_bytes(u.total()), "");
    s.add(tr("f.used"), util::fmt_bytes(u.used()) + "  (" + u.percent() + ")", "");
    s.add(tr("f.available"), util::fmt_bytes(u.avail()), "");
    if (u.files != 0)
        s.add(tr("f.inodes"), util::fmt_int(u.files - u.ffree) + " / " + util::fmt_int(u.files), "");
}

// The rows of every mount of one device, below each other in one section.
void add_filesystem_section(UsageCache& cache, Node& n, const std::vector<const MountEntry*>& ms) {
    for (const MountEntry* m : ms) {
        Section& s = n.section(tr("sec.filesystem"));
        s.add(tr("f.mountpoint"), m->target, "");
        s.add(tr("f.fstype"), m->fstype, "");
        s.add(tr("f.options"), m->options, "");
        add_usage(cache, s, m->target);
    }
}

PartitionVisual record_for(UsageCache& cache, const std::string& device, uint64_t bytes,
                           const std::vector<const MountEntry*>& ms) {
    PartitionVisual pv;
    pv.device = device;
    pv.bytes = bytes;
    if (!ms.empty()) {
        pv.mountpoint = ms[0]->target;
        pv.fstype = ms[0]->fstype;
        const Usage& u = cache.get(ms[0]->target);
        if (u.measured()) {
            // The card fills the partition by used / size: the used share
            // is df's, as in the rows. The bytes in use the card names are
            // the file system's own.
            pv.has_usage = true;
            pv.used = static_cast<uint64_t>(std::min(1.0, u.used_share()) * static_cast<double>(bytes) + 0.5);
            pv.fs_size = u.total();
            pv.fs_used = u.used();
            pv.fs_avail = u.avail();
        }
    }
    return pv;
}

void add_partition(UsageCache& cache, Node& parent, const std::string& disk, const std::string& part,
                   const std::vector<MountEntry>& mounts, uint64_t sector_size, DiskVisual& visual) {
    const std::string dir = std::string(BLOCK_DIR) + "/" + disk + "/" + part;
    const uint64_t sectors = util::to_u64(util::read_file(dir + "/size"), 0);
    const uint64_t bytes = sectors * sector_size;
    Node& pn = parent.add_child("storage.part." + part, part, "\xE2\x96\xAB");
    pn.summary = util::fmt_bytes(bytes);

    const auto ms = mounts_for(mounts, part);
    visual.partitions.push_back(record_for(cache, part, bytes, ms));

    {
        Section& s = pn.section(tr("sec.partition"));
        s.add(tr("f.device"), "/dev/" + part, "");
        s.add(tr("f.size"), util::fmt_bytes_both(bytes), "");
        s.add(tr("f.sectors"), util::fmt_int(sectors), "size");
        add_sysfs(s, tr("f.start_sector"), dir, "start");
        add_sysfs(s, tr("f.partition_no"), dir, "partition");
        add_sysfs(s, tr("f.dev_numbers"), dir, "dev");
        add_sysfs_bool(s, tr("f.read_only"), dir, "ro");
        std::vector<std::string> holders = util::list_dir(dir + "/holders", "");
        if (!holders.empty()) s.add(tr("f.holders"), util::join(holders, ", "), "holders");
    }
    add_filesystem_section(cache, pn, ms);
}

// The bus a disk hangs on, from the resolved sysfs path of the block device:
// the kernel's "device" link holds only a relative text such as
// "../../../0:0:0:0" for SATA and USB disks.
struct Bus {
    const char* card;  // on the disk card
    const char* row;   // in the Device section
};
Bus bus_of(const std::string& resolved) {
    if (resolved.find("usb") != std::string::npos) return {"USB", "USB"};
    if (resolved.find("nvme") != std::string::npos) return {"NVMe", "NVMe"};
    if (resolved.find("ata") != std::string::npos) return {"SATA", "SATA / ATA"};
    if (resolved.find("mmc") != std::string::npos) return {"MMC", "MMC / SD"};
    return {"", ""};
}

// The NVMe controller folder of a namespace disk: its "device" link; under
// native multipath that is the subsystem, whose first controller is taken.
std::string nvme_controller(const std::string& dev_dir) {
    std::string ctrl = util::real_path(dev_dir + "/device");
    if (ctrl.empty()) return "";
    if (util::path_exists(ctrl + "/transport")) return ctrl;
    for (const auto& e : util::list_dir(ctrl, "nvme")) {
        if (e.size() <= 4 || e.find_first_not_of("0123456789", 4) != std::string::npos) continue;
        return ctrl + "/" + e;
    }
    return ctrl;
}

struct Device {
    std::string name, dir;
    bool is_loop = false;
    uint64_t sector_size = 512, sectors = 0, bytes = 0;
    std::string model, vendor, dm_name, md_level, backing, label;
    bool rotational = false, removable = false;
    Bus bus{"", ""};
};

void add_device_sections(UsageCache& cache, Node& n, const Device& d, const std::vector<MountEntry>& mounts) {
    const std::string& p = d.dir;
    {
        Section& s = n.section(tr("sec.device"));
        s.add(tr("f.device"), "/dev/" + d.name, "");
        s.add(tr("f.backing_file"), d.backing, "loop/backing_file");
        s.add(tr("f.model"), d.model, "device/model");
        s.add(tr("f.vendor"), d.vendor, "device/vendor");
        s.add(tr("f.name"), d.dm_name, "dm/name");
        s.add(tr("f.size"), util::fmt_bytes_both(d.bytes), "");
        s.add(tr("f.type"), tr(d.rotational ? "value.hdd" : "value.ssd"), "queue/rotational");
        s.add(tr("f.removable"), yesno(d.removable), "removable");
        add_sysfs(s, tr("f.revision"), p, "device/rev");
        add_sysfs(s, tr("f.serial"), p, "device/serial");
        add_sysfs(s, tr("f.wwid"), p, "wwid");
        add_sysfs(s, tr("f.state"), p, "device/state");
        add_sysfs(s, tr("f.dev_numbers"), p, "dev");
        add_sysfs_bool(s, tr("f.read_only"), p, "ro");
        s.add(tr("f.driver"), util::read_link_base(p + "/device/driver"), "");
        s.add(tr("f.bus"), d.bus.row, "");
    }
    {
        Section& s = n.section(tr("sec.queue"));
        s.add(tr("f.sector_logical"), util::fmt_int(d.sector_size) + " B", "queue/logical_block_size");
        add_sysfs(s, tr("f.sector_physical"), p, "queue/physical_block_size");
        add_sysfs(s, tr("f.scheduler"), p, "queue/scheduler");
        add_sysfs(s, tr("f.nr_requests"), p, "queue/nr_requests");
        add_sysfs(s, tr("f.max_sectors_kb"), p, "queue/max_sectors_kb");
        add_sysfs(s, tr("f.read_ahead_kb"), p, "queue/read_ahead_kb");
        add_sysfs(s, tr("f.rotation_rate"), p, "queue/rotation_rate");
        add_sysfs(s, tr("f.discard_granularity"), p, "queue/discard_granularity");
        // The kernel writes "write back" or "write through" here.
        std::string wc = util::read_file(p + "/queue/write_cache");
        if (wc == "write back") s.add(tr("f.write_cache"), tr("common.yes"), "queue/write_cache");
        else if (wc == "write through") s.add(tr("f.write_cache"), tr("common.no"), "queue/write_cache");
        else s.add(tr("f.write_cache"), wc, "queue/write_cache");
        add_sysfs(s, tr("f.nr_zones"), p, "queue/nr_zones");
        add_sysfs(s, tr("f.zoned"), p, "queue/zoned");
    }
    if (std::string(d.bus.card) == "NVMe") {
        const std::string ctrl = nvme_controller(p);
        if (!ctrl.empty() && util::path_exists(ctrl + "/model")) {
            Section& s = n.section(tr("sec.nvme"));
            add_sysfs(s, tr("f.model"), ctrl, "model");
            add_sysfs(s, tr("f.serial"), ctrl, "serial");
            add_sysfs(s, tr("f.firmware"), ctrl, "firmware_rev");
            add_sysfs(s, tr("f.transport"), ctrl, "transport");
            add_sysfs(s, tr("f.address"), ctrl, "address");
            add_sysfs(s, tr("f.numa_node"), ctrl, "numa_node");
            add_sysfs(s, tr("f.queue_count"), ctrl, "queue_count");
            add_sysfs(s, tr("f.nvme_state"), ctrl, "state");
        }
    }
    if (util::is_dir(p + "/md")) {
        Section& s = n.section(tr("sec.raid"));
        s.add(tr("f.raid_level"), d.md_level, "md/level");
        add_sysfs(s, tr("f.raid_devices"), p, "md/raid_disks");
        add_sysfs(s, tr("f.raid_state"), p, "md/array_state");
        add_sysfs(s, tr("f.raid_degraded"), p, "md/degraded");
        add_sysfs(s, tr("f.raid_sync"), p, "md/sync_action");
        add_sysfs(s, tr("f.chunk_size"), p, "md/chunk_size");
    }
    {
        std::vector<uint64_t> f;
        for (const auto& piece : util::split(util::read_file(p + "/stat"), ' ')) {
            std::string t = util::trim(piece);
            if (!t.empty()) f.push_back(util::to_u64(t, 0));
        }
        if (f.size() > 6) {
            Section& s = n.section(tr("sec.io_stats"));
            s.add(tr("f.reads"), util::fmt_int(f[0]), "");
            s.add(tr("f.read_bytes"), util::fmt_bytes(f[2] * 512), "");
            s.add(tr("f.writes"), util::fmt_int(f[4]), "");
            s.add(tr("f.write_bytes"), util::fmt_bytes(f[6] * 512), "");
            if (f.size() > 11) s.add(tr("f.io_in_flight"), std::to_string(f[8]), "");
        }
    }
    add_filesystem_section(cache, n, mounts_for(mounts, d.name));
}

void add_filesystems_node(UsageCache& cache, Node& storage, const std::vector<MountEntry>& mounts) {
    Node& fs = storage.add_child("storage.filesystems", tr("tree.filesystems"), "\xF0\x9F\x93\x81");
    Section& s = fs.section(tr("sec.mounted"));
    for (const auto& m : mounts) {
        // An automount point is no file system of its own: measuring it
        // would mount it, and what is mounted on it has its own entry.
        if (m.fstype == "autofs") continue;
        const Usage& u = cache.get(m.target);
        if (u.hung) s.add(m.target, std::string(tr("value.not_responding")) + "  " + m.fstype, m.source);
        if (!u.measured()) continue;
        s.add(m.target,
              util::fmt_bytes(u.used()) + " / " + util::fmt_bytes(u.total()) + "  (" + u.percent() + ")  " + m.fstype,
              m.source);
    }
}

}  // namespace

void collect_storage(Node& root) {
    const std::vector<MountEntry> mounts = read_mounts();
    UsageCache cache(mounts);
    const std::vector<std::string> names = util::list_dir(BLOCK_DIR, "");
    Node& storage = root.add_child("storage", tr("tree.storage"), "\xF0\x9F\x92\xBD");
    const bool show_loops = SettingsStore::instance().get().show_loop_devices;

    int shown = 0, loop_count = 0;
    uint64_t total_bytes = 0;
    Node* loops = nullptr;

    for (const auto& name : names) {
        if (util::starts_with(name, "ram")) continue;
        Device d;
        d.name = name;
        d.dir = std::string(BLOCK_DIR) + "/" + name;
        d.is_loop = util::starts_with(name, "loop");
        if (d.is_loop) {
            if (!show_loops) continue;
            d.backing = util::read_file(d.dir + "/loop/backing_file");
            if (d.backing.empty()) continue;
        }
        d.sector_size = util::to_u64(util::read_file(d.dir + "/queue/logical_block_size"), 512);
        d.sectors = util::to_u64(util::read_file(d.dir + "/size"), 0);
        d.bytes = d.sectors * 512;
        d.model = util::read_file(d.dir + "/device/model");
        d.vendor = util::read_file(d.dir + "/device/vendor");
        d.dm_name = util::read_file(d.dir + "/dm/name");
        d.md_level = util::read_file(d.dir + "/md/level");
        if (!d.is_loop) d.backing = util::read_file(d.dir + "/loop/backing_file");
        if (!d.model.empty()) d.label = d.model;
        else if (!d.dm_name.empty()) d.label = d.dm_name;
        else if (!d.md_level.empty()) d.label = "MD RAID " + d.md_level;
        else if (d.is_loop) {
            size_t slash = d.backing.rfind('/');
            d.label = slash == std::string::npos ? d.backing : d.backing.substr(slash + 1);
        }
        if (d.label.empty()) d.label = tr("value.block_device");
        d.rotational = util::read_file(d.dir + "/queue/rotational") == "1";
        d.removable = util::read_file(d.dir + "/removable") == "1";
        d.bus = bus_of(util::real_path(d.dir));

        Node* parent = &storage;
        if (d.is_loop) {
            if (!loops) loops = &storage.add_child("storage.loops", tr("tree.loop_devices"), "\xF0\x9F\x93\xA6");
            parent = loops;
            ++loop_count;
        }
        Node& n = parent->add_child("storage." + name, name + "  " + d.label,
                                    d.rotational ? "\xF0\x9F\x92\xBD" : "\xE2\x9A\xA1");
        n.summary = util::fmt_bytes(d.bytes);
        if (!d.is_loop) {
            ++shown;
            total_bytes += d.bytes;
        }

        DiskVisual visual;
        visual.device = name;
        visual.model = d.label;
        visual.type = tr(d.rotational ? "value.hdd" : "value.ssd");
        visual.bytes = d.bytes;
        visual.bus = d.bus.card;

        add_device_sections(cache, n, d, mounts);

        for (const auto& entry : util::list_dir(d.dir, name))
            if (util::path_exists(d.dir + "/" + entry + "/partition"))
                add_partition(cache, n, name, entry, mounts, 512, visual);
        if (visual.partitions.empty()) {
            const auto ms = mounts_for(mounts, name);
            if (!ms.empty()) visual.partitions.push_back(record_for(cache, name, d.bytes, ms));
        }
        if (d.bytes != 0) {
            n.disks.push_back(visual);
            if (!d.is_loop) storage.disks.push_back(visual);
        }
    }

    storage.summary = I18n::instance().trf("summary.n_disks", shown);
    if (total_bytes != 0) storage.summary += DOT + util::fmt_bytes(total_bytes);
    if (loops) loops->summary = I18n::instance().trf("summary.n_devices", loop_count);
    if (shown == 0) {
        std::string hint = snap_permission_hint("hardware-observe");
        if (!hint.empty()) storage.section(tr("sec.status")).add_always(tr("f.status"), hint, "");
    }
    add_filesystems_node(cache, storage, mounts);
}

}  // namespace hw
