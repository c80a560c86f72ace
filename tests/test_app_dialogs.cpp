// The Snap name the permission notice puts into its command, the command
// lines themselves and the folder the licences dialog names.
#include <gtest/gtest.h>

#include <string>

#include "app_dialogs.h"
#include "test_support.h"
#include "util.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempTree;

// The pairs mark the limits: 40 letters pass and 41 fail, and after the underscore ten characters
// pass and eleven fail. The names with quotes, "$(", a line break or a colon matter most, because
// the name is put into a command that the user is asked to run.
TEST(SnapName, WhatSnapConnectAccepts) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"kestrova", true},
        {"kestrova-edge", true},
        {"k8s-tools2", true},
        {"kestrova_beta", true},
        {"kestrova_2", true},
        {"kestrova_abcdefghij", true},
        {std::string(40, 'a'), true},
        {std::string(41, 'a'), false},
        {"", false},
        {"Kestrova", false},
        {"kestrova--edge", false},
        {"-kestrova", false},
        {"kestrova-", false},
        {"kestrova_", false},
        {"kestrova_abcdefghijk", false},
        {"kestrova_Beta", false},
        {"kestrova_a_b", false},
        {"_beta", false},
        {"kes trova", false},
        {"kestrova'; rm -rf ~; '", false},
        {"kestrova$(id)", false},
        {"kestrova\nsudo reboot", false},
        {"kestrova:system-observe", false},
    };
    // The name is printed with a failure, since the table has no labels.
    for (const Case& c : cases) EXPECT_EQ(dialog_text::valid_snap_name(c.name), c.valid) << c.name;
}

// SNAP_NAME decides whether there is a Snap at all; the instance name replaces it only when set
// and not empty. A bad instance name gives no command at all: "kestrova_'x'" does not fall back to
// the valid "kestrova".
TEST(SnapName, InstanceNameWinsAndBadNamesGiveNoCommand) {
    struct Case {
        const char* snap_name;
        const char* instance;
        const char* want;
    };
    const Case cases[] = {
        {nullptr, nullptr, ""},
        {"", nullptr, ""},
        // Outside a Snap a stray instance name does not make one.
        {nullptr, "kestrova_beta", ""},
        {"kestrova", nullptr, "kestrova"},
        {"kestrova", "", "kestrova"},
        {"kestrova", "kestrova_beta", "kestrova_beta"},
        {"kes'trova", nullptr, ""},
        {"kestrova", "kestrova_'x'", ""},
    };
    for (const Case& c : cases) {
        // A null entry removes the variable, so the result does not depend on the environment the
        // tests run in. Both objects restore it before the next case.
        ScopedEnv name("SNAP_NAME", c.snap_name);
        ScopedEnv instance("SNAP_INSTANCE_NAME", c.instance);
        EXPECT_EQ(dialog_text::snap_name_for_command(), c.want)
            << (c.snap_name ? c.snap_name : "(unset)") << " / " << (c.instance ? c.instance : "(unset)");
    }
}

// Compared as one string, which fixes the order of the interfaces and that no line break follows
// the last command.
TEST(SnapCommand, OnePlainLinePerInterface) {
    EXPECT_EQ(dialog_text::snap_connect_commands("kestrova_beta"),
              "sudo snap connect kestrova_beta:hardware-observe\n"
              "sudo snap connect kestrova_beta:system-observe\n"
              "sudo snap connect kestrova_beta:mount-observe");
}

// A variable counts only when its folder really holds usr/share/doc. With the bare tree as SNAP
// the search moves on to APPDIR, and with it in both places it ends at the system's folder.
TEST(LicenceFolder, SnapThenAppImageThenTheSystem) {
    TempTree snap;
    snap.mkdir("usr/share/doc");
    TempTree appdir;
    appdir.mkdir("usr/share/doc");
    TempTree bare;  // no usr/share/doc inside
    // The system's own folder, or none where the machine has no documentation.
    const std::string system = util::is_dir("/usr/share/doc") ? "/usr/share/doc" : "";
    struct Case {
        const char* snap;
        const char* appdir;
        std::string want;
    };
    // The cases keep pointers into the paths of the three trees, so the trees must be declared
    // before the table and stay alive through the loop.
    const Case cases[] = {
        {snap.path().c_str(), appdir.path().c_str(), snap.path() + "/usr/share/doc"},
        {bare.path().c_str(), appdir.path().c_str(), appdir.path() + "/usr/share/doc"},
        {nullptr, appdir.path().c_str(), appdir.path() + "/usr/share/doc"},
        {bare.path().c_str(), bare.path().c_str(), system},
        {nullptr, nullptr, system},
    };
    for (const Case& c : cases) {
        ScopedEnv s("SNAP", c.snap);
        ScopedEnv a("APPDIR", c.appdir);
        EXPECT_EQ(dialog_text::licence_text_folder(), c.want) << (c.snap ? c.snap : "-") << " " << (c.appdir ? c.appdir : "-");
    }
}

}  // namespace
