/*
 * Lays out and paints USB controllers as cards, and puts the same content into plain text. draw
 * goes down from card to bus to device row, and each level first asks the clip whether its
 * vertical span shows. Heights come from card_height and bus_block_height, which both height_for
 * and draw use, so a change to spacing in the painting code has to be matched there. describe
 * shares the helpers for titles, labels, counts and badges with the painting code, which keeps the
 * spoken and drawn wording alike. No state is kept between calls.
 */
#include "usbview.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n.h"
#include "util.h"
#include "viewdraw.h"

namespace usbview {

namespace {

using viewdraw::rounded_rect;
using viewdraw::set_hex;
using viewdraw::Clip;
using viewdraw::clip_of;
using viewdraw::text;

constexpr double MARGIN = 10;
constexpr double CARD_GAP = 12;
constexpr double CARD_PAD = 12;
constexpr double HEADER_H = 44;
constexpr double BUS_H = 26;
constexpr double ROW_H = 27;
constexpr double EMPTY_H = 22;
constexpr double BUS_GAP = 6;
constexpr double INDENT = 15;
constexpr double PORT_W = 74;
constexpr double CHIP = 10;
// Width kept free at the right of each row for the power text and the speed badge; a device's name
// and description end before it.
constexpr double RIGHT_W = 126;

const std::string DOT = "  \xC2\xB7  ";

// The text colour over the panel on every other row, and a speed badge's
// colour over its row: painted so and the ground of the badge's text.
double stripe_alpha(const Palette& p) { return p.dark ? 0.055 : 0.035; }
double badge_alpha(const Palette& p) { return p.dark ? 0.28 : 0.18; }

// Right-aligned: the text ends at `right`.
void text_to(cairo_t* cr, double right, double y, const std::string& s, double size, bool bold,
             const std::string& hex) {
    text(cr, right - viewdraw::text_width(cr, s, size, bold), y, s, size, bold, hex);
}

// Looks for lower-case keys anywhere in the lowered class name, and the first matching row wins,
// so the order of ROWS matters: "Audio/Video" gets the audio colour because that row stands before
// video. New keys must be lower case to match. An empty or unlisted class gets the blue at the
// end.
std::string class_color(const std::string& cls) {
    struct Row {
        const char* keys[2];
        const char* colour;
    };
    // "imag": the class is named "Imaging".
    static const Row ROWS[] = {
        {{"hub", nullptr}, "#7E9BB4"},
        {{"human interface", nullptr}, "#C061CB"},
        {{"mass storage", nullptr}, "#2EC27E"},
        {{"audio", nullptr}, "#FF7800"},
        {{"video", "imag"}, "#E5537B"},
        {{"wireless", nullptr}, "#33C7DE"},
        {{"printer", nullptr}, "#F5C211"},
        {{"communications", "cdc"}, "#62A0EA"},
        {{"smart card", "chip"}, "#B5835A"},
        {{"physical", "personal healthcare"}, "#33D17A"},
    };
    const std::string l = util::lower(cls);
    for (const Row& r : ROWS)
        for (const char* k : r.keys)
            if (k && l.find(k) != std::string::npos) return r.colour;
    return "#3584E4";
}

std::string gen_short(double mbit) {
    if (mbit >= 20000) return "USB 3.2";
    if (mbit >= 10000) return "USB 3.1";
    if (mbit >= 5000) return "USB 3.0";
    if (mbit >= 480) return "USB 2.0";
    if (mbit >= 12) return "USB 1.1";
    if (mbit > 0) return "USB 1.0";
    return "";
}

// Coarser than gen_short: 10000 and 20000 share one colour, and everything below 480 is grey.
std::string gen_color(double mbit) {
    if (mbit >= 10000) return "#C061CB";
    if (mbit >= 5000) return "#2EC27E";
    if (mbit >= 480) return "#3584E4";
    return "#9A9996";
}

double bus_block_height(const hw::UsbBusVisual& b) {
    return b.devices.empty() ? BUS_H + EMPTY_H : BUS_H + ROW_H * static_cast<double>(b.devices.size());
}

// Must agree with the steps draw_card takes. The 72 is CARD_PAD and HEADER_H above the first bus
// (56) plus 16 below the last one. One bus with three devices gives 72 + 26 + 3 × 27 = 179. The
// gap is counted between buses, hence not for the first.
double card_height(const hw::UsbControllerVisual& c) {
    if (c.device_count == 0) return CARD_PAD + HEADER_H + EMPTY_H + CARD_PAD;
    double h = 72;
    for (size_t i = 0; i < c.buses.size(); ++i) h += bus_block_height(c.buses[i]) + (i ? BUS_GAP : 0);
    return h;
}

// A bus without a number is labelled by its port instead.
std::string bus_label(const hw::UsbBusVisual& b) {
    return std::string(tr("usb.bus")) + " " + (b.number.empty() ? b.port : b.number);
}

std::string count_text(const hw::UsbControllerVisual& c) {
    return c.device_count == 1 ? std::string(tr("summary.one_device"))
                               : I18n::instance().trf("summary.n_devices", static_cast<int>(c.device_count));
}

std::string controller_title(const hw::UsbControllerVisual& c) {
    return c.name.empty() ? std::string(tr("usb.controller")) : c.name;
}

std::string controller_subtitle(const hw::UsbControllerVisual& c) {
    std::string sub = c.vendor;
    // The separator goes in only after a vendor, so an identifier alone does not start with a dot.
    if (!c.id.empty()) sub += (sub.empty() ? "" : DOT) + c.id;
    return sub;
}

// A device's class, and its vendor unless the name already says it.
std::string device_description(const hw::UsbDeviceVisual& d) {
    std::string desc = d.cls;
    // The vendor is dropped only when it equals the whole name, ignoring case; a name that merely
    // contains the vendor still gets it repeated here.
    if (!d.vendor.empty() && util::lower(d.vendor) != util::lower(d.name)) {
        if (!desc.empty()) desc += DOT;
        desc += d.vendor;
    }
    return desc;
}

// The devices come in pre-order, so the line of `level` goes on below row
// `i` when a later row returns to that level before one climbs above it.
bool level_continues(const std::vector<hw::UsbDeviceVisual>& v, size_t i, int level) {
    for (size_t j = i + 1; j < v.size(); ++j) {
        if (v[j].depth < level) return false;
        if (v[j].depth == level) return true;
    }
    return false;
}

// Pixel-centred column of the tree line of depth k.
double line_x(double tree_x, int k) { return std::floor(tree_x + INDENT * k + 7) + 0.5; }

// Takes the whole device list and not just its own device, because the tree lines depend on the
// rows that follow.
void draw_row(cairo_t* cr, double x, double y, double w, const std::vector<hw::UsbDeviceVisual>& devs,
              size_t index, const Palette& p, bool stripe) {
    const hw::UsbDeviceVisual& d = devs[index];
    const double mid = y + ROW_H / 2;
    const double tree_x = x + PORT_W;
    if (stripe) {
        rounded_rect(cr, x, y, w, ROW_H, 4);
        set_hex(cr, p.text, stripe_alpha(p));
        cairo_fill(cr);
    }
    text_to(cr, tree_x - 8, mid + 3.5, viewdraw::elide(cr, d.port, 9.5, false, PORT_W - 12), 9.5, false, p.dim);

    // Lines of the levels above pass through the full row height, so they join up with the rows
    // above and below; a level with no later row leaves its column blank.
    for (int k = 0; k < d.depth; ++k) {
        if (!level_continues(devs, index, k)) continue;
        cairo_move_to(cr, line_x(tree_x, k), y);
        cairo_line_to(cr, line_x(tree_x, k), y + ROW_H);
    }
    const double own = line_x(tree_x, d.depth);
    cairo_move_to(cr, own, y);
    // The last device of its level ends its line at mid row, where the stub to the right makes a
    // corner; otherwise the line runs on to the next row.
    cairo_line_to(cr, own, level_continues(devs, index, d.depth) ? y + ROW_H : mid);
    cairo_move_to(cr, own, std::floor(mid) + 0.5);
    cairo_line_to(cr, own + 8, std::floor(mid) + 0.5);
    cairo_set_line_width(cr, 1);
    set_hex(cr, p.text, p.dark ? 0.26 : 0.20);
    // All the segments are stroked as one path, so the translucent colour is not laid twice where
    // the stub meets the vertical line.
    cairo_stroke(cr);

    const double chip_x = tree_x + INDENT * d.depth + 17;
    rounded_rect(cr, chip_x, mid - CHIP / 2, CHIP, CHIP, 3);
    set_hex(cr, class_color(d.cls), d.is_hub ? 0.55 : 0.95);
    cairo_fill(cr);

    const double right_edge = x + w;
    // Without a badge the power text moves up to the right edge, since its position is taken from
    // pill_left.
    double pill_left = right_edge - 4;
    const std::string badge = gen_short(d.mbit);
    if (!badge.empty()) {
        const std::string colour = gen_color(d.mbit);
        const double pw = viewdraw::text_width(cr, badge, 9.5, true) + 14;
        pill_left = right_edge - 4 - pw;
        rounded_rect(cr, pill_left, mid - 7.5, pw, 15, 7.5);
        set_hex(cr, colour, badge_alpha(p));
        cairo_fill(cr);
        // Repeats the painting in the same order, stripe over panel and then badge over row, to
        // get the opaque colour really behind the text. The alphas must be those used for the
        // fills, or readable would judge against the wrong ground.
        const std::string row = stripe ? mix_hex(p.text, p.panel, stripe_alpha(p)) : p.panel;
        text(cr, pill_left + 7, mid + 3.5, badge, 9.5, true,
             viewdraw::readable(colour, mix_hex(colour, row, badge_alpha(p))));
    }
    // The power text has the right block to itself, left of the badge.
    if (d.power_ma > 0)
        text_to(cr, pill_left - 8, mid + 3.5,
                viewdraw::elide(cr, util::fmt_int(static_cast<uint64_t>(d.power_ma)) + " mA", 9.5, false,
                                pill_left - 8 - (right_edge - RIGHT_W)),
                9.5, false, p.dim);

    const double name_x = chip_x + CHIP + 8;
    // Deep nesting moves name_x to the right and can use up the row, so the width is held at 0
    // instead of going negative.
    const double avail = std::max(0.0, right_edge - RIGHT_W - name_x);
    const std::string name = viewdraw::elide(cr, d.name, 11.5, true, avail);
    text(cr, name_x, mid + 4, name, 11.5, true, p.text);
    const double used = viewdraw::text_width(cr, name, 11.5, true);

    const std::string desc = device_description(d);
    // A description is left out unless more than 40 units remain after the name; 10 of them go to
    // the gap.
    if (!desc.empty() && avail - used > 40)
        text(cr, name_x + used + 10, mid + 4, viewdraw::elide(cr, desc, 9.5, false, avail - used - 10), 9.5, false,
             p.dim);
}

void draw_bus(cairo_t* cr, double x, double y, double w, const hw::UsbBusVisual& b, const Palette& p,
              const Clip& clip) {
    const std::string label = viewdraw::elide(cr, bus_label(b), 10, true, w - 16);
    const double lw = viewdraw::text_width(cr, label, 10, true);
    rounded_rect(cr, x, y + 3, lw + 16, 17, 5);
    set_hex(cr, p.accent, p.dark ? 0.22 : 0.14);
    cairo_fill(cr);
    text(cr, x + 8, y + 15.5, label, 10, true, p.accent);
    if (!b.gen.empty()) viewdraw::text_fit(cr, x + lw + 24, y + 15.5, b.gen, 9.5, false, w - lw - 24, p.dim);

    const double rows_y = y + BUS_H;
    const double tree_x = x + PORT_W;
    if (b.devices.empty()) {
        viewdraw::text_fit(cr, tree_x + 18, rows_y + 13, tr("usb.no_devices"), 9.5, false, x + w - tree_x - 18, p.dim);
        return;
    }
    // Joins the bottom of the label's box, y + 20, to the top of the first row, in the same column
    // draw_row uses for depth 0.
    cairo_move_to(cr, line_x(tree_x, 0), y + 20);
    cairo_line_to(cr, line_x(tree_x, 0), rows_y);
    cairo_set_line_width(cr, 1);
    set_hex(cr, p.text, p.dark ? 0.26 : 0.20);
    cairo_stroke(cr);
    for (size_t i = 0; i < b.devices.size(); ++i) {
        const double ry = rows_y + ROW_H * static_cast<double>(i);
        // The stripe follows the device's index and not the count of rows drawn, so it stays put
        // when a partial redraw skips rows.
        if (clip.shows(ry, ry + ROW_H)) draw_row(cr, x, ry, w, b.devices, i, p, i % 2 == 1);
    }
}

double draw_card(cairo_t* cr, double x, double y, double width, const hw::UsbControllerVisual& c, const Palette& p,
                 const Clip& clip) {
    const double h = card_height(c);
    const double inner_x = x + CARD_PAD, inner_w = width - 2 * CARD_PAD;
    viewdraw::card_ground(cr, x, y, width, h, p);

    // The count is measured before the title, which gets the width left over; limiting the count
    // to half the card keeps room for the title.
    const std::string count = viewdraw::elide(cr, count_text(c), 11, true, inner_w / 2);
    const double cw = viewdraw::text_width(cr, count, 11, true);
    text(cr, x + width - CARD_PAD - cw, y + 25, count, 11, true, c.device_count ? p.accent : p.dim);
    const std::string title = controller_title(c);
    text(cr, inner_x, y + 26, viewdraw::elide(cr, title, 14, true, inner_w - cw - 16), 14, true, p.text);
    const std::string sub = controller_subtitle(c);
    text(cr, inner_x, y + 44, viewdraw::elide(cr, sub, 10, false, inner_w), 10, false, p.dim);

    double by = y + CARD_PAD + HEADER_H;
    // A controller without devices gets one line naming its buses instead of a block for each;
    // card_height takes the same branch on device_count.
    if (c.device_count == 0) {
        std::vector<std::string> labels;
        for (const auto& b : c.buses) labels.push_back(bus_label(b));
        const std::string line = util::join(labels, ", ") + DOT + tr("usb.no_devices");
        text(cr, inner_x, by + 13, viewdraw::elide(cr, line, 9.5, false, inner_w), 9.5, false, p.dim);
        return h;
    }
    for (size_t i = 0; i < c.buses.size(); ++i) {
        const double bh = bus_block_height(c.buses[i]);
        if (clip.shows(by, by + bh)) draw_bus(cr, inner_x, by, inner_w, c.buses[i], p, clip);
        by += bh + BUS_GAP;
    }
    return h;
}

}  // namespace

double height_for(const std::vector<hw::UsbControllerVisual>& controllers, double) {
    if (controllers.empty()) return 20;
    // The two margins less the gap that the loop adds after the last card: 10 + 10 − 12. A single
    // card without devices is 90 high and gives 8 + 90 + 12 = 110, the same as draw returns.
    double h = 8;
    for (const auto& c : controllers) h += card_height(c) + CARD_GAP;
    return h;
}

double draw(cairo_t* cr, double width, const std::vector<hw::UsbControllerVisual>& controllers, const Palette& p) {
    if (controllers.empty()) return 8;
    const Clip clip = viewdraw::clip_of(cr);
    double y = MARGIN;
    for (const auto& c : controllers) {
        const double h = card_height(c);
        // One pixel more for the outline drawn across the card's edge.
        if (clip.shows(y - 1, y + h + 1)) draw_card(cr, MARGIN, y, width - 2 * MARGIN, c, p, clip);
        // Advances for skipped cards too, so the visible ones keep their places.
        y += h + CARD_GAP;
    }
    return y + MARGIN - CARD_GAP;
}

std::string describe(const std::vector<hw::UsbControllerVisual>& controllers) {
    // A device's place in the tree: the hubs above it, named as the rows
    // are, the way the drawn tree lines lead from them.
    static const std::string BELOW = " \xE2\x80\xBA ";  // " › "
    std::string out;
    for (const auto& c : controllers) {
        if (!out.empty()) out += "\n";
        out += controller_title(c);
        const std::string sub = controller_subtitle(c);
        if (!sub.empty()) out += DOT + sub;
        out += DOT + count_text(c);
        for (const auto& b : c.buses) {
            out += "\n" + bus_label(b);
            if (!b.gen.empty()) out += DOT + b.gen;
            if (b.devices.empty()) out += DOT + tr("usb.no_devices");
            std::vector<std::string> above;  // the names of the hubs on the way, by depth
            for (const auto& d : b.devices) {
                // Cuts the path back to the ancestors of this device. With A at depth 0, B at 1
                // and C at 0, B is read as "A › B", and C empties the list again. A negative depth
                // counts as 0, since the cast would turn it into a huge size.
                above.resize(static_cast<size_t>(std::max(0, d.depth)));
                std::string line = d.port + DOT;
                for (const auto& hub : above) line += hub + BELOW;
                line += d.name;
                const std::string desc = device_description(d);
                if (!desc.empty()) line += DOT + desc;
                const std::string badge = gen_short(d.mbit);
                if (!badge.empty()) line += DOT + badge;
                if (d.power_ma > 0) line += DOT + util::fmt_int(static_cast<uint64_t>(d.power_ma)) + " mA";
                out += "\n" + line;
                // Pushed for each device, hub or not; a name with nothing below it is cut off by
                // the resize for the next device.
                above.push_back(d.name);
            }
        }
    }
    // Names come from the records as they are, so broken UTF-8 and characters that reorder text
    // are replaced once, over the finished text.
    return util::valid_utf8(out);
}

}  // namespace usbview
