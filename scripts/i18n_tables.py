#!/usr/bin/env python3
"""Checks the translation catalogues po/<code>.po and writes the constant
text tables of the program (i18n_data.h).

Each catalogue is a gettext PO file whose msgid is a text key and whose
msgstr is the text of that key in the catalogue's language. The build fails
(exit status 1, one line per fault) when a catalogue breaks a rule:

  - a key that is not one of the KEYS below, or a key given twice;
  - a key without a text in any of the 44 catalogues (an empty or fuzzy
    entry has none);
  - a control character in a text;
  - printf conversions that differ from the English text in kind or order
    (checked here and, when msgfmt is given, by msgfmt --check-format);
  - a "menu." text without exactly one mnemonic underscore;
  - "num.decimal" or "num.group" not exactly the separators of LANGUAGES.

Usage: i18n_tables.py --po-dir DIR --output FILE [--msgfmt PATH]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

# The language table: code, native name, written right to left, decimal
# separator, group separator. The order is the order of the language menu.
LANGUAGES = [
    ("ar", "العربية", True, ",", "."),
    ("bg", "Български", False, ",", " "),
    ("bn", "বাংলা", False, ".", ","),
    ("ca", "Català", False, ",", "."),
    ("cs", "Čeština", False, ",", " "),
    ("da", "Dansk", False, ",", "."),
    ("de", "Deutsch", False, ",", "."),
    ("el", "Ελληνικά", False, ",", "."),
    ("en", "English", False, ".", ","),
    ("es", "Español", False, ",", "."),
    ("fa", "فارسی", True, ".", ","),
    ("fi", "Suomi", False, ",", " "),
    ("fr", "Français", False, ",", "\u202f"),
    ("he", "עברית", True, ".", ","),
    ("hi", "हिन्दी", False, ".", ","),
    ("hr", "Hrvatski", False, ",", "."),
    ("hu", "Magyar", False, ",", " "),
    ("id", "Bahasa Indonesia", False, ",", "."),
    ("it", "Italiano", False, ",", "."),
    ("ja", "日本語", False, ".", ","),
    ("ko", "한국어", False, ".", ","),
    ("lt", "Lietuvių", False, ",", "."),
    ("lv", "Latviešu", False, ",", "\u202f"),
    ("ms", "Bahasa Melayu", False, ".", ","),
    ("nb", "Norsk bokmål", False, ",", "\u202f"),
    ("ne", "नेपाली", False, ".", ","),
    ("nl", "Nederlands", False, ",", "."),
    ("pl", "Polski", False, ",", " "),
    ("pt", "Português", False, ",", " "),
    ("ro", "Română", False, ",", "."),
    ("ru", "Русский", False, ",", " "),
    ("sk", "Slovenčina", False, ",", "\u202f"),
    ("sl", "Slovenščina", False, ",", "."),
    ("sr", "Српски", False, ",", "."),
    ("sv", "Svenska", False, ",", " "),
    ("sw", "Kiswahili", False, ".", ","),
    ("th", "ไทย", False, ".", ","),
    ("tl", "Filipino", False, ".", ","),
    ("tr", "Türkçe", False, ",", "."),
    ("uk", "Українська", False, ",", "\u202f"),
    ("ur", "اردو", True, ".", ","),
    ("vi", "Tiếng Việt", False, ",", "."),
    ("zh_TW", "正體中文", False, ".", ","),
    ("zh", "中文", False, ".", ","),
]

SOURCE_LANGUAGE = "en"

# Every text key of the program, in strictly ascending byte order.
KEYS = """
about.comment about.disclaimer about.disclaimer_title
col.component col.license
color.accent color.background color.dim color.head_dark color.head_light
color.head_load color.load_high color.load_low color.load_mid color.panel
color.search_hit color.text
common.no common.unknown common.yes
dialog.about dialog.cancel dialog.close dialog.colors dialog.copy
dialog.licenses dialog.permissions dialog.reset dialog.save
dialog.save_report dialog.settings dialog.skip dialog.unlock
disk.in_use disk.no_partitions disk.not_mounted disk.of disk.read disk.write
f.address f.address_sizes f.apparmor f.architecture f.asset_tag f.authorized
f.autosuspend f.available f.backend f.backing_file f.bank f.block_size
f.bogomips f.boost f.boot_vga f.booted_at f.buffers f.bugs f.build
f.build_id f.bus f.bus_address f.cache_alignment f.cache_size f.cached
f.capacity f.capacity_level f.carrier f.charge_design f.charge_end_threshold
f.charge_full f.charge_level f.charge_now f.charge_start_threshold
f.chunk_size f.class f.cluster_cpus f.cluster_id f.cmdline f.collisions
f.configurations f.connector_type f.control f.core_id f.core_siblings
f.cores_physical f.count f.cppc_highest f.cppc_lowest f.cppc_nominal
f.cppc_nominal_f f.cpu_architecture f.cpu_implementer f.cpu_list
f.cpu_list_offline f.cpu_list_online f.cpu_list_present f.cpu_part
f.cpu_revision f.cpu_variant f.cpus_online f.current_now f.cycle_count
f.d3cold f.data_width f.date f.desktop f.dev_numbers f.device f.device_id
f.device_node f.device_num f.device_tree f.die_id f.discard_granularity
f.display f.display_name f.distance f.dormant f.dpi f.dpms f.driver
f.duplex f.ec_version f.edid_size f.edid_version f.efi_arch f.enabled
f.energy_counter f.energy_design f.energy_full f.energy_now f.energy_pref
f.energy_prefs f.entropy f.event_types f.family f.firmware f.firmware_type
f.flags f.form_factor f.free f.freq_base f.freq_current f.freq_driver
f.freq_hw_max f.freq_hw_min f.freq_max f.freq_min f.fstype f.gamma
f.geometry f.governor f.governors f.gpu_clock f.gpu_freq_cur f.gpu_freq_max
f.gpu_freq_min f.gpu_load f.gtt_total f.handlers f.hardware f.health
f.holders f.home_url f.hostname f.id f.id_like f.ifindex f.inodes
f.installed f.interfaces f.io_in_flight f.irq f.isa f.kaslr f.language
f.last_pid f.link_quality f.link_speed_cur f.link_speed_max f.link_width_cur
f.link_width_max f.loadavg f.local_cpus f.lockdown f.mac f.mac_permanent
f.manufactured f.manufacturer f.max_capacity f.max_child f.max_energy
f.max_pid f.max_power f.max_sectors_kb f.mem_clock f.memory_blocks
f.microcode f.mmu f.modalias f.model f.model_id f.modes f.module
f.modules_loaded f.monitors f.mountpoint f.msi_irqs f.mtu f.name
f.noise_level f.note f.nr_requests f.nr_zones f.numa_node f.numa_nodes
f.nvme_state f.online f.options f.package_id f.packaging f.page_size
f.part_number f.partition_no f.pci_address f.phy f.phys f.physical_size
f.policies f.policy f.port f.power_control f.power_now f.power_profile
f.power_state f.preferred_mode f.present f.primary f.priority
f.processors_online f.product f.product_code f.product_id f.protocol
f.pstate_max_perf f.pstate_min_perf f.pstate_status f.queue_count
f.queues_tx f.raid_degraded f.raid_devices f.raid_level f.raid_state
f.raid_sync f.rank f.read_ahead_kb f.read_bytes f.read_only f.reads
f.refresh_rate f.release f.removable f.reserved_firmware f.revision
f.rotation_rate f.runtime_status f.rx_bytes f.rx_dropped f.rx_errors
f.rx_lanes f.rx_packets f.scale_factor f.scheduler f.screen_size
f.sector_logical f.sector_physical f.sectors f.secure_boot f.selinux
f.serial f.serial_text f.session_type f.shared f.shell f.signal
f.signal_level f.size f.sku f.slot f.slots f.slots_used f.smt
f.smt_control f.sockets f.speed f.speed_configured f.speed_rated
f.start_sector f.state f.status f.stepping f.subclass f.subpixel
f.subsystem f.sysfs f.tainted f.tasks f.technology f.temperature
f.thread_siblings f.threads_logical f.time_to_empty f.time_to_full f.total
f.total_width f.transition_latency f.transparent_hugepages f.transport
f.turbo f.tx_bytes f.tx_dropped f.tx_errors f.tx_lanes f.tx_packets f.type
f.unique_id f.update_interval f.uptime f.usb_type f.usb_version f.used
f.user f.uuid f.variant f.vendor f.vendor_id f.version f.version_id
f.virtualization f.voltage f.voltage_design f.voltage_now f.vram_total
f.vram_used f.vram_vis f.wakeup f.wayland f.week f.window_manager
f.workarea f.write_bytes f.write_cache f.writes f.wwid f.zoned
language.auto
licenses.intro licenses.others licenses.texts_at licenses.texts_online
menu.about menu.collapse_all menu.colors menu.copy_branch menu.copy_row
menu.copy_source menu.copy_value menu.elevate menu.expand_all menu.file
menu.help menu.language menu.permissions menu.quit menu.refresh
menu.save_report menu.settings menu.show_loops menu.show_sources menu.theme
menu.view
monitor.cpu monitor.memory monitor.no_value monitor.sockets
monitor.temperature
msg.click_to_unlock msg.collector_failed msg.ids_missing
msg.installed_needs_root msg.many_cpus msg.memory_modules_available
msg.memory_modules_root msg.needs_root msg.no_cpufreq msg.no_edid
msg.no_sensors msg.os_snap_base msg.permissions_after msg.permissions_intro
msg.permissions_skip msg.preview_locked msg.root_limits msg.sandbox_note
msg.snap_permission
net.none_active
num.decimal num.group
report.ask_admin report.ask_admin_hint report.created report.title
report.with_admin report.without_admin
sec.addresses sec.all_flags sec.battery sec.cache sec.capabilities
sec.chassis sec.chip sec.clock sec.connection sec.connector sec.core
sec.currents sec.device sec.display_server sec.distribution sec.driver
sec.error sec.fans sec.features sec.filesystem sec.firmware sec.gpu_status
sec.hugepages sec.id_database sec.identification sec.interface
sec.interfaces sec.io_stats sec.kernel sec.kernel_memory sec.limits
sec.link sec.machine sec.mainboard sec.modes sec.module sec.modules
sec.monitor sec.mounted sec.nvme sec.overview sec.partition sec.power
sec.power_draw sec.processor sec.queue sec.raid sec.raw_cpuinfo
sec.raw_meminfo sec.resources sec.runtime sec.security sec.session
sec.statistics sec.status sec.supply sec.swap sec.temperatures sec.topology
sec.usage sec.voltages sec.vulnerabilities sec.wireless
settings.colors settings.colors_button settings.hint settings.language
settings.start_view settings.theme
status.collected status.copied status.copied_branch status.copied_command
status.elevate_cancelled status.elevate_failed status.elevate_unavailable
status.elevated status.elevating status.save_failed status.saved
summary.n_connected summary.n_devices summary.n_disks summary.n_interfaces
summary.n_monitors summary.n_threads summary.one_device
theme.auto theme.dark theme.light
tools.confirm_kill tools.end_process tools.filter_hint tools.kill_failed
tools.n_processes tools.no_terminal tools.only_mine tools.processes
tools.processes_summary tools.terminal tools.terminal_hint
tools.terminal_started tools.terminal_summary
tree.computer tree.cores tree.cpu tree.cpu_n tree.display_session
tree.displays tree.filesystems tree.graphics tree.input tree.loop_devices
tree.memory tree.network tree.numa tree.os tree.pci tree.power
tree.powercap tree.sensors tree.storage tree.system tree.thermal_zones
tree.tools tree.usb
ui.col_property ui.col_source ui.col_value ui.search_placeholder
usb.bus usb.controller usb.no_devices
value.analog value.block_device value.button value.connected value.digital
value.disconnected value.gamepad value.gpu value.hdd
value.hypervisor_present value.input_device value.keyboard value.max
value.mouse value.no_driver value.not_responding value.offline value.online value.root_hub
value.slot_empty value.ssd value.switch value.touch_device value.touchpad
value.touchscreen
""".split()

KEY_COUNT = 572


class Faults:
    """Collects the rule violations; the build fails when there is any."""

    def __init__(self):
        self.lines = []

    def add(self, where, text):
        self.lines.append(f"{where}: error: {text}")

    def __bool__(self):
        return bool(self.lines)


# ---------------------------------------------------------------- PO files

class Entry:
    def __init__(self, line):
        self.line = line          # line of the msgid
        self.flags = set()
        self.msgid = None
        self.msgstr = None
        self.other = None         # msgctxt or plural fields, not allowed


_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b",
            "f": "\f", "v": "\v", "\\": "\\", '"': '"', "'": "'", "?": "?"}


def _unquote(text, where, faults):
    """The value of one quoted PO string ("..."), C escapes resolved."""
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        faults.add(where, "expected a quoted string")
        return ""
    body, out, i = text[1:-1], [], 0
    while i < len(body):
        c = body[i]
        if c == '"':
            faults.add(where, "unescaped quote inside a string")
            return ""
        if c != "\\":
            out.append(c)
            i += 1
            continue
        i += 1
        if i >= len(body):
            faults.add(where, "string ends in a backslash")
            return ""
        e = body[i]
        if e in _ESCAPES:
            out.append(_ESCAPES[e])
            i += 1
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i:])
            out.append(chr(int(m.group(0), 8)))
            i += len(m.group(0))
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]{1,2}", body[i + 1:])
            if not m:
                faults.add(where, "bad \\x escape")
                return ""
            out.append(chr(int(m.group(0), 16)))
            i += 1 + len(m.group(0))
        else:
            faults.add(where, f"unknown escape \\{e}")
            return ""
    return "".join(out)


def parse_po(path, faults):
    """The entries of one PO file (obsolete "#~" entries left out)."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as err:
        faults.add(path, f"cannot read: {err.strerror}")
        return []
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as err:
        faults.add(path, f"not valid UTF-8 (byte {err.start})")
        return []

    entries, cur, field = [], None, None

    def finish():
        nonlocal cur, field
        if cur is not None and (cur.msgid is not None or cur.msgstr is not None):
            entries.append(cur)
        cur, field = None, None

    pending_flags = set()
    for no, line in enumerate(text.split("\n"), 1):
        where = f"{path}:{no}"
        s = line.strip()
        if not s:
            finish()
            pending_flags = set()
            continue
        if s.startswith("#"):
            if cur is not None and cur.msgstr is not None:
                finish()
            if s.startswith("#,"):
                pending_flags |= {f.strip() for f in s[2:].split(",") if f.strip()}
            continue
        m = re.match(r"(msgctxt|msgid_plural|msgid|msgstr(?:\[\d+\])?)\s+(.*)$", s)
        if m:
            kw, rest = m.group(1), m.group(2)
            if kw == "msgid" and cur is not None and cur.msgstr is not None:
                finish()
            if cur is None:
                cur = Entry(no)
                cur.flags = pending_flags
                pending_flags = set()
            value = _unquote(rest, where, faults)
            if kw == "msgid":
                if cur.msgid is not None:
                    faults.add(where, "msgid without msgstr before it")
                cur.msgid, cur.line, field = value, no, "msgid"
            elif kw == "msgstr":
                if cur.msgid is None:
                    faults.add(where, "msgstr without msgid")
                cur.msgstr, field = value, "msgstr"
            else:
                cur.other = kw
                field = "other"
            continue
        if s.startswith('"'):
            if cur is None or field is None:
                faults.add(where, "string outside an entry")
                continue
            value = _unquote(s, where, faults)
            if field == "msgid":
                cur.msgid += value
            elif field == "msgstr":
                cur.msgstr += value
            continue
        faults.add(where, "not a PO line")
    finish()
    return entries


def read_catalogue(path, known, faults):
    """{key: text} of one catalogue; fuzzy and empty entries count as not
    translated and are left out."""
    texts = {}
    seen = set()
    for e in parse_po(path, faults):
        where = f"{path}:{e.line}"
        if e.other:
            faults.add(where, f"{e.other} is not used in these catalogues")
            continue
        if e.msgid is None or e.msgstr is None:
            faults.add(where, "incomplete entry")
            continue
        if e.msgid == "":
            continue  # the header
        if e.msgid not in known:
            faults.add(where, f'"{e.msgid}" is not a text key')
            continue
        if e.msgid in seen:
            faults.add(where, f'"{e.msgid}" is given twice')
            continue
        seen.add(e.msgid)
        if "fuzzy" in e.flags or e.msgstr == "":
            continue
        if re.search(r"[\x00-\x1f\x7f]", e.msgstr):
            faults.add(where, f'"{e.msgid}": control character in the text')
            continue
        texts[e.msgid] = (e.msgstr, e.line, "c-format" in e.flags)
    return texts


# ------------------------------------------------------------ the rules

_CONVERSION = re.compile(
    r"%(?P<pos>\d+\$)?[-+ #0'I]*(?P<width>\*|\d+)?(?:\.(?P<prec>\*|\d*))?"
    r"(?P<len>hh|h|ll|l|L|q|j|z|Z|t)?(?P<conv>[diouxXeEfFgGaAcspnm%])")


def conversions(text):
    """The printf arguments a text consumes, as a list of kinds ("d", "s",
    "ld", "*" for a star width or precision, ...), or a message saying why
    the text is not a usable pattern."""
    kinds, i = [], 0
    while True:
        i = text.find("%", i)
        if i < 0:
            return kinds, None
        m = _CONVERSION.match(text, i)
        if not m:
            return kinds, f"a lone or unknown conversion at '{text[i:i + 4]}'"
        i = m.end()
        if m.group("conv") == "%":
            if m.group(0) != "%%":
                return kinds, f"malformed '{m.group(0)}'"
            continue
        if m.group("pos"):
            return kinds, f"numbered argument '{m.group(0)}' (keep the English order instead)"
        if m.group("conv") in "nm":
            return kinds, f"'{m.group(0)}' is not allowed"
        if m.group("width") == "*":
            kinds.append("*")
        if m.group("prec") == "*":
            kinds.append(".*")
        conv = "d" if m.group("conv") == "i" else m.group("conv")
        kinds.append((m.group("len") or "") + conv)


def mnemonic_fault(text):
    """Why a menu text does not hold exactly one mnemonic, or None."""
    plain = text.replace("__", "")  # a doubled underscore is a literal one
    n = plain.count("_")
    if n != 1:
        return f"{n} mnemonic underscores instead of one"
    if plain.endswith("_"):
        return "the mnemonic underscore stands before no letter"
    return None


def check_catalogues(po_dir, faults):
    """Reads and checks every catalogue; returns {code: {key: text}} with
    only the texts each catalogue holds itself."""
    known = set(KEYS)
    codes = [code for code, *_ in LANGUAGES]
    for name in sorted(os.listdir(po_dir)):
        if name.endswith(".po") and name[:-3] not in codes:
            faults.add(os.path.join(po_dir, name), "no language of the language table has this code")

    # {code: {key: (text, line, c-format flag)}}
    cats = {}
    for code, _native, _rtl, decimal, group in LANGUAGES:
        path = os.path.join(po_dir, code + ".po")
        exists = os.path.exists(path) or code == SOURCE_LANGUAGE
        cats[code] = read_catalogue(path, known, faults) if exists else {}
        for key, want in (("num.decimal", decimal), ("num.group", group)):
            have = cats[code].get(key, (None,))[0]
            if have is None:
                faults.add(path, f'"{key}" must be given, as {want!r} (U+{ord(want):04X})')
            elif have != want:
                faults.add(path, f'"{key}" must be exactly {want!r} (U+{ord(want):04X}), not {have!r}')

    en_path = os.path.join(po_dir, SOURCE_LANGUAGE + ".po")
    en_conv = {}
    for key, (text, line, c_format) in cats[SOURCE_LANGUAGE].items():
        kinds, why = conversions(text)
        if why:
            faults.add(f"{en_path}:{line}", f'"{key}": {why}')
        elif kinds and not c_format:
            faults.add(f"{en_path}:{line}", f'"{key}" holds printf conversions: mark it "#, c-format"')
        en_conv[key] = kinds

    for code, *_ in LANGUAGES:
        path = os.path.join(po_dir, code + ".po")
        for key, (text, line, c_format) in cats[code].items():
            where = f"{path}:{line}"
            if key in en_conv:
                kinds, why = conversions(text)
                if en_conv[key]:
                    if why:
                        faults.add(where, f'"{key}": {why}')
                    elif kinds != en_conv[key]:
                        faults.add(where, f'"{key}": conversions {kinds} differ from the English {en_conv[key]}')
                    elif not c_format:
                        faults.add(where, f'"{key}" holds printf conversions: mark it "#, c-format"')
                elif kinds:
                    faults.add(where, f'"{key}": conversions {kinds}, but the English text has none')
            if key.startswith("menu."):
                why = mnemonic_fault(text)
                if why:
                    faults.add(where, f'"{key}": {why}')
    return {code: {k: t for k, (t, _l, _f) in cat.items()} for code, cat in cats.items()}


def msgfmt_check(msgfmt, po_dir, own, faults):
    """Runs msgfmt over every catalogue (syntax), and --check-format over
    each language's patterns paired with their English texts."""
    english = own[SOURCE_LANGUAGE]
    for code, *_ in LANGUAGES:
        path = os.path.join(po_dir, code + ".po")
        if not os.path.exists(path):
            continue
        res = subprocess.run([msgfmt, "-o", os.devnull, path], capture_output=True, text=True)
        if res.returncode != 0:
            faults.add(path, "msgfmt: " + res.stderr.strip().replace("\n", " | "))
        pairs = [k for k in KEYS if k in own[code] and "%" in english.get(k, "")]
        if code == SOURCE_LANGUAGE or not pairs:
            continue
        # msgctxt carries the key, msgid the English pattern, msgstr the
        # language's; line_key maps the lines of each entry back to its key.
        line_key, line = {}, 4
        with tempfile.NamedTemporaryFile("w", suffix=".po", encoding="utf-8", delete=False) as tmp:
            tmp.write('msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n')
            for k in pairs:
                tmp.write(f"#, c-format\nmsgctxt {quote_po(k)}\nmsgid {quote_po(english[k])}\n"
                          f"msgstr {quote_po(own[code][k])}\n\n")
                line_key.update({n: k for n in range(line, line + 5)})
                line += 5
        try:
            res = subprocess.run([msgfmt, "--check-format", "-o", os.devnull, tmp.name],
                                 capture_output=True, text=True)
            if res.returncode != 0:
                found = list(re.finditer(re.escape(tmp.name) + r":(\d+): (.*)", res.stderr))
                for m in found:
                    key = line_key.get(int(m.group(1)), "?")
                    faults.add(path, f'msgfmt --check-format: "{key}": {m.group(2)}')
                if not found:
                    faults.add(path, "msgfmt --check-format: " + res.stderr.strip().replace("\n", " | "))
        finally:
            os.unlink(tmp.name)


def quote_po(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


# ------------------------------------------------------------ the tables

def check_complete(po_dir, own, faults):
    """Every language needs a text for every key (an empty or fuzzy entry
    counts as none). A key without English text is reported for English
    only."""
    english = own[SOURCE_LANGUAGE]
    for code, *_ in LANGUAGES:
        path = os.path.join(po_dir, code + ".po")
        lacking = [k for k in KEYS if k not in own[code]
                   and (code == SOURCE_LANGUAGE or k in english)]
        what = "English text" if code == SOURCE_LANGUAGE else "text"
        for key in lacking[:10]:
            faults.add(path, f'"{key}" has no {what}')
        if len(lacking) > 10:
            faults.add(path, f"{len(lacking) - 10} more keys have no {what}")


def c_string(s):
    out = ['"']
    for ch in s:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def ident(code):
    return "VALUES_" + code


def render(tables):
    lines = [
        "// Generated by scripts/i18n_tables.py from po/*.po: do not edit.",
        "// The text tables of I18n: the keys in strictly ascending byte order",
        "// (strcmp), one values table per language in key order, and the",
        "// language table in the order of the language menu.",
        "#pragma once",
        "",
        "namespace i18n_data {",
        "",
        f"inline constexpr int KEY_COUNT = {len(KEYS)};",
        f"inline constexpr int LANG_COUNT = {len(LANGUAGES)};",
        "",
        "inline constexpr const char* const KEYS[KEY_COUNT] = {",
    ]
    lines += [f"    {c_string(k)}," for k in KEYS]
    lines.append("};")
    for code, *_ in LANGUAGES:
        lines += ["", f"inline constexpr const char* const {ident(code)}[KEY_COUNT] = {{"]
        lines += [f"    {c_string(tables[code][k])}," for k in KEYS]
        lines.append("};")
    lines += [
        "",
        "struct LangEntry {",
        "    const char* code;",
        "    const char* native_name;",
        "    bool rtl;",
        "    const char* const* values;",
        "};",
        "",
        "inline constexpr LangEntry LANGS[LANG_COUNT] = {",
    ]
    for code, native, rtl, _d, _g in LANGUAGES:
        lines.append(f"    {{{c_string(code)}, {c_string(native)}, {'true' if rtl else 'false'}, {ident(code)}}},")
    lines += ["};", "", "}  // namespace i18n_data", ""]
    return "\n".join(lines)


def check_key_list(faults):
    if len(KEYS) != KEY_COUNT:
        faults.add("key list", f"{len(KEYS)} keys instead of {KEY_COUNT}")
    for a, b in zip(KEYS, KEYS[1:]):
        if not a.encode() < b.encode():
            faults.add("key list", f'"{a}" does not sort strictly before "{b}"')


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--po-dir", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("--msgfmt", default="")
    args = ap.parse_args(argv)

    faults = Faults()
    check_key_list(faults)
    own = check_catalogues(args.po_dir, faults)
    if args.msgfmt:
        msgfmt_check(args.msgfmt, args.po_dir, own, faults)
    check_complete(args.po_dir, own, faults)
    if faults:
        for line in faults.lines:
            print(line, file=sys.stderr)
        print(f"i18n: {len(faults.lines)} fault(s) in the translation catalogues", file=sys.stderr)
        if os.path.exists(args.output):
            os.unlink(args.output)
        return 1

    text = render(own)
    out_dir = os.path.dirname(os.path.abspath(args.output))
    os.makedirs(out_dir, exist_ok=True)
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
