// Memory: usage, swap, kernel memory, huge pages, the memory modules of the
// privileged SMBIOS record and the kernel's memory blocks.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "hw/root_data.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

// Builds the memory node from three sources: /proc/meminfo, the SMBIOS modules held by RootData
// and a few sysfs files. The meminfo values are read once into a map, from which the sections take
// their numbers, and a separate list of keys lets the last section repeat the file in its own
// order. The installed size from SMBIOS is compared with MemTotal to choose the summary and to
// show what is reserved. Meminfo sizes are in kB and SMBIOS sizes in bytes, so they must be
// brought to one unit before they are compared.
const uint64_t GAP_THRESHOLD = 268435456ULL;  // 256 MiB
const uint64_t GIB = 1ULL << 30;

using Meminfo = std::map<std::string, uint64_t>;

// The values are the bare numbers of the file: kB for sizes, but plain page counts for the
// HugePages_ lines. The order list is filled as well because the map sorts its keys.
Meminfo read_meminfo_kb(std::vector<std::string>& order) {
    Meminfo mi;
    for (const auto& line : util::read_lines("/proc/meminfo")) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = util::trim(line.substr(0, colon));
        mi[key] = util::to_u64(util::trim(line.substr(colon + 1)), 0);
        order.push_back(key);
    }
    return mi;
}

// Returns bytes. Empty slots add 0, and the result is also 0 without a privileged record, so
// callers treat 0 as "not known".
uint64_t installed_from_smbios() {
    const RootData& rd = RootData::instance();
    if (!rd.available) return 0;
    uint64_t sum = 0;
    for (const auto& m : rd.memory) sum += m.size_bytes;
    return sum;
}

// Whether the firmware holds back a clear share of the installed memory
// (firmware and graphics reservations). Only the "System RAM" ranges of the
// firmware memory map count: the other ranges below the top of RAM are
// mostly windows for devices, not memory. Memory comes in whole gibibytes,
// so the installed size is the System RAM total rounded up to a gibibyte;
// a gap of more than 256 MiB between the two is reported.
bool firmware_reserves_memory() {
    const std::string dir = "/sys/firmware/memmap";
    // Without a firmware map nothing can be concluded, and that counts as no reservation.
    if (!util::is_dir(dir)) return false;
    uint64_t ram = 0;
    for (const auto& e : util::list_dir(dir, "")) {
        std::string a = util::read_file(dir + "/" + e + "/start");
        std::string b = util::read_file(dir + "/" + e + "/end");
        if (a.empty() || b.empty()) continue;
        // Base 16 accepts the text with or without "0x".
        uint64_t start = std::strtoull(a.c_str(), nullptr, 16), end = std::strtoull(b.c_str(), nullptr, 16);
        // The unsigned subtraction below would wrap to a huge size for such a range.
        if (start > end) continue;
        // The end address belongs to the range, hence the + 1: 0x0 to 0xfff is 4096 bytes.
        if (util::read_file(dir + "/" + e + "/type") == "System RAM") ram += end - start + 1;
    }
    if (ram == 0) return false;
    // With 15.5 GiB of System RAM this gives 16 GiB and a gap of 512 MiB, which is reported. A
    // total that is already a whole number of gibibytes stays as it is and has no gap.
    uint64_t installed = (ram + GIB - 1) / GIB * GIB;
    return installed - ram > GAP_THRESHOLD;
}

// Takes a meminfo value in kB. Byte counts, such as those from SMBIOS, go to fmt_bytes directly.
std::string kb(uint64_t v) { return util::fmt_bytes(v * 1024); }

// The index counts from 0 in the node id and from 1 in the fallback label, so the first module
// without a locator is "memory.slot.0" and "Slot 1".
void add_module(Node& mem, const MemoryModule& m, size_t i) {
    // A size of 0 marks an empty slot. It still gets a node, but only with its place and status.
    const bool filled = m.size_bytes != 0;
    Node& c = mem.add_child("memory.slot." + std::to_string(i),
                            m.locator.empty() ? "Slot " + std::to_string(i + 1) : m.locator,
                            filled ? "\xF0\x9F\x9F\xA9" : "\xE2\xAC\x9C");
    if (filled) c.summary = util::fmt_bytes(m.size_bytes) + (m.type.empty() ? "" : "  " + m.type);
    else c.summary = tr("value.slot_empty");
    Section& s = c.section(tr("sec.module"));
    s.add(tr("f.slot"), m.locator, "");
    s.add(tr("f.bank"), m.bank, "");
    if (!filled) {
        s.add_always(tr("f.status"), tr("value.slot_empty"), "");
        return;
    }
    s.add(tr("f.size"), util::fmt_bytes(m.size_bytes), "");
    s.add(tr("f.type"), m.type, "");
    s.add(tr("f.form_factor"), m.form_factor, "");
    s.add(tr("f.speed_rated"), m.speed, "");
    s.add(tr("f.speed_configured"), m.configured_speed, "");
    s.add(tr("f.manufacturer"), m.manufacturer, "");
    s.add(tr("f.part_number"), m.part_number, "");
    s.add(tr("f.serial"), m.serial, "");
    s.add(tr("f.asset_tag"), m.asset_tag, "");
    s.add(tr("f.rank"), m.rank, "");
    s.add(tr("f.data_width"), m.data_width, "");
    s.add(tr("f.total_width"), m.total_width, "");
    // The value is in millivolts, so 1200 becomes 1.2 V; 0 means no voltage is known.
    if (m.voltage_mv != 0) s.add(tr("f.voltage"), util::fmt_double(m.voltage_mv / 1000.0, 2) + " V", "");
}

}  // namespace

void collect_memory(Node& root) {
    std::vector<std::string> order;
    const Meminfo mi = read_meminfo_kb(order);
    // A missing key reads as 0. Where a real 0 has to be told from a missing line, the map is
    // asked directly.
    auto get = [&](const char* key) -> uint64_t {
        auto it = mi.find(key);
        return it == mi.end() ? 0 : it->second;
    };
    const uint64_t total = get("MemTotal"), available = get("MemAvailable"), free_ = get("MemFree");
    const uint64_t total_bytes = total * 1024;

    Node& n = root.add_child("memory", tr("tree.memory"), "\xF0\x9F\x92\xBE");
    const uint64_t installed = installed_from_smbios();
    // MemTotal leaves out what firmware and kernel reserve, so the SMBIOS sum is preferred when it
    // is larger. Otherwise MemTotal is shown.
    if (installed > total_bytes) n.summary = util::fmt_bytes(installed);
    else if (total != 0) n.summary = kb(total);

    {
        Section& s = n.section(tr("sec.usage"));
        if (installed > total_bytes) {
            // Cannot wrap, because the branch requires installed to be the larger value. With 16
            // GiB installed and 15.5 GiB in MemTotal, 0.5 GiB or 3.1 % is reserved.
            const uint64_t reserved = installed - total_bytes;
            s.add(tr("f.installed"), util::fmt_bytes(installed), "SMBIOS 17");
            s.add(tr("f.reserved_firmware"),
                  util::fmt_bytes(reserved) + "  (" +
                      util::fmt_percent(static_cast<double>(reserved) * 100.0 / static_cast<double>(installed), 1) +
                      ")",
                  "");
        } else if (installed == 0 && firmware_reserves_memory()) {
            // Reached only when SMBIOS gave no size but the firmware map shows a clear gap, so the
            // row points to a figure that would differ from the total.
            s.add_always(tr("f.installed"), tr("msg.installed_needs_root"), "");
        }
        s.add(tr("f.total"), kb(total), "");
        s.add(tr("f.available"), kb(available), "");
        s.add(tr("f.free"), kb(free_), "");
        s.add(tr("f.buffers"), kb(get("Buffers")), "");
        s.add(tr("f.cached"), kb(get("Cached")), "");
        s.add(tr("f.shared"), kb(get("Shmem")), "");
        // A missing MemAvailable reads as 0 and would make all memory look used. With 16 GiB in
        // total and 10 GiB available, 6 GiB or 37.5 % is used.
        if (total != 0 && available != 0) {
            const uint64_t used = total - available;
            s.add(tr("f.used"),
                  kb(used) + "  (" +
                      util::fmt_percent(static_cast<double>(used) * 100.0 / static_cast<double>(total), 1) + ")",
                  "MemTotal - MemAvailable");
        }
    }
    {
        Section& s = n.section(tr("sec.swap"));
        const uint64_t st = get("SwapTotal"), sf = get("SwapFree");
        s.add(tr("f.total"), kb(st), "");
        s.add(tr("f.free"), kb(sf), "");
        if (st != 0) s.add(tr("f.used"), kb(st - sf), "");
        s.add(tr("f.cached"), kb(get("SwapCached")), "");
        const auto lines = util::read_lines("/proc/swaps");
        // Starts at 1 because the first line holds the column titles.
        for (size_t i = 1; i < lines.size(); ++i) {
            auto c = util::split_blanks(lines[i]);
            // The columns are name, type, size, used and priority. A shorter line is skipped, as
            // all five are read below.
            if (c.size() < 5) continue;
            // The kernel writes a blank in a file name as \040, as in the mount table.
            s.add(util::unescape_octal(c[0]),
                  c[1] + ", " + kb(util::to_u64(c[2], 0)) + ", " + tr("f.used") + " " + kb(util::to_u64(c[3], 0)) +
                      ", " + tr("f.priority") + " " + c[4],
                  "/proc/swaps");
        }
    }
    {
        Section& s = n.section(tr("sec.kernel_memory"));
        for (const char* key : {"Active", "Inactive", "Dirty", "Writeback", "AnonPages", "Mapped", "Slab",
                                "SReclaimable", "SUnreclaim", "KernelStack", "PageTables", "CommitLimit",
                                "Committed_AS", "VmallocTotal", "VmallocUsed", "Percpu"})
            s.add(key, kb(get(key)), "");
    }
    {
        Section& s = n.section(tr("sec.hugepages"));
        // These are numbers of pages and not kB, so they skip kb(). The presence test keeps a true
        // count of 0 apart from a kernel without the line.
        for (const char* key : {"HugePages_Total", "HugePages_Free", "HugePages_Rsvd", "HugePages_Surp"})
            if (mi.count(key)) s.add(key, util::fmt_int(get(key)), "");
        if (get("Hugepagesize") != 0) s.add("Hugepagesize", kb(get("Hugepagesize")), "");
        s.add("AnonHugePages", kb(get("AnonHugePages")), "");
        s.add("ShmemHugePages", kb(get("ShmemHugePages")), "");
        s.add(tr("f.transparent_hugepages"), util::read_file("/sys/kernel/mm/transparent_hugepage/enabled"),
              "transparent_hugepage/enabled");
    }
    const RootData& rd = RootData::instance();
    {
        Section& s = n.section(tr("sec.modules"));
        if (rd.available && !rd.memory.empty()) {
            if (rd.max_capacity != 0) s.add(tr("f.max_capacity"), util::fmt_bytes(rd.max_capacity), "");
            s.add(tr("f.slots"), rd.num_slots, "");
            size_t used = 0;
            // Counts filled entries against all module entries of the record; the slot number in
            // the row above comes from a separate field.
            for (const auto& m : rd.memory)
                if (m.size_bytes != 0) ++used;
            s.add(tr("f.slots_used"), util::fmt_int(used) + " / " + util::fmt_int(rd.memory.size()), "");
        } else if (!rd.available) {
            // With the privileged record in and no modules in it, asking
            // again would not help: no locked row then.
            s.add_locked(tr("sec.modules"), "SMBIOS 17");
        }
        // The memory blocks come from sysfs and do not depend on the privileged record, so they
        // are added in either case.
        const std::string mem_dir = "/sys/devices/system/memory";
        if (util::is_dir(mem_dir)) {
            const auto blocks = util::list_dir(mem_dir, "memory");
            const std::string bs_text = util::read_file(mem_dir + "/block_size_bytes");
            // The file holds hex digits: "8000000" is 134217728 bytes, or 128 MiB.
            const uint64_t bs = bs_text.empty() ? 0 : std::strtoull(bs_text.c_str(), nullptr, 16);
            s.add(tr("f.memory_blocks"), util::fmt_int(blocks.size()), "system/memory");
            if (bs != 0) s.add(tr("f.block_size"), util::fmt_bytes(bs), "block_size_bytes");
        }
    }
    for (size_t i = 0; i < rd.memory.size(); ++i) add_module(n, rd.memory[i], i);
    {
        Section& s = n.section(tr("sec.raw_meminfo"));
        for (const auto& key : order) {
            // The lookup cannot fail, since read_meminfo_kb puts each key into the map before it
            // adds it to the list.
            uint64_t v = mi.at(key);
            s.add(key, util::starts_with(key, "HugePages_") ? util::fmt_int(v) : kb(v), "");
        }
    }
}

}  // namespace hw
