"""The drawn views at the desktop's text scale: with GDK_DPI_SCALE=1.5 the
monitor bar, its text, the disk card and the network card grow by half as
the tree's text does, read on screenshots of the harness's small machine
against the same at a scale of 1; Arabic at 1.5 is kept for the eye."""
import tempfile

import kwin
from kwin import check

SETTINGS = {"language": "en", "theme": "light"}


contrast = kwin.contrast


def ink_rows(png, x, y, w, h):
    """The rows of the rectangle holding text: pixels that stand out from the
    rectangle's own ground (its most common colour) at 2:1 or more."""
    rows = kwin.pixels(png, x, y, w, h)
    counts = {}
    for row in rows:
        for p in row:
            counts[p] = counts.get(p, 0) + 1
    ground = max(counts, key=counts.get)
    return [j for j, row in enumerate(rows) if any(contrast(p, ground) >= 2 for p in row)]


def first_card(png, area, scale):
    """The height of the first card drawn in the area: the run of the light
    panel colour down a pixel column inside its left padding."""
    x, y, w, h = kwin.extents(area)
    col = [row[0] for row in kwin.pixels(png, x + int(19 * scale), y, 1, h)]
    start = None
    for j, p in enumerate(col):
        white = all(c >= 253 for c in p)
        if white and start is None:
            start = j
        elif not white and start is not None:
            if j - start > 20:
                return j - start + 2  # with the outline rows above and below
            start = None
    return 0


def measure(scale, lang="en"):
    """Heights at this text scale: the processor gauge, the ink of its title
    line, the first disk card and the network card."""
    sys_dir = kwin.make_machine(tempfile.mkdtemp(dir=kwin.WORK))
    env = {"GDK_DPI_SCALE": str(scale)}
    out = {}
    with kwin.start(settings=dict(SETTINGS, language=lang), env=env, sys_dir=sys_dir) as app:
        cpu = app.find("drawing area", "CPU load" if lang == "en" else None)
        if not check(cpu is not None, "the processor gauge at scale %s" % scale):
            return out
        x, y, w, h = kwin.extents(cpu)
        out["bar"] = h
        png = kwin.save_shot(app, "scale-%s-%s-bar.png" % (scale, lang))
        # The title line: from the gauge's top to the top of its bars (22).
        rows = ink_rows(png, x + 4, y + 2, int(60 * scale), int(20 * scale))
        out["title"] = rows[-1] - rows[0] + 1 if rows else 0
        if lang != "en":
            kwin.select(app, app.top_titles()[4])
            kwin.save_shot(app, "scale-%s-%s-storage.png" % (scale, lang))
            return out
        kwin.select(app, "Storage")
        disks = app.find("drawing area", "Storage")
        out["disks"] = first_card(kwin.save_shot(app, "scale-%s-storage.png" % scale), disks, scale)
        kwin.select(app, "Network")
        net = app.find("drawing area", "Network")
        out["net"] = first_card(kwin.save_shot(app, "scale-%s-network.png" % scale), net, scale)
    return out


if not kwin.can_fake_machine():
    print("skipped: the small machine needs root and unshare")
    raise SystemExit(77)
one, half = measure(1), measure(1.5)
print("at 1: %r, at 1.5: %r" % (one, half))
for key, what in (("bar", "the monitor bar's height"), ("title", "the gauge title's text height"),
                  ("disks", "the disk cards' height"), ("net", "the network card's height")):
    if check(one.get(key, 0) > 0 and half.get(key, 0) > 0,
             "%s is measured at both scales: %r at 1, %r at 1.5" % (what, one.get(key), half.get(key))):
        ratio = half[key] / float(one[key])
        # Text heights are whole pixels of hinted glyphs: a pixel either way.
        tol = 0.2 if key == "title" else 0.04
        check(abs(ratio - 1.5) <= tol, "%s grows with the text scale: %d at 1, %d at 1.5 (%.2f)" %
              (what, one[key], half[key], ratio))
measure(1.5, "ar")

raise SystemExit(kwin.finish())
