#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "hw/network_seam.h"
#include "i18n.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;

namespace {

// A middle dot in UTF-8 with two blanks on either side, between an interface's state and its
// addresses.
const std::string DOT = "  \xC2\xB7  ";

// A made-up address list handed to the collector in place of getifaddrs.
struct FakeAddrs {
    // The entries hold raw pointers into these containers. A deque leaves existing elements in
    // place when it grows at the end, whereas a vector could move them and leave the pointers
    // dangling. For the same reason the filled object must not be copied and the original dropped.
    std::deque<ifaddrs> entries;
    std::deque<sockaddr_storage> addrs;
    std::deque<std::string> names;

    sockaddr* sa(int family, const char* text) {
        // The new element starts zeroed, so port and scope stay 0. The result of inet_pton is not
        // checked: a mistyped address in a test would show up as all zeros.
        addrs.emplace_back();
        sockaddr_storage& s = addrs.back();
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&s);
            in->sin_family = AF_INET;
            inet_pton(AF_INET, text, &in->sin_addr);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
            in6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text, &in6->sin6_addr);
        }
        return reinterpret_cast<sockaddr*>(&s);
    }
    void add(const char* name, int family, const char* addr, const char* mask, const char* bcast,
             unsigned flags) {
        names.emplace_back(name);
        ifaddrs e{};
        // Points at the stored string, not at the caller's text. A short string keeps its
        // characters inside the object itself, so the string must not move either.
        e.ifa_name = names.back().data();
        e.ifa_flags = flags;
        // The family is stored only inside an address, so an entry added without one carries no
        // family, only a null pointer.
        e.ifa_addr = addr ? sa(family, addr) : nullptr;
        e.ifa_netmask = mask ? sa(family, mask) : nullptr;
        e.ifa_broadaddr = bcast ? sa(family, bcast) : nullptr;
        entries.push_back(e);
    }
    // Must run after the last add, since it is what chains the entries. The last one keeps the
    // null ifa_next it was created with, and writing the bound as i + 1 avoids an underflow when
    // the list is empty.
    void link() {
        for (size_t i = 0; i + 1 < entries.size(); ++i) entries[i].ifa_next = &entries[i + 1];
    }
};

// The replacement functions are plain function pointers and cannot carry an object, so they reach
// the list through this global.
FakeAddrs* g_fake = nullptr;
int fake_get(ifaddrs** out) {
    // Without a list it fails with -1, as getifaddrs does. An empty list is a success with a null
    // head instead.
    if (!g_fake) return -1;
    *out = g_fake->entries.empty() ? nullptr : &g_fake->entries.front();
    return 0;
}
// Frees nothing, because the entries belong to FakeAddrs.
void fake_free(ifaddrs*) {}
// An empty result stands for an interface without a permanent address, and the collector then
// shows no such row.
std::string fake_perm(const std::string& name) { return name == "eth0" ? "52:54:00:aa:bb:cc" : ""; }

struct Seams {
    Seams(FakeAddrs* f) {
        // The list is set before the functions that read it are installed.
        g_fake = f;
        hw::network_seam::set_address_source(fake_get, fake_free);
        hw::network_seam::set_permanent_address_source(fake_perm);
    }
    ~Seams() {
        // Clears the pointer to the test's local list, which is about to go out of scope.
        g_fake = nullptr;
        hw::network_seam::set_address_source(nullptr, nullptr);
        hw::network_seam::set_permanent_address_source(nullptr);
    }
};

void write_iface(TempTree& t, const std::string& name, std::map<std::string, std::string> attrs) {
    // A key may contain a slash, such as "statistics/rx_bytes", and then names a file in a
    // subfolder. Values end in a newline like those in sysfs.
    for (const auto& [k, v] : attrs) t.write("sys/class/net/" + name + "/" + k, v + "\n");
}

TEST(CollectNetwork, InterfacesAddressesWirelessAndCounters) {
    I18n::instance().set_language("en");
    TempTree t;
    write_iface(t, "lo", {{"operstate", "unknown"}, {"type", "772"}, {"mtu", "65536"}, {"ifindex", "1"},
                          {"address", "00:00:00:00:00:00"}, {"statistics/rx_bytes", "1234"}});
    write_iface(t, "eth0", {{"operstate", "up"}, {"type", "1"}, {"mtu", "1500"}, {"speed", "1000"},
                            {"carrier", "1"}, {"duplex", "full"}, {"tx_queue_len", "1000"},
                            {"address", "52:54:00:12:34:56"}, {"phys_switch_id", "deadbeef"},
                            {"statistics/rx_bytes", "1048576"}, {"statistics/rx_packets", "77"}});
    t.mkdir("sys/devices/pci0000:00/0000:00:03.0/driver_dir");
    t.write("sys/devices/pci0000:00/0000:00:03.0/vendor", "0x1af4\n");
    t.write("sys/devices/pci0000:00/0000:00:03.0/device", "0x1000\n");
    // Both links are relative to the folder they lie in, and three steps up reach sys. The last
    // parts of their targets, virtio-pci and 0000:00:03.0, are the driver and bus address expected
    // below.
    t.link("sys/devices/pci0000:00/0000:00:03.0/driver", "../../../bus/pci/drivers/virtio-pci");
    t.link("sys/class/net/eth0/device", "../../../devices/pci0000:00/0000:00:03.0");
    // A speed of -1 means that it is unknown, and the speed row must then be missing.
    write_iface(t, "wlan0", {{"operstate", "dormant"}, {"type", "1"}, {"speed", "-1"}});
    t.mkdir("sys/class/net/wlan0/wireless");
    t.link("sys/class/net/wlan0/phy80211", "../../ieee80211/phy0");
    write_iface(t, "tun0", {{"type", "9999"}});
    // Begins with the two header lines that the collector must pass over. The second wlan0 line
    // has other values to show that the first match is used.
    t.write("proc/net/wireless",
            "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
            " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
            "wlan0: 0000   54.  -56.  -256        0      0      0      0     12        0\n"
            "wlan0: 0000   11.  -99.  -256        0      0      0      0     12        0\n");

    FakeAddrs f;
    f.add("lo", AF_INET, "127.0.0.1", "255.0.0.0", nullptr, IFF_UP | IFF_LOOPBACK);
    f.add("eth0", AF_INET, "192.0.2.10", "255.255.255.0", "192.0.2.255", IFF_UP | IFF_BROADCAST);
    // An alias label: its address has to end up under eth0 and not under an interface of its own.
    f.add("eth0:1", AF_INET, "192.0.2.11", "255.255.255.0", "192.0.2.255", IFF_UP | IFF_BROADCAST);
    f.add("eth0", AF_INET6, "fe80::5054:ff:fe12:3456", "ffff:ffff:ffff:ffff::", nullptr, IFF_UP);
    f.add("ghost0", AF_INET, "198.51.100.1", nullptr, nullptr, IFF_UP);
    // An entry with a null address, which getifaddrs may return; the collector has to skip it
    // without reading the family.
    f.add("eth0", AF_PACKET, nullptr, nullptr, nullptr, IFF_UP);
    f.link();
    // Declared after the list, so it is destroyed first and g_fake never points at a list that is
    // gone.
    Seams seams(&f);
    ScopedRoot root(t.path());

    hw::Node r;
    hw::collect_network(r);
    ASSERT_EQ(r.children.size(), 1u);
    const hw::Node& net = *r.children[0];
    EXPECT_EQ(net.id, "network");
    EXPECT_EQ(net.summary, I18n::instance().trf("summary.n_interfaces", 4));
    // Sorted by name, not in the order of the address list. ghost0 is missing because interfaces
    // come from the folder alone.
    EXPECT_EQ(child_ids(net), (std::vector<std::string>{"net.eth0", "net.lo", "net.tun0", "net.wlan0"}));

    using P = std::pair<std::string, std::string>;
    // Only IPv4 addresses appear here, so the fe80 address is left out. wlan0 has no address and
    // shows its state without a dot, and tun0, which has neither state nor address, gets no row.
    EXPECT_EQ(rows_of(net, tr("sec.overview")),
              (std::vector<P>{{"eth0", "up" + DOT + "192.0.2.10, 192.0.2.11"},
                              {"lo", "unknown" + DOT + "127.0.0.1"},
                              {"wlan0", "dormant"}}));

    const hw::Node& eth = *net.children[0];
    // A green circle marks the state "up"; lo ("unknown") and wlan0 ("dormant") get the white one.
    EXPECT_EQ(eth.icon, "\xF0\x9F\x9F\xA2");
    EXPECT_EQ(eth.summary, "up");
    const std::string I = tr("sec.interface");
    EXPECT_EQ(value_of(eth, I, tr("f.type")), "Ethernet  (1)");
    EXPECT_EQ(value_of(eth, I, tr("f.mac")), "52:54:00:12:34:56");
    EXPECT_EQ(value_of(eth, I, tr("f.mac_permanent")), "52:54:00:aa:bb:cc");
    EXPECT_EQ(value_of(eth, I, tr("f.speed")), util::fmt_int(1000) + " Mbit/s");
    EXPECT_EQ(value_of(eth, I, tr("f.carrier")), tr("common.yes"));
    EXPECT_EQ(value_of(eth, I, tr("f.driver")), "virtio-pci");
    EXPECT_EQ(value_of(eth, I, tr("f.bus_address")), "0000:00:03.0");
    EXPECT_NE(value_of(eth, I, tr("f.hardware")), "<none>");
    // Address, mask and, after the arrow, broadcast. Parts that the list does not give are left
    // out, and the order is that of the list.
    EXPECT_EQ(rows_of(eth, tr("sec.addresses")),
              (std::vector<P>{{"IPv4", "192.0.2.10  /  255.255.255.0  \xE2\x87\xA2 192.0.2.255"},
                              {"IPv4", "192.0.2.11  /  255.255.255.0  \xE2\x87\xA2 192.0.2.255"},
                              {"IPv6", "fe80::5054:ff:fe12:3456  /  ffff:ffff:ffff:ffff::"}}));
    EXPECT_EQ(value_of(eth, tr("sec.statistics"), tr("f.rx_bytes")), util::fmt_bytes(1048576));
    // There is no tx_bytes file for eth0; a missing byte counter is shown as zero and not dropped.
    EXPECT_EQ(value_of(eth, tr("sec.statistics"), tr("f.tx_bytes")), util::fmt_bytes(0));
    EXPECT_EQ(value_of(eth, tr("sec.statistics"), tr("f.rx_packets")), "77");

    const hw::Node& lo = *net.children[1];
    EXPECT_EQ(lo.icon, "\xE2\x9A\xAA");
    EXPECT_EQ(value_of(lo, I, tr("f.type")), "Loopback  (772)");
    EXPECT_EQ(value_of(lo, I, tr("f.mac_permanent")), "<none>");
    EXPECT_EQ(value_of(lo, I, tr("f.driver")), "<none>");
    EXPECT_EQ(rows_of(lo, tr("sec.addresses")), (std::vector<P>{{"IPv4", "127.0.0.1  /  255.0.0.0"}}));

    const hw::Node& tun = *net.children[2];
    // A type number without a known name is shown alone, without brackets.
    EXPECT_EQ(value_of(tun, I, tr("f.type")), "9999");
    EXPECT_EQ(tun.summary, "");

    const hw::Node& wl = *net.children[3];
    EXPECT_EQ(wl.icon, "\xE2\x9A\xAA");
    EXPECT_EQ(value_of(wl, I, tr("f.speed")), "<none>");
    // The values keep the trailing dots of the table. The unit follows the signal level, while the
    // noise value of -256 is shown without one.
    EXPECT_EQ(rows_of(wl, tr("sec.wireless")), (std::vector<P>{{tr("f.phy"), "phy0"},
                                                               {tr("f.link_quality"), "54."},
                                                               {tr("f.signal_level"), "-56. dBm"},
                                                               {tr("f.noise_level"), "-256"}}));
    // 198.51.100.1 of an interface that is not in the folder is shown nowhere.
    for (const auto& c : net.children)
        for (const auto& s : c->sections)
            for (const auto& it : s.items) EXPECT_EQ(it.value.find("198.51.100.1"), std::string::npos);
}

TEST(CollectNetwork, EmptyFolderAddsNothingAndShortWirelessLineStops) {
    {
        TempTree t;
        // An existing folder without interfaces must not even produce the "network" node.
        t.mkdir("sys/class/net");
        ScopedRoot root(t.path());
        hw::Node r;
        hw::collect_network(r);
        EXPECT_TRUE(r.children.empty());
    }
    TempTree t;
    t.mkdir("sys/class/net/wl0/wireless");
    // The first wl0 line ends before the signal and noise values. The search stops at it all the
    // same, so the complete second line is not used and the section stays empty.
    t.write("proc/net/wireless", "wl0: 0000 54.\nwl0: 0000   54.  -56.  -256   0\n");
    // An empty list keeps this machine's addresses out. With no state either, the interface gets
    // no overview row.
    FakeAddrs f;
    Seams seams(&f);
    ScopedRoot root(t.path());
    hw::Node r;
    hw::collect_network(r);
    ASSERT_EQ(r.children.size(), 1u);
    const hw::Node& wl = *r.children[0]->children[0];
    EXPECT_TRUE(rows_of(wl, tr("sec.wireless")).empty());
    EXPECT_EQ(rows_of(*r.children[0], tr("sec.overview")).size(), 0u);
}

// This machine's interfaces against `ip -j`: names, MTU, queue length,
// index, MAC, and every address with its prefix and broadcast.
TEST(CollectNetwork, AgreesWithIpOnThisMachine) {
    if (!util::readable("/usr/sbin/ip") && !util::readable("/usr/bin/ip")) GTEST_SKIP() << "no ip";
    std::string ip = util::readable("/usr/sbin/ip") ? "/usr/sbin/ip" : "/usr/bin/ip";
    // Turns the JSON into lines that are easy to split: "L" with name, MTU, queue length, index
    // and MAC, and "A" with name, family, address, prefix length and broadcast. A missing key
    // prints as an empty string, so the fields after it keep their place in the line.
    const char* flatten =
        "import json,sys\n"
        "for i in json.load(sys.stdin):\n"
        "  print('L', i['ifname'], i.get('mtu',''), i.get('txqlen',''), i.get('ifindex',''), i.get('address',''))\n"
        "  for a in i.get('addr_info',[]):\n"
        "    if a.get('family') in ('inet','inet6'):\n"
        "      print('A', i['ifname'], 'IPv4' if a['family']=='inet' else 'IPv6', a['local'], a['prefixlen'], a.get('broadcast',''))\n";
    RunResult j = run({ip, "-j", "-d", "addr"});
    ASSERT_EQ(j.status, 0) << j.err;
    RunResult flat = run({"/usr/bin/python3", "-c", flatten}, {}, j.out);
    ASSERT_EQ(flat.status, 0) << flat.err;

    // No root and no address source are set here, so the collector reads the real machine.
    hw::Node r;
    hw::collect_network(r);
    ASSERT_EQ(r.children.size(), 1u);
    const hw::Node& net = *r.children[0];

    auto prefix_of = [](const std::string& mask) {
        unsigned char b[16] = {0};
        int n = 0, bytes = mask.find(':') == std::string::npos ? 4 : 16;
        inet_pton(bytes == 4 ? AF_INET : AF_INET6, mask.c_str(), b);
        for (int i = 0; i < bytes; ++i)
            for (int k = 7; k >= 0; --k) n += (b[i] >> k) & 1;
        return std::to_string(n);
    };

    std::istringstream in(flat.out);
    std::string line;
    std::map<std::string, std::vector<std::string>> want_addrs;
    int interfaces = 0;
    while (std::getline(in, line)) {
        auto f = util::split(line, ' ');
        const hw::Node* n = net.find("net." + f[1]);
        // Has to stop the test, because n is dereferenced right after it.
        ASSERT_NE(n, nullptr) << f[1];
        if (f[0] == "L") {
            ++interfaces;
            const std::string I = tr("sec.interface");
            EXPECT_EQ(value_of(*n, I, tr("f.mtu")), f[2]) << f[1];
            EXPECT_EQ(value_of(*n, I, tr("f.queues_tx")), f[3]) << f[1];
            EXPECT_EQ(value_of(*n, I, tr("f.ifindex")), f[4]) << f[1];
            // MAC and broadcast come last on their lines and may be empty or missing after the
            // split, so both cases are tested before f[5] is used.
            if (f.size() > 5 && !f[5].empty()) EXPECT_EQ(value_of(*n, I, tr("f.mac")), f[5]) << f[1];
        } else {
            want_addrs[f[1]].push_back(f[2] + " " + f[3] + "/" + f[4] + (f.size() > 5 && !f[5].empty() ? " " + f[5] : ""));
        }
    }
    // Each interface of ip was found above, so equal counts also rule out extra nodes.
    EXPECT_EQ(static_cast<int>(net.children.size()), interfaces);
    for (const auto& [name, want] : want_addrs) {
        const hw::Node* n = net.find("net." + name);
        std::vector<std::string> got;
        for (const auto& [fam, v] : rows_of(*n, tr("sec.addresses"))) {
            std::string addr = v.substr(0, v.find("  /  "));
            // 5 is the length of the separator "  /  ". The arrow with its three blanks takes 6
            // bytes, as the arrow alone is three bytes in UTF-8.
            std::string rest = v.find("  /  ") == std::string::npos ? "" : v.substr(v.find("  /  ") + 5);
            std::string mask = rest.substr(0, rest.find("  \xE2\x87\xA2 "));
            std::string bcast = rest.find("  \xE2\x87\xA2 ") == std::string::npos
                                    ? ""
                                    : " " + rest.substr(rest.find("  \xE2\x87\xA2 ") + 6);
            got.push_back(fam + " " + addr + "/" + prefix_of(mask) + bcast);
        }
        // Both lists are sorted because the two sources may give the addresses in a different
        // order.
        std::sort(got.begin(), got.end());
        std::vector<std::string> w = want;
        std::sort(w.begin(), w.end());
        EXPECT_EQ(got, w) << name;
    }
}

}  // namespace
