/*
 * Copies what GDK knows of the default display into the node: first a section on the display
 * server, then one for each monitor GDK returns. GDK must have opened the display beforehand, or
 * nothing is added. Details that GDK reports as unknown, such as model, refresh rate or physical
 * size, get no row instead of a zero.
 */
#include "display_session.h"

#include <gdk/gdk.h>

#include <string>

#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

const char TIMES[] = " \xC3\x97 ";  // U+00D7 with a blank on each side

std::string size_text(int w, int h) { return std::to_string(w) + TIMES + std::to_string(h); }

}  // namespace

void fill_display_session(Node& session) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    const int count = gdk_display_get_n_monitors(display);
    {
        Section& s = session.section(tr("sec.display_server"));
        // The class name of the display object, for example GdkX11Display or GdkWaylandDisplay,
        // tells the backend without using any backend's own headers.
        s.add(tr("f.backend"), g_type_name(G_OBJECT_TYPE(display)), "");
        const char* dn = gdk_display_get_name(display);
        s.add(tr("f.display_name"), dn ? dn : "", "");
        s.add(tr("f.monitors"), util::fmt_int(static_cast<uint64_t>(count < 0 ? 0 : count)), "");
    }
    session.summary = I18n::instance().trf("summary.n_monitors", count);

    // Titles count from 1 and GDK from 0. A monitor that is gone is skipped without renumbering
    // the others.
    for (int i = 1; i <= count; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i - 1);
        if (!m) continue;
        const char* model = gdk_monitor_get_model(m);
        const char* maker = gdk_monitor_get_manufacturer(m);
        std::string title = std::string(tr("sec.monitor")) + " " + std::to_string(i);
        if (model) title += std::string(" \xE2\x80\x94 ") + model;
        Section& s = session.section(title);
        if (maker) s.add(tr("f.manufacturer"), maker, "");
        if (model) s.add(tr("f.model"), model, "");
        GdkRectangle g, w;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &w);
        s.add(tr("f.geometry"),
              size_text(g.width, g.height) + "  @ " + std::to_string(g.x) + "," + std::to_string(g.y), "");
        s.add(tr("f.workarea"), size_text(w.width, w.height), "");
        // GDK gives millihertz, and 0 when unknown: 59951 is shown as 59.95 Hz.
        int rate = gdk_monitor_get_refresh_rate(m);
        if (rate > 0) s.add(tr("f.refresh_rate"), util::fmt_double(rate / 1000.0, 2) + " Hz", "");
        s.add(tr("f.scale_factor"), util::fmt_int(static_cast<uint64_t>(gdk_monitor_get_scale_factor(m))), "");
        int wmm = gdk_monitor_get_width_mm(m), hmm = gdk_monitor_get_height_mm(m);
        // An unknown size is reported as 0, which would also make the density below divide by
        // zero.
        if (wmm != 0 && hmm != 0) {
            s.add(tr("f.physical_size"), size_text(wmm, hmm) + " mm", "");
            // 25.4 mm make an inch: 1920 pixels across 508 mm are 1920 / 20 = 96 dpi.
            s.add(tr("f.dpi"), util::fmt_double(g.width / (wmm / 25.4), 0) + " dpi", "");
        }
        s.add(tr("f.primary"), yesno(gdk_monitor_is_primary(m)), "");
        static const char* const SUBPIXEL[] = {"None", "Horizontal RGB", "Horizontal BGR", "Vertical RGB",
                                               "Vertical BGR"};
        int sp = static_cast<int>(gdk_monitor_get_subpixel_layout(m));
        // GDK's value 0 means unknown and adds no row; 1 to 5 map to table entries 0 to 4.
        if (sp >= 1 && sp <= 5) s.add(tr("f.subpixel"), SUBPIXEL[sp - 1], "");
    }
}

}  // namespace hw
