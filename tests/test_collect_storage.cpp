/*
 * Checks hw::collect_storage, which turns sysfs and the mount table into a tree of nodes and disk
 * cards. Most tests build a false /sys and /proc in a TempTree, lay a ScopedRoot over its path,
 * collect into an empty node and compare the node's first child with fixed values, lsblk or df.
 * Tests that need real mounts do this in a forked child with its own mount namespace. The child
 * shares no memory with the test, so its findings come back as lines of text over a pipe, where a
 * leading "!" means the setup failed and the test is skipped. One test compares the running
 * machine with lsblk and df, with slack for bytes that other programs write meanwhile.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "canvas_support.h"
#include "diskrates.h"
#include "diskview.h"
#include "hw/hardware.h"
#include "i18n.h"
#include "settings.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;

namespace {

// Stands in the storage summary between the number of disks and their total size, so the bytes
// must match what the collector puts there.
const std::string DOT = "  \xC2\xB7  ";

// Switches loop devices on for one scope. The destructor writes false and does not restore an
// earlier value, so the setting is taken to be off outside, which
// LoopsHiddenByDefaultAndEmptyBlockFolder relies on.
struct LoopSetting {
    explicit LoopSetting(bool on) { SettingsStore::instance().mutable_get().show_loop_devices = on; }
    ~LoopSetting() { SettingsStore::instance().mutable_get().show_loop_devices = false; }
};

// A block device laid out as the kernel does: the real folder below
// /sys/devices and the link in /sys/block.
void block(TempTree& t, const std::string& devpath, const std::string& name,
           std::vector<std::pair<std::string, std::string>> attrs) {
    // For SATA and sda this gives sys/devices/pci0000:00/.../0:0:0:0/block/sda. Paths are relative
    // to the tree's root, without a leading slash.
    const std::string dir = "sys/devices/" + devpath + "/block/" + name;
    t.mkdir(dir);
    for (const auto& [k, v] : attrs) t.write(dir + "/" + k, v + "\n");
    // The target is resolved from sys/block, so one step up reaches sys and the link ends at the
    // folder just made.
    t.link("sys/block/" + name, "../devices/" + devpath + "/block/" + name);
}

// Like block(), but for devices without hardware: they lie directly in sys/devices/virtual/block,
// with no parent device to hold a model or a bus.
void virtual_block(TempTree& t, const std::string& name, std::vector<std::pair<std::string, std::string>> attrs) {
    const std::string dir = "sys/devices/virtual/block/" + name;
    t.mkdir(dir);
    for (const auto& [k, v] : attrs) t.write(dir + "/" + k, v + "\n");
    t.link("sys/block/" + name, "../devices/virtual/block/" + name);
}

// Adds a partition folder below a disk's folder. Size and start count sectors of 512 bytes, as
// sysfs does. The number serves both as partition number and as minor number, so sda1 and sdb1
// both get 8:1; a test that needs distinct device numbers must rewrite the dev files.
void partition(TempTree& t, const std::string& diskdir, const std::string& part, const std::string& size,
               const std::string& start, const std::string& number) {
    const std::string dir = diskdir + "/" + part;
    t.write_all({{dir + "/partition", number + "\n"},
                 {dir + "/size", size + "\n"},
                 {dir + "/start", start + "\n"},
                 {dir + "/ro", "0\n"},
                 {dir + "/dev", "8:" + number + "\n"}});
    // The folder exists even when nothing uses the partition. Machine puts a link into that of
    // sda1 to show it as held by dm-0.
    t.mkdir(dir + "/holders");
}

// Parent folders of the test disks below sys/devices. Apart from the NVMe transport file, the
// fixture names a disk's bus through these paths (ata1, usb1, nvme, mmc_host), so changing one can
// change the bus the first test expects.
const char SATA[] = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
const char USB[] = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0";
const char NVME[] = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
const char MMC[] = "platform/fe320000.mmc/mmc_host/mmc0/mmc0:0001";

// The shared fixture: one device of each kind and a mount table. Tests declare it before their
// ScopedRoot, so that the tree is still there when the root goes out of scope.
struct Machine {
    TempTree t;
    Machine() {
        // SATA disk with partitions sda1 (held by dm-0, mounted twice) and sda10.
        block(t, SATA, "sda",
              {{"size", "1953525168"}, {"queue/rotational", "0"}, {"queue/logical_block_size", "512"},
               {"queue/physical_block_size", "4096"}, {"queue/scheduler", "none [mq-deadline]"},
               {"queue/write_cache", "write back"}, {"removable", "0"}, {"ro", "0"}, {"dev", "8:0"},
               {"stat", "100 0 800 0 50 0 400 0 0 0 0 0 0 0 0 0 0"}});
        // Model, vendor and state belong to the SCSI device three folders above the disk's
        // attributes, not to sda itself. The vendor is padded with blanks, and the test expects it
        // without them.
        t.write_all({{std::string("sys/devices/") + SATA + "/model", "Example SSD 1TB\n"},
                     {std::string("sys/devices/") + SATA + "/vendor", "ATA     \n"},
                     {std::string("sys/devices/") + SATA + "/state", "running\n"}});
        // From block/sda three steps up lead to target0:0:0, from where the name leads back to the
        // device folder holding model, vendor and driver.
        t.link(std::string("sys/devices/") + SATA + "/block/sda/device", "../../../0:0:0:0");
        // Seven steps up from the device folder reach sys. The driver row is expected to show the
        // last part of this path, sd.
        t.link(std::string("sys/devices/") + SATA + "/driver", "../../../../../../../bus/scsi/drivers/sd");
        const std::string sda = std::string("sys/devices/") + SATA + "/block/sda";
        // The partitions adjoin: 2048 + 1000000 = 1002048, the start of sda10. The names are
        // chosen so that one begins with the other, which catches a mount of /dev/sda10 being
        // credited to sda1.
        partition(t, sda, "sda1", "1000000", "2048", "1");
        partition(t, sda, "sda10", "2000", "1002048", "10");
        t.link(sda + "/sda1/holders/dm-0", "../../../../../../../../../virtual/block/dm-0");
        // The name starts like a partition's, but the folder has no "partition" file, so it must
        // not become a child of sda.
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
        // A namespace lies directly in its controller's folder, with no "block" level between,
        // which is why block() is not used for it.
        const std::string ns = std::string("sys/devices/") + NVME + "/nvme0n1";
        t.write_all({{ns + "/size", "3907029168\n"}, {ns + "/queue/rotational", "0\n"}});
        // Two steps up and back into nvme0 reach the controller, whose folder holds the model,
        // serial and transport.
        t.link(ns + "/device", "../../nvme0");
        t.link("sys/block/nvme0n1", std::string("../devices/") + NVME + "/nvme0n1");

        // MMC card without a model.
        block(t, MMC, "mmcblk0", {{"size", "62333952"}});
        // The card's device folder exists but has no model file, so the title falls back to the
        // general name for a block device.
        t.link(std::string("sys/devices/") + MMC + "/block/mmcblk0/device", "../../../mmc0:0001");

        // Virtual devices.
        virtual_block(t, "md0", {{"size", "2000"}, {"md/level", "raid1"}, {"md/raid_disks", "2"},
                                 {"md/array_state", "clean"}, {"md/degraded", "0"}});
        virtual_block(t, "dm-0", {{"size", "1000000"}, {"dm/name", "vg-root"}, {"dm/uuid", "LVM-example"}});
        // The other half of the holders link of sda1: dm-0 names the partition it rests on. Four
        // steps up from slaves reach sys/devices.
        t.link("sys/devices/virtual/block/dm-0/slaves/sda1",
               std::string("../../../../") + SATA + "/block/sda/sda1");
        virtual_block(t, "loop0", {{"size", "2048"}, {"loop/backing_file", "/home/user/disk.img"}});
        // A loop device with no file attached. It must stay out of the loop group even while loop
        // devices are shown.
        virtual_block(t, "loop1", {{"size", "0"}});
        // Has a size, and still no node for it is expected: ram disks are left out by kind, not
        // for being empty.
        virtual_block(t, "ram0", {{"size", "8192"}});
        // Size 0 without being a loop or ram device: it gets a node and counts as a disk, but has
        // no card.
        virtual_block(t, "zram0", {{"size", "0"}});

        // The table covers one device mounted twice, a blank written as \040, a file system with
        // no device, a line of three fields that must be dropped, and one of four fields that must
        // be kept.
        t.write("proc/self/mounts",
                "/dev/sda1 / ext4 rw,relatime 0 0\n"
                "/dev/sda1 /mnt/second ext4 rw 0 0\n"
                "/dev/sdb /media/My\\040Disk vfat rw,nosuid 0 0\n"
                "tmpfs /run tmpfs rw 0 0\n"
                "three fields only\n"
                "/dev/sda10 /boot ext4 rw\n");
        // The mount points must exist for their file systems to be measured. They are plain
        // folders, so the figures are those of the file system holding the temporary tree; the
        // tests check that usage is there, not how much.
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
    // Devices come in name order with the loop group sorted among them and the file systems last.
    // ram0 is missing on purpose.
    EXPECT_EQ(child_ids(st), (std::vector<std::string>{"storage.dm-0", "storage.loops", "storage.md0",
                                                        "storage.mmcblk0", "storage.nvme0n1", "storage.sda",
                                                        "storage.sdb", "storage.zram0", "storage.filesystems"}));
    // Sectors of dm-0, md0, mmcblk0, nvme0n1, sda and sdb, times 512. dm-0 counts although it
    // rests on sda1, while loop0 does not count. The number of disks is 7, not 6, because zram0 is
    // counted with its 0 bytes.
    uint64_t total = (1000000ULL + 2000 + 62333952 + 3907029168ULL + 1953525168ULL + 60437492) * 512;
    EXPECT_EQ(st.summary, I18n::instance().trf("summary.n_disks", 7) + DOT + util::fmt_bytes(total));

    // Loop devices: only the one with a backing file, in its own group, never on "storage".
    const hw::Node& lg = *st.children[1];
    EXPECT_EQ(child_ids(lg), std::vector<std::string>{"storage.loop0"});
    // The title shows the last part of the backing file's path, /home/user/disk.img.
    EXPECT_EQ(lg.children[0]->title, "loop0  disk.img");
    EXPECT_EQ(lg.children[0]->disks.size(), 1u);
    // The cards on the storage node are the six devices with a size: zram0 has none, and the card
    // of loop0 stays on its own node.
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
        // zram0 has no card, so reading disks[0] without this guard would go past the end of an
        // empty vector.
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
    // The kernel's "write back" reads as a write cache that is on. sdb has "write through" and is
    // expected to say no.
    EXPECT_EQ(value_of(sda, tr("sec.queue"), tr("f.write_cache")), tr("common.yes"));
    EXPECT_EQ(value_of(sda, tr("sec.queue"), tr("f.scheduler")), "none [mq-deadline]");
    // The stat file is read by position: the first number is the reads completed, the third the
    // sectors read (800 * 512 = 409600 bytes) and the ninth the requests in flight.
    EXPECT_EQ(value_of(sda, tr("sec.io_stats"), tr("f.reads")), "100");
    EXPECT_EQ(value_of(sda, tr("sec.io_stats"), tr("f.read_bytes")), util::fmt_bytes(800 * 512));
    EXPECT_EQ(value_of(sda, tr("sec.io_stats"), tr("f.io_in_flight")), "0");
    EXPECT_EQ(section_of(sda, tr("sec.nvme")), nullptr);  // a SATA disk's device/model is no NVMe controller
    ASSERT_EQ(sda.disks.size(), 1u);
    ASSERT_EQ(sda.disks[0].partitions.size(), 2u);
    EXPECT_EQ(sda.disks[0].partitions[0].device, "sda1");
    // sda1 is mounted at / and at /mnt/second. The card has room for one mount point and takes the
    // first in the table, while the partition's rows further down list both.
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
    // A disk mounted as a whole has no partition, so its card gets a single slice named after the
    // disk and as large as the disk.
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
    // /dev/sda1 appears once for each of its mount points, /boot comes from the line with four
    // fields, and the line with three has left no row.
    EXPECT_EQ(targets, (std::vector<std::string>{"/", "/mnt/second", "/media/My Disk", "/run", "/boot"}));
    EXPECT_EQ(fs.sections[0].items[2].note, "/dev/sdb");

    // The card heights the details pane gives these records: a card grows
    // by a legend row per two partitions; a disk without any has none.
    EXPECT_DOUBLE_EQ(diskview::height_for(st.disks, 600.0), 918.0);
    // An empty list takes 20. A card without partitions adds 142 (162 - 20) and a card with one or
    // two adds 165 (185 - 20). The six cards above are four without (dm-0, md0, mmcblk0, nvme0n1)
    // and two with, so 20 + 4 * 142 + 2 * 165 = 918.
    EXPECT_DOUBLE_EQ(diskview::height_for(sda.disks, 600.0), 185.0);
    EXPECT_DOUBLE_EQ(diskview::height_for(sdb.disks, 600.0), 185.0);
    EXPECT_DOUBLE_EQ(diskview::height_for(nv.disks, 600.0), 162.0);
    EXPECT_DOUBLE_EQ(diskview::height_for(st.find("storage.zram0")->disks, 600.0), 20.0);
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
    // Without these two lines the check would also pass if the collector never opened the files in
    // question. The counts are keyed by the path the collector asks for, without the temporary
    // root.
    EXPECT_TRUE(count.count("/sys/block/md0/md/level"));
    EXPECT_TRUE(count.count("/sys/block/loop0/loop/backing_file"));
}

TEST(CollectStorage, LoopsHiddenByDefaultAndEmptyBlockFolder) {
    {
        // No LoopSetting here: the setting is off, so loop0 must have neither a group nor a node
        // although it has a backing file. The inner block ends this root before the next one is
        // laid.
        Machine m;
        ScopedRoot root(m.t.path());
        hw::Node r;
        hw::collect_storage(r);
        EXPECT_EQ(r.children[0]->find("storage.loops"), nullptr);
        EXPECT_EQ(r.children[0]->find("storage.loop0"), nullptr);
    }
    // An empty tree, without sys/block and without a mount table. The collector must still return
    // a storage node.
    TempTree t;
    ScopedRoot root(t.path());
    hw::Node r;
    hw::collect_storage(r);
    const hw::Node& st = *r.children[0];
    // With no disks the summary is the count alone, without the separator and a total of 0.
    EXPECT_EQ(st.summary, I18n::instance().trf("summary.n_disks", 0));
    EXPECT_EQ(child_ids(st), std::vector<std::string>{"storage.filesystems"});
    const hw::Node& fs = *st.children[0];
    ASSERT_NE(section_of(fs, tr("sec.mounted")), nullptr);
    // The section must be present but empty, which tells "nothing mounted" from "section left
    // out".
    EXPECT_TRUE(section_of(fs, tr("sec.mounted"))->items.empty());
}

TEST(CollectStorage, MountEscapesAndFieldCounts) {
    TempTree t;
    // None of the mount points below exists in this tree. Their rows are expected all the same,
    // because the names come from the table and not from measuring.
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
    // An escape is a backslash and exactly three octal digits: \101 is 65, an A, and in \1011 the
    // last 1 is plain text. \8, \01 and a backslash at the end stay as written, and \134 is 92,
    // the backslash itself. /g belongs to sda10 and must not show up under sda.
    EXPECT_EQ(mps, (std::vector<std::string>{"/aA", "/bA1", "/c\\8", "/d\\01", "/e\\", "/f\\"}));
}

TEST(CollectStorage, SnapWithoutBlockDevicesShowsHint) {
    TempTree t;
    ScopedRoot root(t.path());
    // Set just for the collection and removed before the check, so that later tests in this
    // process do not run as if inside a snap.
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
        // Cuts off the root and the five characters of "/sys/", leaving for example
        // devices/virtual/block/md0, which can be joined to paths in the tree again.
        dirs[name] = real.substr(m.t.path().size() + 5);
        // Names that begin like the disk's are candidates, and the "partition" file decides. This
        // keeps sda_not_a_partition out of the count compared at the end.
        for (const auto& part : util::list_dir(real, name))
            if (util::path_exists(real + "/" + part + "/partition")) dirs[part] = dirs[name] + "/" + part;
    }
    // Numbers are given out once the map is complete, so disks and partitions get distinct ones:
    // 8:0, 8:1 and so on in name order. They replace the dev files of the fixture, where sda10 is
    // 8:10 and several disks have none.
    for (const auto& [name, dir] : dirs) {
        std::string dev = "8:" + std::to_string(minor++);
        m.t.write("sys/" + dir + "/dev", dev + "\n");
        // Two steps up from sys/dev/block reach sys. Being relative, the link still holds when the
        // folder is mounted over /sys.
        m.t.link("sys/dev/block/" + dev, "../../" + dir);
    }
    // unshare -m gives the shell its own mount namespace, so the bind mount over /sys is gone when
    // it ends and the rest of the system never sees it. The path stands in single quotes and must
    // not contain one. -b prints sizes in bytes, -P prints KEY="value" pairs.
    const std::string script = "mount --bind '" + m.t.path() +
                               "/sys' /sys && exec /usr/bin/lsblk -b -P -o NAME,SIZE,ROTA,RM,MODEL,LOG-SEC,PHY-SEC";
    RunResult ls = run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    if (ls.status != 0) GTEST_SKIP() << "lsblk could not read the fixture: " << ls.err;

    hw::Node r;
    {
        // The root covers just the collection; the comparison below works on the finished node
        // tree.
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
        // Takes one KEY="value" pair per turn and goes on with what follows it: SIZE="1024000"
        // sets f["SIZE"] to 1024000. The matches point into rest, so they are copied in the body
        // before rest is replaced.
        for (std::string rest = line; std::regex_search(rest, mt, std::regex("([A-Z-]+)=\"([^\"]*)\""));
             rest = mt.suffix())
            f[mt[1].str()] = mt[2].str();
        const std::string name = f["NAME"];
        // A name is a partition if our tree has it as one; otherwise it is looked up as a disk,
        // and the assertion below fails if it is neither.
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
        // Devices such as md0 and mmcblk0 have no model in the fixture, so there is nothing to
        // compare for them.
        if (!f["MODEL"].empty()) EXPECT_EQ(value_of(*n, tr("sec.device"), tr("f.model")), f["MODEL"]) << name;
        if (!f["LOG-SEC"].empty())
            EXPECT_EQ(value_of(*n, tr("sec.queue"), tr("f.sector_logical")), f["LOG-SEC"] + " B") << name;
    }
    // Comparing line by line would miss a device that lsblk did not print, so the number of lines
    // must match the number of devices given a number.
    EXPECT_EQ(checked, static_cast<int>(dirs.size())) << ls.out;
}

// This machine's block devices against lsblk and its file systems against df.
TEST(CollectStorage, AgreesWithLsblkAndDfOnThisMachine) {
    if (!util::readable("/usr/bin/lsblk") || !util::readable("/usr/bin/df")) GTEST_SKIP();
    // The percentages in the rows go through std::stod further down, so numbers must be written in
    // a form it reads. The last line of the test swaps the two signs again.
    util::set_number_format(".", ",");
    // Turns lsblk's nested JSON into one line per device, children after their parent. The fields
    // are name, type, size, rotation, removable, logical and physical sector, queue size,
    // read-ahead, discard granularity and model, read below as f[0] to f[10]. A null becomes an
    // empty field.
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
        // f[10] is read without a length check, so split has to keep empty fields, also the last
        // one of a device without a model.
        auto f = util::split(line, '|');
        // Loop devices are hidden by default, so they have no node to compare.
        if (f[1] == "loop" || f[1] == "rom") continue;
        const hw::Node* n = st.find(f[1] == "part" ? "storage.part." + f[0] : "storage." + f[0]);
        ASSERT_NE(n, nullptr) << f[0];
        if (f[1] == "part") {
            EXPECT_EQ(value_of(*n, tr("sec.partition"), tr("f.size")), util::fmt_bytes_both(std::stoull(f[2])));
            continue;
        }
        ++disks;
        // The rule zram0 shows in the fixture, on real devices: size 0 means no card, anything
        // else exactly one.
        ASSERT_EQ(n->disks.size(), std::stoull(f[2]) ? 1u : 0u) << f[0];
        if (n->disks.empty()) continue;
        EXPECT_EQ(n->disks[0].bytes, std::stoull(f[2])) << f[0];
        // lsblk may give flags as JSON booleans or as the strings "1" and "0". The script lowers
        // them to text, and both forms are accepted.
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

    // The file systems against df run just before and just after the
    // collection. Other programs write to them meanwhile (a build on /, a
    // test's files in /dev/shm): what df shows in both runs must be shown,
    // and the bytes in use lie between df's two readings, give or take what
    // the row's rounding hides and what a program may write and remove again
    // in that moment, taken as 1 % of the file system's size.
    struct Df {
        uint64_t size = 0, used = 0, avail = 0;
        std::string type;
    };
    // Returns df's figures by mount point. The status is checked with EXPECT because an ASSERT
    // returns without a value and cannot stand in a function that returns one. LC_ALL=C keeps df's
    // output independent of the user's language.
    auto run_df = [] {
        const RunResult df = run({"/usr/bin/df", "-B1", "--output=size,used,avail,fstype,target"}, {"LC_ALL=C"});
        EXPECT_EQ(df.status, 0) << df.err;
        std::map<std::string, Df> out;
        std::istringstream dl(df.out);
        std::string line;
        std::getline(dl, line);  // header
        while (std::getline(dl, line)) {
            std::istringstream w(line);
            Df d;
            std::string size, used, avail, target;
            // std::ws eats the padding before the last column, so that target starts with its
            // slash. The type comes before it because the mount point, which may hold blanks, has
            // to be last.
            w >> size >> used >> avail >> d.type >> std::ws;
            std::getline(w, target);  // the rest: mount points may hold blanks
            // Where df prints no number, such as "-", the fallback 0 is used. A file system whose
            // size ends up 0 is dropped below.
            d.size = util::to_u64(size, 0);
            d.used = util::to_u64(used, 0);
            d.avail = util::to_u64(avail, 0);
            if (d.size != 0) out[target] = d;
        }
        return out;
    };
    const std::map<std::string, Df> df1 = run_df();
    hw::Node r2;
    hw::collect_storage(r2);
    const std::map<std::string, Df> df2 = run_df();
    const hw::Node& st2 = *r2.children[0];
    std::map<std::string, std::string> ours;
    for (const auto& [k, v] : rows_of(*st2.find("storage.filesystems"), tr("sec.mounted"))) ours.emplace(k, v);
    // Splits a row such as "63.0 GiB / 252 GiB  (25.0 %)  ext4" into used, size, percentage and
    // type. The two blanks around the brackets are part of the format.
    const std::regex row_re("(.+) / (.+)  \\((.+) %\\)  (.+)");
    int checked = 0;
    for (const auto& [target, a] : df1) {
        auto later = df2.find(target);
        if (later == df2.end()) continue;  // unmounted meanwhile
        const Df& b = later->second;
        SCOPED_TRACE(target);
        auto it = ours.find(target);
        ASSERT_NE(it, ours.end());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(it->second, m, row_re)) << it->second;
        // The size itself can change between the two readings, so either one will do.
        EXPECT_TRUE(m[2] == util::fmt_bytes(a.size) || m[2] == util::fmt_bytes(b.size)) << it->second;
        EXPECT_EQ(m[4], a.type);
        const double slack = 0.01 * static_cast<double>(std::max(a.size, b.size));
        const double used = testing_support::bytes_shown(m[1]);
        // For a file system of 100 GiB with 20 GiB in use in both readings, the slack is 1 GiB and
        // the rounding 0.1 GiB, so between 18.9 and 21.1 GiB is accepted. The extra 1 is a single
        // byte, for figures near zero.
        const double lo = static_cast<double>(std::min(a.used, b.used)), hi = static_cast<double>(std::max(a.used, b.used));
        // fmt_bytes keeps three digits: half a unit of the last is 0.5 %.
        EXPECT_GE(used, lo - slack - 0.005 * lo - 1) << it->second;
        EXPECT_LE(used, hi + slack + 0.005 * hi + 1) << it->second;
        // df's share, used / (used + available), within the same slack.
        auto share = [](const Df& d) { return static_cast<double>(d.used) * 100.0 / static_cast<double>(d.used + d.avail); };
        const double pct = std::stod(m[3]);
        // The same slack as a share of used + available, taken over the smaller base so that it is
        // not too tight, plus half a unit of the one decimal shown. With 1 GiB of slack on 95 GiB
        // this is 1.05 + 0.05 = 1.1 points.
        const double pslack = slack * 100.0 / static_cast<double>(std::min(a.used + a.avail, b.used + b.avail)) + 0.05;
        EXPECT_GE(pct, std::min(share(a), share(b)) - pslack) << it->second;
        EXPECT_LE(pct, std::max(share(a), share(b)) + pslack) << it->second;
        ++checked;
    }
    // If df listed nothing in both runs, the loop would have checked nothing and passed.
    EXPECT_GT(checked, 0);
    // The disk cards name the file systems' own figures, as df does.
    int cards = 0;
    for (const auto& d : st2.disks)
        for (const auto& p : d.partitions) {
            if (!p.has_usage) continue;
            auto a = df1.find(p.mountpoint), b = df2.find(p.mountpoint);
            if (a == df1.end() || b == df2.end()) continue;
            SCOPED_TRACE(p.device + " at " + p.mountpoint);
            // The card holds plain byte counts and not rounded text, so the size must match
            // exactly and the bytes in use need no allowance for rounding.
            EXPECT_EQ(p.fs_size, a->second.size);
            const double slack = 0.01 * static_cast<double>(a->second.size);
            EXPECT_GE(static_cast<double>(p.fs_used),
                      static_cast<double>(std::min(a->second.used, b->second.used)) - slack);
            EXPECT_LE(static_cast<double>(p.fs_used),
                      static_cast<double>(std::max(a->second.used, b->second.used)) + slack);
            ++cards;
        }
    if (!st2.disks.empty()) EXPECT_GT(cards, 0);
    util::set_number_format(",", ".");
}

// ---- file systems in a mount namespace of their own ---------------------------------

// Runs `fn` in a child process with a private mount namespace, so that what
// it mounts is seen by nobody else (df in a test running beside this one
// would wait on a mount that never answers), and returns what fn returned;
// nullopt when the child did not finish within timeout_s seconds (it is
// then killed with everything it started).
std::optional<std::string> in_own_mount_namespace(const std::function<std::string()>& fn, int timeout_s) {
    int fds[2];
    // Programs that fn starts must not inherit the write end. A server left running would hold it
    // open, and the parent would wait for an end of file that does not come until the deadline.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::close(fds[0]);
        // What the parent reads if the namespace cannot be made. Callers skip the test on a
        // leading "!" and show the rest as the reason.
        std::string out = "!cannot make a private mount namespace";
        // A new namespace may still pass its mounts on to the one it was copied from. Making the
        // whole tree private cuts that link, and it has to happen before fn mounts anything.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            out = fn();
        // The child ends with _exit right after this. A normal return would run the rest of the
        // test a second time and destroy the child's copies of the parent's objects, such as the
        // TempTree whose files the parent still uses.
        util::write_all(fds[1], out);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end just before. Otherwise read would never report the
    // end of the output, because the pipe would still have a writer.
    std::string out;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // A timeout and an interrupted poll both go back to the top, where the time left is worked
        // out anew, so signals cannot stretch the deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // 0 means the child has closed the pipe by ending, and a read error ends the loop in the
        // same way. Just running out of time leaves finished false.
        if (n <= 0) {
            finished = true;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // The negative number addresses the process group the child made with setpgid, so helpers it
    // started die too. This comes before waitpid, which would otherwise block on a child that is
    // stuck.
    if (!finished) ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (finished) ::kill(-pid, SIGKILL);  // a server it started and left behind
    // Output received before the deadline is dropped, so a caller never mistakes part of the lines
    // for the whole.
    if (!finished) return std::nullopt;
    return out;
}

// Conditions for the tests that mount ext4 images: the three programs and root, which mounting
// needs.
bool mount_tools() {
    for (const char* t : {"/usr/bin/mount", "/usr/sbin/mkfs.ext4", "/usr/bin/df"})
        if (!util::readable(t)) return false;
    return getuid() == 0;
}

// "Used" showed used / capacity (8.8 % for / here while df said 24 %): the
// blocks kept for the administrator count as neither used nor available,
// and df divides by used + available. Three file systems with 0, 5 and 50 %
// kept back, each a partition of the fixture's disk, against df.
TEST(CollectStorage, UsedShareIsDfs) {
    if (!mount_tools()) GTEST_SKIP() << "needs root, mount, mkfs.ext4 and df";
    TempTree t;
    block(t, SATA, "sda", {{"size", "196608"}});
    const std::string sda = std::string("sys/devices/") + SATA + "/block/sda";
    // Per cent of blocks kept back, passed to mkfs.ext4 -m. The numbers also name the mount
    // points: sda1 is at /mnt/m0, sda2 at /mnt/m5 and sda3 at /mnt/m50.
    const int reserved[] = {0, 5, 50};
    std::string mounts;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        // 65536 sectors are 32 MiB, the size of the images made below, so file system and
        // partition match. The starts are 2048, 67584 and 133120.
        partition(t, sda, "sda" + n, "65536", std::to_string(2048 + i * 65536), n);
        mounts += "/dev/sda" + n + " /mnt/m" + std::to_string(reserved[i]) + " ext4 rw 0 0\n";
    }
    t.write("proc/self/mounts", mounts);
    const auto out = in_own_mount_namespace(
        [&] {
            std::string lines;
            for (int m : reserved) {
                const std::string img = t.path() + "/m" + std::to_string(m) + ".img";
                // The collector, with its root at the tree, looks for /mnt/m5 here, so the image
                // mounted in this folder is what it measures.
                const std::string dir = t.path() + "/mnt/m" + std::to_string(m);
                std::filesystem::create_directories(dir);
                // resize_file needs an existing file, so an empty one is made first. Growing it
                // takes up hardly any room on disk.
                std::ofstream{img};
                std::filesystem::resize_file(img, 32 << 20);
                if (run({"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", std::to_string(m), img}).status != 0 ||
                    run({"/usr/bin/mount", "-o", "loop", img, dir}).status != 0)
                    return std::string("!cannot mount an ext4 image");
                // ext4 may put off allocating blocks for fresh data. The sync that follows settles
                // this, so df and the collector count the same blocks.
                std::ofstream(dir + "/data", std::ios::binary) << std::string(9 << 20, 'x');
                ::sync();
                const RunResult df = run({"/usr/bin/df", "-B1", "--output=used,avail", dir}, {"LC_ALL=C"});
                // The first line of df's output is the heading and the second holds the figures.
                lines += "df " + util::split(df.out, '\n').at(1) + "\n";
            }
            ScopedRoot root(t.path());
            hw::Node r;
            hw::collect_storage(r);
            const hw::Node& st = *r.children.at(0);
            for (const auto& [k, v] : rows_of(*st.find("storage.filesystems"), tr("sec.mounted")))
                lines += "row " + v + "\n";
            for (const auto& p : st.find("storage.sda")->disks.at(0).partitions)
                lines += "card " + std::to_string(p.has_usage) + " " + std::to_string(p.used) + " " +
                         std::to_string(p.bytes) + "\n";
            for (const char* part : {"storage.part.sda1", "storage.part.sda2", "storage.part.sda3"})
                lines += "used " + value_of(*st.find(part), tr("sec.filesystem"), tr("f.used")) + "\n";
            return lines;
        },
        60);
    ASSERT_TRUE(out) << "the collection did not finish";
    if (util::starts_with(*out, "!")) GTEST_SKIP() << out->substr(1);
    std::vector<std::vector<std::string>> df, rows, cards, used;
    for (const std::string& line : util::split(*out, '\n')) {
        // Figures are taken word by word, but "row" and "used" lines are kept whole behind their
        // tag, because their text has blanks that the checks compare.
        const auto w = util::split_blanks(line);
        if (w.empty()) continue;
        if (w[0] == "df") df.push_back(w);
        else if (w[0] == "row") rows.push_back({line.substr(4)});
        else if (w[0] == "card") cards.push_back(w);
        else if (w[0] == "used") used.push_back({line.substr(5)});
    }
    ASSERT_EQ(df.size(), 3u);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(cards.size(), 3u);
    ASSERT_EQ(used.size(), 3u);
    // The mount table, the partitions and the df calls follow the order of reserved, so index i
    // means the same file system in all four lists.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(std::to_string(reserved[i]) + " % kept back");
        const double u = std::stod(df[i][1]), a = std::stod(df[i][2]);
        // With 10 MiB used and 5 MiB available of 32 MiB this gives 10 / 15 = 66.7 %, where used /
        // capacity would say 31.25 %.
        const std::string pct = util::fmt_percent(u * 100.0 / (u + a), 1);
        EXPECT_NE(rows[i][0].find("  (" + pct + ")  ext4"), std::string::npos) << rows[i][0];
        EXPECT_EQ(used[i][0], util::fmt_bytes(static_cast<uint64_t>(u)) + "  (" + pct + ")");
        // The card fills the partition to the same share.
        EXPECT_EQ(cards[i][1], "1");
        // The card's used is a share of the partition's size, so dividing by that size gives df's
        // share back, up to rounding to whole bytes.
        EXPECT_NEAR(std::stod(cards[i][2]) / std::stod(cards[i][3]), u / (u + a), 0.001);
    }
}

// The card's usage line named the partition's size times df's share as the
// bytes in use ("52.7 GiB of 256 GiB" where df said 20 GiB used of a 252
// GiB file system). Ext4 images of several sizes and reserved shares, some
// far smaller than their partition, each a partition of a fixture disk:
// the line names the bytes df counts in use, of what the file systems hold,
// at df's share over them; the slices keep df's share of each partition.
TEST(CollectStorage, CardUsageIsTheFileSystemsAsDfCountsThem) {
    if (!mount_tools()) GTEST_SKIP() << "needs root, mount, mkfs.ext4 and df";
    // One file system and the partition it is said to lie on. Partition and image sizes are
    // separate because the fixture can state a partition larger than the image really mounted for
    // it.
    struct Fs {
        const char* disk;
        const char* devpath;
        const char* part;
        uint64_t part_mib, image_mib;
        int reserved;  // % kept for the administrator
        // Size of the file written into the image. The file system's own data comes on top, so the
        // checks use df's figure and not this one.
        int data_mib;
    };
    const Fs cases[] = {
        {"sda", SATA, "sda1", 64, 64, 5, 9},   // as large as its partition
        {"sda", SATA, "sda2", 256, 32, 0, 4},  // an eighth of its partition
        {"sda", SATA, "sda3", 48, 48, 50, 20}, // half kept back
        {"sdb", USB, "sdb1", 512, 16, 5, 1},   // one small file system on a large partition
    };
    TempTree t;
    block(t, SATA, "sda", {{"size", "1048576"}});
    block(t, USB, "sdb", {{"size", "1048576"}});
    std::string mounts;
    // Sectors already given out on each disk, beyond the first 2048. sda1 takes 64 * 2048 = 131072
    // sectors, so sda2 starts at 133120.
    std::map<std::string, uint64_t> start;
    for (const Fs& c : cases) {
        const std::string diskdir = std::string("sys/devices/") + c.devpath + "/block/" + c.disk;
        partition(t, diskdir, c.part, std::to_string(c.part_mib * 2048), std::to_string(2048 + start[c.disk]),
                  std::string(c.part).substr(3));
        start[c.disk] += c.part_mib * 2048;
        mounts += std::string("/dev/") + c.part + " /mnt/" + c.part + " ext4 rw 0 0\n";
    }
    // A partition that is not mounted counts in neither figure.
    partition(t, std::string("sys/devices/") + SATA + "/block/sda", "sda4", "2048", "900000", "4");
    t.write("proc/self/mounts", mounts);
    const auto out = in_own_mount_namespace(
        [&] {
            std::string lines;
            for (const Fs& c : cases) {
                const std::string img = t.path() + "/" + c.part + ".img";
                const std::string dir = t.path() + "/mnt/" + c.part;
                std::filesystem::create_directories(dir);
                std::ofstream{img};
                std::filesystem::resize_file(img, c.image_mib << 20);
                if (run({"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", std::to_string(c.reserved), img}).status != 0 ||
                    run({"/usr/bin/mount", "-o", "loop", img, dir}).status != 0)
                    return std::string("!cannot mount an ext4 image");
                std::ofstream(dir + "/data", std::ios::binary) << std::string(size_t(c.data_mib) << 20, 'x');
                ::sync();
                const RunResult df = run({"/usr/bin/df", "-B1", "--output=size,used,avail", dir}, {"LC_ALL=C"});
                lines += std::string("df ") + c.part + " " + util::split(df.out, '\n').at(1) + "\n";
            }
            ScopedRoot root(t.path());
            hw::Node r;
            hw::collect_storage(r);
            for (const auto& d : r.children.at(0)->disks)
                for (const auto& p : d.partitions)
                    lines += "card " + d.device + " " + p.device + " " + std::to_string(p.bytes) + " " +
                             std::to_string(p.used) + " " + std::to_string(p.has_usage) + " " +
                             std::to_string(p.fs_size) + " " + std::to_string(p.fs_used) + " " +
                             std::to_string(p.fs_avail) + "\n";
            return lines;
        },
        60);
    ASSERT_TRUE(out) << "the collection did not finish";
    if (util::starts_with(*out, "!")) GTEST_SKIP() << out->substr(1);

    struct Df {
        uint64_t size = 0, used = 0, avail = 0;
    };
    std::map<std::string, Df> df;
    std::map<std::string, hw::DiskVisual> disks;
    for (const std::string& line : util::split(*out, '\n')) {
        // The word count tells a complete line from an empty one: a "df" line has the tag, the
        // partition and three figures, a "card" line the tag, two names and six figures.
        const auto w = util::split_blanks(line);
        if (w.size() == 5 && w[0] == "df")
            df[w[1]] = {std::stoull(w[2]), std::stoull(w[3]), std::stoull(w[4])};
        if (w.size() == 9 && w[0] == "card") {
            // The cards are put together again here because the collector ran in another process.
            // The disk's size is the sum of its partitions, which is not the size the fixture
            // states for the disk.
            hw::DiskVisual& d = disks[w[1]];
            d.device = w[1];
            hw::PartitionVisual p;
            p.device = w[2];
            p.bytes = std::stoull(w[3]);
            p.used = std::stoull(w[4]);
            p.has_usage = w[5] == "1";
            p.fs_size = std::stoull(w[6]);
            p.fs_used = std::stoull(w[7]);
            p.fs_avail = std::stoull(w[8]);
            d.bytes += p.bytes;
            d.partitions.push_back(p);
        }
    }
    ASSERT_EQ(df.size(), std::size(cases));
    ASSERT_EQ(disks.size(), 2u);

    EnglishNumbers en;
    const Palette pal = Palette::light();
    for (const auto& [name, d] : disks) {
        SCOPED_TRACE(name);
        // Nothing but this test writes to these file systems: df's figures
        // hold exactly.
        uint64_t used = 0, holds = 0;
        double base = 0;
        for (const auto& p : d.partitions) {
            SCOPED_TRACE(p.device);
            auto it = df.find(p.device);
            // sda4 is in no mount table and has no df line. It must carry no usage, and it is left
            // out of the three sums.
            if (it == df.end()) {
                EXPECT_FALSE(p.has_usage);
                continue;
            }
            const Df& f = it->second;
            ASSERT_TRUE(p.has_usage);
            EXPECT_EQ(p.fs_size, f.size);
            EXPECT_EQ(p.fs_used, f.used);
            EXPECT_EQ(p.fs_avail, f.avail);
            // The slice is scaled to the partition: at a share of 25 %, sda2 shows 64 MiB of its
            // 256 MiB as used, though its file system holds no more than 32 MiB. That is why the
            // usage line needs the separate fs_ figures.
            EXPECT_NEAR(double(p.used) / double(p.bytes), double(f.used) / double(f.used + f.avail), 0.001);
            used += f.used;
            // What a file system holds, and never more than its partition. For sda2 this is its
            // own size below 32 MiB, not 256 MiB.
            holds += std::min(p.bytes, f.size);
            // The percentage is taken over used + available and not over the sum named in the
            // line. On sda, where half of sda3 is kept back, the two differ.
            base += double(f.used + f.avail);
        }
        const std::string want_line = util::fmt_bytes(used) + " of " + util::fmt_bytes(holds) + " in use  (" +
                                      util::fmt_percent(double(used) * 100.0 / base, 0) + ")";
        // The card is drawn as text on pixels, so the wanted line is drawn on a second canvas and
        // compared in the strip around the usage line alone. The rest of the card may differ.
        Canvas card(600, 300, pal.background), want(600, 300, pal.panel);
        DiskRates rates;
        diskview::draw(card.cr, 600, {d}, pal, rates);
        want.put(want_line, 22, 54, 11, false, pal.dim);
        EXPECT_LE(region_diff(card, want, 14, 44, 586, 60), 2) << "want " << want_line;
    }
}

// Looks in the real mount table of the calling process and not in the one of the fixture. Names
// are decoded before comparing, since the kernel writes a blank in a path as \040.
bool mounted(const std::string& dir) {
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        const auto f = util::split(line, ' ');
        if (f.size() > 1 && util::unescape_octal(f[1]) == dir) return true;
    }
    return false;
}

// The processes this one has started and not yet seen end.
std::string child_count() {
    // The kernel keeps this list per thread, and getpid() names the first one, so children started
    // from another thread are not counted. If the file cannot be opened the answer is "0".
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    std::string pid;
    int n = 0;
    while (in >> pid) ++n;
    return std::to_string(n);
}

// statvfs on a mount that does not answer hung --report forever and would
// freeze the window at every refresh. Network and FUSE file systems (and
// what lies below them) are measured on a worker with a deadline and shown
// as not responding; an automount point is never measured (that would
// mount it). The fixture's mount points are links to the one silent mount.
TEST(CollectStorage, MountsThatDoNotAnswerAreNotWaitedFor) {
    if (getuid() != 0 || !util::readable("/dev/fuse") || !util::readable("/usr/lib/python3/dist-packages/fuse.py"))
        GTEST_SKIP() << "needs root, /dev/fuse and python3-fuse";
    EnglishNumbers en;
    TempTree t;
    block(t, SATA, "sda", {{"size", "196608"}});
    const std::string sda = std::string("sys/devices/") + SATA + "/block/sda";
    partition(t, sda, "sda1", "65536", "2048", "1");
    partition(t, sda, "sda2", "65536", "67584", "2");
    block(t, USB, "sdb", {{"size", "65536"}});
    partition(t, std::string("sys/devices/") + USB + "/block/sdb", "sdb1", "65536", "2048", "1");
    // The silent file system is mounted on this folder. The four links made below lead to it, so
    // one server stands for four mounts.
    t.mkdir("fuse");
    t.mkdir("mnt/local");
    for (const char* name : {"nfs", "ssh", "auto", "blk"}) t.link(std::string("mnt/") + name, "../fuse");
    // The ext4 at /mnt/nfs/inner is local by type but lies below a network mount, so reaching it
    // can hang as well. /mnt/local is listed as an automount point and then as ext4 on top of it:
    // the second is a normal mount and must be measured.
    t.write("proc/self/mounts",
            "server:/export /mnt/nfs nfs4 rw 0 0\n"
            "user@host:/ /mnt/ssh fuse.sshfs rw 0 0\n"
            "systemd-1 /mnt/auto autofs rw 0 0\n"
            "/dev/sdb1 /mnt/blk fuseblk rw 0 0\n"
            "/dev/sda1 /mnt/nfs/inner ext4 rw 0 0\n"
            "systemd-1 /mnt/local autofs rw 0 0\n"
            "/dev/sda2 /mnt/local ext4 rw 0 0\n");
    const auto out = in_own_mount_namespace(
        [&] {
            const std::string dir = t.path() + "/fuse";
            // A server that never answers STATFS, nor a lookup below its root.
            const pid_t server = ::fork();
            // If python3 cannot be started the child ends with 127, the mount never shows up, and
            // the wait below turns that into a skip.
            if (server == 0) {
                ::execl("/usr/bin/python3", "python3", fixture("fuse/silent_fs.py").c_str(), dir.c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            // Waits up to 100 * 0.1 s = 10 s for the server to mount, which leaves about 20 s of
            // the 30 s limit for the two collections.
            for (int i = 0; i < 100 && !mounted(dir); ++i) ::usleep(100000);
            if (!mounted(dir)) return std::string("!the silent file system did not come up");
            std::string lines;
            ScopedRoot root(t.path());
            // The second round meets mounts that are still silent from the first, the case of a
            // window that refreshes.
            for (int round = 0; round < 2; ++round) {
                hw::Node r;
                hw::collect_storage(r);
                const hw::Node& st = *r.children.at(0);
                // Cuts off the percentage and type of a measured row. A row without "  (" is kept
                // whole, since find then gives npos and substr takes everything.
                for (const auto& it : section_of(*st.find("storage.filesystems"), tr("sec.mounted"))->items)
                    lines += "row " + it.name + "|" + it.value.substr(0, it.value.find("  (")) + "|" + it.note + "\n";
                lines += "status " + value_of(*st.find("storage.part.sdb1"), tr("sec.filesystem"), tr("f.status")) +
                         "\n";
                lines += "card " + std::to_string(st.find("storage.sdb")->disks.at(0).partitions.at(0).has_usage) +
                         "\n";
                // The server is one of these children, so the number is not 0 even without probes.
                // What matters is that it does not grow between the rounds.
                lines += "children " + child_count() + "\n";
            }
            return lines;
        },
        30);
    ASSERT_TRUE(out) << "the collection waited for a mount that never answers";
    if (util::starts_with(*out, "!")) GTEST_SKIP() << out->substr(1);
    const std::string NR = tr("value.not_responding");
    std::vector<std::string> rows, children;
    for (const std::string& line : util::split(*out, '\n')) {
        if (util::starts_with(line, "row ")) rows.push_back(line.substr(4));
        else if (util::starts_with(line, "children ")) children.push_back(line.substr(9));
        else if (util::starts_with(line, "status ")) EXPECT_EQ(line.substr(7), NR);
        else if (util::starts_with(line, "card ")) EXPECT_EQ(line.substr(5), "0");
    }
    const std::vector<std::string> want = {
        "/mnt/nfs|" + NR + "  nfs4|server:/export",
        "/mnt/ssh|" + NR + "  fuse.sshfs|user@host:/",
        "/mnt/blk|" + NR + "  fuseblk|/dev/sdb1",
        "/mnt/nfs/inner|" + NR + "  ext4|/dev/sda1",
    };
    // Two rounds of five rows. The table has seven lines, but the two autofs ones give no row.
    ASSERT_EQ(rows.size(), 10u) << *out;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The first four rows of a round are the silent mounts in table order, and the fifth is
        // /mnt/local.
        EXPECT_EQ(std::vector<std::string>(rows.begin() + round * 5, rows.begin() + round * 5 + 4), want);
        // The local file system is measured (its figures change while other
        // tests write).
        const std::string& local = rows[round * 5 + 4];
        EXPECT_TRUE(util::starts_with(local, "/mnt/local|")) << local;
        EXPECT_TRUE(util::ends_with(local, "|/dev/sda2")) << local;
        EXPECT_EQ(local.find(NR), std::string::npos);
    }
    // A mount still silent from the first collection keeps its one probe.
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], children[1]);
}

}  // namespace
