#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "i18n.h"
#include "settings.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;

namespace {

const std::string DOT = "  \xC2\xB7  ";

struct LoopSetting {
    explicit LoopSetting(bool on) { SettingsStore::instance().mutable_get().show_loop_devices = on; }
    ~LoopSetting() { SettingsStore::instance().mutable_get().show_loop_devices = false; }
};

// A block device laid out as the kernel does: the real folder below
// /sys/devices and the link in /sys/block.
void block(TempTree& t, const std::string& devpath, const std::string& name,
           std::vector<std::pair<std::string, std::string>> attrs) {
    const std::string dir = "sys/devices/" + devpath + "/block/" + name;
    t.mkdir(dir);
    for (const auto& [k, v] : attrs) t.write(dir + "/" + k, v + "\n");
    t.link("sys/block/" + name, "../devices/" + devpath + "/block/" + name);
}

void virtual_block(TempTree& t, const std::string& name, std::vector<std::pair<std::string, std::string>> attrs) {
    const std::string dir = "sys/devices/virtual/block/" + name;
    t.mkdir(dir);
    for (const auto& [k, v] : attrs) t.write(dir + "/" + k, v + "\n");
    t.link("sys/block/" + name, "../devices/virtual/block/" + name);
}

void partition(TempTree& t, const std::string& diskdir, const std::string& part, const std::string& size,
               const std::string& start, const std::string& number) {
    const std::string dir = diskdir + "/" + part;
    t.write_all({{dir + "/partition", number + "\n"},
                 {dir + "/size", size + "\n"},
                 {dir + "/start", start + "\n"},
                 {dir + "/ro", "0\n"},
                 {dir + "/dev", "8:" + number + "\n"}});
    t.mkdir(dir + "/holders");
}

const char SATA[] = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
const char USB[] = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0";
const char NVME[] = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
const char MMC[] = "platform/fe320000.mmc/mmc_host/mmc0/mmc0:0001";

struct Machine {
    TempTree t;
    Machine() {
        // SATA disk with partitions sda1 (held by dm-0, mounted twice) and sda10.
        block(t, SATA, "sda",
              {{"size", "1953525168"}, {"queue/rotational", "0"}, {"queue/logical_block_size", "512"},
               {"queue/physical_block_size", "4096"}, {"queue/scheduler", "none [mq-deadline]"},
               {"queue/write_cache", "write back"}, {"removable", "0"}, {"ro", "0"}, {"dev", "8:0"},
               {"stat", "100 0 800 0 50 0 400 0 0 0 0 0 0 0 0 0 0"}});
        t.write_all({{std::string("sys/devices/") + SATA + "/model", "Example SSD 1TB\n"},
                     {std::string("sys/devices/") + SATA + "/vendor", "ATA     \n"},
                     {std::string("sys/devices/") + SATA + "/state", "running\n"}});
        t.link(std::string("sys/devices/") + SATA + "/block/sda/device", "../../../0:0:0:0");
        t.link(std::string("sys/devices/") + SATA + "/driver", "../../../../../../../bus/scsi/drivers/sd");
        const std::string sda = std::string("sys/devices/") + SATA + "/block/sda";
        partition(t, sda, "sda1", "1000000", "2048", "1");
        partition(t, sda, "sda10", "2000", "1002048", "10");
        t.link(sda + "/sda1/holders/dm-0", "../../../../../../../../../virtual/block/dm-0");
        t.mkdir(sda + "/sda_not_a_partition");

        // USB stick mounted as a whole, at a path with a space.
        block(t, USB, "sdb", {{"size", "60437492"}, {"removable", "1"}, {"queue/rotational", "0"},
                              {"queue/write_cache", "write through"}});
        t.write(std::string("sys/devices/") + USB + "/model", "Flash Disk\n");
        t.link(std::string("sys/devices/") + USB + "/block/sdb/device", "../../../6:0:0:0");

        // NVMe namespace below its controller.
        t.write_all({{std::string("sys/devices/") + NVME + "/model", "Example NVMe 2TB\n"},
                     {std::string("sys/devices/") + NVME + "/serial", "S123\n"},
                     {std::string("sys/devices/") + NVME + "/firmware_rev", "1.0\n"},
                     {std::string("sys/devices/") + NVME + "/transport", "pcie\n"},
                     {std::string("sys/devices/") + NVME + "/state", "live\n"}});
        const std::string ns = std::string("sys/devices/") + NVME + "/nvme0n1";
        t.write_all({{ns + "/size", "3907029168\n"}, {ns + "/queue/rotational", "0\n"}});
        t.link(ns + "/device", "../../nvme0");
        t.link("sys/block/nvme0n1", std::string("../devices/") + NVME + "/nvme0n1");

        // MMC card without a model.
        block(t, MMC, "mmcblk0", {{"size", "62333952"}});
        t.link(std::string("sys/devices/") + MMC + "/block/mmcblk0/device", "../../../mmc0:0001");

        // Virtual devices.
        virtual_block(t, "md0", {{"size", "2000"}, {"md/level", "raid1"}, {"md/raid_disks", "2"},
                                 {"md/array_state", "clean"}, {"md/degraded", "0"}});
        virtual_block(t, "dm-0", {{"size", "1000000"}, {"dm/name", "vg-root"}, {"dm/uuid", "LVM-example"}});
        t.link("sys/devices/virtual/block/dm-0/slaves/sda1",
               std::string("../../../../") + SATA + "/block/sda/sda1");
        virtual_block(t, "loop0", {{"size", "2048"}, {"loop/backing_file", "/home/user/disk.img"}});
        virtual_block(t, "loop1", {{"size", "0"}});
        virtual_block(t, "ram0", {{"size", "8192"}});
        virtual_block(t, "zram0", {{"size", "0"}});

        t.write("proc/self/mounts",
                "/dev/sda1 / ext4 rw,relatime 0 0\n"
                "/dev/sda1 /mnt/second ext4 rw 0 0\n"
                "/dev/sdb /media/My\\040Disk vfat rw,nosuid 0 0\n"
                "tmpfs /run tmpfs rw 0 0\n"
                "three fields only\n"
                "/dev/sda10 /boot ext4 rw\n");
        for (const char* d : {"mnt/second", "media/My Disk", "run", "boot"}) t.mkdir(d);
    }
};

TEST(CollectStorage, DevicesPartitionsAndCards) {
    Machine m;
    LoopSetting loops(true);
    ScopedRoot root(m.t.path());
    hw::Node r;
    hw::collect_storage(r);
    ASSERT_EQ(r.children.size(), 1u);
    const hw::Node& st = *r.children[0];
    EXPECT_EQ(child_ids(st), (std::vector<std::string>{"storage.dm-0", "storage.loops", "storage.md0",
                                                        "storage.mmcblk0", "storage.nvme0n1", "storage.sda",
                                                        "storage.sdb", "storage.zram0", "storage.filesystems"}));
    uint64_t total = (1000000ULL + 2000 + 62333952 + 3907029168ULL + 1953525168ULL + 60437492) * 512;
    EXPECT_EQ(st.summary, I18n::instance().trf("summary.n_disks", 7) + DOT + util::fmt_bytes(total));

    // Loop devices: only the one with a backing file, in its own group, never on "storage".
    const hw::Node& lg = *st.children[1];
    EXPECT_EQ(child_ids(lg), std::vector<std::string>{"storage.loop0"});
    EXPECT_EQ(lg.children[0]->title, "loop0  disk.img");
    EXPECT_EQ(lg.children[0]->disks.size(), 1u);
    std::vector<std::string> card_devices;
    for (const auto& d : st.disks) card_devices.push_back(d.device);
    EXPECT_EQ(card_devices, (std::vector<std::string>{"dm-0", "md0", "mmcblk0", "nvme0n1", "sda", "sdb"}));

    struct Want {
        const char* id;
        std::string title;
        const char* bus_card;
        std::string bus_row;
    };
    const Want wants[] = {
        {"storage.dm-0", "dm-0  vg-root", "", "<none>"},
        {"storage.md0", "md0  MD RAID raid1", "", "<none>"},
        {"storage.mmcblk0", "mmcblk0  " + std::string(tr("value.block_device")), "MMC", "MMC / SD"},
        {"storage.nvme0n1", "nvme0n1  Example NVMe 2TB", "NVMe", "NVMe"},
        {"storage.sda", "sda  Example SSD 1TB", "SATA", "SATA / ATA"},
        {"storage.sdb", "sdb  Flash Disk", "USB", "USB"},
        {"storage.zram0", "zram0  " + std::string(tr("value.block_device")), "", "<none>"},
    };
    for (const auto& w : wants) {
        const hw::Node* n = st.find(w.id);
        ASSERT_NE(n, nullptr) << w.id;
        EXPECT_EQ(n->title, w.title) << w.id;
        EXPECT_EQ(value_of(*n, tr("sec.device"), tr("f.bus")), w.bus_row) << w.id;
        if (!n->disks.empty()) EXPECT_EQ(n->disks[0].bus, w.bus_card) << w.id;
    }
    // A device of size 0 has a node and no card.
    EXPECT_TRUE(st.find("storage.zram0")->disks.empty());
    EXPECT_EQ(st.find("storage.zram0")->summary, util::fmt_bytes(0));

    const hw::Node& sda = *st.find("storage.sda");
    EXPECT_EQ(sda.icon, "\xE2\x9A\xA1");
    EXPECT_EQ(child_ids(sda), (std::vector<std::string>{"storage.part.sda1", "storage.part.sda10"}));
    EXPECT_EQ(value_of(sda, tr("sec.device"), tr("f.driver")), "sd");
    EXPECT_EQ(value_of(sda, tr("sec.device"), tr("f.vendor")), "ATA");
    EXPECT_EQ(value_of(sda, tr("sec.queue"), tr("f.write_cache")), tr("common.yes"));
    EXPECT_EQ(value_of(sda, tr("sec.queue"), tr("f.scheduler")), "none [mq-deadline]");
    EXPECT_EQ(value_of(sda, tr("sec.io_stats"), tr("f.reads")), "100");
    EXPECT_EQ(value_of(sda, tr("sec.io_stats"), tr("f.read_bytes")), util::fmt_bytes(800 * 512));
    EXPECT_EQ(value_of(sda, tr("sec.io_stats"), tr("f.io_in_flight")), "0");
    EXPECT_EQ(section_of(sda, tr("sec.nvme")), nullptr);  // a SATA disk's device/model is no NVMe controller
    ASSERT_EQ(sda.disks.size(), 1u);
    ASSERT_EQ(sda.disks[0].partitions.size(), 2u);
    EXPECT_EQ(sda.disks[0].partitions[0].device, "sda1");
    EXPECT_EQ(sda.disks[0].partitions[0].mountpoint, "/");
    EXPECT_TRUE(sda.disks[0].partitions[0].has_usage);
    EXPECT_EQ(sda.disks[0].partitions[1].mountpoint, "/boot");
    EXPECT_EQ(sda.disks[0].type, tr("value.ssd"));

    const hw::Node& p1 = *sda.children[0];
    EXPECT_EQ(value_of(p1, tr("sec.partition"), tr("f.holders")), "dm-0");
    EXPECT_EQ(value_of(p1, tr("sec.partition"), tr("f.start_sector")), "2048");
    EXPECT_EQ(value_of(p1, tr("sec.partition"), tr("f.read_only")), tr("common.no"));
    std::vector<std::string> mps;
    for (const auto& [k, v] : rows_of(p1, tr("sec.filesystem")))
        if (k == tr("f.mountpoint")) mps.push_back(v);
    EXPECT_EQ(mps, (std::vector<std::string>{"/", "/mnt/second"}));
    EXPECT_EQ(p1.sections.front().title, tr("sec.partition"));

    const hw::Node& sdb = *st.find("storage.sdb");
    EXPECT_EQ(value_of(sdb, tr("sec.device"), tr("f.removable")), tr("common.yes"));
    EXPECT_EQ(value_of(sdb, tr("sec.queue"), tr("f.write_cache")), tr("common.no"));
    EXPECT_EQ(value_of(sdb, tr("sec.filesystem"), tr("f.mountpoint")), "/media/My Disk");
    ASSERT_EQ(sdb.disks.size(), 1u);
    ASSERT_EQ(sdb.disks[0].partitions.size(), 1u);
    EXPECT_EQ(sdb.disks[0].partitions[0].device, "sdb");
    EXPECT_EQ(sdb.disks[0].partitions[0].bytes, 60437492ULL * 512);

    const hw::Node& nv = *st.find("storage.nvme0n1");
    EXPECT_EQ(value_of(nv, tr("sec.nvme"), tr("f.serial")), "S123");
    EXPECT_EQ(value_of(nv, tr("sec.nvme"), tr("f.transport")), "pcie");
    EXPECT_EQ(value_of(nv, tr("sec.nvme"), tr("f.nvme_state")), "live");

    const hw::Node& md = *st.find("storage.md0");
    EXPECT_EQ(value_of(md, tr("sec.raid"), tr("f.raid_level")), "raid1");
    EXPECT_EQ(value_of(md, tr("sec.raid"), tr("f.raid_devices")), "2");

    // Every mounted file system with a size, in table order, nothing merged.
    const hw::Node& fs = *st.children.back();
    std::vector<std::string> targets;
    for (const auto& [k, v] : rows_of(fs, tr("sec.mounted"))) targets.push_back(k);
    EXPECT_EQ(targets, (std::vector<std::string>{"/", "/mnt/second", "/media/My Disk", "/run", "/boot"}));
    EXPECT_EQ(fs.sections[0].items[2].note, "/dev/sdb");
}

// A device's title and its rows show the same attributes (the RAID level,
// the model, the backing file): each file is read once per collection.
TEST(CollectStorage, ReadsEachFileOnce) {
    Machine m;
    LoopSetting loops(true);
    ScopedRoot root(m.t.path());
    const auto count = expect_each_file_read_once([] {
        hw::Node r;
        hw::collect_storage(r);
    });
    EXPECT_TRUE(count.count("/sys/block/md0/md/level"));
    EXPECT_TRUE(count.count("/sys/block/loop0/loop/backing_file"));
}

TEST(CollectStorage, LoopsHiddenByDefaultAndEmptyBlockFolder) {
    {
        Machine m;
        ScopedRoot root(m.t.path());
        hw::Node r;
        hw::collect_storage(r);
        EXPECT_EQ(r.children[0]->find("storage.loops"), nullptr);
        EXPECT_EQ(r.children[0]->find("storage.loop0"), nullptr);
    }
    TempTree t;
    ScopedRoot root(t.path());
    hw::Node r;
    hw::collect_storage(r);
    const hw::Node& st = *r.children[0];
    EXPECT_EQ(st.summary, I18n::instance().trf("summary.n_disks", 0));
    EXPECT_EQ(child_ids(st), std::vector<std::string>{"storage.filesystems"});
    const hw::Node& fs = *st.children[0];
    ASSERT_NE(section_of(fs, tr("sec.mounted")), nullptr);
    EXPECT_TRUE(section_of(fs, tr("sec.mounted"))->items.empty());
}

TEST(CollectStorage, MountEscapesAndFieldCounts) {
    TempTree t;
    block(t, SATA, "sda", {{"size", "100"}});
    t.write("proc/self/mounts",
            "/dev/sda /a\\101 x rw\n"
            "/dev/sda /b\\1011 x rw\n"
            "/dev/sda /c\\8 x rw\n"
            "/dev/sda /d\\01 x rw\n"
            "/dev/sda /e\\134 x rw\n"
            "/dev/sda /f\\ x rw\n"
            "/dev/sda10 /g x rw\n");
    ScopedRoot root(t.path());
    hw::Node r;
    hw::collect_storage(r);
    const hw::Node& sda = *r.children[0]->find("storage.sda");
    std::vector<std::string> mps;
    for (const auto& [k, v] : rows_of(sda, tr("sec.filesystem")))
        if (k == tr("f.mountpoint")) mps.push_back(v);
    EXPECT_EQ(mps, (std::vector<std::string>{"/aA", "/bA1", "/c\\8", "/d\\01", "/e\\", "/f\\"}));
}

TEST(CollectStorage, SnapWithoutBlockDevicesShowsHint) {
    TempTree t;
    ScopedRoot root(t.path());
    setenv("SNAP_NAME", "kestrova", 1);
    hw::Node r;
    hw::collect_storage(r);
    unsetenv("SNAP_NAME");
    EXPECT_EQ(value_of(*r.children[0], tr("sec.status"), tr("f.status")),
              I18n::instance().trf("msg.snap_permission", "kestrova", "hardware-observe"));
}

// The fixture machine against lsblk reading the same tree laid over /sys in
// a private mount namespace: names, sizes, rotation, removable flag, model
// and sector sizes of every disk and partition.
TEST(CollectStorage, FixtureAgreesWithLsblk) {
    if (::geteuid() != 0 || !util::readable("/usr/bin/lsblk") || !util::readable("/usr/bin/unshare"))
        GTEST_SKIP() << "needs root, lsblk and unshare";
    Machine m;
    // lsblk finds devices through /sys/dev/block: give each one a number.
    int minor = 0;
    std::map<std::string, std::string> dirs;  // name -> folder below sys/
    for (const auto& name : util::list_dir(m.t.path() + "/sys/block")) {
        // lsblk leaves out ram and loop devices without files, and finds
        // device-mapper devices through the device mapper, not sysfs alone.
        if (name == "ram0" || util::starts_with(name, "loop") || util::starts_with(name, "dm-")) continue;
        std::string real = util::real_path(m.t.path() + "/sys/block/" + name);
        dirs[name] = real.substr(m.t.path().size() + 5);
        for (const auto& part : util::list_dir(real, name))
            if (util::path_exists(real + "/" + part + "/partition")) dirs[part] = dirs[name] + "/" + part;
    }
    for (const auto& [name, dir] : dirs) {
        std::string dev = "8:" + std::to_string(minor++);
        m.t.write("sys/" + dir + "/dev", dev + "\n");
        m.t.link("sys/dev/block/" + dev, "../../" + dir);
    }
    const std::string script = "mount --bind '" + m.t.path() +
                               "/sys' /sys && exec /usr/bin/lsblk -b -P -o NAME,SIZE,ROTA,RM,MODEL,LOG-SEC,PHY-SEC";
    RunResult ls = run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    if (ls.status != 0) GTEST_SKIP() << "lsblk could not read the fixture: " << ls.err;

    hw::Node r;
    {
        ScopedRoot root(m.t.path());
        hw::collect_storage(r);
    }
    const hw::Node& st = *r.children[0];
    std::istringstream in(ls.out);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> f;
        std::smatch mt;
        for (std::string rest = line; std::regex_search(rest, mt, std::regex("([A-Z-]+)=\"([^\"]*)\""));
             rest = mt.suffix())
            f[mt[1].str()] = mt[2].str();
        const std::string name = f["NAME"];
        const bool part = st.find("storage.part." + name) != nullptr;
        const hw::Node* n = st.find(part ? "storage.part." + name : "storage." + name);
        ASSERT_NE(n, nullptr) << name;
        ++checked;
        const uint64_t size = std::stoull(f["SIZE"]);
        if (part) {
            EXPECT_EQ(value_of(*n, tr("sec.partition"), tr("f.size")), util::fmt_bytes_both(size)) << name;
            continue;
        }
        EXPECT_EQ(value_of(*n, tr("sec.device"), tr("f.size")), util::fmt_bytes_both(size)) << name;
        EXPECT_EQ(value_of(*n, tr("sec.device"), tr("f.type")), tr(f["ROTA"] == "1" ? "value.hdd" : "value.ssd"))
            << name;
        EXPECT_EQ(value_of(*n, tr("sec.device"), tr("f.removable")), tr(f["RM"] == "1" ? "common.yes" : "common.no"))
            << name;
        if (!f["MODEL"].empty()) EXPECT_EQ(value_of(*n, tr("sec.device"), tr("f.model")), f["MODEL"]) << name;
        if (!f["LOG-SEC"].empty())
            EXPECT_EQ(value_of(*n, tr("sec.queue"), tr("f.sector_logical")), f["LOG-SEC"] + " B") << name;
    }
    EXPECT_EQ(checked, static_cast<int>(dirs.size())) << ls.out;
}

// This machine's block devices against lsblk and its file systems against df.
TEST(CollectStorage, AgreesWithLsblkAndDfOnThisMachine) {
    if (!util::readable("/usr/bin/lsblk") || !util::readable("/usr/bin/df")) GTEST_SKIP();
    util::set_number_format(".", ",");
    const char* flatten =
        "import json,sys\n"
        "def walk(ds):\n"
        "  for d in ds:\n"
        "    yield d\n"
        "    yield from walk(d.get('children',[]))\n"
        "for d in walk(json.load(sys.stdin)['blockdevices']):\n"
        "  v=lambda k: '' if d.get(k) is None else str(d.get(k)).lower()\n"
        "  print('|'.join([d['name'], v('type'), v('size'), v('rota'), v('rm'), v('log-sec'), v('phy-sec'),"
        " v('rq-size'), v('ra'), v('disc-gran'), (d.get('model') or '').strip()]))\n";
    RunResult ls = run({"/usr/bin/lsblk", "-b", "-J", "-O"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    RunResult flat = run({"/usr/bin/python3", "-c", flatten}, {}, ls.out);
    ASSERT_EQ(flat.status, 0) << flat.err;

    hw::Node r;
    hw::collect_storage(r);
    const hw::Node& st = *r.children[0];
    std::istringstream in(flat.out);
    std::string line;
    int disks = 0;
    while (std::getline(in, line)) {
        auto f = util::split(line, '|');
        if (f[1] == "loop" || f[1] == "rom") continue;
        const hw::Node* n = st.find(f[1] == "part" ? "storage.part." + f[0] : "storage." + f[0]);
        ASSERT_NE(n, nullptr) << f[0];
        if (f[1] == "part") {
            EXPECT_EQ(value_of(*n, tr("sec.partition"), tr("f.size")), util::fmt_bytes_both(std::stoull(f[2])));
            continue;
        }
        ++disks;
        ASSERT_EQ(n->disks.size(), std::stoull(f[2]) ? 1u : 0u) << f[0];
        if (n->disks.empty()) continue;
        EXPECT_EQ(n->disks[0].bytes, std::stoull(f[2])) << f[0];
        EXPECT_EQ(n->disks[0].type, tr(f[3] == "true" || f[3] == "1" ? "value.hdd" : "value.ssd")) << f[0];
        EXPECT_EQ(value_of(*n, tr("sec.device"), tr("f.removable")),
                  tr(f[4] == "true" || f[4] == "1" ? "common.yes" : "common.no"))
            << f[0];
        EXPECT_EQ(value_of(*n, tr("sec.queue"), tr("f.sector_logical")), f[5] + " B") << f[0];
        EXPECT_EQ(value_of(*n, tr("sec.queue"), tr("f.sector_physical")), f[6]) << f[0];
        EXPECT_EQ(value_of(*n, tr("sec.queue"), tr("f.nr_requests")), f[7]) << f[0];
        EXPECT_EQ(value_of(*n, tr("sec.queue"), tr("f.read_ahead_kb")), f[8]) << f[0];
        EXPECT_EQ(value_of(*n, tr("sec.queue"), tr("f.discard_granularity")), f[9]) << f[0];
        if (!f[10].empty()) EXPECT_EQ(n->disks[0].model, f[10]) << f[0];
    }
    EXPECT_GT(disks, 0);

    RunResult df = run({"/usr/bin/df", "-B1", "--output=size,used,fstype,target"}, {"LC_ALL=C"});
    ASSERT_EQ(df.status, 0) << df.err;
    const hw::Node& fs = *st.find("storage.filesystems");
    std::map<std::string, std::string> ours;
    for (const auto& [k, v] : rows_of(fs, tr("sec.mounted"))) ours.emplace(k, v);
    std::istringstream dl(df.out);
    std::getline(dl, line);  // header
    int checked = 0;
    while (std::getline(dl, line)) {
        std::istringstream w(line);
        std::string size, used, type, target;
        w >> size >> used >> type >> std::ws;
        std::getline(w, target);  // the rest: mount points may hold blanks
        // Other tests mount and unmount below /tmp and /run while this runs.
        if (util::starts_with(target, "/tmp") || util::starts_with(target, "/run")) continue;
        uint64_t total = util::to_u64(size, 0), u = util::to_u64(used, 0);
        if (total == 0) continue;
        auto it = ours.find(target);
        ASSERT_NE(it, ours.end()) << target;
        std::string pct = util::fmt_percent(static_cast<double>(u) * 100.0 / static_cast<double>(total), 1);
        EXPECT_EQ(it->second, util::fmt_bytes(u) + " / " + util::fmt_bytes(total) + "  (" + pct + ")  " + type)
            << target;
        ++checked;
    }
    EXPECT_GT(checked, 0);
    util::set_number_format(",", ".");
}

}  // namespace
