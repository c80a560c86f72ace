"""The network and sensor graphs as a user meets them.

Network: two veth pairs between two network namespaces this test makes
(IPv6 off, addresses only inside them), UDP senders at known rates both
ways; the program runs in the first namespace and its cards are compared
with `ip -j -s link` deltas on the same interfaces, also after the window
was stopped for five seconds. Sensors: a hwmon fixture laid over
/sys/class/hwmon in the program's own mount namespace, compared with
`sensors -j` on the same tree, rewritten between ticks. The cards' texts
are the drawing areas' accessible descriptions; colours and heights come
from screenshots and extents."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import kwin
from kwin import check, description, equal, extents, run, wait_description

DOT = "  \u00b7  "
DASH = "\u2013"
YELLOW = (0.90, 0.70, 0.00)
RED = (0.90, 0.15, 0.00)
IP = "/usr/sbin/ip"

if os.geteuid() != 0 or not shutil.which("unshare") or not os.path.exists(IP):
    print("skipped: needs root, unshare and ip")
    sys.exit(77)
for tool in ("sensors", "convert"):
    if not shutil.which(tool):
        print("skipped: %s is missing" % tool)
        sys.exit(77)


# In a namespace of our own, `ip netns exec` also mounts a /sys of that
# namespace, so the program sees only its interfaces.
def in_netns(ns, settings):
    return kwin.start(settings=settings, launcher=[IP, "netns", "exec", ns])


# This machine has no /sys/class/hwmon to mount over: the fixture's class
# folder, holding only "hwmon", goes over /sys/class.
def over_class(root, settings):
    return kwin.start(settings=settings, binds=[(root, "/sys/class")])


def area(app, title):
    return kwin.wait_for(lambda: app.find("drawing area", title), 10, what="the %s area" % title)


select = kwin.select


def pixels(png, x, y, w, h):
    return kwin.pixels(png, x, y, w, h, fractions=True)


def near(p, q, tol=0.04):
    return all(abs(a - b) <= tol for a, b in zip(p, q))


def over(fg, alpha, bg):
    return tuple(f * alpha + b * (1 - alpha) for f, b in zip(fg, bg))


# ---- network -----------------------------------------------------------------

class Namespaces:
    """Two network namespaces joined by veth pairs; all traffic stays in them."""

    def __init__(self):
        tag = "%d" % os.getpid()
        self.a, self.b = "kg-a-" + tag, "kg-b-" + tag
        self.procs = []
        for ns in (self.a, self.b):
            run(IP, "netns", "add", ns)
            # IPv6 off before the links exist: no router solicitations or
            # neighbour discovery in the counters.
            for key in ("net.ipv6.conf.all.disable_ipv6", "net.ipv6.conf.default.disable_ipv6"):
                run(IP, "netns", "exec", ns, "sysctl", "-q", "-w", key + "=1")
            run(IP, "-n", ns, "link", "set", "lo", "up")
        self.pairs = []

    def pair(self, left, right, net):
        """left in the first namespace, right in the second, 10.213.net.1/.2."""
        run(IP, "-n", self.a, "link", "add", left, "type", "veth", "peer", "name", right, "netns", self.b)
        run(IP, "-n", self.a, "addr", "add", "10.213.%d.1/24" % net, "dev", left)
        run(IP, "-n", self.b, "addr", "add", "10.213.%d.2/24" % net, "dev", right)
        run(IP, "-n", self.a, "link", "set", left, "up")
        run(IP, "-n", self.b, "link", "set", right, "up")
        self.pairs.append((left, right))

    def many(self, n, first_net=100):
        """n more pairs, made in one batch each side."""
        batch = "".join("link add kvm%d type veth peer name kvn%d netns %s\nlink set kvm%d up\n" % (i, i, self.b, i)
                        for i in range(n))
        subprocess.run([IP, "-n", self.a, "-batch", "-"], input=batch, text=True, check=True)
        batch = "".join("link set kvn%d up\n" % i for i in range(n))
        subprocess.run([IP, "-n", self.b, "-batch", "-"], input=batch, text=True, check=True)

    def counters(self, ns, dev):
        data = json.loads(run(IP, "-n", ns, "-j", "-s", "link", "show", "dev", dev))
        s = data[0]["stats64"]
        return s["rx"]["bytes"], s["tx"]["bytes"]

    def sender(self, ns, dest, payload, per_second):
        """A UDP sender at a fixed packet rate from namespace ns to dest:9."""
        code = ("import socket, sys, time\n"
                "dest, size, rate = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])\n"
                "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                "data = b'x' * size\n"
                "t = time.monotonic()\n"
                "while True:\n"
                "    s.sendto(data, (dest, 9))\n"
                "    t += 1 / rate\n"
                "    d = t - time.monotonic()\n"
                "    if d > 0: time.sleep(d)\n")
        p = subprocess.Popen([IP, "netns", "exec", ns, "/usr/bin/python3", "-c", code, dest, str(payload),
                              str(per_second)])
        self.procs.append(p)

    def sink(self, ns, addr):
        """A receiver on port 9, so no port-unreachable comes back."""
        code = ("import socket, sys\n"
                "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                "s.bind((sys.argv[1], 9))\n"
                "while True: s.recv(65536)\n")
        self.procs.append(subprocess.Popen([IP, "netns", "exec", ns, "/usr/bin/python3", "-c", code, addr]))

    def close(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        for ns in (self.a, self.b):
            run(IP, "netns", "del", ns, check_rc=False)


UNITS = {"B": 1, "KiB": 1024, "MiB": 1024 ** 2, "GiB": 1024 ** 3}


def parse_rate(text):
    """Bytes per second of "254 KiB/s" or "1.50 MiB/s" (English numbers)."""
    m = re.match(r"([\d,]+(?:\.\d+)?) (B|KiB|MiB|GiB)/s$", text)
    if not m:
        raise ValueError("no rate: %r" % text)
    return float(m.group(1).replace(",", "")) * UNITS[m.group(2)]


def cards(desc):
    """{interface: {"rx": B/s, "tx": B/s, "line": text}} from the description."""
    out = {}
    for line in desc.splitlines():
        parts = line.split(DOT)
        rates = [p for p in parts if p.startswith("RX ") or p.startswith("TX ")]
        if len(rates) < 2:
            continue
        out[parts[0]] = {"rx": parse_rate(rates[0][3:]), "tx": parse_rate(rates[1][3:]), "line": line}
    return out


def ip_rates(ns, dev, seconds=3.0):
    r0, t0 = ns.counters(ns.a, dev)
    a = time.monotonic()
    time.sleep(seconds)
    r1, t1 = ns.counters(ns.a, dev)
    dt = time.monotonic() - a
    return (r1 - r0) / dt, (t1 - t0) / dt


def check_rates(net_area, ns, dev, what):
    """The card's rates within 10 % of what ip's counters did over an
    interval the last tick may have measured."""
    w = kwin.CounterWatch(lambda: ns.counters(ns.a, dev)).watch(3.0)
    card = cards(description(net_area)).get(dev)
    if not check(card is not None, "%s: a card for %s" % (what, dev)):
        return
    for i, key in ((0, "rx"), (1, "tx")):
        got = w.rates(i)
        lo, hi = min(got), max(got)
        check(0.9 * lo <= card[key] <= 1.1 * hi and hi > 0,
              "%s: %s %.0f B/s against ip's %.0f to %.0f B/s" % (what, key.upper(), card[key], lo, hi))


def check_network():
    ns = Namespaces()
    try:
        ns.pair("kva", "kvb", 0)
        ns.pair("kvc", "kvd", 1)
        ns.sink(ns.b, "10.213.0.2")
        ns.sink(ns.a, "10.213.0.1")
        # About 260 KB/s out of kva and 52 KB/s into it (payload + UDP, IPv4
        # and Ethernet headers).
        ns.sender(ns.a, "10.213.0.2", 1000, 250)
        ns.sender(ns.b, "10.213.0.1", 500, 100)
        with in_netns(ns.a, {"language": "en", "theme": "light", "start_view": "network"}) as app:
            net = area(app, "Network")
            if not check(net is not None, "the network area is on the accessibility bus"):
                print(kwin.dump(app.frame(), max_depth=14))
                return
            wait_description(net, lambda d: "kva" in cards(d) and cards(d)["kva"]["tx"] > 100000,
                             "the rates of kva", 10)
            got = cards(description(net))
            equal(sorted(got), ["kva", "kvc"], "a card for each interface that is up, no lo")
            check_layout(net, app, 2)
            check_rates(net, ns, "kva", "running")

            # The window stopped for five seconds: the first tick after it
            # measures over the whole gap, no spike.
            os.kill(app.pid, signal.SIGSTOP)
            time.sleep(5)
            os.kill(app.pid, signal.SIGCONT)
            peak = 0.0
            end = time.time() + 3
            before = description(net)
            while time.time() < end:
                d = description(net)
                c = cards(d).get("kva")
                if c and d != before:
                    peak = max(peak, c["tx"])
                time.sleep(0.1)
            ip_rx, ip_tx = ip_rates(ns, "kva", 2)
            # Bytes of the stopped seconds counted over one tick would show
            # as several times the rate; the sender's own rate moves by some
            # 10 % from second to second on a busy machine (seen: 240 to 276
            # KB/s within one run), so a quarter above ip's average is allowed.
            check(peak > 0 and peak <= 1.25 * ip_tx,
                  "after SIGSTOP: highest TX %.0f B/s against ip's %.0f B/s" % (peak, ip_tx))
            check_rates(net, ns, "kva", "after SIGSTOP")

            kwin.save_shot(app, "graphs-network-en-light.png")

            # An interface that goes down is gone at the next scan.
            run(IP, "-n", ns.a, "link", "set", "kvc", "down")
            select(app, "Processor")
            select(app, "Network")
            got = wait_description(net, lambda d: sorted(cards(d)) == ["kva"], "kvc gone", 5)
            equal(sorted(cards(got)), ["kva"], "kvc is down: its card is gone")
            time.sleep(1.2)
            check_layout(net, app, 1)

        for lang, theme in (("en", "dark"), ("ar", "light"), ("ar", "dark")):
            with in_netns(ns.a, {"language": lang, "theme": theme, "start_view": "network"}) as app:
                time.sleep(3.5)
                kwin.save_shot(app, "graphs-network-%s-%s.png" % (lang, theme))

        # Hundreds of interfaces: the area keeps the height of its cards,
        # scrolls, and draws the last one.
        ns.many(400)
        with in_netns(ns.a, {"language": "en", "theme": "dark", "start_view": "network"}) as app:
            net = area(app, "Network")
            n = len(cards(wait_description(net, lambda d: len(cards(d)) > 400, "401 cards", 20)))
            equal(n, 401, "cards of kva and the 400 more")
            time.sleep(1.5)
            check(not app.proc.poll(), "the program still runs with 401 cards")
            bar = scroll_bar(app, net)
            if check(bar is not None, "the pane of 401 cards scrolls"):
                top = kwin.Atspi.Value.get_maximum_value(bar)
                bx, by, bw, bh = extents(bar)
                equal(int(round(top + bh)), 104 * n + 12, "scrolled height for %d interfaces" % n)
                equal(extents(net)[3], 104 * n + 12, "area height for %d interfaces" % n)
                kwin.Atspi.Value.set_current_value(bar, top)
                time.sleep(1.5)
                png = kwin.save_shot(app, "graphs-network-many.png")
                # Scrolled to the end: the last card's graph box ends 20 px
                # above the pane's foot (box to y 86 of 96, 10 below).
                foot = by + bh
                rows = [r[0] for r in pixels(png, extents(net)[0] + 200, foot - 40, 1, 40)]
                pane = rows[-3]
                check(not near(rows[-30], pane, 0.015) and near(rows[-15], pane, 0.015),
                      "the last card drawn at the end of the pane")
    finally:
        ns.close()


def scroll_bar(app, net):
    """The vertical scroll bar beside the network area."""
    x, y, w, h = extents(net)
    for bar in app.find_all("scroll bar"):
        bx, by, bw, bh = extents(bar)
        if kwin.has_state(bar, kwin.Atspi.StateType.SHOWING) and bh > bw and abs(bx - (x + w)) < 30:
            return bar
    return None


def check_layout(area_, app, n, name_="network", card_h=96, step=104, columns=1):
    """Cards of card_h px, step apart from y 10: down the column x 19 (past
    the rounded corner, before the graph box) only the cards' top and
    bottom edges differ from the pane's colour."""
    time.sleep(0.3)
    png = kwin.save_shot(app, "graphs-%s-layout-%d.png" % (name_, n))
    x, y, w, h = extents(area_)
    rows = (n + columns - 1) // columns
    col = [c[0] for c in pixels(png, x + 19, y, 1, min(h, step * rows + 40))]
    pane = col[4]
    edges = [j for j, p in enumerate(col) if not near(p, pane, 0.015)]
    want = set()
    for i in range(rows):
        for edge in (10 + step * i, 10 + step * i + card_h):
            want |= {edge - 1, edge}
    check(edges and set(edges) <= want and all(any(e in edges for e in (10 + step * i, 9 + step * i))
                                               for i in range(rows)),
          "%s: %d card rows of %d px, %d apart (edges at %s)" % (name_, rows, card_h, step, edges))


# ---- sensors -----------------------------------------------------------------

def hwmon_fixture():
    """Three chips, one temperature too hot. Returns (class folder, {chip: folder})."""
    return kwin.hwmon_class({
        "hwmon0": {"name": "k10temp", "temp1_input": "62500", "temp1_label": "Tctl",
                   "temp2_input": "45000", "temp2_label": "Tccd1", "temp3_input": "99000", "temp3_label": "Hot"},
        "hwmon1": {"name": "nct6798", "fan1_input": "1200", "fan2_input": "0", "in0_input": "1200",
                   "in0_label": "Vcore", "in1_input": "3312", "power1_input": "12500000"},
        "hwmon2": {"name": "nvme", "temp1_input": "38850", "temp1_label": "Composite", "temp1_crit": "84850"},
    })


def sensors_json(root):
    r = subprocess.run(kwin.machine_command(["sensors", "-j"], binds=[(root, "/sys/class")]), capture_output=True,
                       text=True, env=dict(os.environ, LC_ALL="C", LANG="C"))
    if r.returncode != 0:
        raise RuntimeError("sensors: " + r.stderr)
    return json.loads(r.stdout)


def expected_lines(data):
    """The cards' lines as sensors -j reads the chips: chip by chip, then
    temperatures, fans, power, voltages, with the cards' units."""
    lines = []
    kinds = (("temp", "%.1f \u00b0C"), ("fan", "%s rpm"), ("power", "%.1f W"), ("in", "%.2f V"))
    # sensors lists chips in its own order; the cards follow the folders.
    by_name = {k.split("-")[0]: v for k, v in data.items()}
    for name_ in ("k10temp", "nct6798", "nvme"):
        chip = by_name[name_]
        for prefix, fmt in kinds:
            entries = []
            for label, feats in chip.items():
                if not isinstance(feats, dict):
                    continue
                for key, v in feats.items():
                    m = re.match(r"%s(\d+)_input$" % prefix, key)
                    if m:
                        entries.append((int(m.group(1)), label, v))
            for _, label, v in sorted(entries):
                text = fmt % ("{:,}".format(int(v)) if prefix == "fan" else v)
                lines.append(label + DOT + name_ + DOT + text)
    return lines


def card_box(area_ext, i):
    """Screen rectangle of card i: two columns, cw = (width - 26) / 2."""
    x, y, w, h = area_ext
    cw = (w - 26) / 2
    return x + 10 + (i % 2) * (cw + 8), y + 10 + (i // 2) * 86, cw


def graph_colour_ok(png, area_ext, i, want):
    """The graph's fill near its right end at alpha 0.3 and its value text
    in the ramp colour."""
    cx, cy, cw = card_box(area_ext, i)
    # The panel at the card's left inner edge, the box fill is 5 % text.
    rows = pixels(png, int(cx + 4), int(cy + 40), 1, 1)
    panel = rows[0][0]
    gx, gy, gw = cx + 10, cy + 38, cw - 20
    fill_rows = pixels(png, int(gx + gw - 3), int(gy + 27), 1, 1)
    fill = fill_rows[0][0]
    # The box is 5 % of the text colour over the panel, dark or light text.
    ok_fill = any(near(fill, over(want, 0.3, over(t, 0.05, panel)), 0.05) for t in ((0, 0, 0), (1, 1, 1)))
    # The value text keeps the ramp colour's hue, as light or dark as reads
    # on the card (4.5:1).
    value = pixels(png, int(cx + cw - 80), int(cy + 10), 70, 16)
    ok_text = any(same_hue(p, want) and kwin.contrast(p, panel, scale=1) >= 4.5 for r in value for p in r)
    return ok_fill, ok_text, (fill, area_ext)


def same_hue(p, want, tol=0.08):
    """The channels in the same proportions between the largest and the
    smallest: the hue that a change of lightness keeps."""
    def shape(c):
        lo, hi = min(c), max(c)
        return None if hi - lo < 0.15 else [(v - lo) / (hi - lo) for v in c]
    a, b = shape(p), shape(want)
    return a is not None and b is not None and all(abs(x - y) <= tol for x, y in zip(a, b))


def check_sensors():
    root, dirs = hwmon_fixture()
    data = sensors_json(root)
    want = expected_lines(data)
    with over_class(root, {"language": "en", "theme": "light", "start_view": "sensors"}) as app:
        sens = area(app, "Sensors")
        if not check(sens is not None, "the sensors area is on the accessibility bus"):
            print(kwin.dump(app.frame(), max_depth=14))
            return
        got = wait_description(sens, lambda d: d.splitlines() == want, "the cards as sensors reads them", 5)
        equal(got.splitlines(), want, "cards against sensors -j")
        check_layout(sens, app, len(want), "sensors", 78, 86, 2)

        # A rewritten file shows at the next tick.
        with open(os.path.join(dirs["hwmon0"], "temp2_input"), "w") as f:
            f.write("51000\n")
        t0 = time.time()
        got = wait_description(sens, lambda d: "Tccd1" + DOT + "k10temp" + DOT + "51.0 \u00b0C" in d,
                               "the rewritten temperature", 3)
        check(time.time() - t0 < 2.2, "rewritten file shown within a tick (%.1f s)" % (time.time() - t0))
        equal(got.splitlines(), expected_lines(sensors_json(root)), "rewritten cards against sensors -j")

        time.sleep(2.5)  # a graph of a few readings
        png = kwin.save_shot(app, "graphs-sensors-en-light.png")
        ext = extents(sens)
        for i, colour, what in ((0, YELLOW, "62.5 \u00b0C"), (2, RED, "99.0 \u00b0C")):
            ok_fill, ok_text, fill = graph_colour_ok(png, ext, i, colour)
            check(ok_fill, "%s graph filled in the ramp's colour (got %r)" % (what, fill))
            check(ok_text, "%s value drawn in the ramp's hue, readable" % what)

        # An input that stops answering: not live after three failed reads.
        with open(os.path.join(dirs["hwmon0"], "temp3_input"), "w") as f:
            f.write("")
        got = wait_description(sens, lambda d: "Hot" + DOT + "k10temp" + DOT + DASH in d, "Hot not live", 6)
        check("Hot" + DOT + "k10temp" + DOT + DASH in got, "an input that stopped answering shows a dash")
        time.sleep(1.2)
        kwin.save_shot(app, "graphs-sensors-dimmed.png")

    for lang, theme in (("en", "dark"), ("ar", "light"), ("ar", "dark")):
        with over_class(root, {"language": lang, "theme": theme, "start_view": "sensors"}) as app:
            time.sleep(3.5)
            png = kwin.save_shot(app, "graphs-sensors-%s-%s.png" % (lang, theme))
            sens = app.find("drawing area", pred=lambda a: description(a).startswith("Tctl"))
            if check(sens is not None, "sensors area in %s %s" % (lang, theme)):
                ok_fill, ok_text, fill = graph_colour_ok(png, extents(sens), 0, YELLOW)
                check(ok_fill and ok_text, "62.5 \u00b0C in the ramp's yellow, readable, in %s %s (%r)" % (lang, theme, fill))

    # No chip at all: the pane says so.
    empty = tempfile.mkdtemp(prefix="class-empty-", dir=kwin.WORK)
    os.mkdir(os.path.join(empty, "hwmon"))
    with over_class(empty, {"language": "en", "theme": "light", "start_view": "sensors"}) as app:
        sens = area(app, "Sensors")
        if sens is not None:
            got = wait_description(sens, lambda d: d.startswith("This system exposes no sensors"), "no sensors", 5)
            check(got.startswith("This system exposes no sensors"), "no chip: %r" % got)
    # The same text shaped right to left.
    with over_class(empty, {"language": "ar", "theme": "dark", "start_view": "sensors"}) as app:
        time.sleep(1.5)
        kwin.save_shot(app, "graphs-sensors-none-ar-dark.png")


# A part may be named on the command line: run.sh <binary> <test> sensors
for part in sys.argv[1:] or ["network", "sensors"]:
    {"network": check_network, "sensors": check_sensors}[part]()
kwin.finish()
