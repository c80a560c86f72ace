/*
 * Checks how texts are looked up, formatted and matched to a language. Most tests switch the one
 * I18n instance through the Language guard, which puts English back at the end of its scope, so no
 * test inherits another's language. The generated tables are walked in full for each available
 * language. Detecting the desktop's language needs a fresh process for each environment, so that
 * test starts this same binary again and compares the line it prints.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "i18n.h"
#include "i18n_data.h"
#include "test_support.h"

namespace {

// Run as a child with KESTROVA_I18N_PROBE set, this binary prints what the
// language detection makes of its environment and exits before any test
// runs: GLib keeps the preferred languages per process, so each environment
// gets a process of its own.
[[maybe_unused]] const int PROBE = [] {
    // Initialization of this constant happens before any test runs. A normal start finds the
    // variable unset and goes on; a probe child prints its line and ends here.
    if (std::getenv("KESTROVA_I18N_PROBE") == nullptr) return 0;
    const I18n& i = I18n::instance();
    std::printf("%s|%s|%s\n", I18n::detect_system_language().c_str(), i.effective_language().c_str(),
                i.language().c_str());
    // _Exit does not flush stdio buffers, so without this call the line would be lost when stdout
    // is a pipe. _Exit itself keeps main and the static destructors from running.
    std::fflush(stdout);
    std::_Exit(0);
}();

// Path of the running test binary, or an empty string if the link can't be read. readlink does not
// terminate its result, so the length comes from its return value.
std::string self_path() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Puts `code` in force for a test and English back afterwards.
struct Language {
    explicit Language(const std::string& code) { I18n::instance().set_language(code); }
    ~Language() { I18n::instance().set_language("en"); }
};

}  // namespace

TEST(I18nLookup, EdgeCases) {
    struct Case {
        const char* lang;
        const char* key;
        const char* want;  // nullptr: the very key pointer comes back
    };
    // The unknown keys probe the search at its edges: one that sorts before "about.comment", one
    // near the end, one that is only the start of "f.cpu_list_online" and one that is
    // "value.touchscreen" plus a letter. A comparison that stopped at the shorter length would
    // take the last two for hits.
    static const char EMPTY[] = "";
    static const char UNKNOWN[] = "no.such.key";
    static const char BEFORE_FIRST[] = "a";
    static const char AFTER_LAST[] = "zzz";
    static const char PREFIX[] = "f.cpu_list_o";
    static const char LONGER[] = "value.touchscreens";
    const Case cases[] = {
        {"en", nullptr, nullptr},
        {"en", EMPTY, nullptr},
        {"en", UNKNOWN, nullptr},
        {"en", BEFORE_FIRST, nullptr},
        {"en", AFTER_LAST, nullptr},
        {"en", PREFIX, nullptr},
        {"en", LONGER, nullptr},
        {"en", "about.comment", "Shows every hardware detail this system reports about itself."},
        {"en", "value.touchscreen", "Touchscreen"},
        {"en", "f.cpu_list_online", "Online CPU list"},
        {"en", "num.decimal", "."},
        {"en", "num.group", ","},
        {"de", "num.decimal", ","},
        {"de", "num.group", "."},
        {"fr", "num.group", "\u202f"},
        {"bg", "num.group", " "},
        {"ar", "num.decimal", ","},
        {"zh_TW", "num.decimal", "."},
    };
    for (const Case& c : cases) {
        Language lang(c.lang);
        const char* got = I18n::instance().tr(c.key);
        const std::string what = std::string(c.lang) + " " + (c.key ? c.key : "(null)");
        if (c.want == nullptr) {
            // Compares addresses, not texts: an unknown key has to come back as the same pointer,
            // and a null key as null.
            EXPECT_EQ(got, c.key) << what;
        } else {
            ASSERT_NE(got, nullptr) << what;
            EXPECT_STREQ(got, c.want) << what;
            EXPECT_EQ(tr(c.key), got) << what << ": the free function differs";
        }
    }
}

TEST(I18nLookup, EnglishTextsTheProgramReliesOn) {
    Language lang("en");
    // Several of these are patterns whose conversions have to fit the arguments the program passes
    // in number, order and type. A translator's or editor's change from %d to %s would otherwise
    // show only at run time.
    const std::pair<const char*, const char*> texts[] = {
        {"licenses.others",
         "Another %d components are under MIT, BSD and similar licenses; their license texts ship with the "
         "package."},
        {"licenses.texts_at", "The full license texts are in %s."},
        {"msg.snap_permission",
         "The Snap is missing a permission for this. Run once in a terminal: sudo snap connect %s:%s"},
        {"status.collected", "Hardware read in %s ms"},
        {"status.save_failed", "Could not write %s"},
        {"status.saved", "Saved to %s"},
        {"summary.n_connected", "%d connected"},
        {"summary.n_devices", "%d devices"},
        {"summary.n_disks", "%d drives"},
        {"summary.n_interfaces", "%d interfaces"},
        {"summary.n_monitors", "%d monitors"},
        {"summary.n_threads", "%d threads"},
        {"tools.confirm_kill", "End “%s” (PID %d)?"},
        {"tools.n_processes", "%d of %d processes"},
        {"tools.terminal_started", "Terminal started: %s"},
        {"tree.computer", "Computer"},
        {"report.title", "Hardware report"},
        {"report.created", "Created"},
        {"menu.file", "_File"},
        {"menu.collapse_all", "C_ollapse all"},
        {"status.elevate_cancelled", "Cancelled — protected data not read"},
        {"ui.search_placeholder", "Search all details…"},
        {"dialog.unlock", "Unlock this view …"},
    };
    for (const auto& [key, text] : texts) EXPECT_STREQ(tr(key), text) << key;
}

TEST(I18nLookup, EveryKeyHasATextInEveryLanguage) {
    // The generated tables: sorted for the binary search, complete, and the
    // pointer handed out is the table's own, stable across calls.
    ASSERT_EQ(i18n_data::KEY_COUNT, 572);
    for (int k = 1; k < i18n_data::KEY_COUNT; ++k) {
        // Strictly less, so a duplicate key fails here as well as a wrong order.
        EXPECT_LT(std::strcmp(i18n_data::KEYS[k - 1], i18n_data::KEYS[k]), 0) << i18n_data::KEYS[k];
    }
    for (const auto& info : I18n::available()) {
        Language lang(info.code);
        for (int k = 0; k < i18n_data::KEY_COUNT; ++k) {
            const char* key = i18n_data::KEYS[k];
            const char* text = tr(key);
            ASSERT_NE(text, nullptr) << info.code << " " << key;
            // tr gives back the key itself when it finds nothing, so a text equal to its key means
            // the lookup missed.
            EXPECT_STRNE(text, key) << info.code << " " << key << " did not resolve";
            EXPECT_NE(text[0], '\0') << info.code << " " << key;
            EXPECT_EQ(tr(key), text);
        }
    }
}

TEST(I18nFormat, FillsTranslatedPatterns) {
    Language lang("en");
    const I18n& i = I18n::instance();
    EXPECT_EQ(i.trf("tree.cpu_n", 3), "CPU 3");
    EXPECT_EQ(i.trf("tools.n_processes", 3, 250), "3 of 250 processes");
    EXPECT_EQ(i.trf("tools.confirm_kill", "bash", 4711), "End “bash” (PID 4711)?");
    EXPECT_EQ(i.trf("msg.snap_permission", "kestrova", "hardware-observe"),
              "The Snap is missing a permission for this. Run once in a terminal: sudo snap connect "
              "kestrova:hardware-observe");
    // Longer than any fixed buffer: measured first, then formatted in full.
    const std::string path(10000, 'p');
    EXPECT_EQ(i.trf("status.saved", path.c_str()), "Saved to " + path);
    // An unknown key is its own (conversion-free) pattern; no key gives "".
    EXPECT_EQ(i.trf("no.such.key", 5), "no.such.key");
    EXPECT_EQ(i.trf(nullptr), "");
}

// The setting and the language in force are separate: language() returns what was asked for,
// except that "" becomes "auto", while effective_language() falls back to "en" for a code without
// texts. So "xx" stays "xx" as the setting but shows English. Codes are case-sensitive.
TEST(I18nLanguage, SetLanguage) {
    struct Case {
        const char* given;
        const char* setting;
        const char* code;  // nullptr: whatever the desktop asks for
        bool rtl;
    };
    const Case cases[] = {
        {"", "auto", nullptr, false},
        {"auto", "auto", nullptr, false},
        {"xx", "xx", "en", false},
        {"fil", "fil", "en", false},  // only the desktop's names are mapped
        {"he", "he", "he", true},
        {"ar", "ar", "ar", true},
        {"fa", "fa", "fa", true},
        {"de", "de", "de", false},
        {"zh_TW", "zh_TW", "zh_TW", false},
        {"zh", "zh", "zh", false},
        {"ZH", "ZH", "en", false},
    };
    I18n& i = I18n::instance();
    for (const Case& c : cases) {
        Language lang(c.given);
        EXPECT_EQ(i.language(), c.setting) << c.given;
        const std::string code = c.code ? c.code : I18n::detect_system_language();
        EXPECT_EQ(i.effective_language(), code) << c.given;
        // For "auto" the direction depends on the desktop the test runs on, so it is not checked
        // there.
        if (c.code) EXPECT_EQ(i.is_rtl(), c.rtl) << c.given;
    }
}

TEST(I18nLanguage, FontFamily) {
    // The family follows the exact code, not the script or the direction: zh and zh_TW differ, and
    // so do ar and fa although both run right to left.
    const std::pair<const char*, const char*> cases[] = {
        {"ja", "sans-serif"}, {"zh", "sans-serif"}, {"ko", "sans-serif"}, {"ar", "sans-serif"},
        {"he", "sans-serif"}, {"zh_TW", "monospace"}, {"fa", "monospace"}, {"ur", "monospace"},
        {"en", "monospace"},  {"xx", "monospace"},
    };
    for (const auto& [code, family] : cases) {
        Language lang(code);
        EXPECT_STREQ(I18n::instance().ui_font_family(), family) << code;
    }
}

TEST(I18nLanguage, Available) {
    const std::vector<LanguageInfo> langs = I18n::available();
    // The positions checked below depend on the list order. It is not purely alphabetical: zh_TW
    // at 42 comes before zh, the last entry at 43.
    ASSERT_EQ(langs.size(), 44u);
    EXPECT_EQ(langs.front().code, "ar");
    EXPECT_EQ(langs.front().native_name, "العربية");
    EXPECT_TRUE(langs.front().rtl);
    EXPECT_EQ(langs[8].code, "en");
    EXPECT_EQ(langs[8].native_name, "English");
    EXPECT_EQ(langs[42].code, "zh_TW");
    EXPECT_EQ(langs[42].native_name, "正體中文");
    EXPECT_EQ(langs.back().code, "zh");
    std::set<std::string> codes;
    std::vector<std::string> rtl;
    for (const auto& l : langs) {
        EXPECT_TRUE(codes.insert(l.code).second) << l.code << " twice";
        EXPECT_FALSE(l.native_name.empty()) << l.code;
        if (l.rtl) rtl.push_back(l.code);
    }
    EXPECT_EQ(rtl, (std::vector<std::string>{"ar", "fa", "he", "ur"}));
}

TEST(I18nLanguage, DetectionFromTheEnvironment) {
    const std::string self = self_path();
    ASSERT_FALSE(self.empty());
    struct Case {
        std::vector<std::string> env;  // on top of LANGUAGE, LC_ALL, LC_MESSAGES and LANG removed
        const char* want;
    };
    // The cases follow the gettext order of precedence: LANGUAGE beats LC_ALL, which beats
    // LC_MESSAGES, which beats LANG. Territory, encoding and modifier are dropped, so
    // sr_RS.UTF-8@latin gives sr; only zh_TW keeps its territory, while zh_HK becomes zh.
    const Case cases[] = {
        {{}, "en"},
        {{"LANG=C"}, "en"},
        {{"LANG=C.UTF-8"}, "en"},
        {{"LANG=de_DE.UTF-8"}, "de"},
        {{"LANG=zh_TW.UTF-8"}, "zh_TW"},
        {{"LANG=zh_CN"}, "zh"},
        {{"LANG=zh_HK"}, "zh"},
        {{"LC_ALL=pt_BR.UTF-8"}, "pt"},
        {{"LANGUAGE=sr@latin", "LANG=en_US.UTF-8"}, "sr"},
        {{"LANG=sr_RS.UTF-8@latin"}, "sr"},
        {{"LANGUAGE=eo:fr:de"}, "fr"},  // a language without texts falls through
        {{"LANGUAGE=fil"}, "tl"},
        {{"LANG=fil_PH.UTF-8"}, "tl"},
        {{"LANG=de_DE.UTF-8", "LC_ALL=it_IT.UTF-8"}, "it"},
        {{"LC_ALL=de_DE.UTF-8", "LANGUAGE=ja"}, "ja"},
        {{"LANG=de_DE.UTF-8", "LC_MESSAGES=ko_KR.UTF-8"}, "ko"},
    };
    for (const Case& c : cases) {
        // A bare name removes a variable and NAME=value sets it. The removals stand first and the
        // case's own settings are appended, so nothing from the tester's desktop leaks into the
        // child.
        std::vector<std::string> env = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "KESTROVA_I18N_PROBE=1"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::string what;
        for (const auto& e : c.env) what += e + " ";
        const auto r = testing_support::run({self}, env, "", 30);
        ASSERT_EQ(r.status, 0) << what << r.err;
        // Detection, the language in force from the first use, the setting.
        EXPECT_EQ(r.out, std::string(c.want) + "|" + c.want + "|auto\n") << what;
    }
}
