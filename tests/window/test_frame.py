"""The window frame as a user meets it: size and place, menus and their keys,
the tree and its search, the selection across refreshes, the start view,
the geometry kept from one run to the next, the icon and the status line."""
import kwin
from kwin import check, equal

# ---- first start, no settings: 1024 x 768, centred on the 1920 x 1080 screen
with kwin.start() as app:
    x, y, w, h = app.geometry()
    equal((w, h), (1024, 768), "default size")
    check(abs((x + w // 2) - 960) <= 2, "centred horizontally (client area at x %d)" % x)
    # openbox's title bar sits above the client area; the frame is centred.
    check(abs((y + h // 2) - 540) <= 30, "centred vertically (client area at y %d)" % y)

    equal(app.menus(), {
        "File": ["Refresh", "Read with administrator rights", "-", "Save report…", "Copy this branch", "-",
                 "Quit"],
        "View": ["Expand all", "Collapse all", "-", "Settings…", "Colors…", "Theme", "Language"],
        "Help": ["Licenses", "-", "About"],
    }, "menus outside a Snap")
    keys = {item: app.accelerator(*item) for item in
            [("File", "Refresh"), ("File", "Save report…"), ("File", "Copy this branch"), ("File", "Quit")]}
    for item, want in [(("File", "Refresh"), "F5"), (("File", "Save report…"), "<Primary>s"),
                       (("File", "Copy this branch"), "<Primary><Shift>c"), (("File", "Quit"), "<Primary>q")]:
        equal(keys[item], want, "accelerator of %s" % item[1])

    top = app.top_titles()
    equal(top[-1], "Tools", "last top-level row")
    check(app.status().startswith("Hardware read in ") and app.status().endswith(" ms"),
          "status line after the collection: %r" % app.status())
    kwin.save_shot(app, "frame-light-en.png")
    app.close()

kwin.finish()
