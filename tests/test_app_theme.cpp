// The desktop portal's colour-scheme answers in the shapes portals send
// them, the change signal as anyone on the bus might send it, the toolkit
// theme-name hint and the colour spelling handed to GTK.
#include <gtest/gtest.h>

#include <string>

#include "app_theme.h"

namespace {

using desktop_theme::Scheme;

// A sunk reference, so the test can pass it on and release it itself.
GVariant* own(GVariant* v) { return g_variant_ref_sink(v); }

// Adds depth layers of variant around v; 0 returns it as it is. The "(v)" format adds one layer of
// its own, so a depth of 1 makes a value that is wrapped twice in the reply. Each new layer takes
// over the floating reference of the one inside, so only the outermost needs a release.
GVariant* wrapped(GVariant* v, int depth) {
    for (int i = 0; i < depth; ++i) v = g_variant_new_variant(v);
    return v;
}

// Only an unsigned 32-bit 1 or 2, at whatever tested depth of wrapping, gives a preference. The
// same number as int32, the text "prefer-dark" and a reply of another type than "(v)" all give
// no_preference and no error.
TEST(PortalReply, ReadReplyShapes) {
    struct Case {
        const char* what;
        GVariant* reply;
        Scheme want;
    };
    // own() turns each floating reference into a real one, so a reply survives the call under test
    // and the loop can release it once.
    const Case cases[] = {
        // xdg-desktop-portal before 1.15 wraps the value twice, later once.
        {"u 1 wrapped once", own(g_variant_new("(v)", g_variant_new_uint32(1))), Scheme::dark},
        {"u 2 wrapped once", own(g_variant_new("(v)", g_variant_new_uint32(2))), Scheme::light},
        {"u 1 wrapped twice", own(g_variant_new("(v)", wrapped(g_variant_new_uint32(1), 1))), Scheme::dark},
        {"u 2 wrapped three times", own(g_variant_new("(v)", wrapped(g_variant_new_uint32(2), 2))), Scheme::light},
        {"u 0 no preference", own(g_variant_new("(v)", g_variant_new_uint32(0))), Scheme::no_preference},
        {"u 7 unknown", own(g_variant_new("(v)", g_variant_new_uint32(7))), Scheme::no_preference},
        {"string", own(g_variant_new("(v)", g_variant_new_string("prefer-dark"))), Scheme::no_preference},
        {"boolean", own(g_variant_new("(v)", g_variant_new_boolean(TRUE))), Scheme::no_preference},
        {"int32 1", own(g_variant_new("(v)", wrapped(g_variant_new_int32(1), 1))), Scheme::no_preference},
        {"bare u, not (v)", own(g_variant_new_uint32(1)), Scheme::no_preference},
        {"(u) instead of (v)", own(g_variant_new("(u)", 1u)), Scheme::no_preference},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktop_theme::scheme_from_reply(c.reply), c.want) << c.what;
        // Releases the reference held by the table; scheme_from_reply must not have dropped it
        // already.
        g_variant_unref(c.reply);
    }
    // Null stands for a call that brought no reply.
    EXPECT_EQ(desktop_theme::scheme_from_reply(nullptr), Scheme::no_preference);
}

// The value is read twice with one reference held. If unwrapping released the caller's reference,
// the second read or the unref below would touch freed memory.
TEST(PortalReply, ValueLeavesTheCallersReferenceAlone) {
    GVariant* v = own(wrapped(g_variant_new_uint32(1), 2));
    EXPECT_EQ(desktop_theme::scheme_from_value(v), Scheme::dark);
    EXPECT_EQ(desktop_theme::scheme_from_value(v), Scheme::dark);
    g_variant_unref(v);
    EXPECT_EQ(desktop_theme::scheme_from_value(nullptr), Scheme::no_preference);
}

// Two answers are checked apart: whether the signal is about this setting, and which scheme it
// brings. A string value under the right names still matches but gives no_preference, while
// another key or namespace does not match even with a valid 1 inside. The last four rows have the
// wrong type and must be turned down by type alone.
TEST(PortalSignal, OnlyTheColourSchemeOfAppearanceMatches) {
    struct Case {
        const char* what;
        GVariant* params;
        bool matched;
        Scheme want;
    };
    const Case cases[] = {
        {"dark", own(g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1))),
         true, Scheme::dark},
        {"light", own(g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2))),
         true, Scheme::light},
        {"no preference",
         own(g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(0))), true,
         Scheme::no_preference},
        {"value wrapped once more",
         own(g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                           wrapped(g_variant_new_uint32(1), 1))),
         true, Scheme::dark},
        {"string value", own(g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                           g_variant_new_string("dark"))),
         true, Scheme::no_preference},
        {"other key", own(g_variant_new("(ssv)", "org.freedesktop.appearance", "accent-color",
                                        g_variant_new_uint32(1))),
         false, Scheme::no_preference},
        {"other namespace", own(g_variant_new("(ssv)", "org.gnome.desktop.interface", "color-scheme",
                                              g_variant_new_uint32(1))),
         false, Scheme::no_preference},
        // A foreign shape must be refused before unpacking: g_variant_get
        // on it would abort the program.
        {"(ss) without value", own(g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme")), false,
         Scheme::no_preference},
        {"(ssu) bare value", own(g_variant_new("(ssu)", "org.freedesktop.appearance", "color-scheme", 1u)), false,
         Scheme::no_preference},
        {"(sv) too short", own(g_variant_new("(sv)", "color-scheme", g_variant_new_uint32(1))), false,
         Scheme::no_preference},
        {"not a tuple", own(g_variant_new_string("org.freedesktop.appearance")), false, Scheme::no_preference},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a path that forgets to set it fails.
        bool matched = !c.matched;
        EXPECT_EQ(desktop_theme::scheme_from_signal(c.params, matched), c.want) << c.what;
        EXPECT_EQ(matched, c.matched) << c.what;
        g_variant_unref(c.params);
    }
    // Starts as true for the same reason: the null case must clear it.
    bool matched = true;
    EXPECT_EQ(desktop_theme::scheme_from_signal(nullptr, matched), Scheme::no_preference);
    EXPECT_FALSE(matched);
}

// The word is found anywhere and in any case, so "DARKNESS" counts as dark as well; "Dar-k" shows
// that the letters must stand together.
TEST(ThemeNameHint, DarkAnywhereInAnyCase) {
    struct Case {
        const char* name;
        bool dark;
    };
    const Case cases[] = {
        {"Adwaita-dark", true}, {"Yaru-Dark", true},  {"HighContrastDark", true}, {"DARKNESS", true},
        {"dark", true},         {"Adwaita", false},   {"Breeze", false},          {"", false},
        {"Dar-k", false},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_theme::theme_name_is_dark(c.name), c.dark) << c.name;
    // A missing theme name counts as not dark and must not crash.
    EXPECT_FALSE(desktop_theme::theme_name_is_dark(nullptr));
}

// Six hex digits, with or without "#", come out in capitals with "#": "1a5fb4" becomes "#1A5FB4".
// Everything else stays unchanged, including the short form "#FFF", which is not widened, and
// "12345G", which has the right length but a letter that is no hex digit.
TEST(NormalizedColor, SettingsSpellingsBecomeTheFullForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"#1a5fb4", "#1A5FB4"}, {"1a5fb4", "#1A5FB4"}, {"FFFFFF", "#FFFFFF"}, {"#000000", "#000000"},
        // Not a colour: passed on as it is, for GTK's parser to refuse.
        {"", ""},               {"#FFF", "#FFF"},      {"red", "red"},        {"12345G", "12345G"},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_theme::normalized_color(c.in), c.out) << c.in;
}

}  // namespace
