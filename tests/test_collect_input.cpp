/*
 * Tests the collector that turns the kernel's input device listing into a node tree. Each test
 * points the root at a stored fixture or at a temporary tree with a made-up listing, runs the
 * collector and checks the nodes it returns. The checks follow the listing on its way through the
 * collector: blocks are parsed, interfaces of one device are merged, the group gets a name and a
 * kind, and the overview is sorted by kind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/hardware.h"
#include "i18n.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;

namespace {

// A middle dot in UTF-8 with two blanks on either side, the separator between a name and its
// detail.
const std::string DOT = "  \xC2\xB7  ";

// Runs the collector on /proc/bus/input/devices holding `listing`.
std::unique_ptr<hw::Node> collect(const std::string& listing) {
    TempTree t;
    t.write("proc/bus/input/devices", listing);
    // Both the tree and the root end with this function, so the returned nodes are examined after
    // the listing's root has been given back.
    ScopedRoot root(t.path());
    auto r = std::make_unique<hw::Node>();
    hw::collect_input(*r);
    return r;
}

// Does the same as collect, but on a stored tree that may hold more than the listing.
std::unique_ptr<hw::Node> collect_fixture(const std::string& name) {
    ScopedRoot root(fixture("input/" + name));
    auto r = std::make_unique<hw::Node>();
    hw::collect_input(*r);
    return r;
}

TEST(CollectInput, LaptopGroupsKindsAndOverviewOrder) {
    I18n::instance().set_language("en");
    auto r = collect_fixture("laptop");
    ASSERT_EQ(r->children.size(), 1u);
    const hw::Node& in = *r->children[0];
    EXPECT_EQ(in.id, "input");
    EXPECT_EQ(in.icon, "\xE2\x8C\xA8\xEF\xB8\x8F");
    EXPECT_EQ(in.summary, I18n::instance().trf("summary.n_devices", 9));

    // Ids follow the listing; the two power buttons on different paths stay apart
    // and the receiver's three interfaces form one device.
    std::vector<std::string> titles;
    for (const auto& c : in.children) titles.push_back(c->title);
    // Numbers are given after merging: the receiver's three blocks use up one id, so the nine ids
    // run without a gap.
    EXPECT_EQ(child_ids(in), (std::vector<std::string>{"input.0", "input.1", "input.2", "input.3", "input.4",
                                                        "input.5", "input.6", "input.7", "input.8"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Lid Switch", "Power Button", "Power Button",
                                                 "AT Translated Set 2 keyboard", "SynPS/2 Synaptics TouchPad",
                                                 "Logitech USB Receiver", "Video Bus",
                                                 "Integrated Camera: Integrated C", "Microsoft X-Box 360 pad"}));

    // Overview: touchpads first, buttons last, equal kinds in listing order.
    using P = std::pair<std::string, std::string>;
    // The sort has to be stable: the three keyboards and the four buttons keep the order of the
    // listing, which differs from the alphabetical one.
    EXPECT_EQ(rows_of(in, tr("sec.overview")),
              (std::vector<P>{
                  {tr("value.touchpad"), "SynPS/2 Synaptics TouchPad" + DOT + "i8042 (PS/2)"},
                  {tr("value.gamepad"), "Microsoft X-Box 360 pad" + DOT + "USB"},
                  {tr("value.keyboard"), "AT Translated Set 2 keyboard" + DOT + "i8042 (PS/2)"},
                  {tr("value.keyboard"), "Logitech USB Receiver" + DOT + "USB"},
                  {tr("value.keyboard"), "Integrated Camera: Integrated C" + DOT + "USB"},
                  {tr("value.button"), "Lid Switch" + DOT + "Host"},
                  {tr("value.button"), "Power Button" + DOT + "Host"},
                  {tr("value.button"), "Power Button" + DOT + "Host"},
                  {tr("value.button"), "Video Bus" + DOT + "Host"},
              }));

    const hw::Node& rx = *in.children[5];
    // The summary names the kinds of all merged interfaces, while the overview above shows this
    // device under one kind, keyboard.
    EXPECT_EQ(rx.summary, std::string(tr("value.keyboard")) + ", " + tr("value.mouse") + ", " + tr("value.button"));
    EXPECT_EQ(value_of(rx, tr("sec.identification"), tr("f.bus")), "USB  (0x0003)");
    EXPECT_EQ(value_of(rx, tr("sec.identification"), tr("f.version")), "0x0111");
    EXPECT_EQ(value_of(rx, tr("sec.identification"), tr("f.unique_id")), "<none>");
    EXPECT_EQ(value_of(rx, tr("sec.connection"), tr("f.interfaces")), "3");
    // The path shown is that of the first of the three interfaces.
    EXPECT_EQ(value_of(rx, tr("sec.connection"), tr("f.phys")), "usb-0000:00:14.0-2/input0");
    EXPECT_EQ(value_of(rx, tr("sec.connection"), "/dev/input/event6"),
              "Logitech USB Receiver Mouse" + DOT + tr("value.mouse"));
    // One row for each interface, named by its event handler. The mask is hexadecimal and each set
    // bit names an event type: 0x17 is bits 0, 1, 2 and 4, hence SYN, KEY, REL, MSC. 0x120013 has
    // bits 0, 1, 4, 17 and 20.
    EXPECT_EQ(rows_of(rx, tr("sec.capabilities")),
              (std::vector<P>{{"event5", "SYN, KEY, MSC, LED, REP  (0x120013)"},
                              {"event6", "SYN, KEY, REL, MSC  (0x17)"},
                              {"event7", "SYN, KEY, REL, ABS, MSC  (0x1f)"}}));

    const hw::Node& kbd = *in.children[3];
    EXPECT_EQ(value_of(kbd, tr("sec.identification"), tr("f.bus")), "i8042 (PS/2)  (0x0011)");
    EXPECT_EQ(value_of(kbd, tr("sec.identification"), tr("f.vendor_id")), "0x0001");

    const hw::Node& pad = *in.children[8];
    EXPECT_EQ(pad.summary, tr("value.gamepad"));
    // Bit 21, force feedback, is what this mask has beyond plain keys and axes (0xb).
    EXPECT_EQ(value_of(pad, tr("sec.capabilities"), "event10"), "SYN, KEY, ABS, FF  (0x20000b)");
}

TEST(CollectInput, NothingToShow) {
    // An empty listing and one of blank lines must not even produce the "input" node. The part
    // after the loop expects the same when the listing file does not exist.
    for (const char* listing : {"", "\n\n   \n"}) {
        auto r = collect(listing);
        EXPECT_TRUE(r->children.empty()) << '"' << listing << '"';
    }
    auto r = std::make_unique<hw::Node>();
    TempTree empty;
    ScopedRoot root(empty.path());
    hw::collect_input(*r);
    EXPECT_TRUE(r->children.empty());
}

TEST(CollectInput, ParsingEdges) {
    I18n::instance().set_language("en");
    // Unknown tags only, an indented line inside a block, a name without
    // quotes, a second N: line, two EV lines, and a last block without a
    // trailing blank line.
    auto r = collect(
        "X: something\n"
        "\n"
        "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
        "N: Name=\"first\"\n"
        "N: Name=Plain keyboard\n"
        "   B: EV=ffff\n"
        "H: Handlers=kbd\n"
        "B: EV=3\n"
        "B: EV=20\n"
        "\n"
        "I: Bus=0005 Vendor=05ac Product=0265 Version=0001\n"
        "N: Name=\"\"\n"
        "B: EV=800000\n");
    ASSERT_EQ(r->children.size(), 1u);
    const hw::Node& in = *r->children[0];
    // Three blocks give three devices: the one with only an unknown tag counts too, and the last
    // one is kept although no blank line closes it.
    ASSERT_EQ(in.children.size(), 3u);

    const hw::Node& blank = *in.children[0];
    EXPECT_EQ(blank.title, tr("value.input_device"));
    using P = std::pair<std::string, std::string>;
    // With no I: line there is no bus row, but the three id rows remain and show the bare "0x"
    // prefix without digits.
    EXPECT_EQ(rows_of(blank, tr("sec.identification")),
              (std::vector<P>{{tr("f.type"), tr("value.input_device")},
                              {tr("f.vendor_id"), "0x"},
                              {tr("f.product_id"), "0x"},
                              {tr("f.version"), "0x"}}));
    EXPECT_EQ(blank.sections.size(), 3u);  // all three sections exist, even empty

    const hw::Node& kbd = *in.children[1];
    // The second N: line replaces the first, and a name is accepted without quotes.
    EXPECT_EQ(kbd.title, "Plain keyboard");
    // No event handler: the capability rows are named by the device name.
    EXPECT_EQ(rows_of(kbd, tr("sec.capabilities")),
              (std::vector<P>{{"Plain keyboard", "SYN, KEY  (0x3)"}, {"Plain keyboard", "SW  (0x20)"}}));
    // The handler "kbd" is no event device, so it adds no /dev/input row.
    EXPECT_EQ(rows_of(kbd, tr("sec.connection")).size(), 1u);  // Interfaces only

    // Bluetooth with an empty name: no group name, a bit without a name.
    const hw::Node& bt = *in.children[2];
    EXPECT_EQ(bt.title, tr("value.input_device"));
    EXPECT_EQ(value_of(bt, tr("sec.identification"), tr("f.bus")), "Bluetooth  (0x0005)");
    // With neither an event handler nor a name the row's name is empty. Bit 23 has no event name,
    // so the list before the two blanks is empty and only the mask is left.
    EXPECT_EQ(value_of(bt, tr("sec.capabilities"), ""), "  (0x800000)");
}

TEST(CollectInput, KindRulesAndGroupNames) {
    I18n::instance().set_language("en");
    struct Case {
        // Several names make several blocks that the collector has to merge into one device.
        std::string names;  // member names separated by '|'
        // Hexadecimal, as in the listing. An empty mask leaves out the EV line, so the name alone
        // has to decide the kind.
        std::string ev;     // EV mask of every member ("" for none)
        std::string title;
        std::string kind;
    };
    // A telling name beats the mask: with 0x21 (SYN, SW) "Headphone" is a button but "Tablet mode"
    // a switch. Otherwise the bits decide: 0x3 has keys, 0x7 adds REL for a mouse, 0xb has keys
    // and ABS for a touch device, and 0x20000b adds force feedback for a gamepad. ABS without keys
    // (0x9) stays a plain input device. In the last row the common beginning "AB" is two bytes
    // long, too short for a title, so the shorter member name is taken.
    const Case cases[] = {
        {"TouchPad Device", "3", "TouchPad Device", "value.touchpad"},
        {"Gaming keyboard and mouse", "", "Gaming keyboard and mouse", "value.keyboard"},
        {"ACME SLEEP BUTTON", "3", "ACME SLEEP BUTTON", "value.button"},
        {"HDA Intel Headphone", "21", "HDA Intel Headphone", "value.button"},
        {"Stick", "20000b", "Stick", "value.gamepad"},
        {"Pen", "b", "Pen", "value.touch_device"},
        {"Abs only", "9", "Abs only", "value.input_device"},
        {"Rel", "7", "Rel", "value.mouse"},
        {"Keys", "3", "Keys", "value.keyboard"},
        {"Tablet mode", "21", "Tablet mode", "value.switch"},
        {"Nothing", "", "Nothing", "value.input_device"},
        {"Bit 23 only", "800000", "Bit 23 only", "value.input_device"},
        {"Name with tail -,/ ", "", "Name with tail", "value.input_device"},
        // Common beginning equal to a member name stays whole.
        {"Wireless Receiver|Wireless Receiver Mouse|Wireless Receiver Consumer Control", "3",
         "Wireless Receiver", "value.keyboard"},
        // Common beginning that is no member name is cut at its last blank.
        {"Pad One Mouse|Pad One Touchpad", "", "Pad One", "value.touchpad"},
        // Shorter than three bytes: the shortest name wins.
        {"AB Mouse|AB Keyboard", "", "AB Mouse", "value.mouse"},
    };
    for (const auto& c : cases) {
        std::string listing;
        int i = 0;
        // All members share bus, vendor and product, and their paths differ only in the number
        // after "input". That is what makes them one device, unlike the laptop's power buttons,
        // whose paths differ.
        for (const auto& name : util::split(c.names, '|')) {
            listing += "I: Bus=0003 Vendor=1234 Product=5678 Version=0001\n";
            listing += "N: Name=\"" + name + "\"\n";
            listing += "P: Phys=usb-1/input" + std::to_string(i++) + "\n";
            if (!c.ev.empty()) listing += "B: EV=" + c.ev + "\n";
            listing += "\n";
        }
        auto r = collect(listing);
        ASSERT_EQ(r->children.size(), 1u) << c.names;
        const hw::Node& in = *r->children[0];
        // Exactly one child shows that the members were merged; without that the title would be
        // checked against one member only.
        ASSERT_EQ(in.children.size(), 1u) << c.names;
        EXPECT_EQ(in.children[0]->title, c.title) << c.names;
        // These two checks must stop the test, because the line after them indexes the first
        // section and its first row.
        ASSERT_FALSE(in.sections.empty());
        ASSERT_FALSE(in.sections[0].items.empty()) << c.names;
        // The first overview row is named by the device's main kind. For "Pad One" that is the
        // touchpad although the mouse is listed first; for the "AB" pair it is the mouse.
        EXPECT_EQ(in.sections[0].items[0].name, tr(c.kind.c_str())) << c.names;
    }
}

}  // namespace
