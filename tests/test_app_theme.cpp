// The desktop portal's colour-scheme answers in the shapes portals send
// them, the change signal as anyone on the bus might send it, the toolkit
// theme-name hint and the colour spelling handed to GTK.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_theme.h"

namespace {

using desktop_theme::Scheme;

// A sunk reference, so the test can pass it on and release it itself.
GVariant* own(GVariant* v) { return g_variant_ref_sink(v); }

// Each pass boxes the value in one more variant, and g_variant_new_variant takes over a floating
// argument, so only the outermost value is left to sink and release. A depth of 0 returns v as it
// came. The "(v)" format adds a box of its own, so wrapped(x, 2) inside it makes three.
GVariant* wrapped(GVariant* v, int depth) {
    for (int i = 0; i < depth; ++i) v = g_variant_new_variant(v);
    return v;
}

TEST(PortalReply, ReadReplyShapes) {
    struct Case {
        const char* what;
        GVariant* reply;
        Scheme want;
    };
    // Only a uint32 of 1 or 2 names a scheme, however deeply it is boxed. An int32 1 holds the
    // same number but is the wrong type, and a bare u or a (u) lacks the variant a reply must
    // carry, so all of these read as no preference.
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
    // EXPECT instead of ASSERT lets a failed case still release its reply and go on to the next
    // one.
    for (const Case& c : cases) {
        EXPECT_EQ(desktop_theme::scheme_from_reply(c.reply), c.want) << c.what;
        g_variant_unref(c.reply);
    }
    // A failed synchronous GDBus call returns null in place of a reply, so null must be taken as
    // no preference too.
    EXPECT_EQ(desktop_theme::scheme_from_reply(nullptr), Scheme::no_preference);
}

TEST(PortalReply, ValueLeavesTheCallersReferenceAlone) {
    GVariant* v = own(wrapped(g_variant_new_uint32(1), 2));
    EXPECT_EQ(desktop_theme::scheme_from_value(v), Scheme::dark);
    // The second read proves the first one released only what it had unwrapped itself. Had it
    // dropped the caller's reference, this call would work on a freed value.
    EXPECT_EQ(desktop_theme::scheme_from_value(v), Scheme::dark);
    g_variant_unref(v);
    EXPECT_EQ(desktop_theme::scheme_from_value(nullptr), Scheme::no_preference);
}

TEST(PortalSignal, OnlyTheColourSchemeOfAppearanceMatches) {
    struct Case {
        const char* what;
        GVariant* params;
        bool matched;
        Scheme want;
    };
    // The two results are separate: matched says whether the signal is about this setting, the
    // scheme says what it holds. A string under the right key is therefore matched and yet gives
    // no preference, while another key or namespace is not matched even with a uint32 1 as its
    // value.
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
        // Starting from the opposite of the expected answer catches a function that leaves matched
        // unwritten: for "other key" it starts as true and has to come back false.
        bool matched = !c.matched;
        EXPECT_EQ(desktop_theme::scheme_from_signal(c.params, matched), c.want) << c.what;
        EXPECT_EQ(matched, c.matched) << c.what;
        g_variant_unref(c.params);
    }
    bool matched = true;
    EXPECT_EQ(desktop_theme::scheme_from_signal(nullptr, matched), Scheme::no_preference);
    EXPECT_FALSE(matched);
}

// A stand-in portal on a private bus, served by a thread of its own so the
// test's synchronous Read can wait on it: it answers Read as `answer` says.
enum class Answer { dark, error, other_shape, silent };

// Read as portals declare it, its reply of type `out`: "v", or a bare "u"
// as a broken portal might send.
std::string portal_xml(const char* out) {
    // A D-Bus reply is a tuple of its out arguments, so "v" here declares a body of type (v) and
    // "u" one of type (u).
    return std::string("<node><interface name='org.freedesktop.portal.Settings'>"
                       "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                       "<arg type='") +
           out + "' direction='out'/></method></interface></node>";
}

// The constructor starts the serving thread and waits until the name request is settled; the
// destructor ends the loop and joins. Connection, registration and replies all stay on the serving
// thread, and the test's thread only sees owned().
class StandInPortal {
public:
    StandInPortal(const char* address, Answer answer) : m_answer(answer) {
        std::promise<bool> ready;
        std::future<bool> owned = ready.get_future();
        // The thread borrows ready by reference. The get below holds the constructor, and with it
        // the promise, until serve has set the value.
        m_thread = std::thread([this, address, &ready] { serve(address, ready); });
        m_owned = owned.get();
    }
    ~StandInPortal() {
        g_main_loop_quit(m_loop);
        // The join has to come before the unrefs: after the loop ends, serve still closes its
        // connection and pops m_context on that thread.
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    bool owned() const { return m_owned; }

private:
    void serve(const char* address, std::promise<bool>& ready) {
        // GDBus delivers calls for a registered object in the context that was the thread's
        // default at registration. Without this push they would go to the global default context,
        // which no loop runs here, and Read would never be answered.
        g_main_context_push_thread_default(m_context);
        // A connection made from an address is not a bus client by itself: the first flag runs the
        // client side of the authentication, the second says Hello to the bus and so obtains a
        // unique name. On failure conn is null and owned stays false.
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // GDBus checks a returned value against the declared out arguments, so the description has
        // to agree with what on_call sends: "u" for the (u) of other_shape, "v" for the (v) of
        // dark.
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(portal_xml(m_answer == Answer::other_shape ? "u" : "v").c_str(), nullptr);
        static const GDBusInterfaceVTable vtable = {&StandInPortal::on_call, nullptr, nullptr, {}};
        bool owned = false;
        // The object is registered before the name is requested, so whoever can reach the name
        // also finds Read. A registration id of 0 means failure, and the tests for null come first
        // because info is dereferenced in the call.
        if (conn && info &&
            g_dbus_connection_register_object(conn, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                              this, nullptr, nullptr) > 0) {
            GVariant* r = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) {
                guint32 code = 0;
                g_variant_get(r, "(u)", &code);
                owned = code == 1;  // the primary owner
                g_variant_unref(r);
            }
        }
        // Reached on every path, failures included, since the constructor waits for it. A call
        // that arrives before the loop runs stays queued in m_context.
        ready.set_value(owned);
        g_main_loop_run(m_loop);
        // The references on_call took for unanswered reads end here, when the loop has stopped and
        // can add no more of them.
        for (GDBusMethodInvocation* inv : m_held) g_object_unref(inv);
        if (info) g_dbus_node_info_unref(info);
        if (conn && owned) {
            // Released before the next case's portal asks for the name.
            GVariant* r = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            if (r) g_variant_unref(r);
        }
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_main_context_pop_thread_default(m_context);
    }

    // Runs on the serving thread, from inside m_loop. The last argument is the object pointer
    // handed over at registration.
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        GDBusMethodInvocation* inv, gpointer self) {
        auto* portal = static_cast<StandInPortal*>(self);
        switch (portal->m_answer) {
            case Answer::dark:
                g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", g_variant_new_uint32(1)));
                break;
            case Answer::error:
                g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound",
                                                           "Requested setting not found");
                break;
            case Answer::other_shape:
                g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
                break;
            case Answer::silent:
                // Nothing is sent back, so the caller's Read stays pending until its own timeout
                // ends it.
                portal->m_held.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(inv)));
                break;
        }
    }

    Answer m_answer;
    // Declared before m_loop, whose initialiser uses it. Both exist before the constructor's body
    // starts the thread, so serve and the destructor can rely on them.
    GMainContext* m_context = g_main_context_new();
    GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
    // Touched only by on_call and serve, both on the serving thread, and so kept without a lock.
    std::vector<GDBusMethodInvocation*> m_held;
    std::thread m_thread;
    bool m_owned = false;
};

// An error reply is the portal's answer and is not asked again; only no
// portal on the bus, or one that stays silent, leaves the question open.
TEST(PortalRead, AnErrorIsAnAnswerSilenceIsNot) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    // The string belongs to bus, which therefore has to outlive each portal that is given the
    // address.
    const char* address = g_test_dbus_get_bus_address(bus);
    ASSERT_NE(address, nullptr);
    GDBusConnection* client = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(client, nullptr);

    // answered is what read_scheme returns, want is what got holds afterwards. Without an answer
    // that is still the light it was preset to, which differs from the no preference an error
    // reply gives.
    struct Case {
        const char* what;
        bool portal;
        Answer answer;
        bool answered;
        Scheme want;
    };
    const Case cases[] = {
        {"no portal on the bus", false, Answer::dark, false, Scheme::light},
        {"dark", true, Answer::dark, true, Scheme::dark},
        {"an error reply", true, Answer::error, true, Scheme::no_preference},
        {"a reply of another shape", true, Answer::other_shape, true, Scheme::no_preference},
        // The wait is the caller's: a silent portal always runs it out.
        {"a silent portal", true, Answer::silent, false, Scheme::light},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each portal is destroyed and gives up the name before the
        // next one asks for it. Left empty, the name has no owner on the bus.
        std::unique_ptr<StandInPortal> portal;
        if (c.portal) {
            portal = std::make_unique<StandInPortal>(address, c.answer);
            // Without the name the read would find no portal, and the case would test something
            // else than it says.
            ASSERT_TRUE(portal->owned()) << c.what;
        }
        // A value the read must leave alone when no answer came. An answer
        // is given ten seconds, as a busy machine may answer late; only the
        // silent portal runs out the wait, a short one.
        Scheme got = Scheme::light;
        EXPECT_EQ(desktop_theme::read_scheme(client, c.answer == Answer::silent ? 200 : 10000, got), c.answered)
            << c.what;
        EXPECT_EQ(got, c.want) << c.what;
    }
    Scheme untouched = Scheme::light;
    EXPECT_FALSE(desktop_theme::read_scheme(nullptr, 200, untouched));
    EXPECT_EQ(untouched, Scheme::light);

    g_dbus_connection_close_sync(client, nullptr, nullptr);
    g_object_unref(client);
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

TEST(ThemeNameHint, DarkAnywhereInAnyCase) {
    struct Case {
        const char* name;
        bool dark;
    };
    // The word counts at the end, as in "HighContrastDark", and as the start of a longer word, as
    // in "DARKNESS". "Dar-k" has all its letters but not in one piece.
    const Case cases[] = {
        {"Adwaita-dark", true}, {"Yaru-Dark", true},  {"HighContrastDark", true}, {"DARKNESS", true},
        {"dark", true},         {"Adwaita", false},   {"Breeze", false},          {"", false},
        {"Dar-k", false},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_theme::theme_name_is_dark(c.name), c.dark) << c.name;
    EXPECT_FALSE(desktop_theme::theme_name_is_dark(nullptr));
}

TEST(NormalizedColor, SettingsSpellingsBecomeTheFullForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Six hex digits, with or without the leading #, come out as # and capitals: "1a5fb4" gains
    // the #, "#1a5fb4" only changes case. "#FFF" has too few digits, and "12345G" has the right
    // length but a letter that is no hex digit.
    const Case cases[] = {
        {"#1a5fb4", "#1A5FB4"}, {"1a5fb4", "#1A5FB4"}, {"FFFFFF", "#FFFFFF"}, {"#000000", "#000000"},
        // Not a colour: passed on as it is, for GTK's parser to refuse.
        {"", ""},               {"#FFF", "#FFF"},      {"red", "red"},        {"12345G", "12345G"},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_theme::normalized_color(c.in), c.out) << c.in;
}

}  // namespace
