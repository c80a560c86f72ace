// Colour conversions, palettes and the style sheet, which must load into
// the toolkit without a single parsing error.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "settings.h"
#include "theme.h"
#include "util.h"

namespace {

// Compares field by field with EXPECT, so one run reports every listed field that differs. A field
// added to Palette needs a line here too, or the tests built on this helper won't notice a
// difference in it.
void expect_same_palette(const Palette& a, const Palette& b) {
    EXPECT_EQ(a.dark, b.dark);
    EXPECT_EQ(a.background, b.background);
    EXPECT_EQ(a.panel, b.panel);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.accent, b.accent);
    EXPECT_EQ(a.dim, b.dim);
    EXPECT_EQ(a.search_hit, b.search_hit);
    EXPECT_EQ(a.load_low, b.load_low);
    EXPECT_EQ(a.load_mid, b.load_mid);
    EXPECT_EQ(a.load_high, b.load_high);
}

// One rule of the sheet, with selectors and declarations in the order written. The first selector
// serves as the rule's key: find_rule and declared compare only that one.
struct Rule {
    std::vector<std::string> selectors;
    std::vector<std::string> declarations;  // without the ';'
};

// Splits a sheet into its rules, checking the layout on the way: a
// declaration per line, indented by four spaces, ending in ';'.
std::vector<Rule> parse_sheet(const std::string& css) {
    std::vector<Rule> rules;
    // Gathers the selector lines of a rule until one ends in " {", since a selector list may run
    // over several lines.
    std::string selector_text;
    bool inside = false;
    for (const std::string& line : util::split(css, '\n')) {
        if (line.empty()) continue;
        if (!inside) {
            // Lines are joined with a space, so "window," followed by "dialog {" becomes "window,
            // dialog {".
            selector_text += selector_text.empty() ? line : " " + line;
            if (util::ends_with(line, " {")) {
                Rule r;
                // Drops the two characters of " {", leaving only the comma-separated list.
                std::string list = selector_text.substr(0, selector_text.size() - 2);
                size_t from = 0;
                for (;;) {
                    const size_t comma = list.find(',', from);
                    // For the last selector comma is npos. npos - from is still a huge count,
                    // which substr cuts down to the rest of the string, so the piece is taken
                    // before the loop breaks.
                    r.selectors.push_back(util::trim(list.substr(from, comma - from)));
                    if (comma == std::string::npos) break;
                    from = comma + 1;
                }
                rules.push_back(r);
                // Must be emptied here: the next rule starts gathering from nothing, and the check
                // at the end takes leftover text for a selector that never got its brace.
                selector_text.clear();
                inside = true;
            }
        } else if (line == "}") {
            inside = false;
        } else {
            // The second half demands exactly four spaces, not at least four. line[4] is read only
            // once the prefix has matched; in a line of just four spaces it is the string's
            // terminating null.
            EXPECT_TRUE(util::starts_with(line, "    ") && line[4] != ' ') << line;
            EXPECT_TRUE(util::ends_with(line, ";")) << line;
            // rules.back() exists here because inside turns true only after a rule was pushed. The
            // last character is cut off unseen, as the check above has already reported a line
            // without ';'.
            rules.back().declarations.push_back(util::trim(line.substr(0, line.size() - 1)));
        }
    }
    EXPECT_FALSE(inside) << "unclosed rule";
    EXPECT_TRUE(selector_text.empty()) << selector_text;
    return rules;
}

// Returns the first rule whose first selector matches exactly, or nullptr. The pointer goes into
// the caller's vector, so it holds only while that vector lives and isn't changed. A rule that
// lists the selector second or later is not found.
const Rule* find_rule(const std::vector<Rule>& rules, const std::string& first_selector) {
    for (const Rule& r : rules) {
        if (!r.selectors.empty() && r.selectors[0] == first_selector) return &r;
    }
    return nullptr;
}

// Loads `css` into a real provider; the messages of every parsing error.
std::vector<std::string> gtk_parse_errors(const std::string& css) {
    std::vector<std::string> errors;
    GtkCssProvider* provider = gtk_css_provider_new();
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. Having no captures, it reaches the error list through the data pointer.
    auto on_error = +[](GtkCssProvider*, GtkCssSection* section, GError* error, gpointer data) {
        auto* out = static_cast<std::vector<std::string>*>(data);
        // The toolkit counts lines from 0; adding 1 gives the number an editor shows.
        out->push_back("line " + std::to_string(gtk_css_section_get_start_line(section) + 1) +
                       ": " + error->message);
    };
    // Connected before loading, because the signal fires while the data is being parsed. The
    // handler writes to a local vector, which is fine as the provider is released before the
    // function returns.
    g_signal_connect(provider, "parsing-error", G_CALLBACK(on_error), &errors);
    // A length of -1 means the text ends at its null character. The error argument stays null
    // because the handler above collects the messages.
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    g_object_unref(provider);
    return errors;
}

bool have_display() {
    // The static makes the toolkit initialise once, on the first call, and later calls reuse the
    // answer. gtk_init_check returns false without a display where gtk_init would end the program,
    // so tests can skip.
    static const bool ok = gtk_init_check(nullptr, nullptr);
    return ok;
}

// The background colour the toolkit resolves for a window styled by `css`.
GdkRGBA window_background(const std::string& css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkStyleContext* ctx = gtk_widget_get_style_context(window);
    // User priority ranks above the theme and the application, so a background set by the
    // desktop's theme can't hide the one under test.
    gtk_style_context_add_provider(ctx, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_USER);
    GdkRGBA* c = nullptr;
    gtk_style_context_get(ctx, gtk_style_context_get_state(ctx), "background-color", &c, nullptr);
    // The getter hands out an allocated copy, so the value is copied out and the original freed.
    // The fallback of -1 per channel lies outside the range of 0 to 1 and can't pass for a real
    // colour.
    GdkRGBA out = c ? *c : GdkRGBA{-1, -1, -1, -1};
    if (c) gdk_rgba_free(c);
    // The toolkit itself holds a reference to a toplevel window, so it has to be destroyed
    // explicitly. The provider's own reference from its creation is dropped separately.
    gtk_widget_destroy(window);
    g_object_unref(provider);
    return out;
}

// Valid six-digit colours, all written without '#', for the light mode and the shared load
// colours. The dark fields keep their defaults, so use this with from_settings(s, false).
Settings custom_without_hash() {
    Settings s;
    s.bg_light = "ff8800";
    s.panel_light = "fafafa";
    s.text_light = "101010";
    s.accent_light = "0055aa";
    s.dim_light = "777777";
    s.hit_light = "ffee00";
    s.load_low = "00aa00";
    s.load_mid = "aaaa00";
    s.load_high = "aa0000";
    return s;
}

}  // namespace

TEST(HexToRgb, AcceptsSixDigitsWithOrWithoutHash) {
    for (const char* hex : {"#1A5FB4", "1a5fb4", "#1a5FB4"}) {
        Rgb c;
        ASSERT_TRUE(hex_to_rgb(hex, c)) << hex;
        // 0x1A is 26, 0x5F is 95 and 0xB4 is 180. The three spellings differ only in case and '#',
        // so they must give the same fractions.
        EXPECT_DOUBLE_EQ(c.r, 26.0 / 255.0) << hex;
        EXPECT_DOUBLE_EQ(c.g, 95.0 / 255.0) << hex;
        EXPECT_DOUBLE_EQ(c.b, 180.0 / 255.0) << hex;
    }
    // Starts at non-zero values so that a conversion which succeeds without writing the channels
    // would be caught.
    Rgb black{0.3, 0.3, 0.3};
    ASSERT_TRUE(hex_to_rgb("#000000", black));
    EXPECT_EQ(black.r + black.g + black.b, 0.0);
}

TEST(HexToRgb, RejectsEverythingElseAndLeavesOutputAlone) {
    // Several entries have the right length but a wrong character. "#-12345" and "0x1234" would
    // get past a parser that relies on strtol, which takes a sign and a 0x prefix; the entries
    // with a space guard against silent trimming.
    for (const char* hex : {"", "#", "#FFF", "F80", "#12345G", "##123456", "#1234567", " 123456",
                            "123456 ", "red", "rgb(1,2,3)", "#-12345", "0x1234"}) {
        // Three different values that binary fractions hold exactly, so the plain equality checks
        // below can tell that each channel was left untouched.
        Rgb c{0.25, 0.5, 0.75};
        EXPECT_FALSE(hex_to_rgb(hex, c)) << '"' << hex << '"';
        EXPECT_EQ(c.r, 0.25) << hex;
        EXPECT_EQ(c.g, 0.5) << hex;
        EXPECT_EQ(c.b, 0.75) << hex;
    }
}

TEST(RgbToHex, RoundsAndClamps) {
    struct Case {
        Rgb c;
        const char* hex;
    };
    // 0.5 * 255 is 127.5, which rounds up to 128, or 80 in hex. 1.2 and -0.1 are clamped to FF and
    // 00. NaN has to come out as 00, and the infinities go to the end they point at. "#0AABCD"
    // checks the leading zero.
    const Case cases[] = {
        {{0.5, 0.5, 0.5}, "#808080"},
        {{1.2, -0.1, 1.0}, "#FF00FF"},
        {{0.0, 0.0, 0.0}, "#000000"},
        {{1.0, 1.0, 1.0}, "#FFFFFF"},
        {{10.0 / 255.0, 171.0 / 255.0, 205.0 / 255.0}, "#0AABCD"},
        {{NAN, INFINITY, -INFINITY}, "#00FF00"},
    };
    for (const Case& k : cases) EXPECT_EQ(rgb_to_hex(k.c), k.hex) << k.hex;

    // Every colour text survives the trip to fractions and back.
    for (const char* hex : {"#F2F1F0", "#17171A", "#7A5E00", "#E5484D", "#010203", "#FEFDFC"}) {
        Rgb c;
        ASSERT_TRUE(hex_to_rgb(hex, c));
        // Holds only for texts written with '#' and capital letters, since that is the form
        // rgb_to_hex produces.
        EXPECT_EQ(rgb_to_hex(c), hex);
    }
}

TEST(Mix, BlendsPerChannel) {
    // Alpha is the share of the first colour: red is 1.0 * 0.25 + 0.0 * 0.75 = 0.25, and green is
    // 0.0 * 0.25 + 1.0 * 0.75 = 0.75.
    const Rgb m = mix({1.0, 0.0, 0.5}, {0.0, 1.0, 0.5}, 0.25);
    EXPECT_DOUBLE_EQ(m.r, 0.25);
    EXPECT_DOUBLE_EQ(m.g, 0.75);
    EXPECT_DOUBLE_EQ(m.b, 0.5);

    struct Case {
        const char* fg;
        const char* bg;
        double alpha;
        const char* want;
    };
    // White over black at 0.16 gives 255 * 0.16 = 40.8, rounded to 41, or 29 in hex. Red of the
    // light line is 46 * 0.16 + 255 * 0.84 = 221.56, so 222, or DE. A blend is written with '#'
    // and capitals even from bare digits, whereas the fallback returns the first operand exactly
    // as given.
    const Case cases[] = {
        {"#FFFFFF", "#000000", 0.16, "#292929"},
        {"ffffff", "000000", 1.0, "#FFFFFF"},
        {"#FFFFFF", "#000000", 0.0, "#000000"},
        // The derived colours of the built-in palettes.
        {"#2E3436", "#FFFFFF", 0.16, "#DEDFDF"},  // light line
        {"#1A5FB4", "#FFFFFF", 0.14, "#DFE9F5"},  // light hover
        {"#FFFFFF", "#F2F1F0", 0.55, "#F9F9F8"},  // light header
        {"#F2F2F5", "#212126", 0.16, "#424247"},  // dark line
        {"#7FB3F5", "#212126", 0.14, "#2E3543"},  // dark hover
        {"#212126", "#17171A", 0.55, "#1D1D21"},  // dark header
        // A non-colour on either side hands back the first operand.
        {"tomato", "#000000", 0.5, "tomato"},
        {"#123456", "#FFF", 0.5, "#123456"},
        {"", "#000000", 0.5, ""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(mix_hex(k.fg, k.bg, k.alpha), k.want) << k.fg << " over " << k.bg;
    }
}

TEST(Palette, FromSettingsOverlaysOnlyValidColoursOfItsMode) {
    // Default settings must change nothing, so each mode has to equal its built-in palette.
    const Settings none;
    expect_same_palette(Palette::from_settings(none, false), Palette::light());
    expect_same_palette(Palette::from_settings(none, true), Palette::dark_());
    EXPECT_FALSE(Palette::light().dark);
    EXPECT_TRUE(Palette::dark_().dark);
    EXPECT_EQ(Palette::dark_().background, "#17171A");

    Settings s;
    // Only the dark accent is set: the light palette must not pick it up, and the dark one must.
    s.accent_dark = "#F5C211";
    expect_same_palette(Palette::from_settings(s, false), Palette::light());
    EXPECT_EQ(Palette::from_settings(s, true).accent, "#F5C211");

    // Load colours are shared by both modes.
    s = Settings{};
    s.load_mid = "#123456";
    EXPECT_EQ(Palette::from_settings(s, false).load_mid, "#123456");
    EXPECT_EQ(Palette::from_settings(s, true).load_mid, "#123456");

    // Each field comes from its own settings field, copied as written.
    s = Settings{};
    // Each field gets a value of its own, so two swapped fields would show. The background has no
    // '#' to prove that the palette stores the text unchanged, and load_mid is left out to prove
    // that an unset field keeps the built-in colour among set ones.
    s.bg_dark = "010101";
    s.panel_dark = "#020202";
    s.text_dark = "#030303";
    s.accent_dark = "#040404";
    s.dim_dark = "#050505";
    s.hit_dark = "#060606";
    s.load_low = "#070707";
    s.load_high = "#090909";
    const Palette d = Palette::from_settings(s, true);
    EXPECT_TRUE(d.dark);
    EXPECT_EQ(d.background, "010101");
    EXPECT_EQ(d.panel, "#020202");
    EXPECT_EQ(d.text, "#030303");
    EXPECT_EQ(d.accent, "#040404");
    EXPECT_EQ(d.dim, "#050505");
    EXPECT_EQ(d.search_hit, "#060606");
    EXPECT_EQ(d.load_low, "#070707");
    EXPECT_EQ(d.load_mid, "#E3B341");
    EXPECT_EQ(d.load_high, "#090909");

    // Values that are no colour keep the built-in colour.
    s = Settings{};
    // Three ways to be no colour: the short form, a colour name, and a good value spoilt by a
    // trailing space. Each must fall back on its own field only.
    s.bg_light = "#F80";
    s.text_light = "black";
    s.accent_light = "#1A5FB4 ";
    expect_same_palette(Palette::from_settings(s, false), Palette::light());
}

TEST(BuildCss, FillsEveryRuleFromThePalette) {
    struct Expect {
        const char* selector;
        const char* declaration;
    };
    struct Mode {
        Palette palette;
        std::vector<Expect> expects;
    };
    const Mode modes[] = {
        {Palette::light(),
         {{"window", "background-color: #F2F1F0"},
          {"window", "color: #2E3436"},
          {"menubar", "background-color: #F9F9F8"},
          {"menubar", "border-bottom: 1px solid #DEDFDF"},
          {"treeview.view:hover", "background-color: #DFE9F5"},
          {"treeview.view header button", "color: #5E5C64"},
          {"menu menuitem:hover", "color: #FFFFFF"},
          {".cmd-block", "background-color: rgba(0,0,0,0.07)"},
          {".cmd-block", "border: 1px solid #1A5FB4"},
          {".dim-text", "font-size: 90%"},
          {".statusbar", "border-top: 1px solid #DEDFDF"},
          {".search-hit", "background-color: #F5C211"},
          {"paned > separator", "background-color: #DEDFDF"},
          {".name-cell", "font-family: monospace"},
          {".color-swatch", "border: 1px solid #909090"}}},
        {Palette::dark_(),
         {{"window", "background-color: #17171A"},
          {"menubar", "background-color: #1D1D21"},
          {"entry", "border: 1px solid #424247"},
          {"button:hover", "background-color: #2E3543"},
          {"button:disabled", "background-color: #17171A"},
          {"button.suggested-action", "color: #FFFFFF"},
          {"entry:focus", "border-color: #7FB3F5"},
          {".cmd-block", "background-color: rgba(255,255,255,0.10)"},
          {".search-hit", "background-color: #7A5E00"},
          {".color-swatch", "border: 1px solid #8A8A8E"}}},
    };
    for (const Mode& m : modes) {
        const std::string css = build_css(m.palette, "monospace");
        const std::vector<Rule> rules = parse_sheet(css);
        // ASSERT rather than EXPECT, since the fixed indices below would run past the end of a
        // shorter list. Adding, removing or moving a rule means updating this count and those
        // indices together.
        ASSERT_EQ(rules.size(), 40u);
        for (size_t at = css.find('%'); at != std::string::npos; at = css.find('%', at + 1)) {
            // Takes two characters before the '%' and one after it, so the only text accepted
            // around a percent sign is "90%;". A leftover "%s" or "%%" fails.
            EXPECT_EQ(css.substr(at - 2, 4), "90%;") << "stray printf conversion at " << at;
        }
        EXPECT_EQ(rules[0].selectors,
                  (std::vector<std::string>{"window", "dialog", "box", "paned", "notebook"}));
        EXPECT_EQ(rules[25].selectors.size(), 6u);
        EXPECT_EQ(rules[39].selectors.back(), ".color-swatch button");
        for (const Expect& e : m.expects) {
            const Rule* r = find_rule(rules, e.selector);
            // Ends the test when the rule is missing, because the next check dereferences the
            // pointer.
            ASSERT_NE(r, nullptr) << e.selector;
            EXPECT_NE(std::find(r->declarations.begin(), r->declarations.end(), e.declaration),
                      r->declarations.end())
                << e.selector << " lacks " << e.declaration << (m.palette.dark ? " (dark)" : "");
        }
    }
}

// What the rules whose first selector is `rule` give `property` ("" when
// none; a later rule wins, as in the toolkit).
std::string declared(const std::vector<Rule>& rules, const std::string& rule, const std::string& property) {
    std::string out;
    for (const Rule& r : rules) {
        if (r.selectors.empty() || r.selectors[0] != rule) continue;
        // The ": " after the name and the match from the start keep "color" from finding
        // "background-color". For "color: #FFFFFF" the cut is at 5 + 2 = 7, leaving "#FFFFFF".
        for (const std::string& d : r.declarations)
            if (util::starts_with(d, property + ": ")) out = d.substr(property.size() + 2);
    }
    return out;
}

// Gives 0 when either text is no colour. A real contrast is at least 1, so a declaration that
// declared() couldn't find, and returned as "", fails the minimum checks instead of slipping
// through.
double ratio(const std::string& a, const std::string& b) {
    Rgb x, y;
    if (!hex_to_rgb(a, x) || !hex_to_rgb(b, y)) return 0;
    return contrast(x, y);
}

// Hue in degrees, from the strongest channel and the difference of the other two. #1A5FB4 is
// strongest in blue: (26 - 95) / 154 + 4 is about 3.55, times 60 about 213. Greys have no hue and
// give 0.
double hue(const std::string& hex) {
    Rgb c;
    hex_to_rgb(hex, c);
    const double hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b}), d = hi - lo;
    if (d == 0) return 0;
    // Adding 6 before fmod keeps reds that lean to blue from going negative: -0.5 becomes 5.5,
    // which is 330 degrees.
    double h = hi == c.r ? std::fmod((c.g - c.b) / d + 6, 6) : hi == c.g ? (c.b - c.r) / d + 2 : (c.r - c.g) / d + 4;
    return h * 60;
}

TEST(Contrast, RatioAndLightnessThatReachesIt) {
    // 21 is the highest possible ratio, (1 + 0.05) / (0 + 0.05) for white against black. A colour
    // against itself gives 1, the lowest.
    EXPECT_NEAR(ratio("#000000", "#FFFFFF"), 21.0, 1e-9);
    EXPECT_NEAR(ratio("#FFFFFF", "#000000"), 21.0, 1e-9) << "either order";
    EXPECT_NEAR(ratio("#767676", "#767676"), 1.0, 1e-9);
    EXPECT_NEAR(ratio("#767676", "#FFFFFF"), 4.54, 0.01);

    const struct {
        const char* colour;
        const char* ground;
        double ratio;
        const char* expect;  // the exact answer, or nullptr for "reaches the ratio with the hue kept"
    } cases[] = {
        {"#1A5FB4", "#FFFFFF", 4.5, "#1A5FB4"},  // reads already
        {"#4FD2FF", "#FFFFFF", 4.5, nullptr},    // darker on white
        {"#E62600", "#212126", 4.5, nullptr},    // lighter on a dark ground
        {"#3584E4", "#FFFFFF", 6.0, nullptr},
        {"#808080", "#808080", 21, "#000000"},   // out of reach on a light ground: black
        {"#404040", "#202020", 21, "#FFFFFF"},   // out of reach on a dark one: white
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.colour) + " on " + c.ground);
        Rgb colour, ground;
        ASSERT_TRUE(hex_to_rgb(c.colour, colour) && hex_to_rgb(c.ground, ground));
        // Only the first colour may be moved; the ground stays fixed and decides the direction. A
        // ratio of 21 exists only between pure black and white, so the last two cases can't be met
        // and must end at the extreme.
        const Rgb got = with_contrast(colour, ground, c.ratio);
        if (c.expect) {
            EXPECT_EQ(rgb_to_hex(got), c.expect);
            continue;
        }
        EXPECT_GE(contrast(got, ground), c.ratio);
        // The upper bound matters as much as the lower one: jumping straight to black or white
        // would reach the ratio too, but lose the colour.
        EXPECT_LT(contrast(got, ground), c.ratio + 0.3) << "moved no further than needed";
        // The hue is measured after rounding to eight bits per channel, which shifts it slightly,
        // hence the tolerance of two degrees.
        EXPECT_NEAR(hue(rgb_to_hex(got)), hue(c.colour), 2.0);
    }
}

TEST(BuildCss, EveryTextOfTheBuiltInPalettesReachesFourAndAHalfToOne) {
    for (const Palette& p : {Palette::light(), Palette::dark_()}) {
        // The colours are read back from the finished sheet, not from the palette, so the test
        // covers what build_css derives as well. Only grounds that no rule states, such as the
        // row's panel, come from the palette itself.
        const std::vector<Rule> rules = parse_sheet(build_css(p, "monospace"));
        const std::string mode = p.dark ? " (dark)" : " (light)";
        const std::string menu = declared(rules, "menu", "background-color");
        const std::string header = declared(rules, "menubar", "background-color");
        const std::string selection = declared(rules, "treeview.view:selected", "background-color");
        const std::string on_selection = declared(rules, "treeview.view:selected", "color");
        // Each entry is an ink and the ground it is drawn on. If a rule or property gets renamed,
        // its text comes back empty and ratio() returns 0, so the pair fails rather than being
        // left out.
        const struct {
            const char* what;
            std::string ink, ground;
        } pairs[] = {
            {"selected row", on_selection, selection},
            // The tree's summaries are drawn at 85 % of their row's colour.
            {"selected row's summary", mix_hex(on_selection, selection, 0.85), selection},
            {"row's summary", mix_hex(p.text, p.panel, 0.85), p.panel},
            {"hovered row's summary", mix_hex(p.text, declared(rules, "treeview.view:hover", "background-color"), 0.85),
             declared(rules, "treeview.view:hover", "background-color")},
            {"open menu's title", declared(rules, "menubar > menuitem:hover > label", "color"),
             declared(rules, "menubar > menuitem:hover", "background-color")},
            {"highlighted menu item", declared(rules, "menubar > menuitem:hover > label", "color"),
             declared(rules, "menu menuitem:hover", "background-color")},
            {"menu item", declared(rules, "label", "color"), menu},
            {"menu accelerator", declared(rules, "menu menuitem accelerator", "color"), menu},
            {"column header", declared(rules, "treeview.view header button", "color"),
             declared(rules, "treeview.view header button", "background-color")},
            {"status line", declared(rules, ".statusbar", "color"), declared(rules, ".statusbar", "background-color")},
            {"button", declared(rules, "button", "color"), header},
            {"pressed button", declared(rules, "button:active", "color"),
             declared(rules, "button:active", "background-color")},
            {"suggested button", declared(rules, "button.suggested-action", "color"),
             declared(rules, "button.suggested-action", "background-color")},
            {"dim text in a dialog", declared(rules, ".dim-text", "color"), p.background},
            {"entry", declared(rules, "entry", "color"), declared(rules, "entry", "background-color")},
        };
        for (const auto& c : pairs)
            EXPECT_GE(ratio(c.ink, c.ground), 4.5) << c.what << mode << ": " << c.ink << " on " << c.ground;
        // The keyboard's row stands out from the selection it lies on.
        EXPECT_GE(ratio(declared(rules, "treeview.view:selected", "outline-color"), selection), 3.0) << mode;
        // Only the lightness of the accent moved.
        EXPECT_NEAR(hue(selection), hue(p.accent), 2.0) << mode;
    }
}

TEST(BuildCss, AnAccentTheUserPickedIsTheSelection) {
    Settings s;
    s.accent_dark = "#FFAA00";
    s.accent_light = "88bbff";
    for (const bool dark : {true, false}) {
        const std::vector<Rule> rules = parse_sheet(build_css(Palette::from_settings(s, dark), "monospace"));
        // The expected text is what the user wrote, with '#' added where it lacked one. The lower
        // case is deliberate: a colour passed through rgb_to_hex would read "#88BBFF".
        EXPECT_EQ(declared(rules, "treeview.view:selected", "background-color"), dark ? "#FFAA00" : "#88bbff");
        EXPECT_EQ(declared(rules, "menu menuitem:hover", "background-color"), dark ? "#FFAA00" : "#88bbff");
    }
}

TEST(BuildCss, CustomColoursWithoutHashGetOne) {
    const Settings s = custom_without_hash();
    const Palette p = Palette::from_settings(s, false);
    EXPECT_EQ(p.background, "ff8800");  // the palette keeps what was written
    const std::string css = build_css(p, "sans-serif");
    for (const Rule& r : parse_sheet(css)) {
        for (const std::string& d : r.declarations) {
            // The last word of a declaration, so "border: 1px solid #777777" yields "#777777".
            // Words that are no six-digit colour, such as a font name or an rgba() value, are
            // passed over by the test below.
            const std::string value = d.substr(d.rfind(' ') + 1);
            Rgb probe;
            // hex_to_rgb takes colours with or without '#', which is what lets this find a bare
            // "ff8800" and report it.
            if (hex_to_rgb(value, probe)) EXPECT_EQ(value[0], '#') << r.selectors[0] << ": " << d;
        }
    }
    // The loop above would also pass on a sheet that ignored the custom colours, so these lines
    // check that the background, the search hit and the font really arrive.
    EXPECT_NE(css.find("background-color: #ff8800;"), std::string::npos);
    EXPECT_NE(css.find("background-color: #ffee00;"), std::string::npos);
    EXPECT_NE(css.find("font-family: sans-serif;"), std::string::npos);
}

TEST(BuildCss, LoadsIntoTheToolkitWithoutErrors) {
    if (!have_display()) GTEST_SKIP() << "no display";
    // Mixes values with and without '#', and leaves the other dark colours at their defaults, so
    // custom and built-in colours meet in one sheet.
    Settings dark_custom;
    dark_custom.bg_dark = "0a0b0c";
    dark_custom.accent_dark = "#FFAA00";
    dark_custom.hit_dark = "abcdef";
    const struct {
        const char* name;
        Palette palette;
    } sheets[] = {
        {"light", Palette::light()},
        {"dark", Palette::dark_()},
        {"light, custom without #", Palette::from_settings(custom_without_hash(), false)},
        {"dark, custom mixed", Palette::from_settings(dark_custom, true)},
    };
    for (const auto& sheet : sheets) {
        for (const char* font : {"monospace", "sans-serif"}) {
            // The parser's messages are joined into the failure text, which thus gives the line
            // within the generated sheet for each error.
            const std::vector<std::string> errors = gtk_parse_errors(build_css(sheet.palette, font));
            EXPECT_TRUE(errors.empty()) << sheet.name << ": " << util::join(errors, "\n");
        }
    }
}

TEST(BuildCss, CustomBackgroundReachesAWindow) {
    if (!have_display()) GTEST_SKIP() << "no display";
    // Follows a colour all the way from the settings to the toolkit's resolved style. "ff8800"
    // must arrive as 255 / 255 = 1, 136 / 255 or about 0.533, and 0, fully opaque. Green alone
    // needs a tolerance, as it isn't a whole number.
    const GdkRGBA c = window_background(build_css(Palette::from_settings(custom_without_hash(), false), "monospace"));
    EXPECT_DOUBLE_EQ(c.red, 1.0);
    EXPECT_NEAR(c.green, 0x88 / 255.0, 1e-6);
    EXPECT_DOUBLE_EQ(c.blue, 0.0);
    EXPECT_DOUBLE_EQ(c.alpha, 1.0);
}
