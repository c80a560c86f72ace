/*
 * Builds small hw::Node trees in memory, renders them with report::to_text or
 * report::node_to_text, and compares the result byte for byte with literal text. The time line
 * differs from run to run, so masked() swaps it for a fixed one and HEADER holds the same fixed
 * form. Expected rows are put together with sp(), which supplies the padding of the 30-column name
 * column. The last test leaves rendering aside and checks report::write_file against real files:
 * mode, content and failures.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "i18n.h"
#include "report.h"
#include "test_support.h"
#include "util.h"

namespace {

// HEADER and the expected rows hold English words, so the language is fixed before each test. It
// is set on a shared instance and stays set after the test.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override { I18n::instance().set_language("en"); }
};

// Splits at line feeds and drops them. A line feed at the very end adds no empty last line, while
// empty lines inside are kept: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    // Keeps a last line that has no line feed of its own.
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

std::string sp(size_t n) { return std::string(n, ' '); }

// The header with its time replaced by a fixed one; fails when the time
// line does not have the expected form.
std::string masked(const std::string& text) {
    // The line feeds at both ends make the pattern match a whole line that has another line before
    // it.
    static const std::regex TIME("\nCreated: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n");
    std::smatch m;
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. Without a match the
    // text comes back unchanged, so the caller's comparison with HEADER fails as well.
    EXPECT_TRUE(std::regex_search(text, m, TIME)) << text;
    // A later line of the same form stays as it is and so still shows up in a comparison.
    return std::regex_replace(text, TIME, "\nCreated: TIME\n", std::regex_constants::format_first_only);
}

// The blank after \x94 ends the hex escape, which would otherwise take in any hex digit that
// followed.
const std::string HEADER = "Kestrova \xE2\x80\x94 Hardware report\nCreated: TIME\n" + std::string(72, '-') + "\n";

TEST_F(ReportTest, WorkedExampleByteForByte) {
    hw::Node root;
    hw::Node& cpu = root.add_child("cpu", "Processor", "");
    cpu.summary = "8 threads";
    hw::Section& id = cpu.section("Identity");
    id.add("Model", "Example CPU", "/proc/cpuinfo");
    id.add("Flags", "fpu vme\nde pse");
    hw::Node& core = cpu.add_child("cpu.core.0", "Core 0", "");
    core.section("Clock").add("Current", "3.60 GHz", "scaling_cur_freq");

    // A row at the top level is 4 blanks, the name padded to 30 columns, 2 blanks and the value.
    // "Model" takes 5 columns, hence sp(25), and a continuation line needs 4 + 30 + 2 = 36 blanks
    // to reach the value column. The child node shifts everything by 2, but its padding still
    // counts to 30: "Current" is 7 + 23.
    const std::string expected = HEADER +
                                 "\n"
                                 "=== Processor  [8 threads] ===\n"
                                 "  Identity\n"
                                 "    Model" + sp(25) + "  Example CPU   (/proc/cpuinfo)\n"
                                 "    Flags" + sp(25) + "  fpu vme\n" +
                                 sp(36) + "de pse\n"
                                 "\n"
                                 "  === Core 0 ===\n"
                                 "    Clock\n"
                                 "      Current" + sp(23) + "  3.60 GHz   (scaling_cur_freq)\n";
    EXPECT_EQ(masked(report::to_text(root)), expected);
}

TEST_F(ReportTest, NameColumnCountsTerminalColumns) {
    struct Case {
        const char* what;
        std::string name;
        // 30 less the terminal columns the name takes, and 0 once it takes 30 or more. Two wide
        // characters take 4 columns, which leaves 26, although they are 6 bytes.
        size_t padding;
    };
    std::string cyrillic30, cyrillic29;
    for (int i = 0; i < 30; ++i) cyrillic30 += "\xD0\x96";  // Ж
    // Drops one letter, as each is two bytes long.
    cyrillic29 = cyrillic30.substr(2);
    const std::vector<Case> cases = {
        {"ascii", "Model", 25},
        {"exactly 30 ascii", std::string(30, 'n'), 0},
        {"longer than 30 is not cut", std::string(34, 'n'), 0},
        {"30 cyrillic letters (60 bytes)", cyrillic30, 0},
        {"29 cyrillic letters", cyrillic29, 1},
        {"two wide CJK characters", "\xE5\x86\x85\xE5\xAD\x98", 26},  // 内存
        {"CJK and ascii", "CPU \xE5\x9E\x8B\xE5\x8F\xB7", 22},           // CPU 型号
        {"combining acute takes no column", "Re\xCC\x81seau", 24},       // Réseau, decomposed
        {"empty name", "", 30},
    };
    for (const Case& c : cases) {
        hw::Node root;
        root.add_child("n", "N", "").section("S").add(c.name, "v");
        const std::vector<std::string> lines = lines_of(report::to_text(root));
        // Title, time, rule, empty line, node title, section title and the row make seven lines.
        // It must be an ASSERT because lines[6] is read next.
        ASSERT_EQ(lines.size(), 7u) << c.what;
        EXPECT_EQ(lines[6], "    " + c.name + sp(c.padding) + "  v") << c.what;
    }
}

TEST_F(ReportTest, BlocksAndRows) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they work
        // on the root they are given.
        void (*build)(hw::Node& root);
        std::string body;  // what follows the header
    };
    // With a one-letter name the padding is 29. The value "v\n" has an empty second line, so its
    // note comes after 36 blanks on a line of its own. In the row that needs root, the two blanks
    // before the empty value and the three before the note add up to the five in the literal. The
    // nested continuation line starts at 2 + 36.
    const std::vector<Case> cases = {
        {"root without children", [](hw::Node&) {}, ""},
        {"section without rows writes nothing, not even its title",
         [](hw::Node& r) {
             // The empty section comes first, so a stray title or blank line from it would show up
             // ahead of "Full".
             hw::Node& n = r.add_child("a", "A", "");
             n.section("Empty");
             n.section("Full").add("k", "v");
         },
         "\n=== A ===\n  Full\n    k" + sp(29) + "  v\n"},
        {"node without sections writes its title line and its children",
         [](hw::Node& r) { r.add_child("a", "A", "").add_child("b", "B", "").add_child("c", "C", ""); },
         "\n=== A ===\n\n  === B ===\n\n    === C ===\n"},
        {"siblings follow each other at the same depth",
         [](hw::Node& r) {
             r.add_child("a", "A", "");
             r.add_child("b", "B", "");
         },
         "\n=== A ===\n\n=== B ===\n"},
        {"value ending in a line feed continues the value column before the note",
         [](hw::Node& r) { r.add_child("a", "A", "").section("S").add("k", "v\n", "src"); },
         "\n=== A ===\n  S\n    k" + sp(29) + "  v\n" + sp(36) + "   (src)\n"},
        {"continuation lines keep the indent of a nested node",
         [](hw::Node& r) { r.add_child("a", "A", "").add_child("b", "B", "").section("S").add("k", "1\n2"); },
         "\n=== A ===\n\n  === B ===\n    S\n      k" + sp(29) + "  1\n" + sp(2 + 36) + "2\n"},
        {"a row that needs root is written with an empty value and its note",
         [](hw::Node& r) { r.add_child("a", "A", "").section("S").add_locked("Serial", "product_serial"); },
         "\n=== A ===\n  S\n    Serial" + sp(24) + "     (product_serial)\n"},
        {"a row added always with an empty value and no note",
         [](hw::Node& r) { r.add_child("a", "A", "").section("S").add_always("k", ""); },
         "\n=== A ===\n  S\n    k" + sp(29) + "  \n"},
        {"the root's own title and sections are not written",
         [](hw::Node& r) {
             r.title = "Computer";
             r.section("Root section").add("k", "v");
         },
         ""},
    };
    for (const Case& c : cases) {
        hw::Node root;
        root.id = "root";
        c.build(root);
        EXPECT_EQ(masked(report::to_text(root)), HEADER + c.body) << c.what;
    }
}

// node_to_text writes the node it is given, title line included, whereas to_text leaves out the
// title and sections of its root. Indentation starts at zero for that node however deep it sits in
// the tree: sda1 stands at the margin in its own report and two columns in below sda.
TEST_F(ReportTest, BranchStartsAtTheNodeItself) {
    hw::Node root;
    hw::Node& disk = root.add_child("storage.sda", "sda", "");
    disk.summary = "1 TiB";
    disk.section("Device").add("Model", "Disk");
    hw::Node& part = disk.add_child("storage.part.sda1", "sda1", "");
    part.section("Partition").add("Size", "1 GiB");

    EXPECT_EQ(masked(report::node_to_text(part)),
              HEADER + "\n=== sda1 ===\n  Partition\n    Size" + sp(26) + "  1 GiB\n");
    EXPECT_EQ(masked(report::node_to_text(disk)),
              HEADER + "\n=== sda  [1 TiB] ===\n  Device\n    Model" + sp(25) + "  Disk\n" +
                  "\n  === sda1 ===\n    Partition\n      Size" + sp(26) + "  1 GiB\n");
}

TEST_F(ReportTest, ControlCharactersNeverReachTheTerminal) {
    // Three bytes but one terminal column, which the padding below relies on: "Name", the mark and
    // "[31m" take 9 columns, leaving 21.
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    hw::Node root;
    hw::Node& n = root.add_child("usb.1-1", "Evil\x1B]0;title\x07 device", "");
    n.summary = "carriage\rreturn";
    hw::Section& s = n.section("Strings\x1B[2J");
    // The literal is split after \x9B because the escape would otherwise take the digit 1 as well.
    // Alone, this byte is not valid UTF-8.
    s.add("Name\x1B[31m", "red\x9B" "1m", "note\x7F");
    // The same control character in its valid two-byte form, so checking for valid UTF-8 alone
    // would let it through. Both bytes together give one mark.
    s.add("C1 control", "csi\xC2\x9B" "31m");
    s.add("Kept", "tab\there\nnext");
    // The length is given because a plain C string would end at the zero byte: 3 + 1 + 4 = 8.
    s.add(std::string("nul\0byte", 8), "broken \xFF utf-8");
    // Direction overrides and isolates would show "file\u202Etxt.exe" as
    // "fileexe.txt".
    s.add("Direction", "file\u202Etxt.exe \u2067x\u2069");

    const std::string text = report::to_text(root);
    const std::string expected = "\n=== Evil" + R + "]0;title" + R + " device  [carriage" + R + "return] ===\n" +
                                 "  Strings" + R + "[2J\n" +
                                 "    Name" + R + "[31m" + sp(21) + "  red" + R + "1m   (note" + R + ")\n" +
                                 "    C1 control" + sp(20) + "  csi" + R + "31m\n" +
                                 "    Kept" + sp(26) + "  tab\there\n" + sp(36) + "next\n" +
                                 "    nul" + R + "byte" + sp(22) + "  broken " + R + " utf-8\n" +
                                 "    Direction" + sp(21) + "  file" + R + "txt.exe " + R + "x" + R + "\n";
    EXPECT_EQ(masked(text), HEADER + expected);
    // With an explicit length, a zero byte inside the text also makes the check fail.
    EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
}

}  // namespace

// A name with a line feed (any user who may mount a FUSE file system can
// name a mount point so) made a line that read as a node header and a row
// of its own. Titles, section titles, row names and notes stand on one
// line; values keep their continuation lines.
TEST_F(ReportTest, LineFeedsAndTabsStayInsideTheirLine) {
    hw::Node root;
    hw::Node& n = root.add_child("storage.filesystems", "File\nsystems", "");
    n.summary = "2\tmounts\n=== Fake ===";
    hw::Section& s = n.section("Mounted\nfile systems");
    // Each line feed becomes one blank, which makes the name 39 columns wide. That is past 30, so
    // just the two separating blanks follow it.
    s.add("/mnt/x\n=== Injected node ===\n    Serial", "1.00 GiB / 2.00 GiB  (50.0 %)  fuse", "src\nnote");
    s.add("tab\tname", "value\twith tab\nsecond line", "tab\tnote");
    const std::string text = report::to_text(root);
    const std::string expected = "\n=== File systems  [2 mounts === Fake ===] ===\n"
                                 "  Mounted file systems\n"
                                 "    /mnt/x === Injected node ===     Serial  1.00 GiB / 2.00 GiB  (50.0 %)  fuse"
                                 "   (src note)\n"
                                 "    tab name" + sp(22) + "  value\twith tab\n" + sp(36) + "second line   (tab note)\n";
    EXPECT_EQ(masked(text), HEADER + expected);
    int headers = 0;
    // rfind with position 0 looks at the start of the line alone, and the comparison adds 1 for
    // each line that begins like a top-level node title.
    for (const std::string& line : lines_of(text)) headers += line.rfind("===", 0) == 0;
    EXPECT_EQ(headers, 1);
}

TEST(ReportFile, ModeFollowsWhetherProtectedValuesAreIn) {
    // A new file gets 0666 less this mask, which is the 0644 expected below. The mask belongs to
    // the whole process, so it is put back at the end.
    const mode_t old_mask = umask(022);
    testing_support::TempTree tmp;
    const std::string& dir = tmp.path();
    auto mode_of = [](const std::string& p) {
        struct stat st {};
        // 07777 keeps the set-id and sticky bits in the comparison. A failed stat gives 0, a mode
        // that no case wants.
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    auto content_of = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* what;
        int existing_mode;  // -1: no file before
        bool private_mode;
        mode_t want;
    };
    const Case cases[] = {
        {"a new report with protected values", -1, true, 0600},
        {"a new report without them", -1, false, 0644},
        {"an existing readable file narrowed", 0644, true, 0600},
        {"an existing group-writable file narrowed", 0664, true, 0600},
        {"an existing file keeps its mode without them", 0640, false, 0640},
        {"an existing file's set-id and sticky bits stay behind", 07755, false, 0755},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name for each case, so that a file from an earlier one does not count as
        // existing.
        const std::string name = "report" + std::to_string(i++) + ".txt";
        const std::string path = dir + "/" + name;
        if (c.existing_mode >= 0) {
            // Longer than the new text, so a tail left from the old content would show in
            // content_of.
            tmp.write(name, "an older and longer report");
            // Sets the starting mode exactly, since chmod is not subject to the umask.
            chmod(path.c_str(), static_cast<mode_t>(c.existing_mode));
        }
        EXPECT_TRUE(report::write_file(path, "report text\n", c.private_mode));
        EXPECT_EQ(mode_of(path), c.want);
        EXPECT_EQ(content_of(path), "report text\n");
    }
    // Failures: no folder, a full device.
    EXPECT_FALSE(report::write_file(dir + "/missing/report.txt", "x", true));
    // This device can be opened, but writes to it fail as on a full disk, so the failure comes
    // after the open.
    EXPECT_FALSE(report::write_file("/dev/full", "x", false));
    // A device named as the report keeps its mode (root could change it).
    const std::string dev = dir + "/null";
    // Making a device node needs root; for other users, or where mknod is refused, this part is
    // left out. Major 1, minor 3 is the null device.
    if (getuid() == 0 && mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        // mknod applies the umask, which would leave 0644.
        chmod(dev.c_str(), 0666);
        EXPECT_TRUE(report::write_file(dev, "x", true));
        EXPECT_EQ(mode_of(dev), 0666u);
    }
    // The checks above are all EXPECTs, so a failed one does not keep the mask from being
    // restored.
    umask(old_mask);
}
