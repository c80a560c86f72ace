#include "diskview.h"

#include <algorithm>
#include <string>

#include "i18n.h"
#include "util.h"
#include "viewdraw.h"

namespace diskview {

namespace {

using viewdraw::rounded_rect;
using viewdraw::set_hex;
using viewdraw::Clip;
using viewdraw::clip_of;
using viewdraw::text;

constexpr double CARD_X = 10;
constexpr double CARD_GAP = 12;
constexpr double PAD = 12;
constexpr double BAR_TOP = 52;
constexpr double BAR_H = 34;
constexpr double LEGEND_ROW = 17;
constexpr double MIN_SLICE = 26;

const char* const SLICE_COLORS[8] = {"#3584E4", "#2EC27E", "#F5C211", "#C061CB",
                                     "#FF7800", "#33D17A", "#62A0EA", "#DC8ADD"};
const char READ_COLOR[] = "#3BE08C";
const char WRITE_COLOR[] = "#4FD2FF";
const char FULL_LABEL_COLOR[] = "#FFFFFF";
const std::string DOT = "  \xC2\xB7  ";
const std::string GAP3 = "   ";
// A slice's colour over the panel, and its used part's over that: painted
// so and the ground of a full slice's label.
constexpr double SLICE_ALPHA = 0.28;
constexpr double FILL_ALPHA = 0.92;

std::string rate_text(double v) {
    uint64_t n = 0;
    // Converting a double beyond the range of uint64_t is undefined, so the value is capped just
    // below 2^64. Zero, negative values and NaN fail both tests and leave 0.
    if (v > 1.8e19)
        n = 18000000000000000000ULL;
    else if (v > 0)
        n = static_cast<uint64_t>(v + 0.5);
    return util::fmt_bytes(n) + "/s";
}

// Two entries share a row, rounded up: 3 partitions take 2 rows, none take 0.
int legend_rows(size_t n) { return static_cast<int>((n + 1) / 2); }

double card_height(const hw::DiskVisual& d) {
    // With 3 partitions this is 110 + 34 + 6 + 20 = 170: the legend baselines fall at 102 and 119
    // below the card's top, and the rates at 155. Without partitions it is 130.
    return 110 + LEGEND_ROW * legend_rows(d.partitions.size()) + (d.partitions.empty() ? 0 : 6) + 20;
}

// The kernel names some block devices with "!" where their /dev path has a
// folder: cciss!c0d0 is /dev/cciss/c0d0.
std::string dev_path(const std::string& device) {
    std::string s = "/dev/" + device;
    std::replace(s.begin(), s.end(), '!', '/');
    return s;
}

// The labelled rates and the bare figures.
struct RateTexts {
    std::string read, write, read_value, write_value;
};

RateTexts rate_texts(const DiskIoRate& r) {
    const std::string none = "\xE2\x80\x93";
    RateTexts t;
    t.read_value = r.valid ? rate_text(r.read_bps) : none;
    t.write_value = r.valid ? rate_text(r.write_bps) : none;
    t.read = std::string(tr("disk.read")) + "  " + t.read_value;
    t.write = std::string(tr("disk.write")) + "  " + t.write_value;
    return t;
}

std::string subtitle(const hw::DiskVisual& d) {
    std::string sub = d.model;
    for (const std::string* part : {&d.type, &d.bus}) {
        if (part->empty()) continue;
        if (!sub.empty()) sub += DOT;
        sub += *part;
    }
    return sub;
}

std::string legend_entry(const hw::PartitionVisual& part, const std::string& gap) {
    std::string entry = part.device + gap + util::fmt_bytes(part.bytes);
    if (!part.fstype.empty()) entry += gap + part.fstype;
    if (!part.mountpoint.empty()) entry += gap + part.mountpoint;
    if (part.has_usage && part.bytes != 0)
        entry += gap + util::fmt_percent(static_cast<double>(part.used) * 100.0 / static_cast<double>(part.bytes), 0);
    return entry;
}

void draw_rates(cairo_t* cr, double x, double baseline, double w, const DiskIoRate& r, const Palette& p) {
    const double iw = w - 2 * PAD;
    const RateTexts t = rate_texts(r);
    std::string read = t.read;
    std::string write = t.write;
    double rw = viewdraw::text_width(cr, read, 10.5, true);
    double ww = viewdraw::text_width(cr, write, 10.5, true);
    if (ww + rw + 16 > iw) {
        read = t.read_value;
        write = t.write_value;
        rw = viewdraw::text_width(cr, read, 10.5, true);
        ww = viewdraw::text_width(cr, write, 10.5, true);
    }
    // Too narrow even for the bare figures: each keeps its half.
    if (ww + rw + 16 > iw) {
        write = viewdraw::elide(cr, write, 10.5, true, iw / 2 - 8);
        ww = viewdraw::text_width(cr, write, 10.5, true);
        read = viewdraw::elide(cr, read, 10.5, true, iw - ww - 16);
        rw = viewdraw::text_width(cr, read, 10.5, true);
    }
    const double write_x = x + w - PAD - ww;
    text(cr, write_x, baseline, write, 10.5, true, viewdraw::readable(WRITE_COLOR, p.panel), 1);
    text(cr, write_x - 16 - rw, baseline, read, 10.5, true, viewdraw::readable(READ_COLOR, p.panel), 1);
}

void draw_header(cairo_t* cr, double x, double y, double w, const hw::DiskVisual& d, const Palette& p) {
    const double left = x + PAD, right = x + w - PAD;
    // The size keeps up to half the line, the path what the size leaves.
    const std::string cap = viewdraw::elide(cr, util::fmt_bytes(d.bytes), 15, true, (right - left) / 2);
    const double cw = viewdraw::text_width(cr, cap, 15, true);
    const std::string title = viewdraw::elide(cr, dev_path(d.device), 15, true, right - cw - 12 - left);
    text(cr, left, y + 26, title, 15, true, p.text, 1);
    const double tw = viewdraw::text_width(cr, title, 15, true);

    const std::string sub = subtitle(d);
    text(cr, right - cw, y + 26, cap, 15, true, p.accent, 1);
    const double sub_x = left + tw + 12;
    text(cr, sub_x, y + 26, viewdraw::elide(cr, sub, 11, false, (right - cw - 12) - sub_x), 11, false, p.dim, 1);
}

// Over the partitions whose use is known: the bytes in use are the file
// systems' own, of what they hold (a file system smaller than its partition
// holds less than the partition), and the share is df's over them all,
// used / (used + available). A record without file-system figures counts
// its share of the partition.
std::string usage_line(const hw::DiskVisual& d) {
    uint64_t total = 0, used = 0;
    double base = 0;
    for (const auto& part : d.partitions) {
        if (!part.has_usage) continue;
        if (part.fs_size != 0) {
            total += std::min(part.bytes, part.fs_size);
            used += part.fs_used;
            base += static_cast<double>(part.fs_used) + static_cast<double>(part.fs_avail);
        } else {
            total += part.bytes;
            used += part.used;
            base += static_cast<double>(part.bytes);
        }
    }
    if (total == 0) return tr("disk.not_mounted");
    const double pct = static_cast<double>(used) * 100.0 / (base > 0 ? base : static_cast<double>(total));
    return util::fmt_bytes(used) + " " + tr("disk.of") + " " + util::fmt_bytes(total) + " " + tr("disk.in_use") +
           "  (" + util::fmt_percent(pct, 0) + ")";
}

void draw_usage(cairo_t* cr, double x, double y, double w, const hw::DiskVisual& d, const Palette& p) {
    viewdraw::text_fit(cr, x + PAD, y + 44, usage_line(d), 11, false, w - 2 * PAD, p.dim, 1);
}

// Proportional widths with a floor, so a small partition still shows as a
// slice. The floor shrinks when the partitions cannot all have it, and what
// the small slices gain comes off the large ones, so the slices together
// never run past the bar.
std::vector<double> slice_widths(const std::vector<hw::PartitionVisual>& parts, double iw) {
    double total = 0;
    for (const auto& p : parts) total += static_cast<double>(p.bytes);
    if (!(total > 0)) total = 1;
    std::vector<double> w;
    w.reserve(parts.size());
    for (const auto& p : parts) w.push_back(static_cast<double>(p.bytes) * iw / total);
    // The parts must not be empty; draw_card sees to that. Twenty partitions in 300 pixels get a
    // floor of 15 instead of 26.
    const double floor_w = std::min(MIN_SLICE, iw / static_cast<double>(parts.size()));
    double deficit = 0, surplus = 0;
    for (double v : w) {
        if (v < floor_w)
            deficit += floor_w - v;
        else
            surplus += v - floor_w;
    }
    if (deficit > 0 && surplus > 0) {
        // Each wide slice gives up the same share of its excess over the floor. Sizes 1 and 99 in
        // 300 pixels start as 3 and 297: the deficit is 23, the surplus 271, and the result 26 and
        // 274 still adds up to 300.
        const double k = std::min(deficit / surplus, 1.0);
        for (double& v : w) v = v < floor_w ? floor_w : v - (v - floor_w) * k;
    }
    return w;
}

// The used part: the slice's own rounded shape cut at the fill width (a
// rectangular clip is far cheaper for cairo than one along the curves).
void draw_fill(cairo_t* cr, double x, double y, double w, double h, double f, const std::string& colour) {
    if (!(f > 0)) return;
    const double fw = f > 1 ? w : std::max(f * w, 1.0);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, fw, h);
    cairo_clip(cr);
    rounded_rect(cr, x, y, w, h, 4);
    set_hex(cr, colour, FILL_ALPHA);
    cairo_fill(cr);
    cairo_restore(cr);
}

void draw_slices(cairo_t* cr, double x0, double top, double iw, const std::vector<hw::PartitionVisual>& parts,
                 const Palette& p) {
    const std::vector<double> widths = slice_widths(parts, iw);
    const double end = x0 + iw;
    double x = x0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        const std::string colour = SLICE_COLORS[i % 8];
        const double s = std::min(std::max(widths[i] - 2, 2.0), end - x);
        if (s > 0) {
            rounded_rect(cr, x, top, s, BAR_H, 4);
            set_hex(cr, colour, SLICE_ALPHA);
            cairo_fill(cr);
            if (part.has_usage && part.bytes != 0)
                draw_fill(cr, x, top, s, BAR_H, static_cast<double>(part.used) / static_cast<double>(part.bytes),
                          colour);
            rounded_rect(cr, x, top, s, BAR_H, 4);
            set_hex(cr, colour, 0.9);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            // No name is narrower than nothing: skip measuring where even an
            // empty label would not fit.
            if (s > 8) {
                const double lw = viewdraw::text_width(cr, part.device, 10, true);
                if (s > lw + 8) {
                    const double f = part.bytes != 0
                                         ? static_cast<double>(part.used) / static_cast<double>(part.bytes)
                                         : static_cast<double>(part.used);
                    const bool full = part.has_usage && f > 0.5;
                    // White reads on the dark slices only: on the light ones
                    // it turns as dark as the slice needs.
                    std::string label = p.text;
                    if (full)
                        label = viewdraw::readable(FULL_LABEL_COLOR,
                                                   mix_hex(colour, mix_hex(colour, p.panel, SLICE_ALPHA), FILL_ALPHA));
                    text(cr, x + (s - lw) / 2, top + 20.5, part.device, 10, true, label, full ? 1 : 0.85);
                }
            }
        }
        x += widths[i];
    }
}

void draw_legend(cairo_t* cr, double x0, double first_baseline, double iw,
                 const std::vector<hw::PartitionVisual>& parts, const Palette& p, const Clip& clip) {
    const double cw2 = iw / 2;
    for (size_t j = 0; j < parts.size(); ++j) {
        const double lx = x0 + static_cast<double>(j % 2) * cw2;
        const double ly = first_baseline + LEGEND_ROW * static_cast<double>(j / 2);
        if (!clip.shows(ly - LEGEND_ROW, ly + LEGEND_ROW)) continue;
        const auto& part = parts[j];
        rounded_rect(cr, lx, ly - 8, 9, 9, 2);
        set_hex(cr, SLICE_COLORS[j % 8], 0.9);
        cairo_fill(cr);
        text(cr, lx + 14, ly, viewdraw::elide(cr, legend_entry(part, GAP3), 10.5, false, cw2 - 20), 10.5, false,
             p.text, 0.85);
    }
}

double draw_card(cairo_t* cr, double x, double y, double w, const hw::DiskVisual& d, const Palette& p,
                 const DiskRates& rates, const Clip& clip) {
    const double h = card_height(d);
    const double iw = w - 2 * PAD;
    const double left = x + PAD;

    viewdraw::card_ground(cr, x, y, w, h, p);

    // Parts of a tall card scrolled out of view are not drawn.
    if (clip.shows(y + h - 30, y + h)) draw_rates(cr, x, y + h - 15, w, rates.rate(d.device), p);
    if (clip.shows(y, y + 50)) {
        draw_header(cr, x, y, w, d, p);
        if (!d.partitions.empty()) draw_usage(cr, x, y, w, d, p);
    }

    const double top = y + BAR_TOP;
    if (clip.shows(top - 1, top + BAR_H + 1)) {
        rounded_rect(cr, left, top, iw, BAR_H, 5);
        set_hex(cr, p.text, p.dark ? 0.1 : 0.07);
        cairo_fill(cr);
        if (d.partitions.empty())
            viewdraw::text_fit(cr, left + 8, top + 21, tr("disk.no_partitions"), 11, false, iw - 16, p.dim, 1);
        else
            draw_slices(cr, left, top, iw, d.partitions, p);
    }
    if (!d.partitions.empty()) draw_legend(cr, left, top + BAR_H + 16, iw, d.partitions, p, clip);
    return h;
}

}  // namespace

double height_for(const std::vector<hw::DiskVisual>& disks, double) {
    double h = 20;
    for (const auto& d : disks) h += card_height(d) + CARD_GAP;
    return h;
}

double draw(cairo_t* cr, double width, const std::vector<hw::DiskVisual>& disks, const Palette& p,
            const DiskRates& rates) {
    if (disks.empty()) return 8;
    const Clip clip = clip_of(cr);
    double y = 10;
    for (const auto& d : disks) {
        const double h = card_height(d);
        // One pixel more for the outline drawn across the card's edge.
        if (clip.shows(y - 1, y + h + 1)) draw_card(cr, CARD_X, y, width - 2 * CARD_X, d, p, rates, clip);
        // Skipped cards still advance y, so a card's place does not depend on what is in view.
        y += h + CARD_GAP;
    }
    // Turns the last gap of 12 into a margin of 10: one card 130 high ends at 140, y is then 152
    // and the result 150. With no disks the same sum gives the 8 returned above.
    return y - 2;
}

std::string describe(const std::vector<hw::DiskVisual>& disks, const DiskRates& rates) {
    std::string out;
    for (const auto& d : disks) {
        if (!out.empty()) out += "\n";
        out += dev_path(d.device);
        const std::string sub = subtitle(d);
        if (!sub.empty()) out += DOT + sub;
        out += DOT + util::fmt_bytes(d.bytes);
        out += "\n" + usage_line(d);
        if (d.partitions.empty()) out += "\n" + std::string(tr("disk.no_partitions"));
        for (const auto& part : d.partitions) out += "\n" + legend_entry(part, DOT);
        const RateTexts t = rate_texts(rates.rate(d.device));
        out += "\n" + t.read + DOT + t.write;
    }
    return util::valid_utf8(out);
}

}  // namespace diskview
