// Processor: identity, topology, clocks, caches, vulnerabilities and flags
// from /proc/cpuinfo and /sys/devices/system/cpu, the NUMA nodes from
// /sys/devices/system/node, and one entry per logical processor.
#include <sys/utsname.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hw/cpu_topology.h"
#include "hw/hardware.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

const char CPU_DIR[] = "/sys/devices/system/cpu";
const char NODE_DIR[] = "/sys/devices/system/node";
const char CPUINFO[] = "/proc/cpuinfo";

// Above this many present processors they share one compact entry.
const size_t MANY_CPUS = 64;
// No range of a kernel processor list yields more numbers than this.
const int64_t MAX_RANGE = 4096;

// The UTF-8 bytes are written as escapes, so the icon doesn't depend on the encoding the compiler
// assumes for the source.
const char GEAR_ICON[] = "\xE2\x9A\x99";     // U+2699
const char MAP_ICON[] = "\xF0\x9F\x97\xBA";  // U+1F5FA

const char EN_DASH_SEP[] = " \xE2\x80\x93 ";  // " – "
const char TIMES_SEP[] = " \xC3\x97 ";        // " × "

// Pairs a kernel flag with the text shown for it. The flag is compared as a whole word and must
// match the kernel's spelling exactly, while the label is shown untranslated.
struct Feature {
    const char* flag;
    const char* label;
};

// The order here is the order of the rows, since add_flags walks the table from top to bottom and
// skips flags the processor lacks.
const Feature NOTABLE_FEATURES[] = {
    {"lm", "64-Bit (x86-64)"},
    {"vmx", "Intel VT-x"},
    {"svm", "AMD-V (SVM)"},
    {"ept", "Intel EPT"},
    {"npt", "AMD NPT"},
    {"aes", "AES-NI"},
    {"sha_ni", "SHA Extensions"},
    {"rdrand", "RDRAND"},
    {"rdseed", "RDSEED"},
    {"avx", "AVX"},
    {"avx2", "AVX2"},
    {"avx512f", "AVX-512 (Foundation)"},
    {"avx512bw", "AVX-512 BW"},
    {"avx512_vnni", "AVX-512 VNNI"},  // the kernel's spelling, with the underscore
    {"amx_tile", "Intel AMX"},
    {"sse4_2", "SSE4.2"},
    {"fma", "FMA3"},
    {"bmi2", "BMI2"},
    {"smep", "SMEP"},
    {"smap", "SMAP"},
    {"tme", "Intel TME"},
    {"sme", "AMD SME"},
    {"sev", "AMD SEV"},
    {"tsc", "TSC"},
    {"constant_tsc", "Constant TSC"},
    {"hypervisor", "Hypervisor"},
    {"ht", "Hyper-Threading / SMT"},
    {"pae", "PAE"},
    {"nx", "NX (Execute Disable)"},
    {"pdpe1gb", "1 GiB Pages"},
    {"hwp", "Intel HWP"},
    {"cppc", "AMD CPPC"},
};

// Kernel text may carry stray control bytes; the tree and the report get
// blanks in their place.
std::string printable(std::string s) {
    for (char& c : s) {
        // Plain char may be signed. Without this cast a UTF-8 byte such as 0xE2 would be -30, fall
        // below 0x20 and be blanked, which would break non-ASCII text.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return s;
}

// One block of /proc/cpuinfo: the pairs of one logical processor.
struct CpuInfoBlock {
    // Kept as a list rather than a map, so the raw section of a processor shows the pairs in the
    // order of the file.
    std::vector<std::pair<std::string, std::string>> fields;

    // The first pair with the key wins. An absent key and a key without a value both give an empty
    // string, which callers take as "try the next source".
    std::string get(const std::string& key) const {
        for (const auto& f : fields)
            if (f.first == key) return f.second;
        return "";
    }
};

// One cache index directory of one processor.
struct CacheEntry {
    // Stays 0 when the level can't be read, and the label then becomes "L0".
    int level = 0;
    std::string type;
    uint64_t size_bytes = 0;
    // Besides being shown, this text identifies a cache: processors that share one report the same
    // list, which is how add_cache_totals recognises it.
    std::string shared_list;
    // This and the other attributes kept as text are only shown, never calculated with, so they
    // stay as the kernel wrote them.
    std::string ways;
    std::string line_size;
    std::string sets;
    std::string alloc_policy;
    std::string write_policy;
};

// The files of one collection. Several sections show the same attribute
// (the clock pass and a processor's own entry, the cache totals and a
// processor's cache rows), and each file is read only once.
class Files {
public:
    // Returns a reference into the map. An unordered_map keeps references to its elements valid
    // when it grows, so callers may hold one across later reads for as long as the Files object
    // lives.
    const std::string& read(const std::string& path) {
        auto it = m_text.find(path);
        // Control bytes become blanks before the trim, so a closing NUL or newline disappears with
        // the outer blanks. An empty result is stored too, so a file that gave nothing isn't tried
        // again.
        if (it == m_text.end()) it = m_text.emplace(path, util::trim(printable(util::read_file_raw(path)))).first;
        return it->second;
    }

    const std::vector<CacheEntry>& caches(int cpu);

private:
    std::unordered_map<std::string, std::string> m_text;
    // Holds the finished entries per processor number, so the directory listing and the parsing
    // are also done once, not just the file reads.
    std::unordered_map<int, std::vector<CacheEntry>> m_caches;
};

std::string cpu_path(int n) { return std::string(CPU_DIR) + "/cpu" + std::to_string(n); }

// Cuts the file into blocks at blank lines. Several blank lines in a row give no empty blocks,
// because a block is stored only once it has at least one pair.
std::vector<CpuInfoBlock> read_cpuinfo() {
    std::vector<CpuInfoBlock> blocks;
    CpuInfoBlock current;
    for (const std::string& line : util::read_lines(CPUINFO)) {
        // The line is trimmed for this test, so one that holds only blanks or tabs ends a block as
        // well.
        if (util::trim(line).empty()) {
            if (!current.fields.empty()) {
                blocks.push_back(current);
                current.fields.clear();
            }
            continue;
        }
        // Splits at the first colon only, so a value may contain colons itself. A line without one
        // has no key and is dropped.
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        current.fields.emplace_back(util::trim(printable(line.substr(0, colon))),
                                    util::trim(printable(line.substr(colon + 1))));
    }
    // The last block has no blank line after it when the file ends right there, and would be lost
    // without this step.
    if (!current.fields.empty()) blocks.push_back(current);
    return blocks;
}

// Turns a kernel list into numbers, so "0-3,8" gives 0, 1, 2, 3, 8. Order and duplicates are kept
// as written, and an empty text gives an empty list.
std::vector<int> parse_cpu_list(const std::string& list) {
    std::vector<int> out;
    for (const std::string& raw : util::split(list, ',')) {
        std::string part = util::trim(raw);
        if (part.empty()) continue;
        size_t dash = part.find('-');
        if (dash == std::string::npos) {
            out.push_back(static_cast<int>(util::to_i64(part, 0)));
            continue;
        }
        // The bounds are cut to int but held in 64 bits, so neither a + MAX_RANGE - 1 nor the loop
        // counter can overflow near the largest int.
        int64_t a = static_cast<int>(util::to_i64(part.substr(0, dash), 0));
        int64_t b = static_cast<int>(util::to_i64(part.substr(dash + 1), 0));
        // A reversed range such as "5-2" contributes nothing, and the rest of the list is still
        // read.
        if (a > b) continue;
        // Limits what a damaged text can allocate: "0-10000" stops at 4095, which is 4096 numbers.
        // The limit holds for each range, not for the whole list.
        int64_t last = std::min(b, a + MAX_RANGE - 1);
        for (int64_t v = a; v <= last; ++v) out.push_back(static_cast<int>(v));
    }
    return out;
}

// A size text such as "32K", "8M" or "512" in bytes.
uint64_t cache_size_bytes(const std::string& text) {
    // Needed before the switch, because calling back() on an empty string is undefined.
    if (text.empty()) return 0;
    // The whole text goes in, suffix included, so this counts on to_u64 taking the leading digits.
    // "32K" gives 32 here and 32 * 1024 = 32768 below.
    uint64_t v = util::to_u64(text, 0);
    switch (text.back()) {
    case 'K': case 'k': return v * 1024ULL;
    case 'M': case 'm': return v * 1048576ULL;
    case 'G': case 'g': return v * 1073741824ULL;
    default: return v;
    }
}

// Lists the index directories of one processor and builds an entry for each. The result is
// remembered even when it is empty, as for a processor without a cache directory.
const std::vector<CacheEntry>& Files::caches(int cpu) {
    auto it = m_caches.find(cpu);
    if (it != m_caches.end()) return it->second;
    std::vector<CacheEntry> out;
    const std::string base = cpu_path(cpu) + "/cache";
    // The prefix leaves out everything in the directory whose name doesn't start with "index".
    for (const std::string& d : util::list_dir(base, "index")) {
        const std::string p = base + "/" + d + "/";
        CacheEntry c;
        c.level = static_cast<int>(util::to_i64(read(p + "level"), 0));
        c.type = read(p + "type");
        c.shared_list = read(p + "shared_cpu_list");
        c.ways = read(p + "ways_of_associativity");
        c.line_size = read(p + "coherency_line_size");
        c.sets = read(p + "number_of_sets");
        c.alloc_policy = read(p + "allocation_policy");
        c.write_policy = read(p + "write_policy");
        c.size_bytes = cache_size_bytes(read(p + "size"));
        out.push_back(std::move(c));
    }
    // Stored only when complete. The returned reference stays valid while further processors are
    // added, so the totals and the per-processor rows can share it.
    return m_caches.emplace(cpu, std::move(out)).first->second;
}

// Gives "L1d", "L1i" or plain "L2". A type other than Data or Instruction, such as Unified, adds
// no letter. The totals are grouped by this text, so a change here also changes the grouping.
std::string cache_label(const CacheEntry& c) {
    std::string label = "L" + std::to_string(c.level);
    if (c.type == "Data") label += "d";
    else if (c.type == "Instruction") label += "i";
    return label;
}

// Appends `part` to `note`, with ", " between parts.
void note_part(std::string& note, const std::string& part) {
    if (!note.empty()) note += ", ";
    note += part;
}

// ---- rows read through the collection's file cache ---------------------------

void sysfs_row(Files& files, Section& s, const std::string& label, const std::string& dir,
               const std::string& attr) {
    s.add(label, files.read(dir + "/" + attr), attr);
}

// Anything but "0" counts as yes. An unreadable attribute gives no row at all, so it isn't
// mistaken for a "no".
void sysfs_bool_row(Files& files, Section& s, const std::string& label, const std::string& dir,
                    const std::string& attr) {
    const std::string& v = files.read(dir + "/" + attr);
    if (v.empty()) return;
    s.add(label, yesno(v != "0"), attr);
}

void sysfs_khz_row(Files& files, Section& s, const std::string& label, const std::string& dir,
                   const std::string& attr) {
    const std::string& v = files.read(dir + "/" + attr);
    // Tested on the text, not the number: an empty file would otherwise turn into a clock of 0
    // through the default of to_u64.
    if (v.empty()) return;
    s.add(label, util::fmt_khz(util::to_u64(v, 0)), attr);
}

// A missing file and a real zero both come back as 0, so callers treat 0 as "no value".
uint64_t read_u64(Files& files, const std::string& path) { return util::to_u64(files.read(path), 0); }

// ---- the node's sections --------------------------------------------------------

void add_processor_section(Node& cpu, const CpuInfoBlock& first, const std::string& model) {
    Section& s = cpu.section(tr("sec.processor"));
    s.add(tr("f.model"), model);
    s.add(tr("f.vendor"), first.get("vendor_id"));
    s.add(tr("f.family"), first.get("cpu family"));
    s.add(tr("f.model_id"), first.get("model"));
    s.add(tr("f.stepping"), first.get("stepping"));
    s.add(tr("f.microcode"), first.get("microcode"));
    // Arm kernels write the key as "BogoMIPS".
    std::string bogomips = first.get("bogomips");
    if (bogomips.empty()) bogomips = first.get("BogoMIPS");
    s.add(tr("f.bogomips"), bogomips);
    s.add(tr("f.address_sizes"), first.get("address sizes"));
    struct utsname uts;
    // uname returns 0 on success. On failure the structure has no defined content, so the row is
    // left out.
    if (::uname(&uts) == 0) s.add(tr("f.architecture"), printable(uts.machine));
    // Arm kernels write the "CPU ..." keys, and RISC-V kernels write "isa" and "mmu". The calls
    // are made on every machine, with an empty value where the key is absent.
    s.add(tr("f.cpu_implementer"), first.get("CPU implementer"));
    s.add(tr("f.cpu_architecture"), first.get("CPU architecture"));
    s.add(tr("f.cpu_variant"), first.get("CPU variant"));
    s.add(tr("f.cpu_part"), first.get("CPU part"));
    s.add(tr("f.cpu_revision"), first.get("CPU revision"));
    s.add(tr("f.isa"), first.get("isa"));
    s.add(tr("f.mmu"), first.get("mmu"));
}

// Each list is kept twice: as the kernel's text for showing and as numbers for looping. The
// offline list is only shown, so it has no parsed form.
struct Lists {
    std::string online_text, present_text, offline_text;
    std::vector<int> online, present;
};

// Counts by collecting identifiers in sets, so two processors with the same package or core add
// one entry. For example, 8 processors in 4 sibling pairs give 8 threads and 4 cores.
void add_topology_section(Files& files, Node& cpu, const Lists& lists, const std::vector<CpuInfoBlock>& blocks,
                          size_t numa_nodes) {
    std::set<std::string> packages;
    for (int n : lists.present) {
        const std::string& pkg = files.read(cpu_path(n) + "/topology/physical_package_id");
        if (!pkg.empty()) packages.insert(pkg);
    }
    // Used only when sysfs named no package at all. The two sources are never mixed, since the
    // same socket could then be counted twice under different spellings.
    if (packages.empty()) {
        for (const CpuInfoBlock& b : blocks) {
            std::string id = b.get("physical id");
            if (!id.empty()) packages.insert(id);
        }
    }

    // A physical core is the set of processors sharing it, as the kernel
    // lists it; core ids alone repeat across dies and clusters.
    std::set<std::string> cores;
    // Only online processors are asked here, while the packages above come from all present ones.
    // A physical core whose threads are all offline is therefore not in the count.
    for (int n : lists.online) {
        const std::string t = cpu_path(n) + "/topology/";
        // physical_core_key picks the topology files it needs through this callback, so its reads
        // go through the same cache as the rows shown later.
        std::string key = physical_core_key([&](const char* name) { return files.read(t + name); });
        if (!key.empty()) cores.insert(std::move(key));
    }

    Section& s = cpu.section(tr("sec.topology"));
    // An empty set means the number is unknown, so the row is left out rather than showing 0.
    if (!packages.empty()) s.add(tr("f.sockets"), util::fmt_int(packages.size()));
    if (!cores.empty()) s.add(tr("f.cores_physical"), util::fmt_int(cores.size()));
    // Counts present processors, online or not: with 0-7 present and 5 offline, this row says 8
    // and the next one 7.
    s.add(tr("f.threads_logical"), util::fmt_int(lists.present.size()));
    s.add(tr("f.cpus_online"), util::fmt_int(lists.online.size()));
    s.add(tr("f.cpu_list_online"), lists.online_text, "online");
    s.add(tr("f.cpu_list_present"), lists.present_text, "present");
    s.add(tr("f.cpu_list_offline"), lists.offline_text, "offline");
    const std::string smt_dir = std::string(CPU_DIR) + "/smt";
    const std::string& smt = files.read(smt_dir + "/active");
    if (!smt.empty()) s.add(tr("f.smt"), yesno(smt != "0"), "smt/active");
    sysfs_row(files, s, tr("f.smt_control"), smt_dir, "control");
    if (numa_nodes > 0) s.add(tr("f.numa_nodes"), util::fmt_int(numa_nodes));
}

// Makes one pass over the online processors to find the extremes and the distinct names, then
// writes the rows. A minimum or maximum of 0 means that no processor reported one.
void add_clock_section(Files& files, Node& cpu, const std::vector<int>& online, const CpuInfoBlock& first) {
    uint64_t cur_min = 0, cur_max = 0, hw_min = 0, hw_max = 0;
    std::set<std::string> governors, drivers;
    for (int n : online) {
        const std::string f = cpu_path(n) + "/cpufreq/";
        uint64_t cur = read_u64(files, f + "scaling_cur_freq");
        if (cur != 0) {
            // The 0 at the start stands for "nothing seen yet", so the first clock must replace
            // it. A plain minimum would stay at 0 for good.
            if (cur_min == 0 || cur < cur_min) cur_min = cur;
            cur_max = std::max(cur_max, cur);
        }
        uint64_t lo = read_u64(files, f + "cpuinfo_min_freq");
        if (lo != 0 && (hw_min == 0 || lo < hw_min)) hw_min = lo;
        hw_max = std::max(hw_max, read_u64(files, f + "cpuinfo_max_freq"));
        const std::string& g = files.read(f + "scaling_governor");
        // Sets drop repeats, so 16 processors with the same governor show one name, and mixed ones
        // show each name once in alphabetical order.
        if (!g.empty()) governors.insert(g);
        const std::string& d = files.read(f + "scaling_driver");
        if (!d.empty()) drivers.insert(d);
    }

    Section& s = cpu.section(tr("sec.clock"));
    if (cur_max != 0) {
        // One clock when all agree, otherwise the range: 800000 and 3600000 kHz are shown as
        // lowest and highest with a dash between.
        s.add(tr("f.freq_current"), cur_min == cur_max ? util::fmt_khz(cur_min)
                                                       : util::fmt_khz(cur_min) + EN_DASH_SEP + util::fmt_khz(cur_max));
    } else {
        // Without cpufreq the clock comes from the first cpuinfo block, so it speaks for one
        // processor only. If that is missing too, a message takes the place of the value.
        std::string mhz = first.get("cpu MHz");
        if (!mhz.empty())
            s.add(tr("f.freq_current"), util::fmt_mhz(util::to_double(mhz, 0.0)));
        else
            s.add_always(tr("f.freq_current"), tr("msg.no_cpufreq"));
    }
    if (hw_min != 0) s.add(tr("f.freq_hw_min"), util::fmt_khz(hw_min));
    if (hw_max != 0) s.add(tr("f.freq_hw_max"), util::fmt_khz(hw_max));
    s.add(tr("f.governor"), util::join(std::vector<std::string>(governors.begin(), governors.end()), ", "));
    s.add(tr("f.freq_driver"), util::join(std::vector<std::string>(drivers.begin(), drivers.end()), ", "));
    const std::string pstate = std::string(CPU_DIR) + "/intel_pstate";
    const std::string& no_turbo = files.read(pstate + "/no_turbo");
    // The kernel's switch is negative: "0" in no_turbo means that turbo is on, so the test is the
    // reverse of the other yes/no rows.
    if (!no_turbo.empty()) s.add(tr("f.turbo"), yesno(no_turbo == "0"), "intel_pstate/no_turbo");
    sysfs_row(files, s, tr("f.pstate_status"), pstate, "status");
    sysfs_row(files, s, tr("f.pstate_min_perf"), pstate, "min_perf_pct");
    sysfs_row(files, s, tr("f.pstate_max_perf"), pstate, "max_perf_pct");
    sysfs_bool_row(files, s, tr("f.boost"), CPU_DIR, "cpufreq/boost");
}

// One row per cache kind: the total of all distinct caches of that kind.
void add_cache_totals(Files& files, Section& s, const std::vector<int>& online, const CpuInfoBlock& first) {
    // All three maps are keyed by the cache label, so the rows come out sorted as L1d, L1i, L2,
    // L3.
    std::map<std::string, uint64_t> totals;
    std::map<std::string, std::vector<uint64_t>> sizes;
    std::map<std::string, CacheEntry> sample;
    std::set<std::string> seen;
    for (int n : online) {
        for (const CacheEntry& c : files.caches(n)) {
            const std::string label = cache_label(c);
            // A shared cache turns up under each processor that uses it. With an L3 shared by 0-7,
            // the key "L3@0-7" is new for processor 0 and skipped for the other seven, so its size
            // is added once.
            if (!seen.insert(label + "@" + c.shared_list).second) continue;
            totals[label] += c.size_bytes;
            sizes[label].push_back(c.size_bytes);
            // emplace keeps the first cache of a kind. Its ways, line size and type stand for the
            // whole row, even if a later cache of that kind differs.
            sample.emplace(label, c);
        }
    }

    // Reached when no online processor has cache entries in sysfs. cpuinfo then supplies its own
    // size text, which is shown unchanged.
    if (totals.empty()) {
        s.add(tr("f.cache_size"), first.get("cache size"));
        s.add(tr("f.cache_alignment"), first.get("cache_alignment"));
        return;
    }
    for (const auto& [label, total] : totals) {
        const std::vector<uint64_t>& parts = sizes[label];
        std::string v = util::fmt_bytes(total);
        if (parts.size() >= 2) {
            // Four L1d caches of 32 KiB give the total of 128 KiB and "4 × 32 KiB" in brackets. If
            // one differs, as with unlike core types, the sizes are listed with plus signs
            // instead.
            bool all_equal = std::all_of(parts.begin(), parts.end(), [&](uint64_t p) { return p == parts[0]; });
            if (all_equal) {
                v += "  (" + util::fmt_int(parts.size()) + TIMES_SEP + util::fmt_bytes(parts[0]) + ")";
            } else {
                std::vector<std::string> each;
                for (uint64_t p : parts) each.push_back(util::fmt_bytes(p));
                v += "  (" + util::join(each, " + ") + ")";
            }
        }
        const CacheEntry& c = sample[label];
        std::string note;
        if (!c.ways.empty()) note = c.ways + "-way";
        if (!c.line_size.empty()) note_part(note, c.line_size + " B line");
        if (!c.type.empty()) note_part(note, c.type);
        s.add(label, v, note);
    }
}

// The caches one processor sees, with the processors sharing each.
void add_cache_rows(Node& child, const std::vector<CacheEntry>& caches) {
    // Nothing is filtered here, unlike in the totals: a shared cache appears under each of its
    // processors, with the sharing list next to the size.
    Section& s = child.section(tr("sec.cache"));
    for (const CacheEntry& c : caches) {
        std::string note;
        if (!c.ways.empty()) note = c.ways + "-way";
        if (!c.sets.empty()) note_part(note, c.sets + " sets");
        if (!c.line_size.empty()) note_part(note, c.line_size + " B");
        if (!c.write_policy.empty()) note_part(note, c.write_policy);
        std::string value = util::fmt_bytes(c.size_bytes);
        if (!c.shared_list.empty()) value += "  (CPU " + c.shared_list + ")";
        s.add(cache_label(c), value, note);
    }
}

void add_vulnerabilities(Files& files, Node& cpu) {
    const std::string vdir = std::string(CPU_DIR) + "/vulnerabilities";
    const std::vector<std::string> entries = util::list_dir(vdir, "");
    // Returns before the section is requested, so a kernel without this directory leaves no empty
    // heading.
    if (entries.empty()) return;
    Section& s = cpu.section(tr("sec.vulnerabilities"));
    // The file name serves as the label and the file's text as the status, so entries added by
    // newer kernels show up without a change here.
    for (const std::string& e : entries) s.add(printable(e), files.read(vdir + "/" + e));
}

// Splits at blanks and drops the empty pieces that double blanks leave, so the size of the result
// is the number of words.
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& part : util::split(text, ' ')) {
        std::string t = util::trim(part);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

void add_flags(Node& cpu, const CpuInfoBlock& first) {
    std::string flags_raw = first.get("flags");
    // Arm kernels list the flags under "Features" instead of "flags".
    if (flags_raw.empty()) flags_raw = first.get("Features");
    std::vector<std::string> flags = tokens(flags_raw);
    if (!flags.empty()) {
        // Looking up whole words matters: a search in the raw text would find "avx" inside "avx2"
        // and report a feature the processor may not have.
        const std::set<std::string> flagset(flags.begin(), flags.end());
        Section& features = cpu.section(tr("sec.features"));
        for (const Feature& f : NOTABLE_FEATURES)
            if (flagset.count(f.flag)) features.add(f.label, tr("common.yes"), f.flag);

        Section& all = cpu.section(tr("sec.all_flags"));
        all.add(tr("f.count"), util::fmt_int(flags.size()));
        std::sort(flags.begin(), flags.end());
        all.add(tr("f.flags"), util::fmt_columns(flags, 78), CPUINFO);
    }

    // Handled outside the flags branch, so known bugs are shown even when the processor lists no
    // flags.
    std::vector<std::string> bugs = tokens(first.get("bugs"));
    if (!bugs.empty()) {
        std::sort(bugs.begin(), bugs.end());
        cpu.section(tr("sec.all_flags")).add(tr("f.bugs"), util::fmt_columns(bugs, 78));
    }
}

// ---- children ----------------------------------------------------------------------

void add_numa_child(Files& files, Node& cpu, const std::vector<std::string>& nodes) {
    // With a single node the figures would only repeat those of the whole machine, so the branch
    // appears from two nodes up.
    if (nodes.size() < 2) return;
    Node& numa = cpu.add_child("cpu.numa", tr("tree.numa"), MAP_ICON);
    for (const std::string& nd : nodes) {
        const std::string d = std::string(NODE_DIR) + "/" + nd;
        Section& s = numa.section(nd);
        s.add(tr("f.cpu_list"), files.read(d + "/cpulist"), "cpulist");
        for (const std::string& line : util::read_lines(d + "/meminfo")) {
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string key = util::trim(line.substr(0, colon));
            if (util::starts_with(key, "Node ")) {
                // Cuts the prefix that each line carries. In "Node 0 MemTotal" the search starts
                // at the node number, finds the blank at index 6 and leaves "MemTotal". Starting
                // at 5 skips the blank after "Node".
                size_t blank = key.find(' ', 5);
                if (blank != std::string::npos) key = key.substr(blank + 1);
            }
            std::string vt = util::trim(line.substr(colon + 1));
            uint64_t v = util::to_u64(vt, 0);
            // Lines with a unit are multiplied, so 16384 kB becomes 16777216 bytes. Those without
            // one, such as the huge page counters, are plain counts.
            std::string shown = vt.find("kB") != std::string::npos ? util::fmt_bytes(v * 1024ULL) : util::fmt_int(v);
            s.add(printable(key), shown);
        }
        s.add(tr("f.distance"), files.read(d + "/distance"), "distance");
    }
}

// Writes one row per processor instead of a tree node, with just clock, governor and package.
// Values that can't be read are left out of the row, and the remaining ones move together.
void add_compact_child(Files& files, Node& cpu, const std::vector<int>& present) {
    Node& cores = cpu.add_child("cpu.cores", tr("tree.cores"), GEAR_ICON);
    cores.summary = I18n::instance().trf("summary.n_threads", static_cast<int>(present.size()));
    Section& s = cores.section(tr("sec.core"));
    s.add_always(tr("f.note"), tr("msg.many_cpus"));
    for (int n : present) {
        const std::string dir = cpu_path(n);
        std::vector<std::string> parts;
        uint64_t cur = read_u64(files, dir + "/cpufreq/scaling_cur_freq");
        if (cur != 0) parts.push_back(util::fmt_khz(cur));
        const std::string& gov = files.read(dir + "/cpufreq/scaling_governor");
        if (!gov.empty()) parts.push_back(gov);
        const std::string& pkg = files.read(dir + "/topology/physical_package_id");
        if (!pkg.empty()) parts.push_back(std::string(tr("f.package_id")) + " " + pkg);
        s.add(I18n::instance().trf("tree.cpu_n", n), util::join(parts, "   "));
    }
}

// Adds the rows of one processor to a section that the caller has opened. Each group depends on
// its directory, so a machine without cpufreq or ACPI CPPC skips that group and its reads.
void add_cpu_dir_details(Files& files, Section& s, const std::string& dir) {
    const std::string f = dir + "/cpufreq";
    if (util::is_dir(f)) {
        sysfs_khz_row(files, s, tr("f.freq_current"), f, "scaling_cur_freq");
        sysfs_khz_row(files, s, tr("f.freq_min"), f, "scaling_min_freq");
        sysfs_khz_row(files, s, tr("f.freq_max"), f, "scaling_max_freq");
        sysfs_khz_row(files, s, tr("f.freq_hw_min"), f, "cpuinfo_min_freq");
        sysfs_khz_row(files, s, tr("f.freq_hw_max"), f, "cpuinfo_max_freq");
        sysfs_khz_row(files, s, tr("f.freq_base"), f, "base_frequency");
        sysfs_row(files, s, tr("f.governor"), f, "scaling_governor");
        sysfs_row(files, s, tr("f.governors"), f, "scaling_available_governors");
        sysfs_row(files, s, tr("f.freq_driver"), f, "scaling_driver");
        sysfs_row(files, s, tr("f.energy_pref"), f, "energy_performance_preference");
        sysfs_row(files, s, tr("f.energy_prefs"), f, "energy_performance_available_preferences");
        // This value is in nanoseconds, not kHz, so it is shown as text and not through
        // sysfs_khz_row.
        sysfs_row(files, s, tr("f.transition_latency"), f, "cpuinfo_transition_latency");
    }
    const std::string t = dir + "/topology";
    if (util::is_dir(t)) {
        sysfs_row(files, s, tr("f.package_id"), t, "physical_package_id");
        sysfs_row(files, s, tr("f.die_id"), t, "die_id");
        sysfs_row(files, s, tr("f.cluster_id"), t, "cluster_id");
        sysfs_row(files, s, tr("f.core_id"), t, "core_id");
        sysfs_row(files, s, tr("f.thread_siblings"), t, "thread_siblings_list");
        sysfs_row(files, s, tr("f.core_siblings"), t, "core_siblings_list");
        sysfs_row(files, s, tr("f.cluster_cpus"), t, "cluster_cpus_list");
    }
    s.add(tr("f.capacity"), files.read(dir + "/cpu_capacity"), "cpu_capacity");
    const std::string cppc = dir + "/acpi_cppc";
    if (util::is_dir(cppc)) {
        sysfs_row(files, s, tr("f.cppc_highest"), cppc, "highest_perf");
        sysfs_row(files, s, tr("f.cppc_nominal"), cppc, "nominal_perf");
        sysfs_row(files, s, tr("f.cppc_lowest"), cppc, "lowest_perf");
        sysfs_row(files, s, tr("f.cppc_nominal_f"), cppc, "nominal_freq");
    }
}

// The cpuinfo block of each processor, found by its "processor" number:
// the file lists online processors only, so positions shift once a
// lower-numbered one is offline.
std::unordered_map<int, const CpuInfoBlock*> blocks_by_number(const std::vector<CpuInfoBlock>& blocks) {
    std::unordered_map<int, const CpuInfoBlock*> out;
    for (const CpuInfoBlock& b : blocks) {
        std::string v = b.get("processor");
        // Nine digits always fit an int (999999999 is below 2147483647), so the cast below can't
        // overflow. Blocks without a plain number, such as a closing hardware block, get no entry.
        if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Stores pointers into the caller's vector, which must outlive the map and must not be
        // changed meanwhile. If a number occurs twice, the first block stays.
        out.emplace(static_cast<int>(util::to_i64(v, 0)), &b);
    }
    return out;
}

void add_processor_children(Files& files, Node& cpu, const Lists& lists, const std::vector<CpuInfoBlock>& blocks) {
    const std::set<int> online(lists.online.begin(), lists.online.end());
    const auto by_number = blocks_by_number(blocks);
    for (int n : lists.present) {
        const std::string dir = cpu_path(n);
        // A listed processor without a directory of its own gets no node.
        if (!util::is_dir(dir)) continue;
        Node& child = cpu.add_child("cpu.core." + std::to_string(n), I18n::instance().trf("tree.cpu_n", n), GEAR_ICON);
        auto hit = by_number.find(n);
        // Null for a processor without a cpuinfo block, which is normal for an offline one. It
        // still gets its node, with the status and whatever sysfs offers.
        const CpuInfoBlock* block = hit == by_number.end() ? nullptr : hit->second;
        {
            Section& s = child.section(tr("sec.core"));
            s.add(tr("f.status"), tr(online.count(n) ? "value.online" : "value.offline"));
            add_cpu_dir_details(files, s, dir);
            if (block) {
                std::string mhz = block->get("cpu MHz");
                // Only without cpufreq, because add_cpu_dir_details has already written a current
                // clock otherwise and the section would show two.
                if (!mhz.empty() && !util::is_dir(dir + "/cpufreq"))
                    s.add(tr("f.freq_current"), util::fmt_mhz(util::to_double(mhz, 0.0)), CPUINFO);
            }
        }
        // For online processors the entries are already there from add_cache_totals, so this reads
        // new files only for offline ones.
        const std::vector<CacheEntry>& caches = files.caches(n);
        if (!caches.empty()) add_cache_rows(child, caches);
        if (block) {
            Section& raw = child.section(tr("sec.raw_cpuinfo"));
            for (const auto& [key, value] : block->fields) {
                // These long lists are left out here and shown once for the whole processor by
                // add_flags, which takes them from the first block.
                if (key == "flags" || key == "bugs" || key == "Features") continue;
                raw.add(key, value);
            }
        }
    }
}

// Older Arm kernels write "Hardware" (some also "Model") after the
// processor blocks, in a block of its own, so every block is asked: the
// first one that has "model name", else "Model", else "Hardware". The
// monitor bar takes the same lines of the file, so tree and bar agree.
std::string model_of(const std::vector<CpuInfoBlock>& blocks) {
    // The keys form the outer loop, so the better key wins over the earlier block: a "Model" in
    // the last block is preferred to a "Hardware" in the first.
    for (const char* key : {"model name", "Model", "Hardware"})
        for (const CpuInfoBlock& b : blocks) {
            std::string v = b.get(key);
            if (!v.empty()) return v;
        }
    return "";
}

}  // namespace

// Reads cpuinfo and the processor lists first, then fills the sections of the main node and
// finally adds the children. One Files object serves the whole run, so the values stay consistent
// between sections, and a new call reads everything afresh.
void collect_cpu(Node& root) {
    Files files;
    const std::vector<CpuInfoBlock> blocks = read_cpuinfo();
    // An empty block stands in when cpuinfo gave nothing. The sections can then ask for keys as
    // usual and get empty strings.
    const CpuInfoBlock first = blocks.empty() ? CpuInfoBlock{} : blocks.front();

    Node& cpu = root.add_child("cpu", tr("tree.cpu"), CHIP_ICON);

    std::string model = model_of(blocks);
    // Boards described by a device tree often name themselves only here. The text ends in a NUL
    // byte, which Files::read blanks and trims.
    if (model.empty()) model = files.read("/proc/device-tree/model");
    if (model.empty()) model = tr("common.unknown");
    cpu.summary = model;

    Lists lists;
    lists.online_text = files.read(std::string(CPU_DIR) + "/online");
    lists.present_text = files.read(std::string(CPU_DIR) + "/present");
    lists.offline_text = files.read(std::string(CPU_DIR) + "/offline");
    lists.online = parse_cpu_list(lists.online_text);
    lists.present = parse_cpu_list(lists.present_text);

    // The prefix picks node0, node1 and so on and passes over other files there, such as "online"
    // or "possible".
    const std::vector<std::string> nodes = util::list_dir(NODE_DIR, "node");

    add_processor_section(cpu, first, model);
    add_topology_section(files, cpu, lists, blocks, nodes.size());
    add_clock_section(files, cpu, lists.online, first);
    add_cache_totals(files, cpu.section(tr("sec.cache")), lists.online, first);
    add_vulnerabilities(files, cpu);
    add_flags(cpu, first);

    add_numa_child(files, cpu, nodes);
    // Exactly 64 present processors still get a node each, and from 65 on they share the compact
    // one. Offline processors count towards this limit.
    if (lists.present.size() > MANY_CPUS)
        add_compact_child(files, cpu, lists.present);
    else
        add_processor_children(files, cpu, lists, blocks);
}

}  // namespace hw
