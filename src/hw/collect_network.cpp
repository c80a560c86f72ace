// Network interfaces: /sys/class/net, the address list and /proc/net/wireless.
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#ifndef MAX_ADDR_LEN
// Builds the network node with one child per entry in /sys/class/net. The address list is read
// once and keyed by interface name; the overview is written first and its operational states are
// kept, then each interface gets its sections from sysfs, that list and, if it is wireless,
// /proc/net/wireless. The address list and the permanent-address query go through global function
// pointers, which network_seam can replace; a replacement has to be set before collect_network
// runs and stays in force until it is set again.
#define MAX_ADDR_LEN 32
#endif

#include "hw/hardware.h"
#include "hw/ids.h"
#include "hw/network_seam.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

const char NET_DIR[] = "/sys/class/net";

// One address as printable text. The netmask and broadcast are empty when the system gives none.
struct Address {
    std::string family;
    std::string addr;
    std::string netmask;
    std::string broadcast;
};

// The address list and the permanent-address query, replaceable by tests.
int (*g_getifaddrs)(struct ifaddrs**) = ::getifaddrs;
// Belongs to the pointer above: a list has to be released by the counterpart of the function that
// made it.
void (*g_freeifaddrs)(struct ifaddrs*) = ::freeifaddrs;

// The permanent hardware address as the driver reports it through the
// ethtool request; "" when the driver has none (or reports all zeros).
std::string ethtool_permanent_address(const std::string& ifname) {
    // The name has to fit into ifr_name with its terminating zero, so its length must stay below
    // IFNAMSIZ.
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) return "";
    // The socket is only a handle for the ioctl; nothing is sent through it.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    // The request header followed by room for the address bytes.
    alignas(struct ethtool_perm_addr) unsigned char buf[sizeof(struct ethtool_perm_addr) + MAX_ADDR_LEN];
    std::memset(buf, 0, sizeof buf);
    auto* req = reinterpret_cast<struct ethtool_perm_addr*>(buf);
    req->cmd = ETHTOOL_GPERMADDR;
    // Works in both directions: it offers the room behind the header and holds the real address
    // length after the call.
    req->size = MAX_ADDR_LEN;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    // Copies no terminator; the zero after the name comes from the memset.
    std::memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    ifr.ifr_data = reinterpret_cast<char*>(buf);
    int rc = ::ioctl(fd, SIOCETHTOOL, &ifr);
    ::close(fd);
    // The size now comes from the driver, so it is checked before it bounds the loop that reads
    // the buffer.
    if (rc != 0 || req->size == 0 || req->size > MAX_ADDR_LEN) return "";
    bool any = false;
    std::string out;
    // The address bytes start directly behind the header.
    const unsigned char* bytes = buf + sizeof(struct ethtool_perm_addr);
    for (unsigned i = 0; i < req->size; ++i) {
        // One non-zero byte is enough to count as an address; if there is none, the text built
        // here is dropped.
        if (bytes[i]) any = true;
        if (i) out += ':';
        out += util::to_hex(bytes[i], 2);
    }
    return any ? out : "";
}

// Points to the ethtool query by default. Callers go through this pointer so that a replacement
// takes effect.
std::string (*g_permanent_address)(const std::string&) = ethtool_permanent_address;

// Expects AF_INET or AF_INET6, because every family other than AF_INET is read as an IPv6
// structure. The buffer has the IPv6 length, which is enough for IPv4 text too. A failed
// conversion gives "".
std::string ntop(int family, const struct sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {0};
    const void* src = family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    if (!::inet_ntop(family, src, buf, sizeof buf)) return "";
    return buf;
}

// Addresses per interface, in the order of the system's list. A labelled
// IPv4 alias ("eth0:1") belongs to its interface ("eth0").
std::map<std::string, std::vector<Address>> read_addresses() {
    std::map<std::string, std::vector<Address>> map;
    struct ifaddrs* list = nullptr;
    // On failure there is no list to release, and the empty map means that no interface shows
    // addresses.
    if (g_getifaddrs(&list) != 0) return map;
    for (struct ifaddrs* e = list; e; e = e->ifa_next) {
        // The system may list an interface without an address, and then this pointer is null.
        if (!e->ifa_addr || !e->ifa_name) continue;
        int family = e->ifa_addr->sa_family;
        // The list also carries link-layer entries, which ntop would misread.
        if (family != AF_INET && family != AF_INET6) continue;
        Address a;
        a.family = family == AF_INET ? "IPv4" : "IPv6";
        a.addr = ntop(family, e->ifa_addr);
        if (e->ifa_netmask) a.netmask = ntop(family, e->ifa_netmask);
        // The broadcast field shares its storage with the peer address of point-to-point links, so
        // it is valid only when the flag is set.
        if (family == AF_INET && (e->ifa_flags & IFF_BROADCAST) && e->ifa_broadaddr)
            a.broadcast = ntop(family, e->ifa_broadaddr);
        std::string name = e->ifa_name;
        size_t colon = name.find(':');
        // A name that starts with a colon is left whole, as cutting it would leave an empty key.
        if (colon != std::string::npos && colon > 0) name.erase(colon);
        map[name].push_back(a);
    }
    // Can be released here because the map holds its own strings and no pointers into the list.
    g_freeifaddrs(list);
    return map;
}

// Maps the kernel's hardware type numbers. Unknown numbers give "", and the caller then shows the
// number itself.
std::string arp_type_name(int type) {
    switch (type) {
        case 1: return "Ethernet";
        case 24: return "IEEE 1394";
        case 32: return "InfiniBand";
        case 256: return "SLIP";
        case 768: return "IPIP Tunnel";
        case 772: return "Loopback";
        case 776: return "SIT Tunnel";
        case 801: return "IEEE 802.11 (WLAN)";
        case 803: return "IEEE 802.11 Radiotap";
        case 804: return "IEEE 802.15.4";
        case 65534: return "None (TUN)";
        default: return "";
    }
}

// The state is passed in and not read again, so the overview, the node and this section show the
// same reading even if the link changes in between.
void add_interface_section(Node& n, const std::string& name, const std::string& p, const std::string& oper) {
    Section& s = n.section(tr("sec.interface"));
    s.add(tr("f.name"), name, "");
    s.add(tr("f.status"), oper, "operstate");
    std::string type = util::read_file(p + "/type");
    if (!type.empty()) {
        std::string tn = arp_type_name(static_cast<int>(util::to_i64(type, 0)));
        // Type "1" is shown as "Ethernet  (1)", a type without a name only as its number.
        s.add(tr("f.type"), tn.empty() ? type : tn + "  (" + type + ")", "type");
    }
    s.add(tr("f.mac"), util::read_file(p + "/address"), "address");
    s.add(tr("f.mac_permanent"), g_permanent_address(name), "ETHTOOL_GPERMADDR");
    add_sysfs(s, tr("f.mtu"), p, "mtu");
    add_sysfs(s, tr("f.ifindex"), p, "ifindex");
    add_sysfs_bool(s, tr("f.carrier"), p, "carrier");
    add_sysfs(s, tr("f.duplex"), p, "duplex");
    std::string speed = util::read_file(p + "/speed");
    // Drivers may report -1 when the speed is not known, so the text is tested as a signed number
    // before it is read as unsigned.
    if (!speed.empty() && util::to_i64(speed, 0) > 0)
        s.add(tr("f.speed"), util::fmt_int(util::to_u64(speed, 0)) + " Mbit/s", "speed");
    add_sysfs(s, tr("f.queues_tx"), p, "tx_queue_len");
    add_sysfs(s, tr("f.dormant"), p, "dormant");
    add_sysfs(s, tr("f.flags"), p, "flags");
    s.add(tr("f.driver"), util::read_link_base(p + "/device/driver"), "");

    // Virtual interfaces such as loopback have no device link and end here. Rows meant for every
    // interface have to go above this point.
    std::string target = util::read_link_full(p + "/device");
    if (target.empty()) return;
    uint16_t vendor = static_cast<uint16_t>(util::parse_hex(util::read_file(p + "/device/vendor"), 0));
    uint16_t device = static_cast<uint16_t>(util::parse_hex(util::read_file(p + "/device/device"), 0));
    // A missing or unreadable vendor file also gives 0, so devices without such ids get no
    // hardware row.
    if (vendor != 0) {
        const Ids& ids = Ids::instance();
        // The trim removes the blank that remains when only one of the two names is known; if
        // neither is, the hex ids are shown instead.
        std::string hw = util::trim(ids.pci_vendor(vendor) + " " + ids.pci_device(vendor, device));
        if (hw.empty()) hw = util::to_hex(vendor, 4) + ":" + util::to_hex(device, 4);
        s.add(tr("f.hardware"), hw, "");
    }
    // The last part of the device path is the device's name on its bus.
    size_t slash = target.rfind('/');
    s.add(tr("f.bus_address"), slash == std::string::npos ? target : target.substr(slash + 1), "");
}

void add_wireless_section(Node& n, const std::string& name, const std::string& p,
                          const std::vector<std::string>& wireless_lines) {
    Section& s = n.section(tr("sec.wireless"));
    s.add(tr("f.phy"), util::read_link_base(p + "/phy80211"), "phy80211");
    // The colon keeps "wlan1" from matching the line of "wlan10".
    const std::string needle = name + ":";
    for (const auto& line : wireless_lines) {
        if (line.find(needle) == std::string::npos) continue;
        auto t = util::split_blanks(line);
        // The columns are name, status, link quality, signal level and noise level, so five are
        // needed to read up to t[4].
        if (t.size() >= 5) {
            s.add(tr("f.link_quality"), t[2], "");
            s.add(tr("f.signal_level"), t[3] + " dBm", "");
            s.add(tr("f.noise_level"), t[4], "");
        }
        break;
    }
}

void add_statistics_section(Node& n, const std::string& p) {
    const std::string st = p + "/statistics";
    Section& s = n.section(tr("sec.statistics"));
    // The byte counters are read here and not through the table below because they are shown as
    // sizes. An unreadable file counts as 0.
    s.add(tr("f.rx_bytes"), util::fmt_bytes(util::to_u64(util::read_file(st + "/rx_bytes"), 0)), "rx_bytes");
    s.add(tr("f.tx_bytes"), util::fmt_bytes(util::to_u64(util::read_file(st + "/tx_bytes"), 0)), "tx_bytes");
    static const struct {
        const char* key;
        const char* attr;
    } COUNTERS[] = {
        {"f.rx_packets", "rx_packets"}, {"f.tx_packets", "tx_packets"}, {"f.rx_errors", "rx_errors"},
        {"f.tx_errors", "tx_errors"},   {"f.rx_dropped", "rx_dropped"}, {"f.tx_dropped", "tx_dropped"},
        {"f.collisions", "collisions"},
    };
    for (const auto& c : COUNTERS) add_sysfs(s, tr(c.key), st, c.attr);
}

}  // namespace

namespace network_seam {
// Null restores the system function, separately for each argument. Both should be replaced
// together so that the list and its release match.
void set_address_source(int (*get)(struct ifaddrs**), void (*release)(struct ifaddrs*)) {
    g_getifaddrs = get ? get : ::getifaddrs;
    g_freeifaddrs = release ? release : ::freeifaddrs;
}
// Null brings back the ethtool query.
void set_permanent_address_source(std::string (*fn)(const std::string&)) {
    g_permanent_address = fn ? fn : ethtool_permanent_address;
}
}  // namespace network_seam

void collect_network(Node& root) {
    std::vector<std::string> names = util::list_dir(NET_DIR, "");
    if (names.empty()) return;
    // Taken once before the loops, so all interfaces are shown from the same address list.
    auto addresses = read_addresses();

    Node& net = root.add_child("network", tr("tree.network"), "\xF0\x9F\x8C\x90");
    net.summary = I18n::instance().trf("summary.n_interfaces", static_cast<int>(names.size()));

    // Runs parallel to names by index; the loop below relies on one entry per interface, even an
    // empty one.
    std::vector<std::string> operstates;
    operstates.reserve(names.size());
    {
        Section& ov = net.section(tr("sec.overview"));
        for (const auto& name : names) {
            std::string oper = util::read_file(std::string(NET_DIR) + "/" + name + "/operstate");
            operstates.push_back(oper);
            std::string value = oper;
            auto it = addresses.find(name);
            if (it != addresses.end()) {
                // Only IPv4 addresses go into the overview; the address section of each interface
                // lists both families.
                std::vector<std::string> v4;
                for (const auto& a : it->second)
                    if (a.family == "IPv4") v4.push_back(a.addr);
                if (!v4.empty()) value += DOT + util::join(v4, ", ");
            }
            ov.add(name, value, "");
        }
    }

    // Read once for all interfaces, and only when one of them is wireless.
    std::vector<std::string> wireless_lines;
    // A flag of its own, because an empty or missing file leaves wireless_lines empty and would
    // otherwise be read again for each wireless interface.
    bool wireless_read = false;

    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string p = std::string(NET_DIR) + "/" + name;
        const std::string& oper = operstates[i];
        // Only the exact state "up" gets the first icon. Loopback usually reports "unknown" and so
        // gets the other one.
        Node& n = net.add_child("net." + name, name, oper == "up" ? "\xF0\x9F\x9F\xA2" : "\xE2\x9A\xAA");
        n.summary = oper;
        add_interface_section(n, name, p, oper);

        auto it = addresses.find(name);
        if (it != addresses.end()) {
            Section& s = n.section(tr("sec.addresses"));
            for (const auto& a : it->second) {
                std::string v = a.addr;
                if (!a.netmask.empty()) v += "  /  " + a.netmask;
                if (!a.broadcast.empty()) v += "  \xE2\x87\xA2 " + a.broadcast;
                s.add(a.family, v, "");
            }
        }
        // Either entry marks a wireless interface, as a driver may offer only one of them.
        if (util::is_dir(p + "/wireless") || util::is_dir(p + "/phy80211")) {
            if (!wireless_read) {
                wireless_lines = util::read_lines("/proc/net/wireless");
                wireless_read = true;
            }
            add_wireless_section(n, name, p, wireless_lines);
        }
        if (util::is_dir(p + "/statistics")) add_statistics_section(n, p);
    }
}

}  // namespace hw
