#!/usr/bin/env python3
"""Flags texts of the translation catalogues that were likely left in English
or written in the wrong script, and dialog words that disagree with GTK's
own catalogue of the language.

  - A text equal to its English text is a leak unless nothing but technical
    terms, units, numbers and punctuation remain once those are taken out,
    or the entry carries the translator comment "# same as English" (a word
    the language really writes the same way, such as "Status" in German).
  - A language with a script of its own (Cyrillic, Arabic, Hebrew, Devanagari,
    Bengali, Thai, Greek, Hangul, Han and kana) must use it: a text with
    letters, none of them of that script, is a leak unless it is made of
    technical terms only or carries the same comment.
  - Where GTK's catalogue of the language is installed (gtk30.mo, read with
    msgunfmt), "dialog.cancel", "dialog.close", "dialog.save" and
    "dialog.copy" equal GTK's texts for "_Cancel", "_Close", "_Save" and
    "_Copy" without their mnemonic.

Usage: i18n_leaks.py PO_DIR   (exit status 1 when anything is flagged)
"""

import os
import re
import shutil
import subprocess
import sys

# Terms every language keeps as they are.
TECHNICAL = """
USB PCI PCIe NVMe UUID MTU EDID BIOS UEFI Wayland X11 CPU CPUs GPU GPUs RAID DPMS SMBIOS ACPI PHY WWID SKU
NUMA DMI MAC IRQ IRQs MSI MSI-X KASLR SELinux AppArmor TX RX DPI dpi Bluetooth Kestrova Snap Flatpak AppImage
Docker Podman pci.ids usb.ids IPv4 IPv6 ID IDs SATA ATA MMC SD HDMI DP VGA DVI PNP EC CPPC TDP SMT L1 L2 L3
ISA AVX AVX-512 VNNI x86 Arm ARM GTK LGPL GPL MIT BSD Linux GNU PS/2 I/O OK HID PID GiB MiB KiB TiB kB MB GB
TB B Hz kHz MHz GHz MT/s Mbit/s dBm mW W V mV A mA mAh Wh mWh RPM rpm °C % cm mm ms s min h d bit Bit sudo
snap connect hardware-observe system-observe mount-observe xdg-open WLAN Wi-Fi ID_LIKE VERSION_ID
Hugepagesize HugePages AnonHugePages ShmemHugePages lockdown pstate intel_pstate amd-pstate cpufreq
BogoMIPS MMU Modalias modalias SSD HDD inode inodes LED LEDs SYN KEY REL ABS MSC SW SND REP FF PWR
""".split()

SCRIPTS = {
    "bg": "cyrillic", "ru": "cyrillic", "sr": "cyrillic", "uk": "cyrillic",
    "ar": "arabic", "fa": "arabic", "ur": "arabic",
    "he": "hebrew", "hi": "devanagari", "ne": "devanagari", "bn": "bengali", "th": "thai",
    "el": "greek", "ko": "hangul", "ja": "cjk", "zh": "cjk", "zh_TW": "cjk",
}

RANGES = {
    "cyrillic": [(0x0400, 0x052F)],
    "arabic": [(0x0600, 0x06FF), (0x0750, 0x077F), (0xFB50, 0xFDFF), (0xFE70, 0xFEFF)],
    "hebrew": [(0x0590, 0x05FF), (0xFB1D, 0xFB4F)],
    "devanagari": [(0x0900, 0x097F)],
    "bengali": [(0x0980, 0x09FF)],
    "thai": [(0x0E00, 0x0E7F)],
    "greek": [(0x0370, 0x03FF), (0x1F00, 0x1FFF)],
    "hangul": [(0xAC00, 0xD7AF), (0x1100, 0x11FF), (0x3130, 0x318F)],
    "cjk": [(0x4E00, 0x9FFF), (0x3400, 0x4DBF), (0x3040, 0x30FF), (0xF900, 0xFAFF)],
}

GTK_WORDS = {"dialog.cancel": "_Cancel", "dialog.close": "_Close", "dialog.save": "_Save", "dialog.copy": "_Copy"}

SAME_COMMENT = "same as English"


def unquote(s):
    out, i = [], 0
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "r": "\r"}
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append(escapes.get(s[i + 1], s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def read_po(path):
    """{msgid: (msgstr, translator comments)} of one catalogue."""
    entries, comments, cur, field = {}, [], None, None

    def flush():
        if cur and cur.get("msgid"):
            entries[cur["msgid"]] = (cur.get("msgstr", ""), cur["comments"])

    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# ") or line == "#":
                comments.append(line[2:].strip())
            elif line.startswith("msgid "):
                flush()
                cur = {"comments": comments, "msgid": unquote(line[7:-1])}
                comments, field = [], "msgid"
            elif line.startswith("msgstr "):
                cur["msgstr"] = unquote(line[8:-1])
                field = "msgstr"
            elif line.startswith('"') and cur is not None and field:
                cur[field] = cur.get(field, "") + unquote(line[1:-1])
    flush()
    return entries


def strip_technical(text):
    t = re.sub(r"%[-+ #0]*[0-9]*(?:\.[0-9]+)?(?:hh|h|ll|l|z)?[sdiufxXc%]", " ", text)
    for term in sorted(TECHNICAL, key=len, reverse=True):
        t = re.sub(r"(?<![\w])" + re.escape(term) + r"(?![\w])", " ", t)
    t = re.sub(r"[\W\d_]+", " ", t, flags=re.UNICODE)
    return t.strip()


def in_script(ch, script):
    c = ord(ch)
    return any(a <= c <= b for a, b in RANGES[script])


def gtk_words(code):
    lang = {"zh": "zh_CN", "nb": "nb"}.get(code, code)
    mo = "/usr/share/locale/%s/LC_MESSAGES/gtk30.mo" % lang
    msgunfmt = shutil.which("msgunfmt")
    if not msgunfmt or not os.path.exists(mo):
        return {}
    out = subprocess.run([msgunfmt, mo], capture_output=True, text=True).stdout
    found, msgid = {}, None
    for line in out.splitlines():
        if line.startswith("msgid "):
            msgid = unquote(line[7:-1])
        elif line.startswith("msgstr ") and msgid in GTK_WORDS.values():
            text = unquote(line[8:-1])
            text = re.sub(r"\s*\(_.\)$", "", text).replace("_", "")
            found.setdefault(msgid, text)
    return found


def main():
    po_dir = sys.argv[1]
    english = read_po(os.path.join(po_dir, "en.po"))
    faults = 0
    for name in sorted(os.listdir(po_dir)):
        if not name.endswith(".po") or name == "en.po":
            continue
        code = name[:-3]
        entries = read_po(os.path.join(po_dir, name))
        script = SCRIPTS.get(code)
        for key, (text, comments) in entries.items():
            if key.startswith("num.") or not text or key not in english:
                continue
            allowed = any(SAME_COMMENT in c for c in comments)
            residue = strip_technical(text)
            if not allowed and text == english[key][0] and strip_technical(english[key][0]):
                print("%s: %s: same as English: %r" % (name, key, text))
                faults += 1
            elif not allowed and script and residue and not any(in_script(ch, script) for ch in text):
                print("%s: %s: not written in its script: %r" % (name, key, text))
                faults += 1
        gtk = gtk_words(code)
        for key, gtk_id in GTK_WORDS.items():
            ours = entries.get(key, ("", []))[0]
            if gtk_id in gtk and ours and ours != gtk[gtk_id]:
                print("%s: %s: %r, GTK says %r" % (name, key, ours, gtk[gtk_id]))
                faults += 1
    print("%d texts flagged" % faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
