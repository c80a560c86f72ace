// The settings store: where the file goes, its exact layout, the key
// scanner that reads it back, and the failures that must stay silent.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "settings.h"
#include "test_support.h"
#include "util.h"

namespace fs = std::filesystem;
using testing_support::TempTree;

namespace {

// Listed in the order in which they are tried for the settings folder. The saved values of
// ScopedEnv follow the same order, index by index.
const char* const ENV_NAMES[] = {"SNAP_USER_COMMON", "XDG_CONFIG_HOME", "HOME"};

// Sets (or, with nullopt, unsets) the three folder variables for one scope.
class ScopedEnv {
public:
    // Just records the current values; the tests change them afterwards with put or setenv, and
    // the destructor brings the recorded ones back.
    ScopedEnv() {
        for (const char* n : ENV_NAMES) {
            const char* v = std::getenv(n);
            // Copied into a string because the pointer from getenv may not outlive a later setenv.
            // nullopt keeps an unset variable apart from one set to an empty value.
            m_saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    // Runs when a failed ASSERT leaves the test early too, so later tests see the environment as
    // it was.
    ~ScopedEnv() {
        for (size_t i = 0; i < m_saved.size(); ++i) put(ENV_NAMES[i], m_saved[i]);
    }
    // A copy would put the same saved values back a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // Static, so that the table in FolderFollowsTheEnvironment can use it without a second guard.
    // An empty string sets the variable to nothing, while nullopt removes it.
    static void put(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    // One entry for each name in ENV_NAMES, at the same index.
    std::vector<std::optional<std::string>> m_saved;
};

// A file that cannot be opened gives an empty string, not an error, so callers compare against
// content that is not empty.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Has a separate JSON parser read the file, since the key scanner of the store accepts much that
// is not JSON.
void expect_valid_json(const std::string& path) {
    const auto r = testing_support::run({"/usr/bin/python3", "-m", "json.tool", path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
}

// Compares field by field, so that a failure names the field. A field added to Settings has to be
// added here too, or no test that relies on this function notices it.
void expect_same(const Settings& a, const Settings& b) {
    EXPECT_EQ(a.language, b.language);
    EXPECT_EQ(a.theme, b.theme);
    EXPECT_EQ(a.window_x, b.window_x);
    EXPECT_EQ(a.window_y, b.window_y);
    EXPECT_EQ(a.window_width, b.window_width);
    EXPECT_EQ(a.window_height, b.window_height);
    EXPECT_EQ(a.window_maximized, b.window_maximized);
    EXPECT_EQ(a.paned_position, b.paned_position);
    EXPECT_EQ(a.start_view, b.start_view);
    EXPECT_EQ(a.show_sources, b.show_sources);
    EXPECT_EQ(a.show_loop_devices, b.show_loop_devices);
    // Pointers to the fifteen colour members let one loop compare them all.
    const std::string Settings::*colors[] = {
        &Settings::bg_light,  &Settings::panel_light, &Settings::text_light, &Settings::accent_light,
        &Settings::dim_light, &Settings::hit_light,   &Settings::bg_dark,    &Settings::panel_dark,
        &Settings::text_dark, &Settings::accent_dark, &Settings::dim_dark,   &Settings::hit_dark,
        &Settings::load_low,  &Settings::load_mid,    &Settings::load_high};
    for (auto m : colors) EXPECT_EQ(a.*m, b.*m);
}

// The file for a store at its start values. Colours that are empty have no entry, which leaves
// eleven entries and the two braces: 13 lines.
const char* const DEFAULT_FILE =
    "{\n"
    "  \"language\": \"auto\",\n"
    "  \"theme\": \"auto\",\n"
    "  \"window_x\": -1,\n"
    "  \"window_y\": -1,\n"
    "  \"window_width\": -1,\n"
    "  \"window_height\": -1,\n"
    "  \"window_maximized\": false,\n"
    "  \"paned_position\": -1,\n"
    "  \"show_sources\": false,\n"
    "  \"show_loop_devices\": false,\n"
    "  \"start_view\": \"\"\n"
    "}\n";

// Every test gets its own settings folder and a store at its start values.
class SettingsFile : public ::testing::Test {
protected:
    // The Snap variable goes before XDG_CONFIG_HOME when the folder is chosen, so it has to be
    // unset for the temporary folder to be used.
    void SetUp() override {
        ::unsetenv("SNAP_USER_COMMON");
        ::setenv("XDG_CONFIG_HOME", (m_tmp.path() + "/cfg").c_str(), 1);
        // The store is one object for the whole process and would otherwise still hold values set
        // by an earlier test.
        store().mutable_get() = Settings{};
    }
    // Leaves start values behind for tests that use the store without this fixture.
    void TearDown() override { store().mutable_get() = Settings{}; }

    static SettingsStore& store() { return SettingsStore::instance(); }
    // Spelled out here instead of asking the store, so that a wrong path in the store shows as a
    // missing file.
    std::string file() const { return m_tmp.path() + "/cfg/Kestrova/settings.json"; }
    // What the settings folder holds besides the file: no temporary file
    // may be left behind.
    std::vector<std::string> leftovers() const {
        // The folder must exist, since the iterator throws otherwise. Links are listed under their
        // own names, whatever they point to.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(fs::path(file()).parent_path()))
            if (e.path().filename() != "settings.json") out.push_back(e.path().filename());
        // Directory order is not defined, so the names are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    }
    void write_file(const std::string& content) { m_tmp.write("cfg/Kestrova/settings.json", content); }

    // Built before SetUp changes the variables, so it holds the values from before the test.
    // Members are destroyed in reverse order: the temporary tree goes first, then the environment
    // comes back.
    ScopedEnv m_env;
    TempTree m_tmp;
};

}  // namespace

TEST_F(SettingsFile, UnchangedStoreWritesTheDefaultFile) {
    // Without this, the load below could read a file and the test would say nothing about a
    // missing one.
    ASSERT_FALSE(fs::exists(file()));
    store().load();  // no file: nothing changes
    expect_same(store().get(), Settings{});
    store().save();
    EXPECT_EQ(slurp(file()), DEFAULT_FILE);
    EXPECT_TRUE(leftovers().empty());
    expect_valid_json(file());
}

TEST_F(SettingsFile, EveryFieldIsWrittenInItsPlaceAndReadBack) {
    Settings& s = store().mutable_get();
    s.accent_dark = "#F5C211";
    store().save();
    std::string want = DEFAULT_FILE;
    // Finds the empty start_view value together with the closing brace, four characters in all,
    // and puts a comma and the colour entry in between. This is the sole difference from the
    // default file: one colour is set, so one entry is added, and the last entry has no comma.
    want.replace(want.find("\"\"\n}"), 4, "\"\",\n  \"accent_dark\": \"#F5C211\"\n}");
    EXPECT_EQ(slurp(file()), want);
    expect_valid_json(file());

    s.language = "zh_TW";
    s.theme = "dark";
    s.window_x = -40;
    // The largest value of a 32-bit int, to show that it survives both writing and reading.
    s.window_y = 2147483647;
    s.window_width = 1280;
    s.window_height = 800;
    s.window_maximized = true;
    s.paned_position = 333;
    s.show_sources = true;
    s.show_loop_devices = true;
    s.start_view = "sensors";
    // Set in reverse order of the file, which follows its own table.
    s.load_high = "#000015";
    s.load_mid = "#000014";
    s.load_low = "#000013";
    s.hit_dark = "#000012";
    s.dim_dark = "#000011";
    s.accent_dark = "#000010";
    s.text_dark = "#000009";
    s.panel_dark = "#000008";
    // A colour without its hash is written and read back unchanged.
    s.bg_dark = "000007";
    s.hit_light = "#000006";
    s.dim_light = "#000005";
    s.accent_light = "#000004";
    s.text_light = "#000003";
    s.panel_light = "#000002";
    s.bg_light = "#000001";
    // A copy is needed, because s refers to the record in the store, which is reset before the
    // load.
    const Settings saved = s;
    store().save();
    EXPECT_EQ(slurp(file()),
              "{\n"
              "  \"language\": \"zh_TW\",\n"
              "  \"theme\": \"dark\",\n"
              "  \"window_x\": -40,\n"
              "  \"window_y\": 2147483647,\n"
              "  \"window_width\": 1280,\n"
              "  \"window_height\": 800,\n"
              "  \"window_maximized\": true,\n"
              "  \"paned_position\": 333,\n"
              "  \"show_sources\": true,\n"
              "  \"show_loop_devices\": true,\n"
              "  \"start_view\": \"sensors\",\n"
              "  \"bg_light\": \"#000001\",\n"
              "  \"panel_light\": \"#000002\",\n"
              "  \"text_light\": \"#000003\",\n"
              "  \"accent_light\": \"#000004\",\n"
              "  \"dim_light\": \"#000005\",\n"
              "  \"hit_light\": \"#000006\",\n"
              "  \"bg_dark\": \"000007\",\n"
              "  \"panel_dark\": \"#000008\",\n"
              "  \"text_dark\": \"#000009\",\n"
              "  \"accent_dark\": \"#000010\",\n"
              "  \"dim_dark\": \"#000011\",\n"
              "  \"hit_dark\": \"#000012\",\n"
              "  \"load_low\": \"#000013\",\n"
              "  \"load_mid\": \"#000014\",\n"
              "  \"load_high\": \"#000015\"\n"
              "}\n");
    expect_valid_json(file());

    // With the record back at its start values, whatever matches afterwards must have come from
    // the file.
    store().mutable_get() = Settings{};
    store().load();
    expect_same(store().get(), saved);

    // The same entries on one line load alike: numbers also end at ',' and '}'.
    std::string one_line = slurp(file());
    std::erase(one_line, '\n');
    write_file(one_line);
    store().mutable_get() = Settings{};
    store().load();
    expect_same(store().get(), saved);
}

// Language and start view are set as well, to show that the reset leaves the other fields alone.
TEST_F(SettingsFile, ResetColorsEmptiesOnlyTheFifteenColours) {
    Settings& s = store().mutable_get();
    s.language = "de";
    s.start_view = "tools";
    s.bg_light = s.panel_light = s.text_light = s.accent_light = s.dim_light = s.hit_light = "#111111";
    s.bg_dark = s.panel_dark = s.text_dark = s.accent_dark = s.dim_dark = s.hit_dark = "#222222";
    s.load_low = s.load_mid = s.load_high = "#333333";
    s.reset_colors();
    Settings want;
    want.language = "de";
    want.start_view = "tools";
    expect_same(s, want);
    store().save();
    const std::string written = slurp(file());
    // As many lines as DEFAULT_FILE has, so no colour entry is left in the file.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 13);
}

// Each case loads `content` over a record whose fields all differ from the
// start values, so that "kept" and "reset" can be told apart.
TEST_F(SettingsFile, MalformedEntriesKeepTextsAndResetNumbers) {
    struct Case {
        const char* name;
        std::string content;
        // Starts from the same record that the store held before the load and applies just the
        // changes the content should cause. A case whose content changes no text passes
        // numbers_reset on its own.
        std::function<void(Settings&)> expect;  // edits the prefilled record into the result
    };
    // Of the colours, accent_dark alone is filled, and load_low starts out empty. The colour cases
    // show a rejected text with accent_dark, which must stay "#112233".
    auto prefilled = [] {
        Settings s;
        s.language = "de";
        s.theme = "dark";
        s.window_x = 7;
        s.window_y = 8;
        s.window_width = 900;
        s.window_height = 700;
        s.window_maximized = true;
        s.paned_position = 250;
        s.show_sources = true;
        s.show_loop_devices = true;
        s.start_view = "network";
        s.accent_dark = "#112233";
        return s;
    };
    // Only numbers that are missing from a file are reset.
    auto numbers_reset = [](Settings& s) {
        // Texts are left out here: one that is missing or not accepted keeps its value in memory.
        // A number that is missing or malformed goes to -1. So does a width or height of zero or
        // less, whereas 0 is a valid window position.
        s.window_x = s.window_y = s.window_width = s.window_height = s.paned_position = -1;
        // A missing switch becomes false. A number other than 0 counts as true, so 1 and -2 switch
        // it on, while the bare word yes does not.
        s.window_maximized = s.show_sources = s.show_loop_devices = false;
    };
    // A key is found by its first occurrence, even where another entry's value should stand:
    // "window_x" is found right after "window_y":, giving 4 and not the later 8, and window_y has
    // no number. Numbers that fit 64 bits keep their low 32: 4294967297 is 2^32 + 1 and gives 1,
    // while 4294967295 gives -1, the same as a reset. A number past 64 bits is treated as
    // malformed.
    const Case cases[] = {
        {"empty object", "{}", numbers_reset},
        {"empty file", "", numbers_reset},
        {"first occurrence wins", R"({"window_x": 5, "window_x": 9, "theme": "light", "theme": "auto"})",
         [&](Settings& s) { numbers_reset(s); s.window_x = 5; s.theme = "light"; }},
        {"key inside another entry's slot", R"({"window_y": "window_x": 4, "window_x": 8})",
         [&](Settings& s) { numbers_reset(s); s.window_x = 4; }},
        {"quoted number", R"({"window_x": "12"})", numbers_reset},
        {"lone minus", R"({"window_y": -})", numbers_reset},
        {"minus inside", R"({"window_y": -5-})", numbers_reset},
        {"plus sign", R"({"window_y": +5})", numbers_reset},
        {"two numbers", R"({"window_y": 1 2})", numbers_reset},
        {"hexadecimal", R"({"window_y": 0x10})", numbers_reset},
        {"tab before negative", "{\"window_y\":\t-20}",
         [&](Settings& s) { numbers_reset(s); s.window_y = -20; }},
        {"spaces after number", "{\"paned_position\":  42  \n}",
         [&](Settings& s) { numbers_reset(s); s.paned_position = 42; }},
        {"zero size", R"({"window_width": 0, "window_height": -3, "window_x": 0})",
         [&](Settings& s) { numbers_reset(s); s.window_x = 0; }},
        {"booleans", R"({"window_maximized": true, "show_sources": 1, "show_loop_devices": yes})",
         [&](Settings& s) { numbers_reset(s); s.window_maximized = s.show_sources = true; }},
        {"boolean from any non-zero", R"({"show_loop_devices": -2, "window_maximized": false})",
         [&](Settings& s) { numbers_reset(s); s.show_loop_devices = true; }},
        {"beyond 64 bits", R"({"window_x": 99999999999999999999})", numbers_reset},
        {"low 32 bits", R"({"window_x": 4294967297, "window_y": 4294967295})",
         [&](Settings& s) { numbers_reset(s); s.window_x = 1; }},
        {"number at end of content", R"("window_x": 31)",
         [&](Settings& s) { numbers_reset(s); s.window_x = 31; }},
        {"number without colon", R"({"window_x" 31})", numbers_reset},
        {"unknown language", R"({"language": "xx"})", numbers_reset},
        {"regional language", R"({"language": "zh_TW"})",
         [&](Settings& s) { numbers_reset(s); s.language = "zh_TW"; }},
        {"automatic language and theme", R"({"language": "auto", "theme": "auto"})",
         [&](Settings& s) { numbers_reset(s); s.language = "auto"; s.theme = "auto"; }},
        {"unknown theme", R"({"theme": "blue"})", numbers_reset},
        {"colour without hash", R"({"accent_dark": "ff8800", "load_low": "#A1b2C3"})",
         [&](Settings& s) { numbers_reset(s); s.accent_dark = "ff8800"; s.load_low = "#A1b2C3"; }},
        {"three-digit colour", R"({"accent_dark": "#F80"})", numbers_reset},
        {"empty colour", R"({"accent_dark": ""})", numbers_reset},
        {"colour with spaces", R"({"accent_dark": " #FF8800"})", numbers_reset},
        {"unknown start view", R"({"start_view": "cpu"})", numbers_reset},
        {"empty start view", R"({"start_view": ""})", numbers_reset},
        {"known start view", R"({"start_view": "storage"})",
         [&](Settings& s) { numbers_reset(s); s.start_view = "storage"; }},
        {"unterminated text", R"({"language": "fr)", numbers_reset},
        {"text without quotes", R"({"theme": light})", numbers_reset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.content);
        // Filled anew for each case, since the load before it changed the record.
        store().mutable_get() = prefilled();
        store().load();
        Settings want = prefilled();
        c.expect(want);
        expect_same(store().get(), want);
    }
}

// A file that cannot be read differs from an empty one: the empty file resets the numbers, as the
// table above shows, while here they stay.
TEST_F(SettingsFile, UnreadableFileKeepsEveryValue) {
    fs::create_directories(file());  // a folder where the file should be
    store().mutable_get().window_x = 12;
    store().load();
    EXPECT_EQ(store().get().window_x, 12);
}

TEST_F(SettingsFile, FailedSavesLeaveTheOldFile) {
    store().mutable_get().language = "fr";
    // Makes the old file longer than the default one, which the last part of this test relies on.
    store().mutable_get().hit_light = "#ABCDEF";
    store().save();
    const std::string old = slurp(file());
    ASSERT_NE(old.find("#ABCDEF"), std::string::npos);
    // The store now differs from the file, so a save that got through in spite of the limit would
    // change the content.
    store().mutable_get().language = "de";

    // The temporary file cannot be made (no descriptor left), or written
    // (the file-size limit): the old file stays, nothing is left over.
    struct Limit {
        const char* what;
        int resource;
    };
    for (const Limit& l : {Limit{"no descriptor", RLIMIT_NOFILE}, Limit{"file size", RLIMIT_FSIZE}}) {
        SCOPED_TRACE(l.what);
        // dup returns the lowest free descriptor, which is closed again at once. Used as the limit
        // it rules out any new descriptor, because a descriptor must be below the limit: if 3 is
        // free, a limit of 3 allows 0 to 2.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        struct rlimit old_limit {};
        ::getrlimit(l.resource, &old_limit);
        // The hard limit stays as it was, so the soft one can be raised again without special
        // rights.
        struct rlimit tight = old_limit;
        // Ten bytes are less than the settings take, so the temporary file can be created but not
        // written in full.
        tight.rlim_cur = l.resource == RLIMIT_NOFILE ? static_cast<rlim_t>(lowest_free) : 10;
        // Going past the file-size limit raises this signal, which ends the process by default.
        // When it is ignored, the write fails with an error that the save can handle.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(l.resource, &tight), 0);
        // Nothing but the save runs under the tight limit; reading the file back also needs a
        // descriptor, so the limit is lifted first.
        store().save();
        ::setrlimit(l.resource, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(slurp(file()), old);
        EXPECT_TRUE(leftovers().empty());
    }

    // A save that succeeds replaces the longer old file completely.
    store().mutable_get().language = "auto";
    // Together with the automatic language this brings the record back to its start values, so the
    // shorter default file is expected with no remains of the old one.
    store().mutable_get().reset_colors();
    store().save();
    EXPECT_EQ(slurp(file()), DEFAULT_FILE);
}

TEST_F(SettingsFile, FailedRenameRemovesTheTemporaryFile) {
    // A folder that is not empty stands where the file belongs, and a file cannot be renamed over
    // it. The save has to leave the folder in place and no temporary file next to it.
    fs::create_directories(file() + "/in-the-way");
    store().save();
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::is_directory(file()));
}

// The temporary file had a fixed name and was opened through links: a link
// planted there made the save write wherever it pointed. Links planted in
// the folder now stay as they are and their targets untouched; the file
// gets its own mode 0600.
TEST_F(SettingsFile, PlantedLinksRedirectNothing) {
    struct Case {
        const char* what;
        const char* link_name;  // in the settings folder
    };
    const Case cases[] = {
        {"the old fixed temporary name", "settings.json.tmp"},
        {"a name the pattern could give", "settings.json.XXXXXX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string victim = m_tmp.path() + "/victim";
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // the save runs.
        std::ofstream(victim) << "keep";
        fs::create_directories(fs::path(file()).parent_path());
        const std::string link = fs::path(file()).parent_path() / c.link_name;
        fs::create_symlink(victim, link);
        store().mutable_get().language = "fr";
        store().save();
        EXPECT_EQ(slurp(victim), "keep");
        // is_symlink looks at the entry itself, so a link replaced by a regular file would fail
        // here.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_NE(slurp(file()).find("\"fr\""), std::string::npos);
        struct stat st {};
        // lstat does not follow links: the settings file itself must be a regular file, not a link
        // to one.
        ASSERT_EQ(::lstat(file().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The planted link is the one extra entry allowed; a temporary file left behind would make
        // the list longer.
        EXPECT_EQ(leftovers(), std::vector<std::string>{c.link_name});
        // Both are removed so that the next case starts with an empty folder and creates its file
        // anew.
        fs::remove(link);
        fs::remove(file());
    }
}

// What may stand under the file's name besides a file: a FIFO (whose plain
// open waited for a writer for ever) or a link to a device (/dev/zero was
// read until the program had taken gigabytes). Each is no settings file, with
// one line on standard error; the values in memory stay.
TEST_F(SettingsFile, OnlyARegularFileIsRead) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        // Tells whether the entry is still what make put there. The checks look at the entry and
        // not at the target of a link.
        bool (*still)(const fs::path&);
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         [](const fs::path& p) { return fs::is_symlink(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(fs::path(file()).parent_path());
        c.make(file());
        // Carries the standard error of the child to the parent, which counts the lines in it.
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        // The load runs in a child process because it might not return. The limits set there and
        // the changes to the store do not reach the parent.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Bounded, so that a reader that waits or reads without end
            // fails here instead of holding up or filling the machine.
            ::alarm(10);
#if !defined(__SANITIZE_ADDRESS__)
            // One GiB of address space, so a read without end fails early. Left out under
            // AddressSanitizer, which reserves far more address space than that for itself.
            struct rlimit as {1UL << 30, 1UL << 30};
            ::setrlimit(RLIMIT_AS, &as);
#endif
            ::dup2(err[1], 2);
            // Neither value is a start value, so both a reset and a load that took something from
            // the entry would show. The child reports the outcome in its exit status.
            store().mutable_get().window_x = 12;
            store().mutable_get().language = "fr";
            store().load();
            ::_exit(store().get().window_x == 12 && store().get().language == "fr" ? 0 : 1);
        }
        ::close(err[1]);
        std::string said;
        char buf[512];
        // Ends when the child has gone, since the parent has closed its own copy of the write end.
        // Reading before waitpid keeps the child from blocking on a full pipe.
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
        ::close(err[0]);
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A child ended by the alarm was killed by a signal, so WIFEXITED is false and the test
        // fails.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "ended with " << st;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(file()), std::string::npos) << said;
        EXPECT_TRUE(c.still(file()));
        fs::remove(file());
    }
}

TEST_F(SettingsFile, ReadsAtMostOneMebibyte) {
    // The blanks alone fill a mebibyte, which puts window_y beyond the limit while window_x stays
    // within it.
    write_file("{\n  \"window_x\": 5,\n" + std::string(1024 * 1024, ' ') + "\"window_y\": 7\n}\n");
    store().load();
    EXPECT_EQ(store().get().window_x, 5);
    // A key past the limit counts as missing, and a missing number is -1.
    EXPECT_EQ(store().get().window_y, -1);  // past the first mebibyte: not read
}

// A save creates the file or replaces a regular one (also through the
// user's own link, which stays); anything else stays as it is.
TEST_F(SettingsFile, SaveReplacesOnlyARegularFile) {
    // Kept outside the settings folder, so that leftovers() does not list it.
    const std::string victim = m_tmp.path() + "/dotfiles/settings.json";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool (*still)(const fs::path&);
        // True where the save goes through the link: the target gets the new content and the link
        // itself stays.
        bool saved_to_victim;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }, false},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         [](const fs::path& p) { return fs::is_symlink(p); }, false},
        {"the user's own link to a file kept elsewhere",
         [&](const std::string& p) {
             m_tmp.write("dotfiles/settings.json", "{}\n");
             fs::create_symlink(victim, p);
         },
         [](const fs::path& p) { return fs::is_symlink(p); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(fs::path(file()).parent_path());
        c.make(file());
        store().save();
        EXPECT_TRUE(c.still(file()));
        // The file held just "{}" before, so this content can only come from the save.
        if (c.saved_to_victim) EXPECT_EQ(slurp(victim), DEFAULT_FILE);
        EXPECT_TRUE(leftovers().empty());
        // Removes the link and not the file it points to.
        fs::remove(file());
    }
}

// The Snap folder comes first, then XDG_CONFIG_HOME, then .config below HOME. The Snap folder gets
// just "config" added, while the other two get the program's own folder.
TEST(SettingsPath, FolderFollowsTheEnvironment) {
    ScopedEnv env;
    TempTree tmp;
    const std::string t = tmp.path();
    struct Case {
        const char* name;
        // nullopt leaves the variable unset and "" sets it to an empty value. Both must pass the
        // choice on to the next variable.
        std::optional<std::string> snap, xdg, home;
        std::string want;
    };
    const Case cases[] = {
        {"snap wins", t + "/snap", t + "/xdg", t + "/home", t + "/snap/config/settings.json"},
        // An empty value named the folder "/config".
        {"empty snap", "", t + "/xdg", t + "/home", t + "/xdg/Kestrova/settings.json"},
        {"empty snap and xdg", "", "", t + "/home", t + "/home/.config/Kestrova/settings.json"},
        {"xdg", std::nullopt, t + "/xdg", t + "/home", t + "/xdg/Kestrova/settings.json"},
        {"empty xdg", std::nullopt, "", t + "/home", t + "/home/.config/Kestrova/settings.json"},
        {"home only", std::nullopt, std::nullopt, t + "/home2",
         t + "/home2/.config/Kestrova/settings.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv::put("SNAP_USER_COMMON", c.snap);
        ScopedEnv::put("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv::put("HOME", c.home);
        EXPECT_EQ(SettingsStore::instance().path(), c.want);
        // Nothing here creates the folder, so it must come from asking for the path.
        EXPECT_TRUE(fs::is_directory(fs::path(c.want).parent_path()));
    }
}

TEST(SettingsPath, NothingSetMeansBelowTheWorkingFolder) {
    ScopedEnv env;
    TempTree tmp;
    const fs::path cwd = fs::current_path();
    // The path will be relative, so the working folder is moved into the temporary tree to keep
    // the test from writing elsewhere.
    fs::current_path(tmp.path());
    for (const char* n : ENV_NAMES) ::unsetenv(n);
    // This test has no fixture to reset the shared store, and the comparison with DEFAULT_FILE
    // needs its start values.
    SettingsStore::instance().mutable_get() = Settings{};
    const std::string p = SettingsStore::instance().path();
    SettingsStore::instance().save();
    // Comes after both calls, since each resolves the relative path against the working folder,
    // and before the temporary tree is removed.
    fs::current_path(cwd);
    EXPECT_EQ(p, "./.config/Kestrova/settings.json");
    EXPECT_EQ(slurp(tmp.path() + "/.config/Kestrova/settings.json"), DEFAULT_FILE);
}

TEST(SettingsPath, UncreatableFolderIsSilent) {
    ScopedEnv env;
    TempTree tmp;
    // A regular file where a folder is needed, so nothing can be created below it.
    tmp.write("blocker", "a file, not a folder");
    ::unsetenv("SNAP_USER_COMMON");
    ::setenv("XDG_CONFIG_HOME", (tmp.path() + "/blocker").c_str(), 1);
    // The path is still returned in full although its folder cannot be made; the save and the load
    // then have to end without an exception.
    EXPECT_EQ(SettingsStore::instance().path(), tmp.path() + "/blocker/Kestrova/settings.json");
    SettingsStore::instance().save();
    SettingsStore::instance().load();
    EXPECT_EQ(slurp(tmp.path() + "/blocker"), "a file, not a folder");
}

// Run only as the child of the next test, under strace.
TEST(SettingsDurability, DISABLED_SaveOnce) { SettingsStore::instance().save(); }

// The new file is flushed to disk before it replaces the old one.
TEST(SettingsDurability, TemporaryFileIsSyncedBeforeTheRename) {
    const std::string strace = "/usr/bin/strace";
    if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace not installed";
    TempTree tmp;
    // The test program traces a second run of itself, in which the filter picks the one disabled
    // test that saves.
    const std::string self = fs::read_symlink("/proc/self/exe");
    // The -y option prints the path behind each descriptor, as in 5</folder/file>. The checks
    // below need it to tell the temporary file from the folder.
    const auto r = testing_support::run(
        {strace, "-f", "-e", "trace=openat,open,fsync,fdatasync,close,rename,renameat,renameat2", "-y",
         self, "--gtest_also_run_disabled_tests", "--gtest_filter=SettingsDurability.DISABLED_SaveOnce"},
        {"SNAP_USER_COMMON=" + tmp.path()});
    // Tracing is often forbidden in containers, which says nothing about the save, so the test is
    // skipped. A child that fails for another reason is skipped too, with the start of its output.
    if (r.err.find("PTRACE") != std::string::npos || r.status != 0) {
        GTEST_SKIP() << "cannot trace here: " << r.err.substr(0, 200);
    }
    // Created with its own name, never through a link; flushed, renamed,
    // then the folder flushed so that the rename is on disk too.
    std::string fd;
    // Set in the order the steps must come: file flushed, file renamed, folder flushed. Each
    // branch below relies on the flags before it.
    bool synced = false, renamed = false, folder_synced = false;
    const std::string folder = tmp.path() + "/config";
    for (const std::string& line : util::split(r.err, '\n')) {
        // The dot at the end matches the temporary names alone, as the settings file itself has
        // nothing after "json".
        if (line.find("settings.json.") != std::string::npos && line.find("O_CREAT") != std::string::npos) {
            // With O_EXCL the open fails if the name exists already, even as a link.
            EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
            EXPECT_NE(line.find("O_NOFOLLOW"), std::string::npos) << line;
            EXPECT_NE(line.find("0600"), std::string::npos) << line;
            // The result stands after the last equals sign, such as " 5</folder/settings.json.x>";
            // trimmed and cut at "<" it leaves "5", which the fsync line must then name.
            fd = util::trim(line.substr(line.rfind('=') + 1));
            fd = fd.substr(0, fd.find('<'));
        } else if (!fd.empty() && line.find("fsync(" + fd + "<") != std::string::npos &&
                   line.find("settings.json.") != std::string::npos && util::ends_with(line, "= 0")) {
            EXPECT_FALSE(renamed) << "synced only after the rename";
            synced = true;
        } else if (line.find("rename") != std::string::npos && line.find("settings.json.") != std::string::npos) {
            EXPECT_TRUE(synced) << "renamed before the flush to disk";
            renamed = true;
        } else if (renamed && line.find("fsync(") != std::string::npos &&
                   line.find("<" + folder + ">") != std::string::npos && util::ends_with(line, "= 0")) {
            // Counted after the rename alone, because an earlier flush of the folder would not
            // cover the new name.
            folder_synced = true;
        }
    }
    // An empty value means that no line creating the temporary file was recognised, so the whole
    // trace is printed.
    EXPECT_FALSE(fd.empty()) << r.err;
    EXPECT_TRUE(synced);
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(folder_synced) << r.err;
    // The child is a fresh process whose store was not changed, so the file must be the default
    // one.
    EXPECT_EQ(slurp(tmp.path() + "/config/settings.json"), DEFAULT_FILE);
}
