/* Draws the four pictures the details pane shows, greyed and crossed out, in
 * place of a live view that a Snap cannot fill without its hardware-observe
 * permission: sensor graph cards and disk cards, each in the light and the
 * dark palette, 336 x 130 pixels, RGB without alpha. Writes them as the
 * embedded arrays of src/preview_data.cpp (and, with a folder as the second
 * argument, also as PNG files there to look at).
 * Rerun by hand after a change of the pictures:
 *   cc scripts/make_previews.c $(pkg-config --cflags --libs cairo) -lm -o /tmp/make_previews
 *   /tmp/make_previews src/preview_data.cpp [/tmp]
 */
#include <cairo.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define W 336
#define H 130

/* The colours of the built-in palettes (src/theme.cpp). */
struct colours {
    double bg[3], panel[3], text[3], accent[3], dim[3], line[3];
};

static const struct colours LIGHT = {
    {0xF2 / 255.0, 0xF1 / 255.0, 0xF0 / 255.0}, {1, 1, 1},
    {0x2E / 255.0, 0x34 / 255.0, 0x36 / 255.0}, {0x1A / 255.0, 0x5F / 255.0, 0xB4 / 255.0},
    {0x5E / 255.0, 0x5C / 255.0, 0x64 / 255.0}, {0.85, 0.85, 0.86}};
static const struct colours DARK = {
    {0x17 / 255.0, 0x17 / 255.0, 0x1A / 255.0}, {0x21 / 255.0, 0x21 / 255.0, 0x26 / 255.0},
    {0xF2 / 255.0, 0xF2 / 255.0, 0xF5 / 255.0}, {0x7F / 255.0, 0xB3 / 255.0, 0xF5 / 255.0},
    {0xAD / 255.0, 0xAD / 255.0, 0xB5 / 255.0}, {0.27, 0.27, 0.31}};

static void set(cairo_t* cr, const double* c, double a) { cairo_set_source_rgba(cr, c[0], c[1], c[2], a); }

static void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

static void card(cairo_t* cr, const struct colours* c, double x, double y, double w, double h) {
    rounded(cr, x, y, w, h, 8);
    set(cr, c->panel, 1);
    cairo_fill_preserve(cr);
    set(cr, c->line, 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

static void text(cairo_t* cr, const double* colour, double x, double y, double size, int bold, const char* s) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    set(cr, colour, 1);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s);
}

/* The load ramp of the live views: green, yellow, red. */
static void ramp(double t, double* out) {
    static const double stops[3][3] = {{0.15, 0.70, 0.25}, {0.90, 0.70, 0.00}, {0.90, 0.15, 0.00}};
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    const int i = t < 0.5 ? 0 : 1;
    const double f = (t - 0.5 * i) / 0.5;
    for (int k = 0; k < 3; ++k) out[k] = stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f;
}

/* One sensor card: a label, the reading and its last minute as a filled curve. */
static void sensor_card(cairo_t* cr, const struct colours* c, double x, double y, double w, double h,
                        const char* label, const char* reading, double load, const double* samples, int n) {
    card(cr, c, x, y, w, h);
    text(cr, c->dim, x + 10, y + 18, 10, 0, label);
    double col[3];
    ramp(load, col);
    text(cr, col, x + 10, y + 40, 17, 1, reading);

    const double gx = x + 10, gy = y + 50, gw = w - 20, gh = h - 60;
    set(cr, c->line, 1);
    cairo_set_line_width(cr, 1);
    for (int i = 0; i <= 3; ++i) {
        cairo_move_to(cr, gx, floor(gy + gh * i / 3.0) + 0.5);
        cairo_line_to(cr, gx + gw, floor(gy + gh * i / 3.0) + 0.5);
    }
    cairo_stroke(cr);

    cairo_move_to(cr, gx, gy + gh);
    for (int i = 0; i < n; ++i) cairo_line_to(cr, gx + gw * i / (n - 1), gy + gh * (1 - samples[i]));
    cairo_line_to(cr, gx + gw, gy + gh);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, col[0], col[1], col[2], 0.22);
    cairo_fill(cr);
    for (int i = 0; i < n; ++i) {
        const double px = gx + gw * i / (n - 1), py = gy + gh * (1 - samples[i]);
        if (i == 0) cairo_move_to(cr, px, py);
        else cairo_line_to(cr, px, py);
    }
    cairo_set_source_rgba(cr, col[0], col[1], col[2], 1);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

static void draw_sensors(cairo_t* cr, const struct colours* c) {
    set(cr, c->bg, 1);
    cairo_paint(cr);
    enum { N = 24 };
    double a[N], b[N];
    for (int i = 0; i < N; ++i) {
        a[i] = 0.42 + 0.16 * sin(i * 0.55) + 0.08 * sin(i * 1.7 + 1.0);
        b[i] = 0.30 + 0.05 * sin(i * 0.35 + 2.0) + 0.02 * cos(i * 2.1);
    }
    const double cw = (W - 30) / 2.0;
    sensor_card(cr, c, 10, 10, cw, H - 20, "coretemp", "52 \xC2\xB0" "C", 0.45, a, N);
    sensor_card(cr, c, 20 + cw, 10, cw, H - 20, "nvme", "38 \xC2\xB0" "C", 0.15, b, N);
}

/* One partition: a name, its mount point and a bar filled to its use. */
static void partition(cairo_t* cr, const struct colours* c, double x, double y, double w, const char* name,
                      const char* mount, double used) {
    text(cr, c->text, x, y, 9.5, 0, name);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, name, &ext);
    text(cr, c->dim, x + ext.x_advance + 6, y, 9.5, 0, mount);
    const double bx = x, by = y + 4, bw = w, bh = 5;
    rounded(cr, bx, by, bw, bh, 2.5);
    set(cr, c->line, 1);
    cairo_fill(cr);
    double col[3];
    ramp(used, col);
    rounded(cr, bx, by, bw * used, bh, 2.5);
    cairo_set_source_rgba(cr, col[0], col[1], col[2], 1);
    cairo_fill(cr);
}

/* A small triangle pointing down (read) or up (written) before a rate. */
static void rate(cairo_t* cr, const struct colours* c, double x, double y, int up, const char* s) {
    set(cr, c->accent, 1);
    if (up) {
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + 8, y);
        cairo_line_to(cr, x + 4, y - 7);
    } else {
        cairo_move_to(cr, x, y - 7);
        cairo_line_to(cr, x + 8, y - 7);
        cairo_line_to(cr, x + 4, y);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
    text(cr, c->text, x + 12, y, 10, 0, s);
}

static void draw_disks(cairo_t* cr, const struct colours* c) {
    set(cr, c->bg, 1);
    cairo_paint(cr);
    const double x = 10, y = 10, w = W - 20, h = H - 20;
    card(cr, c, x, y, w, h);

    /* A disk drawn as a rounded drive body with an accent stripe. */
    rounded(cr, x + 12, y + 12, 30, 38, 5);
    set(cr, c->accent, 0.18);
    cairo_fill_preserve(cr);
    set(cr, c->accent, 1);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_arc(cr, x + 27, y + 28, 7, 0, 2 * M_PI);
    cairo_stroke(cr);

    text(cr, c->text, x + 52, y + 26, 13, 1, "nvme0n1");
    text(cr, c->dim, x + 52, y + 42, 10, 0, "476.9 GiB  \xC2\xB7  NVMe");
    rate(cr, c, x + w - 98, y + 26, 0, "18.2 MiB/s");
    rate(cr, c, x + w - 98, y + 42, 1, "3.4 MiB/s");

    /* The whole disk as one bar of its partitions. */
    const double bx = x + 12, by = y + 54, bw = w - 24, bh = 8;
    const double parts[3] = {0.02, 0.20, 0.78};
    const double shade[3] = {0.45, 0.7, 1.0};
    double at = bx;
    for (int i = 0; i < 3; ++i) {
        const double pw = bw * parts[i] - (i < 2 ? 2 : 0);
        rounded(cr, at, by, pw, bh, 3);
        set(cr, c->accent, shade[i]);
        cairo_fill(cr);
        at += bw * parts[i];
    }

    const double col_w = (w - 36) / 2.0;
    partition(cr, c, x + 12, y + 78, col_w, "nvme0n1p2", "/", 0.58);
    partition(cr, c, x + 24 + col_w, y + 78, col_w, "nvme0n1p3", "/home", 0.81);
    partition(cr, c, x + 12, y + 96, col_w, "nvme0n1p1", "/boot/efi", 0.06);
}

static int write_array(FILE* out, const char* name, cairo_surface_t* s, const char* png_folder) {
    char path[4096];
    snprintf(path, sizeof path, "%s/kestrova_preview_%s.png", png_folder ? png_folder : "/tmp", name);
    if (cairo_surface_write_to_png(s, path) != CAIRO_STATUS_SUCCESS) return 1;
    FILE* in = fopen(path, "rb");
    if (!in) return 1;
    fprintf(out, "\nconst unsigned char %s[] = {", name);
    size_t n = 0;
    int ch;
    while ((ch = fgetc(in)) != EOF) {
        fprintf(out, "%s0x%02x,", n % 16 == 0 ? "\n    " : " ", ch);
        ++n;
    }
    fprintf(out, "\n};\nconst std::size_t %s_LEN = sizeof %s;\n", name, name);
    fclose(in);
    if (!png_folder) remove(path);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s OUT.cpp [PNG-FOLDER]\n", argv[0]);
        return 2;
    }
    const char* png_folder = argc == 3 ? argv[2] : NULL;
    FILE* out = fopen(argv[1], "w");
    if (!out) return 1;
    fprintf(out, "// Generated by scripts/make_previews.c from its drawing; do not edit.\n");
    fprintf(out, "#include \"preview_data.h\"\n\nnamespace preview_data {\n");

    struct {
        const char* name;
        void (*draw)(cairo_t*, const struct colours*);
        const struct colours* colours;
    } pictures[4] = {{"SENSORS_LIGHT", draw_sensors, &LIGHT},
                     {"SENSORS_DARK", draw_sensors, &DARK},
                     {"DISKS_LIGHT", draw_disks, &LIGHT},
                     {"DISKS_DARK", draw_disks, &DARK}};
    for (int i = 0; i < 4; ++i) {
        /* RGB24 is written as an 8-bit RGB PNG without an alpha channel. */
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
        cairo_t* cr = cairo_create(s);
        pictures[i].draw(cr, pictures[i].colours);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        const int failed = write_array(out, pictures[i].name, s, png_folder);
        cairo_surface_destroy(s);
        if (failed) return 1;
    }
    fprintf(out, "\n}  // namespace preview_data\n");
    return fclose(out) == 0 ? 0 : 1;
}
